// Child processes for tools: each starts in a process group and a process
// scope of its own (see process_scope.h), with standard input from /dev/null
// and standard output and error together in one pipe (or a file), so that
// stopping it ends everything it started, wherever that went.
//
// Threading: one owner thread per ChildProcess; kill_group() may be called
// from any thread.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "process_scope.h"

namespace vesper::agent::tools {

struct ProcessLaunch {
  std::vector<std::string> argv;
  std::filesystem::path cwd;
  // Output goes to this file (created or appended) instead of a pipe.
  std::optional<std::filesystem::path> output_file;
  // "NAME=value" entries added to (or replacing those of) this process's environment.
  std::vector<std::string> environment;
};

// Keeps the first `head` and the last `tail` bytes of a stream and counts the rest.
class CappedOutput {
 public:
  CappedOutput(std::size_t head, std::size_t tail) : head_limit_(head), tail_limit_(tail) {}
  void append(std::string_view bytes);
  std::size_t total() const { return total_; }
  bool truncated() const { return total_ > head_.size() + tail_.size(); }
  // Head, then a note saying how much was left out, then tail.
  std::string text(std::string_view unit = "bytes") const;

 private:
  std::size_t head_limit_;
  std::size_t tail_limit_;
  std::string head_;
  std::string tail_;
  std::size_t total_ = 0;
};

struct ExitStatus {
  int code = -1;        // exit code, or -1 when a signal ended it
  int signal = 0;       // the signal that ended it
  std::string describe() const;
};

class ChildProcess {
 public:
  // Starts the process; on failure `error` says why and the result is not running.
  static ChildProcess start(const ProcessLaunch& launch, std::string& error);
  ChildProcess() = default;
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Kills the group if it still runs, then reaps.
  ~ChildProcess();

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  int output_fd() const { return output_fd_; }
  // Every process the command started; shared so other threads can stop it.
  const std::shared_ptr<ProcessScope>& scope() const { return scope_; }

  // The exit status once the process has ended (reaped here), else nullopt.
  std::optional<ExitStatus> poll_exit();
  ExitStatus wait();
  // SIGTERM to every process of the command, then SIGKILL after `grace`; the first one is reaped.
  void kill_group(std::chrono::milliseconds grace = std::chrono::milliseconds(500));
  // SIGKILL to whatever the command left behind (helpers, detached children).
  void kill_leftovers() const;

 private:
  // Kills what still runs and closes everything; the object is then empty.
  void release();

  pid_t pid_ = -1;
  int output_fd_ = -1;
  std::shared_ptr<ProcessScope> scope_;
  std::optional<ExitStatus> exit_;
};

enum class RunEnd { exited, timed_out, stopped, output_limit };

struct CapturedRun {
  ExitStatus status;
  RunEnd end = RunEnd::exited;
};

// Reads the child's output into `output` until it exits, the deadline passes,
// `stopped` answers true (asked every 50 ms) or the output passes
// `output_limit` bytes; in the last three cases the whole group is killed.
// Helpers left running after the main process exits are killed too.
CapturedRun capture_output(ChildProcess& child, CappedOutput& output, std::chrono::steady_clock::time_point deadline,
                           const std::function<bool()>& stopped,
                           std::size_t output_limit = std::size_t(-1));

}  // namespace vesper::agent::tools
