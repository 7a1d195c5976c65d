/*
 * Keeps, for one work folder, each tracked regular file's last-seen size, times, inode, permission
 * bits and content state, and turns a refresh into before/after changes handed to every listener.
 * refresh chooses the route: a first look walks everything as a silent baseline; later,
 * check_paths reads only the paths named by the file index's journal when it knows them, else
 * walk_all compares every file. Both go through evaluate, which hashes only files whose stat
 * differs, and forget, which reports deletions. The snapshot is kept in a JSON file under the
 * store. WorkTrees shares one tree per store and folder.
 */
#include "agent/checkpoints/work_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <iostream>

#include "agent/tools/file_walk.h"
#include "agent/tools/ignore_rules.h"
#include "common/atomic_file.h"
#include "common/json_reader.h"
#include "common/sha256.h"
#include "common/whole_file.h"

namespace vesper::checkpoints {
namespace {

namespace fs = std::filesystem;
using agent::tools::IgnoreStack;

// Whole nanoseconds since the epoch; for example 1 s and 5 ns gives 1'000'000'005.
std::int64_t nanoseconds_of(const timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// File times come from the kernel's coarse clock: read the same clock, so a
// file created after this moment never carries an earlier time.
std::int64_t coarse_now_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return nanoseconds_of(now);
}

// Splits at every '/' and keeps empty pieces, so the result always holds at least one segment: ""
// gives one empty segment and "a/" gives "a" and "".
std::vector<std::string> segments_of(const std::string& relative) {
  std::vector<std::string> segments;
  std::size_t start = 0;
  while (start <= relative.size()) {
    const auto slash = relative.find('/', start);
    const auto end = slash == std::string::npos ? relative.size() : slash;
    segments.push_back(relative.substr(start, end - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return segments;
}

// Outside the tracked set whatever the ignore files say.
bool in_untracked_folder(const std::string& relative) {
  // Every segment but the last is a folder, and a ".git" or tool folder anywhere above puts the
  // file outside; an empty last segment (a path ending in '/') or a file named ".git" is never
  // tracked.
  const auto segments = segments_of(relative);
  for (std::size_t i = 0; i + 1 < segments.size(); ++i)
    if (segments[i] == ".git" || storage::is_tool_folder(segments[i])) return true;
  return segments.empty() || segments.back().empty() || segments.back() == ".git";
}

// Whether the ignore files leave out `relative` (a file) or one of its folders.
bool ignored_file(const fs::path& root, const std::string& relative) {
  if (in_untracked_folder(relative)) return true;
  // Goes down the folders as a walk would: each folder is checked against the stack built so far,
  // then the stack is entered at it. An ignored folder ends the check, so a deeper rule cannot
  // bring its files back. For "src/gen/a.c" it checks "src", enters it, checks "src/gen", enters
  // it, then checks the file.
  IgnoreStack stack = IgnoreStack::for_walk_root(root);
  std::string folder;
  const auto segments = segments_of(relative);
  for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
    folder = folder.empty() ? segments[i] : folder + "/" + segments[i];
    if (stack.ignored(folder, true)) return true;
    stack = stack.enter(root / folder, folder);
  }
  return stack.ignored(relative, false);
}

// Generous for the kernel's coarse clock (a few milliseconds).
constexpr std::int64_t kClockTickNs = 50'000'000;
// Stored in place of the modified time so that the held times stop matching the file's stat and
// the next comparison reads the file again.
constexpr std::int64_t kHashAgain = -1;

// A change to one of these can add or remove files the journal never named, so refresh then walks
// instead of trusting the index.
bool is_ignore_file(const std::string& relative) {
  const auto name = fs::path(relative).filename().string();
  return name == ".gitignore" || name == ".ignore" || name == ".rgignore";
}

}  // namespace

WorkTree::WorkTree(fs::path root, CheckpointStore store) : root_(std::move(root)), store_(std::move(store)) {}

// Decided from the ignore rules alone, without touching the disk, so a deleted file's path still
// counts; the root itself and anything reached through ".." are not tracked.
bool WorkTree::tracks(const fs::path& path) const {
  const auto relative = path.lexically_normal().lexically_relative(root_);
  if (relative.empty() || *relative.begin() == ".." || relative == ".") return false;
  return !ignored_file(root_, relative.generic_string());
}

bool WorkTree::followed() const {
  std::lock_guard lock(mutex_);
  return followed_;
}

bool WorkTree::last_refresh_used_index() const {
  std::lock_guard lock(mutex_);
  return used_index_;
}

// Listeners are held as raw pointers and called by refresh, so one must unlisten before it is
// destroyed.
void WorkTree::listen(TreeListener* listener) {
  std::lock_guard lock(mutex_);
  listeners_.insert(listener);
}

void WorkTree::unlisten(TreeListener* listener) {
  std::lock_guard lock(mutex_);
  listeners_.erase(listener);
}

std::vector<TreeChange> WorkTree::refresh(Scan scan, storage::FileIndex* index) {
  std::lock_guard lock(mutex_);
  if (!followed_) return {};
  // Taken before anything is read, so a file changed during this look carries a time at or after
  // it.
  const auto started = coarse_now_ns();
  storage::ChangeReport report;
  if (index) report = index->changes_since(root_, mark_);
  // The journal is trusted only when it knows the changes and none of them is an ignore file.
  const bool by_index = report.known && std::none_of(report.paths.begin(), report.paths.end(), is_ignore_file);
  // After the first look, an index_only refresh the journal cannot answer does nothing and leaves
  // mark_ and last_refresh_ns_ as they were, so the next refresh covers this span too. The first
  // look runs even under index_only.
  if (taken_ && !by_index && scan == Scan::index_only) return {};
  std::vector<TreeChange> changes;
  refresh_started_ns_ = started;
  try {
    // A snapshot saved by an earlier run is compared with like any other.
    if (!taken_ && load()) taken_ = true;
    // The first look walks with baseline set: every file is hashed and held, but nothing is
    // reported.
    const bool first_look = !taken_;
    changes = first_look ? walk_all(true) : by_index ? check_paths(report.paths) : walk_all(false);
    // walk_all stops following a tree that is too large or could not be walked; listeners then
    // hear nothing.
    if (!followed_) return {};
    changes_since_save_ += changes.size();
    store_.sync();
    // Saved after the first look, then once kSaveAfterChanges changed files have built up:
    // refreshes of 1,500 and then 600 changes save on the second.
    if (first_look || changes_since_save_ >= kSaveAfterChanges) save();
  } catch (const std::exception& error) {
    // The store could not keep a file: nothing of this refresh can be trusted.
    std::cerr << "checkpoints: could not record the changes under " << root_.string() << ": " << error.what() << '\n';
    return {};
  }
  // Committed only after a refresh succeeds; mark_ moves to the journal's new mark and
  // last_refresh_ns_ is what evaluate later uses to tell new files from un-ignored ones.
  used_index_ = by_index;
  taken_ = true;
  mark_ = report.mark;
  last_refresh_ns_ = started;
  // Listeners are called with mutex_ held, and std::mutex is not recursive, so a listener must not
  // call this tree's locking methods from here.
  for (auto* listener : listeners_) listener->on_tree_changes(changes);
  return changes;
}

void WorkTree::evaluate(const std::string& relative, const std::string& path, const struct stat& info, bool baseline,
                        std::vector<TreeChange>& changes) {
  const auto known = files_.find(relative);
  // Only the permission bits of the mode are kept, so the file type never counts as a change.
  Tracked seen{static_cast<std::uint64_t>(info.st_size), nanoseconds_of(info.st_mtim), nanoseconds_of(info.st_ctim),
               static_cast<std::uint64_t>(info.st_ino), static_cast<std::uint32_t>(info.st_mode & 07777), {}};
  // Matching size, both times, inode and permission bits mean unchanged: the file is not read.
  if (known != files_.end()) {
    const Tracked& held = known->second;
    if (held.size == seen.size && held.modified_ns == seen.modified_ns && held.status_changed_ns == seen.status_changed_ns &&
        held.inode == seen.inode && held.mode == seen.mode)
      return;
  }
  const auto state = capture_file(store_, path, false);
  if (!state.hash) {  // gone or replaced by something else meanwhile
    forget(relative, changes);
    return;
  }
  seen.state = *state.hash;
  seen.mode = state.mode;
  // Changed within a clock tick of this look: a same-size rewrite in that tick
  // would keep these times, so the next walk hashes it again.
  if (seen.status_changed_ns >= refresh_started_ns_ - kClockTickNs) seen.modified_ns = kHashAgain;
  if (known == files_.end()) {
    // A status-change time before the last look: it was there, only not tracked.
    if (!baseline && seen.status_changed_ns >= last_refresh_ns_)
      changes.push_back({path, std::nullopt, seen.state, 0644, seen.mode});
    files_.emplace(relative, std::move(seen));
    return;
  }
  // Reported only when content or mode differ; a touch that moves the times only updates the held
  // entry.
  if (known->second.state != seen.state || known->second.mode != seen.mode)
    changes.push_back({path, known->second.state, seen.state, known->second.mode, seen.mode});
  known->second = std::move(seen);
}

// A path not held gives nothing. Otherwise the entry is always dropped, and a deletion is reported
// only when no regular file remains there.
void WorkTree::forget(const std::string& relative, std::vector<TreeChange>& changes) {
  const auto known = files_.find(relative);
  if (known == files_.end()) return;
  const auto path = (root_ / relative).string();
  struct stat info {};
  // Still there: it only left the tracked set (an ignore rule), nothing changed.
  if (!(::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)))
    changes.push_back({path, known->second.state, std::nullopt, known->second.mode, 0644});
  files_.erase(known);
}

std::vector<TreeChange> WorkTree::walk_all(bool baseline) {
  std::vector<TreeChange> changes;
  std::set<std::string> seen;
  agent::tools::WalkOptions options;
  options.skip_hidden = false;
  options.skip_folder = [](std::string_view name) { return storage::is_tool_folder(name); };
  agent::ToolBudget budget;
  // The walk may visit four times the tracked-file limit and run for five minutes before it counts
  // as incomplete.
  budget.max_walk_entries = kMaxTrackedFiles * 4;
  budget.max_walk_time = std::chrono::minutes(5);
  const auto end = agent::tools::walk_files(root_, options, budget, [&](const agent::tools::WalkedFile& file) {
    // Past the limit the callback does no more work, but the walk carries on until it ends or its
    // budget does.
    if (seen.size() > kMaxTrackedFiles) return;
    struct stat info {};
    // Checked relative to the folder's descriptor without following links, so links and anything
    // that is not a regular file are skipped.
    if (::fstatat(file.folder_fd, file.name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) return;
    seen.insert(file.relative);
    evaluate(file.relative, file.path, info, baseline, changes);
  });
  // An incomplete walk or too many files stops following the tree for good: followed_ is cleared
  // and every held entry dropped.
  if (end != agent::tools::WalkEnd::complete || seen.size() > kMaxTrackedFiles) {
    std::cerr << "checkpoints: " << root_.string()
              << " is too large to follow; only the file tools' changes are kept for its turns\n";
    followed_ = false;
    files_.clear();
    return {};
  }
  // Collected first because forget erases from files_, which the loop over it cannot survive.
  std::vector<std::string> missing;
  for (const auto& [relative, held] : files_)
    if (!seen.count(relative)) missing.push_back(relative);
  for (const auto& relative : missing) forget(relative, changes);
  return changes;
}

std::vector<TreeChange> WorkTree::check_paths(const std::vector<std::string>& relatives) {
  std::vector<TreeChange> changes;
  for (const auto& relative : relatives) {
    if (in_untracked_folder(relative)) continue;
    const auto path = (root_ / relative).string();
    struct stat info {};
    const bool exists = ::lstat(path.c_str(), &info) == 0;
    // A folder's own files are journaled one by one when it comes or goes.
    if (exists && S_ISDIR(info.st_mode)) continue;
    if (!exists || !S_ISREG(info.st_mode)) {
      forget(relative, changes);
    } else if (ignored_file(root_, relative)) {
      files_.erase(relative);
    } else {
      evaluate(relative, path, info, false, changes);
    }
  }
  return changes;
}

fs::path WorkTree::saved_file() const {
  // One file per work folder under the store root's "trees" folder, named by the SHA-256 hex of
  // the folder's path.
  return store_.root() / "trees" / (zelvo::sha256_hex(root_.string()) + ".json");
}

// {"root", "files": {relative: [size, modified, status changed, inode, mode, state]}}
bool WorkTree::load() {
  const auto text = zelvo::read_whole_file(saved_file());
  if (!text) return false;
  auto parsed = zelvo::json::parse(*text, 8);
  // A snapshot naming another root, or one without a "files" object, is not used, and the tree is
  // walked afresh.
  if (!parsed.ok() || !parsed.value.is_object() || parsed.value.value("root", "") != root_.string() ||
      !parsed.value["files"].is_object()) {
    std::cerr << "checkpoints: the saved snapshot of " << root_.string() << " cannot be read; looking afresh\n";
    return false;
  }
  std::map<std::string, Tracked> files;
  for (const auto& [relative, row] : parsed.value["files"].items()) {
    // Any malformed row rejects the whole snapshot, and files_ is left as it was.
    if (!row.is_array() || row.size() != 6 || !row[0].is_number_unsigned() || !row[1].is_number_integer() ||
        !row[2].is_number_integer() || !row[3].is_number_unsigned() || !row[4].is_number_unsigned() ||
        !row[5].is_string())
      return false;
    const auto state = row[5].get<std::string>();
    // Large-file tokens are kept without a blob; any other state whose blob the store no longer
    // has is dropped.
    if (!is_large_file_token(state) && !store_.has_blob(state)) continue;  // hashed again when seen
    files[relative] = {row[0].get<std::uint64_t>(), row[1].get<std::int64_t>(), row[2].get<std::int64_t>(),
                       row[3].get<std::uint64_t>(), row[4].get<std::uint32_t>() & 07777u, state};
  }
  files_ = std::move(files);
  return true;
}

void WorkTree::save() {
  nlohmann::json files = nlohmann::json::object();
  for (const auto& [relative, held] : files_)
    files[relative] = {held.size, held.modified_ns, held.status_changed_ns, held.inode, held.mode, held.state};
  std::string error;
  // Written atomically and readable by the owner only; on failure the counter is kept, so once
  // past the threshold each later refresh tries to save again.
  if (!zelvo::write_file_atomically(saved_file(), nlohmann::json{{"root", root_.string()}, {"files", files}}.dump(),
                                    &error, zelvo::FileAccess::owner_only)) {
    std::cerr << "checkpoints: could not save the snapshot of " << root_.string() << ": " << error << '\n';
    return;
  }
  changes_since_save_ = 0;
}

void WorkTree::add_states(std::set<std::string>& into) const {
  std::lock_guard lock(mutex_);
  for (const auto& [relative, held] : files_) into.insert(held.state);
}

WorkTrees& WorkTrees::shared() {
  static WorkTrees trees;
  return trees;
}

// The tree pointers are copied under this lock and asked outside it, so this lock is never held
// while a tree takes its own.
WorkTrees::WorkTrees() {
  // Blobs of unchanged files are referred to by no checkpoint, only by the snapshots.
  set_snapshot_blob_users([this](std::set<std::string>& used) {
    std::vector<std::shared_ptr<WorkTree>> trees;
    {
      std::lock_guard lock(mutex_);
      for (const auto& [key, tree] : trees_) trees.push_back(tree);
    }
    for (const auto& tree : trees) tree->add_states(used);
  });
}

std::shared_ptr<WorkTree> WorkTrees::tree_for(const CheckpointStore& store, const fs::path& work_dir) {
  auto root = work_dir.lexically_normal();
  if (!root.has_filename() && root.has_relative_path()) root = root.parent_path();  // "/a/b/" → "/a/b"
  // The store root and the folder together make the key, so one folder under two stores gets two
  // trees.
  const auto key = store.root().string() + '\n' + root.string();
  std::lock_guard lock(mutex_);
  auto& tree = trees_[key];
  // Made on the first request; later requests with the same key get the same tree.
  if (!tree) tree = std::make_shared<WorkTree>(root, store);
  return tree;
}

// Holds a raw pointer; FileIndexInUse sets it and clears it again when it goes away.
void WorkTrees::use_file_index(storage::FileIndex* index) {
  std::lock_guard lock(mutex_);
  index_ = index;
}

storage::FileIndex* WorkTrees::file_index() const {
  std::lock_guard lock(mutex_);
  return index_;
}

}  // namespace vesper::checkpoints
