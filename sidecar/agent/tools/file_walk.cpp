/*
 * Walks a folder tree depth-first using an explicit stack of pending folders. Each pending folder
 * carries its absolute path, its '/'-separated path from the root, its depth and the ignore rules
 * in force there. Every listed entry is counted against the entry limit, the deadline and a stop
 * request. Links and other non-regular entries are dropped, as are ignored names; subfolders are
 * pushed with extended ignore rules, and files go to the callback. A WalkedFile refers to the
 * walker's local strings and open folder, so it is valid only during the callback.
 */
#include "file_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <string_view>
#include <vector>

#include "ignore_rules.h"
#include "turn_control.h"

namespace vesper::agent::tools {
namespace {

namespace fs = std::filesystem;

// A folder waiting to be read: segments is its depth below the root (0 for the root), and ignores
// is the stack produced by entering each folder on the way down from the root.
struct PendingFolder {
  std::string path;
  std::string relative;
  std::size_t segments;
  IgnoreStack ignores;
};

// Lets unique_ptr close the directory stream on every exit from a folder, including the early
// returns from the walk.
struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// The entry's type from the directory listing, asking the file system only
// when the listing does not say; links are reported as links.
unsigned char entry_type(const dirent& entry, const std::string& path) {
  // lstat runs only for DT_UNKNOWN listings; a failed lstat gives DT_UNKNOWN, which the walk then
  // skips.
  if (entry.d_type != DT_UNKNOWN) return entry.d_type;
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return DT_UNKNOWN;
  if (S_ISDIR(info.st_mode)) return DT_DIR;
  if (S_ISREG(info.st_mode)) return DT_REG;
  if (S_ISLNK(info.st_mode)) return DT_LNK;
  return DT_UNKNOWN;
}

}  // namespace

// The fstatat is relative to folder_fd, which is open only while its folder is read, so this must
// be called inside the callback; st_mtim's seconds and nanoseconds become a system_clock time,
// then file_time_type's clock via from_sys.
fs::file_time_type WalkedFile::modified() const {
  using namespace std::chrono;
  struct stat info {};
  if (::fstatat(folder_fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return {};
  const auto since_epoch = seconds(info.st_mtim.tv_sec) + nanoseconds(info.st_mtim.tv_nsec);
  const auto system_time = system_clock::time_point(duration_cast<system_clock::duration>(since_epoch));
  return time_point_cast<fs::file_time_type::duration>(fs::file_time_type::clock::from_sys(system_time));
}

// Plain readdir with the listing's file types: a walk of a large tree costs
// one system call per folder read, not one per entry.
WalkEnd walk_files(const fs::path& root, const WalkOptions& options, const ToolBudget& budget,
                   const std::function<void(const WalkedFile&)>& on_file) {
  // Fixed once, so max_walk_time bounds the whole walk rather than each folder.
  const auto deadline = std::chrono::steady_clock::now() + budget.max_walk_time;
  std::size_t visited = 0;
  std::vector<PendingFolder> pending;
  pending.push_back({root.string(), "", 0, IgnoreStack::for_walk_root(root)});
  while (!pending.empty()) {
    // Taking from the back makes the walk depth-first; files within a folder come in readdir
    // order, unsorted.
    PendingFolder folder = std::move(pending.back());
    pending.pop_back();
    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.path.c_str()));
    if (!dir) continue;  // unreadable folders are passed over, as permission-denied ones are
    while (const dirent* entry = ::readdir(dir.get())) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      // Checked for every entry, so a stop request takes effect within one readdir step.
      if (budget.control && budget.control->stopped()) return WalkEnd::stopped;
      // Counting happens before the ".git" and hidden-name skips, so skipped names still use up
      // the entry limit.
      if (++visited > budget.max_walk_entries) return WalkEnd::entry_limit;
      // The clock is read only once per 256 entries (at 256, 512, …); the check after each folder
      // catches time spent in many small folders.
      if ((visited & 255) == 0 && std::chrono::steady_clock::now() >= deadline) return WalkEnd::time_limit;
      if (name == ".git" || (options.skip_hidden && name.front() == '.')) continue;
      std::string path = folder.path;
      // Avoids a double slash when the root is given with a trailing '/', such as "/".
      if (path.back() != '/') path += '/';
      path += name;
      const auto type = entry_type(*entry, path);
      // Links are not followed, as Git and ripgrep leave them.
      if (type != DT_DIR && type != DT_REG) continue;
      const bool is_folder = type == DT_DIR;
      // For example, folder "src" and name "a.c" give "src/a.c"; at the root the name alone.
      std::string relative = folder.relative.empty() ? std::string(name) : folder.relative + "/" + std::string(name);
      // Ignored folders are dropped here, so nothing beneath them is listed or counted.
      if (folder.ignores.ignored(relative, is_folder)) continue;
      const std::size_t segments = folder.segments + 1;
      if (is_folder) {
        if (options.skip_folder && options.skip_folder(name)) continue;
        // With max_segments 2, a folder at depth 1 is entered and its files (depth 2) are passed
        // on, but its subfolders are not pushed.
        if (options.max_segments && segments >= *options.max_segments) continue;
        auto ignores = folder.ignores.enter(path, relative);
        pending.push_back({std::move(path), std::move(relative), segments, std::move(ignores)});
        continue;
      }
      // entry->d_name stays valid only until the next readdir on this stream.
      on_file(WalkedFile{path, relative, ::dirfd(dir.get()), entry->d_name});
    }
    // Checked after each folder as well, so a walk of folders with few entries still ends near the
    // deadline.
    if (std::chrono::steady_clock::now() >= deadline) return WalkEnd::time_limit;
  }
  return WalkEnd::complete;
}

std::string walk_end_note(WalkEnd end, const ToolBudget& budget) {
  // complete yields an empty string; each other end names the limit that was reached from the
  // budget.
  switch (end) {
    case WalkEnd::entry_limit:
      return "(The search stopped after looking at " + std::to_string(budget.max_walk_entries) +
             " entries; narrow the path or pattern.)";
    case WalkEnd::time_limit:
      return "(The search stopped after " + std::to_string(budget.max_walk_time.count()) +
             " ms; narrow the path or pattern.)";
    case WalkEnd::stopped:
      return "(The search was stopped.)";
    case WalkEnd::complete:
      break;
  }
  return {};
}

}  // namespace vesper::agent::tools
