// Every process one tool command starts, found again however it left home:
// `setsid`, `nohup … &`, `timeout` (a group of its own), double forks. A
// process group is not enough for that.
//
// Where the system offers a writable cgroup v2 hierarchy, each command gets a
// cgroup of its own, which the child joins between fork and exec, so nothing
// it starts can leave; ending it is one write to `cgroup.kill`. Elsewhere this
// server becomes a child subreaper (orphans of a command come back to it
// instead of to init) and a sweep of /proc finds the command's processes by
// parent chain, process group, session and a marker in their environment;
// orphans it adopted are reaped. `VESPER_PROCESS_SCOPE=sweep` forces the
// sweep (tests of the fallback).
//
// Threading: any thread; join_in_child() is for the forked child only.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

namespace vesper::agent::tools {

struct ProcessEntry;

class ProcessScope {
 public:
  // A scope for one command; never fails (the sweep is always available).
  static std::shared_ptr<ProcessScope> create();
  ~ProcessScope();  // kills what is left and removes the cgroup
  ProcessScope(const ProcessScope&) = delete;
  ProcessScope& operator=(const ProcessScope&) = delete;

  // "NAME=value" for the command's environment: the sweep's marker.
  const std::string& marker_variable() const { return marker_; }
  // In the forked child, before exec: moves it into the cgroup. Only
  // async-signal-safe calls; false when the move failed (errno says why).
  bool join_in_child() const noexcept;
  // The cgroup could not be joined: this scope (and every later one) sweeps.
  void fall_back_to_sweep();
  // Held from the fork until set_top(): the reaper of adopted orphans must
  // not take the command's first process for one.
  std::shared_lock<std::shared_mutex> hold_reaper() const;
  // The command's first process, which this process starts, waits for and reaps.
  void set_top(pid_t top);
  bool uses_cgroup() const { return cgroup_fd_ >= 0; }

  // `signal` to every live process of the scope, the top one included.
  void signal_all(int signal) const;
  // True when no process of the scope is alive (zombies do not count).
  bool empty() const;
  // SIGKILL until none is left (a few rounds catch processes forked meanwhile).
  void kill_all() const;
  // SIGTERM to all, up to `grace` for them to end, then kill_all().
  void terminate(std::chrono::milliseconds grace) const;
  // Its live processes: the cgroup's, else the sweep's over `table` (/proc).
  std::vector<pid_t> members(const std::vector<ProcessEntry>& table) const;

 private:
  ProcessScope() = default;
  // The live processes a /proc sweep attributes to this command.
  std::vector<pid_t> swept_members() const;
  std::vector<pid_t> swept_members(const std::vector<ProcessEntry>& table) const;

  std::string marker_;
  std::string marker_value_;
  std::string cgroup_path_;
  int cgroup_fd_ = -1;     // the cgroup's folder
  int procs_fd_ = -1;      // its cgroup.procs, written by the child
  pid_t top_ = -1;
};

// At start: ends what commands of earlier runs of this server left behind
// (their cgroups outlive a crash). Safe to call more than once.
void end_leftovers_of_earlier_runs();

}  // namespace vesper::agent::tools
