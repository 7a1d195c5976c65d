// The tracked files of a work folder as last seen, so a turn checkpoint can
// hold every change made to the tree during the turn, whoever made it (the
// file tools, commands, programs they started).
//
// Tracked: regular files the ignore rules keep (.gitignore and friends),
// hidden ones included, outside ".git" and the tools' and dependency folders
// the file index skips ("node_modules", "build", ...). Links are not followed.
// Every tracked file's content is kept as a blob the first time it is seen,
// so a file deleted later can be put back; files over the store's size limit
// are listed with a token of their size and time instead.
//
// A refresh finds what changed since the last one: the file index's change
// journal names the entries touched since its mark, else a walk compares each
// file's size, times, inode and mode with the last snapshot. Only changed
// files are read and hashed. A file that appears with a status-change time
// before the last refresh was there all along (newly un-ignored), not created.
// A file hashed within moments of its last change is hashed again next time
// (a same-size rewrite in the same clock tick leaves its times unchanged).
//
// The snapshot is saved under the store (checkpoints/trees/<hash of the
// folder>.json) after the first look and again every few thousand changes, so
// a restarted server compares with it instead of hashing the tree again.
//
// Threading: any thread; refreshes of one tree are serialised, and every
// listener (the recorders of the turns running in the folder) hears each
// refresh's changes, whichever turn asked for it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "agent/checkpoints/checkpoint_store.h"
#include "storage/file_index.h"

namespace vesper::checkpoints {

struct TreeChange {
  std::string path;  // absolute
  std::optional<std::string> before;  // state; none: absent
  std::optional<std::string> after;
  std::uint32_t before_mode = 0644;
  std::uint32_t after_mode = 0644;
};

class TreeListener {
 public:
  virtual ~TreeListener() = default;
  virtual void on_tree_changes(const std::vector<TreeChange>& changes) = 0;
};

class WorkTree {
 public:
  // A tree with more tracked files than this is not followed (the file tools'
  // changes are still recorded).
  static constexpr std::size_t kMaxTrackedFiles = 250'000;
  // The saved snapshot is written again after this many changed files.
  static constexpr std::size_t kSaveAfterChanges = 2'000;

  enum class Scan {
    full,        // walk when the index cannot say
    index_only,  // only what the index can say at once; nothing otherwise
  };

  WorkTree(std::filesystem::path root, CheckpointStore store);

  // Brings the snapshot up to date and tells every listener what changed.
  // The first refresh only takes the snapshot.
  std::vector<TreeChange> refresh(Scan scan, storage::FileIndex* index);

  // True when `path` is a tracked file's path (whether it exists or not).
  bool tracks(const std::filesystem::path& path) const;
  // False when the tree is too large or unreadable to follow.
  bool followed() const;

  void listen(TreeListener* listener);
  void unlisten(TreeListener* listener);

  // Adds the state of every file held (for the blob prune).
  void add_states(std::set<std::string>& into) const;

  // For tests and the benchmark: how the last refresh found its changes.
  bool last_refresh_used_index() const;

 private:
  struct Tracked {
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t status_changed_ns = 0;
    std::uint64_t inode = 0;
    std::uint32_t mode = 0;
    std::string state;
  };
  std::vector<TreeChange> walk_all(bool baseline);
  std::vector<TreeChange> check_paths(const std::vector<std::string>& relatives);
  void evaluate(const std::string& relative, const std::string& path, const struct stat& info, bool baseline,
                std::vector<TreeChange>& changes);
  void forget(const std::string& relative, std::vector<TreeChange>& changes);
  std::filesystem::path saved_file() const;
  bool load();
  void save();

  const std::filesystem::path root_;
  const CheckpointStore store_;
  mutable std::mutex mutex_;
  std::map<std::string, Tracked> files_;  // by generic relative path
  bool taken_ = false;
  bool followed_ = true;
  bool used_index_ = false;
  std::optional<storage::ChangeMark> mark_;
  std::int64_t last_refresh_ns_ = 0;
  std::int64_t refresh_started_ns_ = 0;
  std::size_t changes_since_save_ = 0;
  std::set<TreeListener*> listeners_;
};

// The trees of the process, one per agent home and work folder, and the file
// index they ask first (the server's "@" search index; none in some tests).
class WorkTrees {
 public:
  WorkTrees();
  static WorkTrees& shared();
  std::shared_ptr<WorkTree> tree_for(const CheckpointStore& store, const std::filesystem::path& work_dir);
  void use_file_index(storage::FileIndex* index);
  storage::FileIndex* file_index() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<WorkTree>> trees_;
  storage::FileIndex* index_ = nullptr;
};

// Sets the process's file index for as long as it lives.
class FileIndexInUse {
 public:
  explicit FileIndexInUse(storage::FileIndex& index) { WorkTrees::shared().use_file_index(&index); }
  ~FileIndexInUse() { WorkTrees::shared().use_file_index(nullptr); }
  FileIndexInUse(const FileIndexInUse&) = delete;
  FileIndexInUse& operator=(const FileIndexInUse&) = delete;
};

}  // namespace vesper::checkpoints
