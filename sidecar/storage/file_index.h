#pragma once
// File search under a work folder for "@" mentions. The first search of a
// folder walks its tree once and keeps the names in memory; later searches
// filter that list, and a folder watcher keeps it current (each changed folder
// is listed again on the next search). A tree larger than the entry budget, or
// one the system will not watch, is searched by walking it as before.
//
// Rules shared by both paths: breadth-first, each folder's entries in name
// order, dependency and tool folders (".git", "node_modules", ...) never
// entered, links never followed. Any thread.
//
// The index also keeps a journal of the entries that changed (created,
// removed, renamed, written, chmod-ed), so a caller holding a mark can ask
// what changed since without walking the tree.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/folder_watcher.h"
#include "util/worker_pool.h"

namespace vesper::storage {

struct FileSearch {
  std::string text;  // matched against names, or relative paths when it holds a "/"; any case
  std::size_t max_results = 200;
  bool include_files = true;  // false: folders only
};

struct FileIndexLimits {
  // Entries kept over all folders; a tree larger than this alone is walked.
  std::size_t max_entries = 400'000;
  // Folders of one tree, each a system watch: the per-user supply is shared
  // with every other program that watches files.
  std::size_t max_folders = 20'000;
  std::size_t max_roots = 8;  // each holds one system watcher
  std::chrono::steady_clock::duration idle = std::chrono::minutes(10);
  // How long a tree found too large (or unwatchable) is walked before trying again.
  std::chrono::steady_clock::duration retry_after = std::chrono::minutes(2);
};

// A point in a root's change journal.
struct ChangeMark {
  std::uint64_t generation = 0;  // which build of the root's tree
  std::uint64_t sequence = 0;
};

struct ChangeReport {
  // False when the index cannot tell (no mark given, the tree was rebuilt or
  // dropped since, the tree is too large or cannot be watched): walk instead.
  bool known = false;
  std::vector<std::string> paths;  // generic relative paths, sorted; folders of a moved subtree included
  std::optional<ChangeMark> mark;  // to ask from next time; none when the root is not indexed
};

class FileIndex {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using WatcherFactory = std::function<std::unique_ptr<FolderWatcher>()>;

  using Limits = FileIndexLimits;

  explicit FileIndex(Limits limits = {}, WatcherFactory make_watcher = make_system_folder_watcher,
                     Clock clock = std::chrono::steady_clock::now);
  ~FileIndex();
  FileIndex(const FileIndex&) = delete;
  FileIndex& operator=(const FileIndex&) = delete;

  // Generic relative paths of matching entries under `root` (a folder).
  std::vector<std::string> search(const std::filesystem::path& root, const FileSearch& search);
  // Builds the index of `root` now, so that its first search is quick.
  void warm(const std::filesystem::path& root);
  // The same on a background thread, for a root never searched yet; a search
  // arriving meanwhile waits for that walk instead of starting its own.
  void warm_later(const std::filesystem::path& root);

  // What changed under `root` since `since` (building the index of a root
  // not held yet, which then reports only a mark).
  ChangeReport changes_since(const std::filesystem::path& root, std::optional<ChangeMark> since);

  // For tests and diagnostics: whether `root` is served from memory, and the entries held.
  bool indexed(const std::filesystem::path& root);
  std::size_t entries_held();

 private:
  class Tree;
  struct Slot;

  std::shared_ptr<Slot> slot_for(const std::string& root);
  // Brings the slot's tree up to date, building it when due; true when built now.
  bool update_tree(Slot& slot, const std::string& key);
  void make_room(const std::string& keep);

  const Limits limits_;
  const WatcherFactory make_watcher_;
  const Clock clock_;
  std::mutex mutex_;  // guards roots_ (not the trees: each slot has its own lock)
  std::map<std::string, std::shared_ptr<Slot>> roots_;
  util::WorkerPool warmer_{1, 16};  // last: stops before the rest goes
};

// Folders neither the index nor the walk enters: tools' and dependency
// folders (".git", "node_modules", "build", ...).
bool is_tool_folder(std::string_view name);

// A walk looks at no more entries than this, so a huge tree answers in bounded time.
inline constexpr std::size_t kMaxWalkVisits = 50'000;

// The walk on its own, with no index: at most `max_visits` entries looked at.
std::vector<std::string> search_by_walking(const std::filesystem::path& root, const FileSearch& search,
                                           std::size_t max_visits = kMaxWalkVisits);

}  // namespace vesper::storage
