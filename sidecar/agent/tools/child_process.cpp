/*
 * Starts a command in a process group and scope of its own, collects its merged standard output
 * and error within size limits, and makes sure everything it started is gone when it ends. start
 * finds the program on PATH and merges the environment. It then forks a child that resets signals
 * and descriptors before exec, and learns of any failed step through a close-on-exec pipe.
 * capture_output reads the output pipe until the command ends, is stopped, runs out of time or
 * writes too much, then kills the group and any leftovers before reaping. ChildProcess owns the
 * PID, the read end and the scope, and kills a still-running command when it is released.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>
#include <utility>

// The process environment, copied into each child's merged set.
extern char** environ;

namespace vesper::agent::tools {
namespace {

// Only the field that matches how the process ended is set; the other keeps its default.
ExitStatus decode(int status) {
  ExitStatus decoded;
  if (WIFEXITED(status)) decoded.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) decoded.signal = WTERMSIG(status);
  return decoded;
}

// Entries are keyed by the text before '=', so an addition replaces an inherited variable of the
// same name. The result comes out sorted by name.
std::vector<std::string> merged_environment(const std::vector<std::string>& additions) {
  std::map<std::string, std::string> by_name;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string text(*entry);
    by_name[text.substr(0, text.find('='))] = text;
  }
  for (const auto& text : additions) by_name[text.substr(0, text.find('='))] = text;
  std::vector<std::string> merged;
  for (auto& [name, text] : by_name) merged.push_back(std::move(text));
  return merged;
}

// Below 10 KB the count is exact bytes; above that it is whole KB rounded down, e.g. 170012 gives
// "166 KB".
std::string human_bytes(std::size_t bytes) {
  if (bytes < 10 * 1024) return std::to_string(bytes) + " bytes";
  return std::to_string(bytes / 1024) + " KB";
}

}  // namespace

// Fills the head up to head_limit_ first and sends the rest to the tail. The tail is cut back to
// tail_limit_ only once it passes twice that, so long output is not erased on every chunk.
void CappedOutput::append(std::string_view bytes) {
  total_ += bytes.size();
  const std::size_t to_head = std::min(bytes.size(), head_limit_ - head_.size());
  head_.append(bytes.substr(0, to_head));
  bytes.remove_prefix(to_head);
  if (bytes.empty() || tail_limit_ == 0) return;
  tail_.append(bytes);
  if (tail_.size() > tail_limit_ * 2) tail_.erase(0, tail_.size() - tail_limit_);
}

// With a head of 10000 and a tail of 20000, 200012 bytes in total leave 170012 out, reported
// between head and tail as "166 KB".
std::string CappedOutput::text(std::string_view unit) const {
  std::string tail = tail_;
  if (tail.size() > tail_limit_) tail.erase(0, tail.size() - tail_limit_);
  const std::size_t left_out = total_ - head_.size() - tail.size();
  if (left_out == 0) return head_ + tail;
  std::string note = "\n[… " + (unit == "bytes" ? human_bytes(left_out) : std::to_string(left_out) + " " + std::string(unit)) +
                     " of output left out …]\n";
  return head_ + note + tail;
}

std::string ExitStatus::describe() const {
  if (signal != 0) return std::string("ended by signal ") + ::strsignal(signal);
  return "exit code " + std::to_string(code);
}

namespace {

// The program as the shell would find it: as given when it holds a '/', else
// the first executable of that name on PATH.
std::string find_program(const std::string& name) {
  // An empty PATH entry, including one after a trailing ':', stands for the current folder. An
  // empty result means nothing was found.
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  const std::string folders = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  // Runs until start passes the end, so "/usr/bin:" tries "/usr/bin" and then ".".
  while (start <= folders.size()) {
    auto end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    const std::string folder = end > start ? folders.substr(start, end - start) : ".";
    const std::string candidate = folder + "/" + name;
    struct stat info {};
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    start = end + 1;
  }
  return {};
}

enum class FailedStep : int { join_scope = 1, open_input, change_folder, exec };

struct ChildFailure {
  FailedStep step;
  int error;
};

// In the forked child: only async-signal-safe calls, since other threads of
// this process may have held locks at the fork. Never returns.
[[noreturn]] void become_command(const ProcessScope& scope, int output, const char* cwd, const char* program,
                                 char* const* argv, char* const* environment, int report) {
  // Sends the step and errno to the parent, which reads them instead of end of file, and exits
  // with 127.
  const auto fail = [report](FailedStep step) {
    const ChildFailure failure{step, errno};
    [[maybe_unused]] const auto written = ::write(report, &failure, sizeof failure);
    ::_exit(127);
  };
  // A group of its own, so one signal reaches what it starts in the usual way.
  ::setpgid(0, 0);
  // A failed join is reported as join_scope, which start may retry.
  if (!scope.join_in_child()) fail(FailedStep::join_scope);
  // Default signal handling whatever this server set for itself.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &default_action, nullptr);
  // Standard input reads /dev/null, so a command asking for input sees end of file at once.
  const int input = ::open("/dev/null", O_RDONLY);
  if (input < 0) fail(FailedStep::open_input);
  ::dup2(input, 0);
  ::dup2(output, 1);
  ::dup2(output, 2);
  // The folder change comes after redirection, and a failure here still reaches the report pipe.
  if (cwd && ::chdir(cwd) != 0) fail(FailedStep::change_folder);
  // Nothing else this server holds open reaches the command.
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  // Clears the full signal block that start set before fork.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(program, argv, environment);
  fail(FailedStep::exec);
  ::_exit(127);
}

}  // namespace

ChildProcess ChildProcess::start(const ProcessLaunch& launch, std::string& error) {
  ChildProcess child;
  // Resolved before forking, so a missing program is reported with ENOENT and nothing starts.
  const std::string program = find_program(launch.argv.front());
  if (program.empty()) {
    error = "cannot start " + launch.argv.front() + ": " + std::strerror(ENOENT);
    return child;
  }
  auto scope = ProcessScope::create();
  std::vector<std::string> additions = launch.environment;
  // The scope's marker goes into the child's environment alongside the launch additions.
  additions.push_back(scope->marker_variable());
  auto environment_text = merged_environment(additions);
  std::vector<char*> environment;
  // These char pointers point into environment_text and launch.argv, which stay alive across the
  // fork.
  for (auto& entry : environment_text) environment.push_back(entry.data());
  environment.push_back(nullptr);
  std::vector<char*> argv;
  for (const auto& argument : launch.argv) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const char* cwd = launch.cwd.empty() ? nullptr : launch.cwd.c_str();

  // A cgroup the child cannot join sends this and later commands to the sweep.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // A second pass runs only after fall_back_to_sweep.
    int pipe_fds[2] = {-1, -1};
    int output = -1;
    if (launch.output_file) {
      // Background output is appended to its file. The child's dup2 copies drop O_CLOEXEC, so only
      // descriptors 1 and 2 keep it after exec.
      output = ::open(launch.output_file->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
      if (output < 0) {
        error = "cannot open " + launch.output_file->string() + ": " + std::strerror(errno);
        return child;
      }
    } else {
      if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        error = std::string("cannot create a pipe: ") + std::strerror(errno);
        return child;
      }
      // With no file, output goes to a pipe whose read end the parent keeps.
      output = pipe_fds[1];
    }
    int report[2] = {-1, -1};
    if (::pipe2(report, O_CLOEXEC) != 0) {
      error = std::string("cannot create a pipe: ") + std::strerror(errno);
      ::close(output);
      if (pipe_fds[0] >= 0) ::close(pipe_fds[0]);
      return child;
    }
    const auto reaper_held = scope->hold_reaper();
    // No signal handler of this server may run in the child before exec.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t pid = ::fork();
    if (pid == 0) become_command(*scope, output, cwd, program.c_str(), argv.data(), environment.data(), report[1]);
    // errno is saved before pthread_sigmask can change it.
    const int fork_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::close(output);
    ::close(report[1]);
    if (pid < 0) {
      ::close(report[0]);
      if (pipe_fds[0] >= 0) ::close(pipe_fds[0]);
      error = "cannot start " + launch.argv.front() + ": " + std::strerror(fork_error);
      return child;
    }
    ChildFailure failure{};
    ssize_t got = 0;
    // Retries reads cut short by signals. Zero bytes mean exec succeeded.
    while ((got = ::read(report[0], &failure, sizeof failure)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (got != ssize_t(sizeof failure)) {  // the pipe closed at exec
      // set_top hands the scope the PID.
      scope->set_top(pid);
      child.pid_ = pid;
      child.output_fd_ = pipe_fds[0];
      child.scope_ = std::move(scope);
      return child;
    }
    // Reaps the failed child before retrying or reporting.
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (pipe_fds[0] >= 0) ::close(pipe_fds[0]);
    // Only a cgroup join failure is retried, and only once, after the scope falls back to the
    // sweep.
    if (failure.step == FailedStep::join_scope && scope->uses_cgroup()) {
      scope->fall_back_to_sweep();
      continue;
    }
    const std::string why = failure.step == FailedStep::change_folder ? "cannot enter " + launch.cwd.string() + ": "
                                                                      : "cannot start " + launch.argv.front() + ": ";
    error = why + std::strerror(failure.error);
    return child;
  }
  // Reached when the join fails on both attempts.
  error = "cannot start " + launch.argv.front() + ": its processes could not be tracked";
  return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept { *this = std::move(other); }

// release runs first, so any command this object still runs is killed and reaped.
ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = std::exchange(other.pid_, -1);
    output_fd_ = std::exchange(other.output_fd_, -1);
    exit_ = std::exchange(other.exit_, std::nullopt);
    scope_ = std::move(other.scope_);
  }
  return *this;
}

ChildProcess::~ChildProcess() { release(); }

void ChildProcess::release() {
  // A started child that has not been reaped has its group killed with a 200 ms grace period.
  if (pid_ > 0 && !exit_) kill_group(std::chrono::milliseconds(200));
  scope_.reset();
  if (output_fd_ >= 0) ::close(output_fd_);
  pid_ = -1;
  output_fd_ = -1;
  exit_.reset();
}

std::optional<ExitStatus> ChildProcess::poll_exit() {
  // The status is cached once the child is reaped. A child that never started gives no status.
  if (exit_ || pid_ <= 0) return exit_;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) exit_ = decode(status);
  return exit_;
}

ExitStatus ChildProcess::wait() {
  // A child that never started gives a default ExitStatus.
  if (exit_ || pid_ <= 0) return exit_.value_or(ExitStatus{});
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  exit_ = decode(status);
  return *exit_;
}

// Sends SIGTERM to every process, then polls every 10 ms, for up to grace, until the first process
// has exited and the scope is empty. After that it kills whatever remains and reaps.
void ChildProcess::kill_group(std::chrono::milliseconds grace) {
  if (pid_ <= 0) return;
  scope_->signal_all(SIGTERM);
  const auto until = std::chrono::steady_clock::now() + grace;
  while ((!poll_exit() || !scope_->empty()) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Whatever ignored SIGTERM, the first process included.
  scope_->kill_all();
  wait();
}

void ChildProcess::kill_leftovers() const {
  if (scope_) scope_->kill_all();
}

CapturedRun capture_output(ChildProcess& child, CappedOutput& output, std::chrono::steady_clock::time_point deadline,
                           const std::function<bool()>& stopped, std::size_t output_limit) {
  CapturedRun run;
  // Reads up to 64 KB at a time.
  std::string buffer(64 * 1024, '\0');
  bool open = child.output_fd() >= 0;
  std::optional<std::chrono::steady_clock::time_point> exited_at;
  while (true) {
    if (open) {
      pollfd watch{child.output_fd(), POLLIN, 0};
      // Waits at most 50 ms, so the deadline and stop checks run even when no output arrives.
      const int ready = ::poll(&watch, 1, 50);
      if (ready > 0) {
        const auto count = ::read(child.output_fd(), buffer.data(), buffer.size());
        if (count > 0) {
          output.append(std::string_view(buffer.data(), std::size_t(count)));
        } else if (count == 0 || (errno != EINTR && errno != EAGAIN)) {
          open = false;
        }
      }
    } else if (!child.poll_exit()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (output.total() > output_limit) {
      run.end = RunEnd::output_limit;
      break;
    }
    if (const auto status = child.poll_exit()) {
      // The stream is closed and the process has exited, so the run has ended by itself.
      if (!open) break;
      // Something the command left in the background still holds the output
      // open: give it a moment to finish writing, then stop reading.
      if (!exited_at) exited_at = std::chrono::steady_clock::now();
      if (std::chrono::steady_clock::now() - *exited_at > std::chrono::milliseconds(200)) break;
      continue;
    }
    if (stopped && stopped()) {
      run.end = RunEnd::stopped;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      run.end = RunEnd::timed_out;
      break;
    }
  }
  // Only runs that did not end by themselves get the SIGTERM-then-kill treatment.
  if (run.end != RunEnd::exited) child.kill_group();
  // Nothing a command starts outlives it: background helpers go with it.
  child.kill_leftovers();
  // Reaps the first process, or returns the status already cached.
  run.status = child.wait();
  return run;
}

}  // namespace vesper::agent::tools
