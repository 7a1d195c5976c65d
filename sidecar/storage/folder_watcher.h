#pragma once
// Tells which folders had entries added, removed or renamed since the last
// look, so a cached listing can be refreshed folder by folder instead of
// walking the whole tree again, and which entries were written to or had
// their attributes changed. Not thread-safe: its owner serialises calls.

#include <filesystem>
#include <memory>
#include <vector>

namespace vesper::storage {

class FolderWatcher {
 public:
  struct Changes {
    std::vector<std::filesystem::path> folders;  // entries added, removed or renamed; each once, any order
    std::vector<std::filesystem::path> gone;     // watched folders themselves removed or renamed
    // Entries of watched folders created, removed, renamed, written or
    // chmod-ed (full paths; each once, any order).
    std::vector<std::filesystem::path> entries;
    bool lost = false;  // the system dropped notices: nothing watched can be trusted any more
  };

  virtual ~FolderWatcher() = default;
  // Watches the entries of `folder` (not those of its sub-folders). False when
  // the system refuses (watch limit reached, no access): the caller cannot
  // rely on hearing about that folder.
  virtual bool watch(const std::filesystem::path& folder) = 0;
  virtual void unwatch(const std::filesystem::path& folder) = 0;
  // Never waits: what happened up to now.
  virtual Changes take_changes() = 0;
};

// The operating system's watcher (inotify); nullptr where there is none or
// the per-user limit of watchers is reached.
std::unique_ptr<FolderWatcher> make_system_folder_watcher();

}  // namespace vesper::storage
