#include "storage/file_index.h"
#include "common/ascii_case.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <deque>
#include <iterator>
#include <set>
#include <shared_mutex>
#include <string_view>
#include <unordered_map>

namespace vesper::storage {

namespace fs = std::filesystem;

namespace {

const char* const kSkippedFolders[] = {".git", "node_modules", ".hg", ".svn", "__pycache__", ".venv", "target", "dist", "build"};

// One spelling per folder: "/a/b/", "/a/./b" and "/a/b" share an index.
std::string key_of(const fs::path& root) {
  std::string key = root.lexically_normal().string();
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

std::string join(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

// A folder the walk enters: a real one (links are not followed) that is not skipped.
struct Listed {
  std::string name;
  bool folder = false;
  bool skipped = false;
};

// The entries of `folder` in name order; false when it cannot be opened.
bool list_sorted(const fs::path& folder, std::vector<Listed>& out) {
  out.clear();
  std::error_code ec;
  fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  if (ec) return false;
  for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    Listed entry{it->path().filename().string()};
    entry.folder = it->is_directory(type_ec) && !it->is_symlink(type_ec);
    entry.skipped = entry.folder && is_tool_folder(entry.name);
    out.push_back(std::move(entry));
  }
  std::sort(out.begin(), out.end(), [](const Listed& a, const Listed& b) { return a.name < b.name; });
  return true;
}

struct Matcher {
  explicit Matcher(const FileSearch& search)
      : needle(zelvo::ascii_lower(search.text)), by_path(needle.find('/') != std::string::npos) {}
  bool matches(std::string_view lower_haystack) const { return lower_haystack.find(needle) != std::string_view::npos; }
  const std::string needle;
  const bool by_path;
};

// Each tree build gets its own generation, so a mark from an earlier build is never trusted.
std::atomic<std::uint64_t> next_generation{1};

// Journal entries kept per tree; past this the journal starts over and older marks are refused.
constexpr std::size_t kMaxJournal = 200'000;

}  // namespace

bool is_tool_folder(std::string_view name) {
  return std::find(std::begin(kSkippedFolders), std::end(kSkippedFolders), name) != std::end(kSkippedFolders);
}

std::vector<std::string> search_by_walking(const fs::path& root, const FileSearch& search, std::size_t max_visits) {
  const Matcher matcher(search);
  std::vector<std::string> results;
  std::deque<std::string> queue{""};
  std::vector<Listed> listed;
  std::size_t visits = 0;
  while (!queue.empty() && results.size() < search.max_results && visits < max_visits) {
    const std::string folder = std::move(queue.front());
    queue.pop_front();
    list_sorted(folder.empty() ? root : root / folder, listed);
    for (const Listed& entry : listed) {
      if (++visits > max_visits || results.size() >= search.max_results) break;
      if (entry.skipped) continue;
      std::string relative = join(folder, entry.name);
      if (entry.folder) queue.push_back(relative);
      if (!entry.folder && !search.include_files) continue;
      if (matcher.matches(zelvo::ascii_lower(matcher.by_path ? relative : entry.name))) results.push_back(std::move(relative));
    }
  }
  return results;
}

// The names under one root, folder by folder. Guarded by its slot's lock.
class FileIndex::Tree {
 public:
  enum class Outcome { ready, unreadable, too_large, unwatchable };

  Tree(fs::path root, std::unique_ptr<FolderWatcher> watcher, const FileIndexLimits& limits)
      : root_(std::move(root)), watcher_(std::move(watcher)), max_entries_(limits.max_entries),
        max_folders_(limits.max_folders) {}

  Outcome build() {
    std::vector<Listed> listed;
    if (!list_sorted(root_, listed)) return Outcome::unreadable;
    const Outcome outcome = add_subtree("");
    journaling_ = true;
    return outcome;
  }

  ChangeMark mark() const { return {generation_, sequence_}; }

  // The paths journaled after `since`; false when the journal cannot say.
  bool changed_since(const ChangeMark& since, std::vector<std::string>& paths) const {
    if (since.generation != generation_ || since.sequence < floor_ || since.sequence > sequence_) return false;
    for (const auto& [path, sequence] : journal_)
      if (sequence > since.sequence) paths.push_back(path);
    std::sort(paths.begin(), paths.end());
    return true;
  }

  // Brings the changed folders up to date; false when the tree cannot be
  // trusted any more (notices lost, root gone, grown past the budget).
  bool refresh() {
    const FolderWatcher::Changes changes = watcher_->take_changes();
    if (changes.lost) return false;
    for (const fs::path& entry : changes.entries) {
      const std::string relative = relative_of(entry);
      // Only entries of held folders: the others are outside or skipped.
      if (!relative.empty() && folders_.count(fs::path(relative).parent_path().generic_string())) note(relative);
    }
    std::set<std::string> to_list;
    for (const fs::path& folder : changes.folders) to_list.insert(relative_of(folder));
    // A folder that went (or was renamed) loses its subtree; its parent is listed
    // again, which brings back a folder of the same name with a fresh watch.
    for (const fs::path& folder : changes.gone) {
      const std::string relative = relative_of(folder);
      if (relative.empty()) return false;  // the root itself
      if (!folders_.count(relative)) continue;
      drop_subtree(relative);
      to_list.insert(fs::path(relative).parent_path().generic_string());
    }
    for (const std::string& relative : to_list) {
      if (!folders_.count(relative)) continue;  // outside the tree, or dropped meanwhile
      if (relist(relative) != Outcome::ready) return false;
    }
    return true;
  }

  std::vector<std::string> search(const FileSearch& search) const {
    const Matcher matcher(search);
    std::vector<std::string> results;
    std::deque<const std::string*> queue{&folders_.find("")->first};
    std::string path_haystack;
    while (!queue.empty() && results.size() < search.max_results) {
      const std::string& folder_path = *queue.front();
      queue.pop_front();
      const Folder& folder = folders_.at(folder_path);
      for (const Entry& entry : folder.entries) {
        if (results.size() >= search.max_results) break;
        if (entry.folder) {
          if (const auto child = folders_.find(join(folder_path, entry.name)); child != folders_.end()) {
            queue.push_back(&child->first);
          }
        }
        if (!entry.folder && !search.include_files) continue;
        std::string_view haystack = entry.lower_name;
        if (matcher.by_path && !folder_path.empty()) {
          path_haystack.assign(folder.lower_path).append("/").append(entry.lower_name);
          haystack = path_haystack;
        }
        if (matcher.matches(haystack)) results.push_back(join(folder_path, entry.name));
      }
    }
    return results;
  }

  std::size_t entries() const { return entries_; }

 private:
  struct Entry {
    std::string name;
    std::string lower_name;
    bool folder = false;
  };
  struct Folder {
    std::string lower_path;
    std::vector<Entry> entries;
  };

  fs::path absolute(const std::string& relative) const { return relative.empty() ? root_ : root_ / relative; }
  // ".." first for a path outside the root, which nothing held matches.
  std::string relative_of(const fs::path& folder) const {
    return folder == root_ ? std::string() : folder.lexically_relative(root_).generic_string();
  }

  // Watches and lists `relative` (not yet held) and everything under it.
  Outcome add_subtree(const std::string& relative) {
    std::deque<std::string> queue{relative};
    std::vector<Listed> listed;
    while (!queue.empty()) {
      const std::string folder = std::move(queue.front());
      queue.pop_front();
      // Watch before listing: a change made in between is then heard about.
      const bool watched = watcher_->watch(absolute(folder));
      const bool readable = list_sorted(absolute(folder), listed);
      // A folder we may not read cannot be watched either; it stays empty, as the walk sees it.
      if (readable && !watched) return Outcome::unwatchable;
      Folder& held = folders_[folder];
      held.lower_path = zelvo::ascii_lower(folder);
      held.entries = entries_of(listed);
      for (const Entry& entry : held.entries) note(join(folder, entry.name));
      entries_ += held.entries.size();
      if (over_budget()) return Outcome::too_large;
      for (const Entry& entry : held.entries) {
        if (entry.folder) queue.push_back(join(folder, entry.name));
      }
    }
    return Outcome::ready;
  }

  void drop_subtree(const std::string& relative) {
    const auto found = folders_.find(relative);
    if (found == folders_.end()) return;
    const std::vector<Entry> entries = std::move(found->second.entries);
    entries_ -= entries.size();
    folders_.erase(found);
    watcher_->unwatch(absolute(relative));
    for (const Entry& entry : entries) {
      note(join(relative, entry.name));
      if (entry.folder) drop_subtree(join(relative, entry.name));
    }
  }

  // Lists a held folder again: sub-folders that went are dropped, new ones added.
  Outcome relist(const std::string& relative) {
    std::vector<Listed> listed;
    list_sorted(absolute(relative), listed);  // a folder gone or closed to us is empty; its parent drops it
    std::vector<Entry> fresh = entries_of(listed);
    std::vector<Entry>& held = folders_.at(relative).entries;
    auto has_folder = [](const std::vector<Entry>& entries, const std::string& name) {
      return std::any_of(entries.begin(), entries.end(), [&](const Entry& e) { return e.folder && e.name == name; });
    };
    for (const Entry& entry : held) {
      if (entry.folder && !has_folder(fresh, entry.name)) drop_subtree(join(relative, entry.name));
    }
    std::vector<std::string> added;
    for (const Entry& entry : fresh) {
      if (entry.folder && !folders_.count(join(relative, entry.name))) added.push_back(join(relative, entry.name));
    }
    entries_ = entries_ - held.size() + fresh.size();
    held = std::move(fresh);
    for (const std::string& folder : added) {
      if (const Outcome outcome = add_subtree(folder); outcome != Outcome::ready) return outcome;
    }
    return over_budget() ? Outcome::too_large : Outcome::ready;
  }

  void note(const std::string& relative) {
    if (!journaling_) return;
    if (journal_.size() >= kMaxJournal) {
      journal_.clear();
      floor_ = sequence_;
    }
    journal_[relative] = ++sequence_;
  }

  bool over_budget() const { return entries_ > max_entries_ || folders_.size() > max_folders_; }

  static std::vector<Entry> entries_of(const std::vector<Listed>& listed) {
    std::vector<Entry> entries;
    entries.reserve(listed.size());
    for (const Listed& item : listed) {
      if (!item.skipped) entries.push_back({item.name, zelvo::ascii_lower(item.name), item.folder});
    }
    return entries;
  }

  const fs::path root_;
  const std::unique_ptr<FolderWatcher> watcher_;
  const std::size_t max_entries_;
  const std::size_t max_folders_;
  std::unordered_map<std::string, Folder> folders_;  // by generic relative path, "" for the root
  std::size_t entries_ = 0;
  // The change journal: entry → the sequence of its last change. Off while building.
  const std::uint64_t generation_ = next_generation++;
  bool journaling_ = false;
  std::uint64_t sequence_ = 0;
  std::uint64_t floor_ = 0;  // marks older than this predate the journal's last restart
  std::unordered_map<std::string, std::uint64_t> journal_;
};

struct FileIndex::Slot {
  std::shared_mutex lock;  // exclusive to build or refresh the tree, shared to search it
  std::unique_ptr<Tree> tree;
  std::chrono::steady_clock::time_point walk_until{};  // too large or unwatchable until then
  std::atomic<std::size_t> entries{0};  // the tree's size, read without its lock for the budget
  std::chrono::steady_clock::time_point last_used{};  // guarded by FileIndex::mutex_
};

FileIndex::FileIndex(Limits limits, WatcherFactory make_watcher, Clock clock)
    : limits_(limits), make_watcher_(std::move(make_watcher)), clock_(std::move(clock)) {}

FileIndex::~FileIndex() = default;

std::shared_ptr<FileIndex::Slot> FileIndex::slot_for(const std::string& root) {
  const auto now = clock_();
  std::lock_guard lock(mutex_);
  for (auto it = roots_.begin(); it != roots_.end();) {
    it = it->first != root && now - it->second->last_used > limits_.idle ? roots_.erase(it) : std::next(it);
  }
  std::shared_ptr<Slot>& slot = roots_[root];
  if (!slot) slot = std::make_shared<Slot>();
  slot->last_used = now;
  return slot;
}

// Drops the least recently searched roots until the budget holds again.
void FileIndex::make_room(const std::string& keep) {
  std::lock_guard lock(mutex_);
  for (;;) {
    std::size_t held = 0;
    auto oldest = roots_.end();
    for (auto it = roots_.begin(); it != roots_.end(); ++it) {
      held += it->second->entries;
      if (it->first != keep && (oldest == roots_.end() || it->second->last_used < oldest->second->last_used)) oldest = it;
    }
    if ((held <= limits_.max_entries && roots_.size() <= limits_.max_roots) || oldest == roots_.end()) return;
    roots_.erase(oldest);
  }
}

bool FileIndex::update_tree(Slot& slot, const std::string& key) {
  if (slot.tree && !slot.tree->refresh()) slot.tree.reset();
  bool built = false;
  const auto now = clock_();
  if (!slot.tree && now >= slot.walk_until) {
    std::unique_ptr<FolderWatcher> watcher = make_watcher_ ? make_watcher_() : nullptr;
    auto tree = watcher ? std::make_unique<Tree>(key, std::move(watcher), limits_) : nullptr;
    const Tree::Outcome outcome = tree ? tree->build() : Tree::Outcome::unwatchable;
    if (outcome == Tree::Outcome::ready) {
      slot.tree = std::move(tree);
      built = true;
    } else if (outcome != Tree::Outcome::unreadable) {
      slot.walk_until = now + limits_.retry_after;
    }
  }
  slot.entries = slot.tree ? slot.tree->entries() : 0;
  return built;
}

std::vector<std::string> FileIndex::search(const fs::path& root, const FileSearch& search) {
  const std::string key = key_of(root);
  const std::shared_ptr<Slot> slot = slot_for(key);
  bool built = false;
  {
    std::unique_lock lock(slot->lock);
    built = update_tree(*slot, key);
  }
  if (built) make_room(key);
  std::shared_lock lock(slot->lock);
  if (!slot->tree) return search_by_walking(root, search);
  return slot->tree->search(search);
}

ChangeReport FileIndex::changes_since(const fs::path& root, std::optional<ChangeMark> since) {
  const std::string key = key_of(root);
  const std::shared_ptr<Slot> slot = slot_for(key);
  ChangeReport report;
  bool built = false;
  {
    std::unique_lock lock(slot->lock);
    built = update_tree(*slot, key);
    if (slot->tree) {
      report.mark = slot->tree->mark();
      report.known = since && slot->tree->changed_since(*since, report.paths);
    }
  }
  if (built) make_room(key);
  return report;
}

void FileIndex::warm(const fs::path& root) { search(root, FileSearch{"", 0, false}); }

void FileIndex::warm_later(const fs::path& root) {
  {
    std::lock_guard lock(mutex_);
    if (roots_.count(key_of(root))) return;
  }
  warmer_.try_post([this, root] { warm(root); });
}

bool FileIndex::indexed(const fs::path& root) {
  std::shared_ptr<Slot> slot;
  {
    std::lock_guard lock(mutex_);
    const auto found = roots_.find(key_of(root));
    if (found == roots_.end()) return false;
    slot = found->second;
  }
  std::shared_lock lock(slot->lock);
  return slot->tree != nullptr;
}

std::size_t FileIndex::entries_held() {
  std::lock_guard lock(mutex_);
  std::size_t held = 0;
  for (const auto& [root, slot] : roots_) held += slot->entries;
  return held;
}

}  // namespace vesper::storage
