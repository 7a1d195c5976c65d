#pragma once
// Child processes with piped standard streams: output arrives as text lines
// (see text_lines.h) followed by exactly one termination event, delivered in
// order on a reader thread that belongs to the child.
//
// Every child runs in its own process group and is killed (SIGKILL) when the
// shell ends, so a sidecar never outlives the shell even when the shell dies
// abruptly. Children are started with vfork on one launcher thread that lives
// as long as the process, so the cost of a spawn does not grow with the
// shell's size and any thread may spawn. All descriptors of the shell are
// close-on-exec in the child; signal handlers and the signal mask are reset.
//
// Threading: any thread. Event handlers run on the child's reader thread.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace zelvo::platform {

struct ExitStatus {
  std::optional<int> code;    // set when the process exited normally
  std::optional<int> signal;  // set when a signal ended it
  bool success() const { return code && *code == 0; }
};

struct ProcessEvent {
  enum class Kind { StdoutLine, StderrLine, Terminated };
  Kind kind;
  std::string line;   // the two line kinds
  ExitStatus status;  // Terminated
};

using ProcessEventHandler = std::function<void(const ProcessEvent&)>;

struct SpawnRequest {
  SpawnRequest() = default;
  SpawnRequest(std::string program_name, std::vector<std::string> program_arguments)
      : program(std::move(program_name)), arguments(std::move(program_arguments)) {}

  // A path with a "/" is used as it is; a bare name is looked up on the search path.
  std::string program;
  std::vector<std::string> arguments;
  // nullopt: the child inherits this process's environment.
  std::optional<std::vector<std::pair<std::string, std::string>>> environment;
  // Where a bare program name is looked up; nullopt: this process's PATH.
  std::optional<std::string> search_path;
  // false: standard input and output go to /dev/null and no lines are reported.
  bool capture_output = true;
};

class ChildProcess : public std::enable_shared_from_this<ChildProcess> {
 public:
  // Starts the program; the error text names the program and the cause.
  // Failure to execute (missing file, no permission) is reported here, not
  // as a termination event.
  static std::variant<std::shared_ptr<ChildProcess>, std::string> spawn(const SpawnRequest& request,
                                                                         ProcessEventHandler on_event);

  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // SIGKILL to the child's process group. False when the child has already
  // been reaped (so a recycled pid is never hit) or the signal failed.
  bool kill();

  // Waits until the termination event has been delivered; nullopt on time-out.
  std::optional<ExitStatus> wait_for_exit(std::chrono::milliseconds timeout);

 private:
  ChildProcess(pid_t pid, int stdin_fd, int stdout_fd, int stderr_fd, ProcessEventHandler on_event);
  void start_reader();
  void read_until_exit();
  ExitStatus reap();
  void deliver(const ProcessEvent& event);

  const pid_t pid_;
  int stdin_fd_;
  int stdout_fd_;
  int stderr_fd_;
  int pidfd_ = -1;
  ProcessEventHandler on_event_;

  std::mutex mutex_;
  std::condition_variable exited_;
  bool reaped_ = false;
  std::optional<ExitStatus> status_;  // set once the termination event is delivered
};

// Runs a program to its end with standard streams discarded.
std::variant<ExitStatus, std::string> run_to_completion(SpawnRequest request);

// The first regular, executable file called `name` in a ":"-separated search
// path ("" entries mean the current directory); nullopt when there is none.
std::optional<std::filesystem::path> find_program(const std::string& name, const std::string& search_path);

}  // namespace zelvo::platform
