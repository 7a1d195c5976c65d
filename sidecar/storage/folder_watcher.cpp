/*
 * Wraps Linux inotify behind FolderWatcher: make_system_folder_watcher opens one non-blocking
 * inotify descriptor that carries one watch per folder, and two maps keep the kernel's watch
 * descriptors and folder paths in step in both directions. watch and unwatch change the kernel's
 * watch list and both maps together. take_changes drains every queued event, sorts each into the
 * folder, gone folder or entry path it concerns, and drops a folder from the maps once the kernel
 * reports its watch removed. On other systems the factory returns nullptr.
 */
#include "storage/folder_watcher.h"

#include <set>
#include <string>
#include <unordered_map>

#ifdef __linux__
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace vesper::storage {

namespace fs = std::filesystem;

#ifdef __linux__
namespace {

// Entries appearing, going or renamed; the folder itself going or renamed.
constexpr std::uint32_t kEntryEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
constexpr std::uint32_t kSelfEvents = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT;
// An entry's content or attributes (mode, times) changing.
constexpr std::uint32_t kContentEvents = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE;

class InotifyWatcher final : public FolderWatcher {
 public:
  explicit InotifyWatcher(int fd) : fd_(fd) {}
  ~InotifyWatcher() override { ::close(fd_); }
  InotifyWatcher(const InotifyWatcher&) = delete;
  InotifyWatcher& operator=(const InotifyWatcher&) = delete;

  bool watch(const fs::path& folder) override {
    // IN_ONLYDIR makes the call fail for anything that is not a directory, so a plain file never
    // gets a watch.
    const int wd = ::inotify_add_watch(fd_, folder.c_str(), kEntryEvents | kContentEvents | kSelfEvents | IN_ONLYDIR);
    if (wd < 0) return false;
    // The kernel hands out the same descriptor for a folder it already watches
    // under another name (it was renamed): the old name no longer applies.
    if (auto known = by_descriptor_.find(wd); known != by_descriptor_.end() && known->second != folder.string()) {
      by_path_.erase(known->second);
    }
    by_descriptor_[wd] = folder.string();
    by_path_[folder.string()] = wd;
    return true;
  }

  void unwatch(const fs::path& folder) override {
    const auto known = by_path_.find(folder.string());
    // Folders that are not watched are ignored, so unwatching twice does nothing.
    if (known == by_path_.end()) return;
    ::inotify_rm_watch(fd_, known->second);
    by_descriptor_.erase(known->second);
    by_path_.erase(known);
  }

  Changes take_changes() override {
    Changes changes;
    std::set<std::string> changed;
    std::set<std::string> gone;
    std::set<std::string> entries;
    alignas(inotify_event) char buffer[16 * 1024];
    // Reads until the queue is empty; the descriptor is non-blocking, so an empty queue ends the
    // loop instead of waiting.
    for (;;) {
      const ssize_t size = ::read(fd_, buffer, sizeof buffer);
      if (size <= 0) {
        if (size < 0 && errno == EINTR) continue;
        break;  // EAGAIN: nothing more queued
      }
      for (ssize_t offset = 0; offset < size;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
        // Each record is the fixed header followed by len name bytes, padding included, so this
        // steps to the start of the next record.
        offset += ssize_t(sizeof(inotify_event) + event->len);
        // Checked before the descriptor lookup because the overflow record belongs to no watch and
        // would be skipped below.
        if (event->mask & IN_Q_OVERFLOW) changes.lost = true;
        const auto known = by_descriptor_.find(event->wd);
        if (known == by_descriptor_.end()) continue;
        if (event->mask & kEntryEvents) changed.insert(known->second);
        if (event->mask & kSelfEvents) gone.insert(known->second);
        if ((event->mask & (kEntryEvents | kContentEvents)) && event->len > 0 && event->name[0] != '\0')
          entries.insert(known->second + "/" + event->name);
        // Runs last because forget erases the map entry that known points at.
        if (event->mask & IN_IGNORED) forget(known);
      }
    }
    changes.folders.assign(changed.begin(), changed.end());
    changes.gone.assign(gone.begin(), gone.end());
    changes.entries.assign(entries.begin(), entries.end());
    return changes;
  }

 private:
  // The kernel dropped the watch (the folder is gone).
  void forget(std::unordered_map<int, std::string>::iterator known) {
    // Drops the path only if it still names this descriptor, since the same path may have been
    // watched again under a new one.
    if (auto path = by_path_.find(known->second); path != by_path_.end() && path->second == known->first) {
      by_path_.erase(path);
    }
    by_descriptor_.erase(known);
  }

  const int fd_;
  std::unordered_map<int, std::string> by_descriptor_;
  std::unordered_map<std::string, int> by_path_;
};

}  // namespace

std::unique_ptr<FolderWatcher> make_system_folder_watcher() {
  // IN_NONBLOCK is what lets take_changes return at once on an empty queue.
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::make_unique<InotifyWatcher>(fd);
}

#else

std::unique_ptr<FolderWatcher> make_system_folder_watcher() { return nullptr; }

#endif

}  // namespace vesper::storage
