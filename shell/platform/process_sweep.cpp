/*
 * Takes one snapshot of /proc as pid, parent and executable-name records, then builds a map from
 * each parent to its children. Processes whose name matches seed a depth-first walk that collects
 * every descendant once, and each collected pid then receives SIGKILL. Processes started after the
 * snapshot are not seen. The calling process is skipped, and so is anything reachable only through
 * it.
 */
#include "shell/platform/process_sweep.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "shell/platform/proc_files.h"

namespace zelvo::platform {
namespace {

namespace fs = std::filesystem;

struct ProcessInfo {
  pid_t pid;
  pid_t parent;
  std::string executable_name;  // empty when the executable cannot be read (other users, kernel threads)
};

std::optional<pid_t> parse_pid(const std::string& text) {
  pid_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // This rejects non-numeric /proc entries such as "self", trailing characters, and zero or
  // negative values.
  if (error != std::errc() || end != text.data() + text.size() || value <= 0) return std::nullopt;
  return value;
}

// The parent pid from /proc/<pid>/stat; the command name there is in
// parentheses and may itself contain spaces and parentheses.
std::optional<pid_t> read_parent(const fs::path& proc_entry) {
  auto stat = read_proc_file(proc_entry / "stat");
  if (!stat) return std::nullopt;
  const std::string& text = *stat;
  // The last ')' ends the command name even when the name contains one. For example, in "12 (a) b)
  // S 45 …" the rest is " S 45", which gives state "S" and parent 45.
  auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(text.substr(close + 1));
  std::string state;
  pid_t parent = 0;
  if (!(rest >> state >> parent)) return std::nullopt;
  return parent;
}

std::string read_executable_name(const fs::path& proc_entry) {
  std::error_code error;
  fs::path target = fs::read_symlink(proc_entry / "exe", error);
  if (error) return {};
  std::string name = target.filename().string();
  // A running binary that was replaced or removed still counts as that binary.
  constexpr std::string_view kDeleted = " (deleted)";
  // For example, "tool (deleted)" becomes "tool". The size check keeps a name that is exactly "
  // (deleted)".
  if (name.size() > kDeleted.size() && name.ends_with(kDeleted)) name.resize(name.size() - kDeleted.size());
  return name;
}

std::vector<ProcessInfo> list_processes() {
  std::vector<ProcessInfo> processes;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    auto pid = parse_pid(entry.path().filename().string());
    if (!pid) continue;
    auto parent = read_parent(entry.path());
    if (!parent) continue;
    // Every process enters the tree, so descendant links stay complete. Names are read only for
    // this user's processes, so other users' processes never seed the sweep, although they may be
    // reached as descendants.
    processes.push_back({*pid, *parent, {}});
    // Only this user's processes are candidates; the owner of /proc/<pid> is the process's user.
    struct stat owner {};
    if (::stat(entry.path().c_str(), &owner) == 0 && owner.st_uid == ::getuid()) {
      processes.back().executable_name = read_executable_name(entry.path());
    }
  }
  return processes;
}

}  // namespace

const std::vector<std::string>& sidecar_executable_names() {
  // The list is built once, on the first call, and the same vector is returned by reference
  // afterwards.
  static const std::vector<std::string> names{"vesper-sidecar-x86_64-unknown-linux-gnu",
                                              "vesper-sidecar-aarch64-unknown-linux-gnu", "vesper-sidecar"};
  return names;
}

std::vector<pid_t> sweep_processes_named(const std::vector<std::string>& executable_names) {
  const pid_t self = ::getpid();
  auto processes = list_processes();
  std::multimap<pid_t, pid_t> children;
  for (const auto& process : processes) children.emplace(process.parent, process.pid);

  std::set<pid_t> doomed;
  std::vector<pid_t> pending;
  for (const auto& process : processes) {
    bool named = std::find(executable_names.begin(), executable_names.end(), process.executable_name) !=
                 executable_names.end();
    // An unreadable executable leaves the name empty, and an empty name never matches, even if the
    // list contains "".
    if (named && !process.executable_name.empty()) pending.push_back(process.pid);
  }
  while (!pending.empty()) {
    pid_t pid = pending.back();
    pending.pop_back();
    // A failed insert means the pid was already visited, so duplicates and repeated paths are
    // expanded only once.
    if (pid == self || !doomed.insert(pid).second) continue;
    auto [first, last] = children.equal_range(pid);
    for (auto it = first; it != last; ++it) pending.push_back(it->second);
  }

  std::vector<pid_t> signalled;
  for (pid_t pid : doomed) {
    // Only successful signals are reported; a process that has vanished or cannot be signalled is
    // dropped silently.
    if (::kill(pid, SIGKILL) == 0) signalled.push_back(pid);
  }
  return signalled;
}

}  // namespace zelvo::platform
