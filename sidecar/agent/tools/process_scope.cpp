/*
 * Keeps track of every process a tool command starts, so they can all be signalled and killed. A
 * process-wide Containment chooses once, on first use, between cgroup mode, with one folder per
 * server run under its own cgroup v2 folder and one subfolder per command, and sweep mode, where
 * the server becomes a child subreaper and a thread reaps adopted zombies every 500 ms.
 * ProcessScope::create hands each command an environment marker and, in cgroup mode, an open
 * cgroup.procs descriptor that the forked child writes to join. The caller holds hold_reaper()
 * from the fork until set_top(). A run identity of pid and start ticks lets
 * end_leftovers_of_earlier_runs tell dead runs' cgroups and marked processes from live ones.
 */
#include "process_scope.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "common/whole_file.h"
#include "http/agent_peers.h"

namespace vesper::agent::tools {
namespace {

using namespace std::chrono_literals;

// The environment variable whose value is "<run identity>.<counter>".
constexpr const char* kMarkerName = "ZELVO_TOOL_SCOPE";
// A run's folder is this prefix plus its identity; the startup cleanup finds earlier runs by it.
constexpr const char* kCgroupPrefix = "vesper-tools.";

}  // namespace

struct ProcessEntry {
  pid_t pid = 0;
  pid_t parent = 0;
  pid_t group = 0;
  pid_t session = 0;
  char state = '?';
  unsigned long long start_ticks = 0;
  // 'Z' is a zombie and 'X' a dead task; both count as ended.
  bool alive() const { return state != 'Z' && state != 'X'; }
};

namespace {

// /proc/<pid>/stat; the name may hold spaces and parentheses, so fields are
// counted from the last ')'.
std::optional<ProcessEntry> read_entry(pid_t pid) {
  const auto text = zelvo::read_whole_file("/proc/" + std::to_string(pid) + "/stat");
  if (!text) return std::nullopt;
  // The last ')' is used, so a name like "a) b" cannot shift the fields.
  const auto name_end = text->rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  std::istringstream fields(text->substr(name_end + 1));
  ProcessEntry entry;
  entry.pid = pid;
  // After the name come state (field 3), ppid (4), pgrp (5) and session (6).
  fields >> entry.state >> entry.parent >> entry.group >> entry.session;
  std::string skipped;
  // Fields 7 to 21 are skipped, so the next read is field 22, the start time in clock ticks since
  // boot.
  for (int field = 7; field < 22 && fields; ++field) fields >> skipped;  // tty_nr … cutime … nice, num_threads, itrealvalue
  fields >> entry.start_ticks;
  // A short read, for example from a process that ended mid-read, gives no entry.
  if (!fields) return std::nullopt;
  return entry;
}

std::vector<ProcessEntry> process_table() {
  std::vector<ProcessEntry> table;
  DIR* proc = ::opendir("/proc");
  if (!proc) return table;
  while (const dirent* item = ::readdir(proc)) {
    char* end = nullptr;
    // Only all-digit names are pids; "self" and similar entries are skipped.
    const long pid = std::strtol(item->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    if (auto entry = read_entry(pid_t(pid))) table.push_back(*entry);
  }
  ::closedir(proc);
  return table;
}

// The value of the marker in a process's starting environment, or "".
std::string marker_of(pid_t pid) {
  // environ holds NUL-separated "NAME=value" entries; if it cannot be read, the marker is "".
  const auto environment = zelvo::read_whole_file("/proc/" + std::to_string(pid) + "/environ");
  if (!environment) return {};
  const std::string prefix = std::string(kMarkerName) + "=";
  std::size_t start = 0;
  while (start < environment->size()) {
    auto end = environment->find('\0', start);
    if (end == std::string::npos) end = environment->size();
    // The prefix includes '=', so a longer variable name that starts the same way does not match.
    if (environment->compare(start, prefix.size(), prefix) == 0) {
      return environment->substr(start + prefix.size(), end - start - prefix.size());
    }
    start = end + 1;
  }
  return {};
}

// "<pid>.<start ticks>": names this run of the server, and no later process
// that happens to get the same pid.
std::string run_identity(pid_t pid) {
  const auto entry = read_entry(pid);
  // An unreadable stat gives start ticks of 0.
  return std::to_string(pid) + "." + std::to_string(entry ? entry->start_ticks : 0);
}

// The identity is rebuilt for the pid as it is now: "1234.5678" is alive only if pid 1234 still
// has start ticks 5678, so a reused pid does not match.
bool run_is_alive(const std::string& identity) {
  const auto dot = identity.find('.');
  if (dot == std::string::npos) return false;
  // strtol stops at the dot and yields the pid part.
  const pid_t pid = pid_t(std::strtol(identity.c_str(), nullptr, 10));
  return pid > 0 && run_identity(pid) == identity;
}

bool write_text(const std::string& path, const char* text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // A short write counts as a failure.
  const bool written = ::write(fd, text, std::strlen(text)) == ssize_t(std::strlen(text));
  ::close(fd);
  return written;
}

bool cgroup_populated(const std::string& path) {
  const auto events = zelvo::read_whole_file(path + "/cgroup.events");
  // A missing or unreadable cgroup.events counts as populated, so callers keep killing and waiting
  // instead of assuming the cgroup is empty.
  return !events || events->find("populated 0") == std::string::npos;
}

std::vector<pid_t> cgroup_members(const std::string& path) {
  std::vector<pid_t> members;
  std::ifstream procs(path + "/cgroup.procs");
  pid_t pid = 0;
  while (procs >> pid) members.push_back(pid);
  return members;
}

// Kills everything in a cgroup and waits (briefly) until it is empty.
void kill_cgroup(const std::string& path) {
  // One write to cgroup.kill SIGKILLs every member; where that fails, each round kills the listed
  // members one by one, which also catches new forks.
  const bool one_write = write_text(path + "/cgroup.kill", "1");
  // It waits at most 200 rounds of 5 ms, about one second.
  for (int round = 0; round < 200 && cgroup_populated(path); ++round) {
    if (!one_write) {
      for (const pid_t pid : cgroup_members(path)) ::kill(pid, SIGKILL);
    }
    std::this_thread::sleep_for(5ms);
  }
}

void remove_cgroup(const std::string& path) {
  // rmdir gives EBUSY while members are still leaving; it retries up to 50 times at 10 ms, and any
  // other error stops at once.
  for (int attempt = 0; attempt < 50 && ::rmdir(path.c_str()) != 0 && errno == EBUSY; ++attempt) {
    std::this_thread::sleep_for(10ms);
  }
}

std::vector<std::string> subfolders(const std::string& path, const std::string& prefix) {
  std::vector<std::string> names;
  DIR* folder = ::opendir(path.c_str());
  if (!folder) return names;
  while (const dirent* item = ::readdir(folder)) {
    const std::string name = item->d_name;
    if (item->d_type == DT_DIR && name.rfind(prefix, 0) == 0) names.push_back(name);
  }
  ::closedir(folder);
  return names;
}

// The folder of this process's own cgroup in a mounted cgroup v2 hierarchy, or "".
std::string own_cgroup_folder() {
  std::string mount_point;
  std::ifstream mounts("/proc/self/mountinfo");
  std::string line;
  while (std::getline(mounts, line)) {
    const auto separator = line.find(" - ");
    // In mountinfo the filesystem type follows " - "; only cgroup2 mounts are considered.
    if (separator == std::string::npos || line.compare(separator + 3, 8, "cgroup2 ") != 0) continue;
    std::istringstream fields(line.substr(0, separator));
    std::string id, parent, device, root;
    // The first five fields are mount id, parent id, device, root within the filesystem, and mount
    // point.
    fields >> id >> parent >> device >> root >> mount_point;
    // Only a mount of the hierarchy's root fits, because the path from /proc/self/cgroup is
    // appended to it.
    if (root == "/") break;
    mount_point.clear();
  }
  if (mount_point.empty()) return {};
  std::ifstream groups("/proc/self/cgroup");
  while (std::getline(groups, line)) {
    // The v2 line is "0::<path>": with a mount at /sys/fs/cgroup and the path /a/b, the folder is
    // /sys/fs/cgroup/a/b.
    if (line.rfind("0::", 0) == 0) {
      const std::string own = line.substr(3);
      return own == "/" ? mount_point : mount_point + own;
    }
  }
  return {};
}

// Process-wide state: the folder holding this run's command cgroups, or the
// sweep (subreaper and reaper thread) once cgroups turned out unusable.
class Containment {
 public:
  // Never destroyed: the reaper thread may run until the process ends.
  static Containment& instance() {
    // Allocated and never deleted, so the detached reaper thread's this stays valid until exit.
    static auto* containment = new Containment();
    return *containment;
  }

  // A fresh cgroup folder for one command, or "" when commands are swept.
  std::string new_cgroup() {
    std::lock_guard lock(mutex_);
    if (base_.empty()) return {};
    // Folders are named cmd-1, cmd-2 and so on under the mutex; a failed mkdir returns "", which
    // leaves that command swept.
    const std::string path = base_ + "/cmd-" + std::to_string(next_++);
    if (::mkdir(path.c_str(), 0755) != 0) return {};
    return path;
  }

  void use_sweep() {
    std::lock_guard lock(mutex_);
    // Clearing base_ makes every later new_cgroup() return "".
    if (!base_.empty()) {
      ::rmdir(base_.c_str());
      base_.clear();
    }
    start_sweep_locked();
  }

  const std::string& identity() const { return identity_; }
  const std::string& parent_folder() const { return parent_; }
  // The atomic counter keeps markers unique without taking the mutex.
  std::string next_marker() { return identity_ + "." + std::to_string(markers_++); }

  void add_scope(const ProcessScope* scope) {
    std::lock_guard lock(mutex_);
    scopes_.insert(scope);
  }
  void remove_scope(const ProcessScope* scope) {
    std::lock_guard lock(mutex_);
    scopes_.erase(scope);
  }

  // Every live process of every running command.
  std::vector<pid_t> all_members() {
    std::lock_guard lock(mutex_);
    std::vector<pid_t> members;
    std::optional<std::vector<ProcessEntry>> table;
    for (const auto* scope : scopes_) {
      // /proc is read at most once per call, and only when some scope sweeps; cgroup scopes ignore
      // the table.
      if (!scope->uses_cgroup() && !table) table = process_table();
      const auto found = scope->members(table ? *table : std::vector<ProcessEntry>{});
      members.insert(members.end(), found.begin(), found.end());
    }
    return members;
  }

  // Child processes this process waits for itself (a command's top
  // process): the reaper leaves them alone.
  void own_child(pid_t pid, bool owned) {
    std::lock_guard lock(mutex_);
    if (owned) {
      own_children_.insert(pid);
    } else {
      own_children_.erase(pid);
    }
  }

  // Reaps the orphans this subreaper adopted once they have ended: zombie
  // children outside this process's own group (what other parts of the
  // server start stays in it and is waited for by them), not our own tops.
  void reap_adopted() {
    if (!sweeping_) return;
    // Not while a command starts: its first process is ours before it is registered.
    std::unique_lock no_start(starting_);
    const pid_t self = ::getpid();
    const pid_t own_group = ::getpgrp();
    for (const auto& entry : process_table()) {
      // Only zombie children of this process that lie outside its own process group are
      // candidates.
      if (entry.parent != self || entry.alive() || entry.group == own_group) continue;
      {
        std::lock_guard lock(mutex_);
        if (own_children_.count(entry.pid)) continue;
      }
      ::waitpid(entry.pid, nullptr, WNOHANG);
    }
  }

 private:
  // Removes this run's (then empty) cgroup folder when the process exits.
  struct FolderRemovedAtExit {
    std::string path;
    // rmdir succeeds only once the folder is empty.
    ~FolderRemovedAtExit() { ::rmdir(path.c_str()); }
  };

  Containment() : identity_(run_identity(::getpid())) {
    // A command that calls the server over loopback is not its desktop client.
    http::set_agent_process_lister([this] { return all_members(); });
    const char* forced = std::getenv("VESPER_PROCESS_SCOPE");
    parent_ = own_cgroup_folder();
    // VESPER_PROCESS_SCOPE=sweep, or having no cgroup v2 folder of its own, selects sweep mode.
    if ((forced && std::string(forced) == "sweep") || parent_.empty()) {
      start_sweep_locked();
      return;
    }
    const std::string base = parent_ + "/" + kCgroupPrefix + identity_;
    // An existing folder for the same identity is reused.
    if (::mkdir(base.c_str(), 0755) == 0 || errno == EEXIST) {
      base_ = base;
      // A function-local static, so the folder is removed at exit; the constructor runs only once.
      static const FolderRemovedAtExit remover{base};
    } else {
      start_sweep_locked();
    }
  }

  void start_sweep_locked() {
    // exchange makes later calls no-ops, so the subreaper flag is set once and one reaper thread
    // exists.
    if (sweeping_.exchange(true)) return;
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    std::thread([this] {
      while (true) {
        std::this_thread::sleep_for(500ms);
        reap_adopted();
      }
    }).detach();
  }

  std::mutex mutex_;
  const std::string identity_;
  std::string parent_;
  std::string base_;
  int next_ = 1;
  std::atomic<unsigned long> markers_{1};
  std::atomic<bool> sweeping_{false};
  std::set<pid_t> own_children_;
  std::set<const ProcessScope*> scopes_;

 public:
  // Public so hold_reaper() can take a shared lock on it.
  std::shared_mutex starting_;
};

}  // namespace

// The marker and cgroup are assigned before the scope is registered. If the folder was made but
// cgroup.procs cannot be opened, this scope, and every later one, sweeps.
std::shared_ptr<ProcessScope> ProcessScope::create() {
  auto& containment = Containment::instance();
  std::shared_ptr<ProcessScope> scope(new ProcessScope());
  scope->marker_value_ = containment.next_marker();
  scope->marker_ = std::string(kMarkerName) + "=" + scope->marker_value_;
  scope->cgroup_path_ = containment.new_cgroup();
  containment.add_scope(scope.get());
  if (!scope->cgroup_path_.empty()) {
    scope->cgroup_fd_ = ::open(scope->cgroup_path_.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC);
    // The descriptor is opened in the parent, so the child only needs one write() to join.
    if (scope->cgroup_fd_ >= 0) scope->procs_fd_ = ::openat(scope->cgroup_fd_, "cgroup.procs", O_WRONLY | O_CLOEXEC);
    if (scope->procs_fd_ < 0) scope->fall_back_to_sweep();
  }
  return scope;
}

ProcessScope::~ProcessScope() {
  // Unregistering first keeps all_members from visiting a scope that is being torn down.
  Containment::instance().remove_scope(this);
  kill_all();
  if (top_ > 0) Containment::instance().own_child(top_, false);
  if (procs_fd_ >= 0) ::close(procs_fd_);
  if (cgroup_fd_ >= 0) ::close(cgroup_fd_);
  if (!cgroup_path_.empty()) remove_cgroup(cgroup_path_);
}

bool ProcessScope::join_in_child() const noexcept {
  if (procs_fd_ < 0) return true;
  // Writing "0" to cgroup.procs moves the writing process, here the child, into the cgroup.
  return ::write(procs_fd_, "0", 1) == 1;
}

void ProcessScope::fall_back_to_sweep() {
  if (procs_fd_ >= 0) ::close(procs_fd_);
  if (cgroup_fd_ >= 0) ::close(cgroup_fd_);
  // With both descriptors at -1, uses_cgroup() is false from here on.
  procs_fd_ = cgroup_fd_ = -1;
  if (!cgroup_path_.empty()) ::rmdir(cgroup_path_.c_str());
  cgroup_path_.clear();
  Containment::instance().use_sweep();
}

std::shared_lock<std::shared_mutex> ProcessScope::hold_reaper() const {
  return std::shared_lock(Containment::instance().starting_);
}

void ProcessScope::set_top(pid_t top) {
  top_ = top;
  Containment::instance().own_child(top, true);
}

std::vector<pid_t> ProcessScope::swept_members() const { return swept_members(process_table()); }

std::vector<pid_t> ProcessScope::swept_members(const std::vector<ProcessEntry>& table) const {
  // Seeds: the command's own group (its top process leads it) and the
  // orphans this process adopted that carry the command's marker; then
  // everything below them, and the sessions and groups they made.
  const pid_t self = ::getpid();
  // The server's own session and group are never used to widen the set, or the sweep would take in
  // the server's other processes.
  const pid_t own_session = ::getsid(0);
  const pid_t own_group = ::getpgrp();
  std::set<pid_t> members;
  for (const auto& entry : table) {
    if (entry.pid == self) continue;
    // Seeds are the top process and its group, plus adopted orphans whose environment carries this
    // command's marker.
    if ((top_ > 0 && (entry.group == top_ || entry.pid == top_)) ||
        (entry.parent == self && marker_of(entry.pid) == marker_value_)) {
      members.insert(entry.pid);
    }
  }
  // Repeats until nothing is added: with top 100, child 101 that calls setsid, and 102 started by
  // 101, 101 joins by parent and 102 by parent or by session 101.
  for (bool grew = !members.empty(); grew;) {
    grew = false;
    std::set<pid_t> sessions;
    std::set<pid_t> groups;
    for (const auto& entry : table) {
      if (!members.count(entry.pid)) continue;
      if (entry.session != own_session) sessions.insert(entry.session);
      if (entry.group != own_group) groups.insert(entry.group);
    }
    for (const auto& entry : table) {
      if (entry.pid == self || members.count(entry.pid)) continue;
      if (members.count(entry.parent) || sessions.count(entry.session) || groups.count(entry.group)) {
        members.insert(entry.pid);
        grew = true;
      }
    }
  }
  std::vector<pid_t> alive;
  for (const auto& entry : table) {
    // Zombies are left out of the result.
    if (members.count(entry.pid) && entry.alive()) alive.push_back(entry.pid);
  }
  return alive;
}

void ProcessScope::signal_all(int signal) const {
  if (uses_cgroup()) {
    // cgroup.kill only ever sends SIGKILL; other signals, or a failed write, go to each listed
    // member.
    if (signal == SIGKILL && write_text(cgroup_path_ + "/cgroup.kill", "1")) return;
    for (const pid_t pid : cgroup_members(cgroup_path_)) ::kill(pid, signal);
    return;
  }
  for (const pid_t pid : swept_members()) ::kill(pid, signal);
}

std::vector<pid_t> ProcessScope::members(const std::vector<ProcessEntry>& table) const {
  return uses_cgroup() ? cgroup_members(cgroup_path_) : swept_members(table);
}

bool ProcessScope::empty() const {
  if (uses_cgroup()) return !cgroup_populated(cgroup_path_);
  return swept_members().empty();
}

void ProcessScope::kill_all() const {
  if (uses_cgroup()) {
    kill_cgroup(cgroup_path_);
    return;
  }
  // At most 100 rounds of 2 ms, so processes forked while it runs are also caught.
  for (int round = 0; round < 100; ++round) {
    const auto members = swept_members();
    if (members.empty()) break;
    for (const pid_t pid : members) ::kill(pid, SIGKILL);
    std::this_thread::sleep_for(2ms);
  }
  // The killed orphans are reaped now instead of at the reaper's next tick.
  Containment::instance().reap_adopted();
}

void ProcessScope::terminate(std::chrono::milliseconds grace) const {
  signal_all(SIGTERM);
  const auto until = std::chrono::steady_clock::now() + grace;
  while (!empty() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  kill_all();
}

void end_leftovers_of_earlier_runs() {
  auto& containment = Containment::instance();
  // Cgroups of runs that ended without removing them (a crash, a kill -9).
  const std::string parent = containment.parent_folder();
  if (!parent.empty()) {
    for (const auto& name : subfolders(parent, kCgroupPrefix)) {
      const std::string identity = name.substr(std::strlen(kCgroupPrefix));
      // Its own run and runs whose server is still alive are left alone.
      if (identity == containment.identity() || run_is_alive(identity)) continue;
      const std::string base = parent + "/" + name;
      // Command cgroups are emptied and removed first, because rmdir of the run folder needs it to
      // be empty.
      for (const auto& command : subfolders(base, "cmd-")) {
        kill_cgroup(base + "/" + command);
        remove_cgroup(base + "/" + command);
      }
      remove_cgroup(base);
    }
  }
  // Where commands were swept, their processes carry the marker of the run
  // that started them.
  for (const auto& entry : process_table()) {
    if (entry.pid == ::getpid() || !entry.alive()) continue;
    const std::string marker = marker_of(entry.pid);
    // A marker is "<pid>.<ticks>.<counter>", so the run identity is everything before the last
    // dot.
    const auto last_dot = marker.rfind('.');
    if (last_dot == std::string::npos) continue;
    const std::string identity = marker.substr(0, last_dot);
    // Only processes whose marker names a run that is no longer alive are killed.
    if (identity != containment.identity() && !run_is_alive(identity)) ::kill(entry.pid, SIGKILL);
  }
}

}  // namespace vesper::agent::tools
