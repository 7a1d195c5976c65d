#include "shell/platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <condition_variable>

#include "shell/platform/text_lines.h"

extern char** environ;

namespace zelvo::platform {
namespace {

constexpr int kNoFd = -1;

void close_fd(int& fd) {
  if (fd != kNoFd) ::close(fd);
  fd = kNoFd;
}

struct Pipe {
  int read_end = kNoFd;
  int write_end = kNoFd;
  ~Pipe() {
    close_fd(read_end);
    close_fd(write_end);
  }
  bool open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read_end = fds[0];
    write_end = fds[1];
    return true;
  }
};

std::string errno_text(int error) { return std::strerror(error); }

std::optional<std::string> resolve_program(const SpawnRequest& request, std::string& error) {
  if (request.program.find('/') != std::string::npos) return request.program;
  std::string search_path;
  if (request.search_path) {
    search_path = *request.search_path;
  } else if (const char* path = std::getenv("PATH")) {
    search_path = path;
  }
  if (auto found = find_program(request.program, search_path)) return found->string();
  error = request.program + ": not found on the search path";
  return std::nullopt;
}

// Everything the child needs, prepared before the spawn: between vfork and
// exec the child borrows the parent's memory and may only make
// async-signal-safe calls.
struct ChildSetup {
  const char* path;
  char* const* argv;
  char* const* envp;
  pid_t parent;
  int stdin_fd;
  int stdout_fd;
  int stderr_fd;
  int exec_errno = 0;  // set by the child when it cannot exec (vfork shares memory)
};

[[noreturn]] void exec_child(ChildSetup& setup) {
  // Signal dispositions are the child's own copy (vfork does not share
  // them): reset every handler before unblocking, so no handler of the shell
  // runs on the borrowed stack and the program starts with a clean slate.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    ::sigaction(signal_number, &default_action, nullptr);
  }
  ::setpgid(0, 0);
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != setup.parent) {  // the shell died before prctl took effect
    setup.exec_errno = ESRCH;
    ::_exit(127);
  }
  if (::dup2(setup.stdin_fd, STDIN_FILENO) < 0 || ::dup2(setup.stdout_fd, STDOUT_FILENO) < 0 ||
      ::dup2(setup.stderr_fd, STDERR_FILENO) < 0) {
    setup.exec_errno = errno;
    ::_exit(127);
  }
  // Descriptors other libraries opened without O_CLOEXEC must not leak into the child.
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(setup.path, setup.argv, setup.envp);
  setup.exec_errno = errno;
  ::_exit(127);
}

// Starts the child with vfork: the shell's memory is borrowed, not copied,
// so the cost does not grow with the shell's size (a fork of the shell with
// its webview costs tens of milliseconds). All signals stay blocked in this
// thread while the child runs on its stack.
pid_t vfork_exec(ChildSetup& setup) {
  sigset_t all, previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t pid = ::vfork();
  if (pid == 0) exec_child(setup);
  const int vfork_errno = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = vfork_errno;
  return pid;
}

// Children are started on one thread that lives as long as the process: the
// parent-death signal follows the thread that spawned a child, so a child
// started from a short-lived worker would be killed when that worker ends.
class Launcher {
 public:
  static pid_t run(ChildSetup& setup) {
    Launcher& launcher = current();
    if (std::this_thread::get_id() == launcher.thread_id_) return vfork_exec(setup);
    Job job{&setup};
    std::unique_lock lock(launcher.mutex_);
    launcher.queue_.push_back(&job);
    launcher.work_.notify_one();
    launcher.finished_.wait(lock, [&job] { return job.done; });
    errno = job.error;
    return job.pid;
  }

 private:
  struct Job {
    ChildSetup* setup;
    pid_t pid = -1;
    int error = 0;
    bool done = false;
  };

  Launcher() {
    std::thread worker([this] { serve(); });
    thread_id_ = worker.get_id();
    worker.detach();
  }

  // Never destroyed: the thread must outlive every other thread of the
  // process, static destructors included. A forked copy of this process has
  // no launcher thread, so it starts its own.
  static Launcher& current() {
    static const bool registered = [] {
      ::pthread_atfork(nullptr, nullptr, [] {
        instance_ = nullptr;
        instance_mutex_ = new std::mutex;
      });
      return true;
    }();
    (void)registered;
    std::lock_guard lock(*instance_mutex_);
    if (!instance_) instance_ = new Launcher;
    return *instance_;
  }

  void serve() {
    std::unique_lock lock(mutex_);
    while (true) {
      work_.wait(lock, [this] { return !queue_.empty(); });
      Job* job = queue_.front();
      queue_.erase(queue_.begin());
      lock.unlock();
      job->pid = vfork_exec(*job->setup);
      job->error = errno;
      lock.lock();
      job->done = true;
      finished_.notify_all();
    }
  }

  static inline Launcher* instance_ = nullptr;
  static inline std::mutex* instance_mutex_ = new std::mutex;
  std::thread::id thread_id_;
  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable finished_;
  std::vector<Job*> queue_;
};

std::vector<char*> pointers_to(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (auto& text : strings) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

std::optional<std::filesystem::path> find_program(const std::string& name, const std::string& search_path) {
  std::size_t start = 0;
  while (start <= search_path.size()) {
    std::size_t end = search_path.find(':', start);
    if (end == std::string::npos) end = search_path.size();
    std::filesystem::path directory = search_path.substr(start, end - start);
    if (directory.empty()) directory = ".";
    std::filesystem::path candidate = directory / name;
    std::error_code error;
    if (std::filesystem::is_regular_file(candidate, error) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::variant<std::shared_ptr<ChildProcess>, std::string> ChildProcess::spawn(const SpawnRequest& request,
                                                                              ProcessEventHandler on_event) {
  std::string error;
  auto path = resolve_program(request, error);
  if (!path) return error;

  // Everything the child needs is built here: between vfork and exec the
  // child may only make async-signal-safe calls.
  std::vector<std::string> argument_strings{*path};
  argument_strings.insert(argument_strings.end(), request.arguments.begin(), request.arguments.end());
  std::vector<char*> argv = pointers_to(argument_strings);
  std::vector<std::string> environment_strings;
  std::vector<char*> envp;
  if (request.environment) {
    for (const auto& [name, value] : *request.environment) environment_strings.push_back(name + "=" + value);
    envp = pointers_to(environment_strings);
  }
  char* const* child_environment = request.environment ? envp.data() : environ;

  Pipe input, output, errors;
  int null_fd = kNoFd;
  if (request.capture_output) {
    if (!input.open() || !output.open() || !errors.open()) return *path + ": create pipes: " + errno_text(errno);
  } else {
    null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd < 0) return *path + ": open /dev/null: " + errno_text(errno);
  }

  const bool piped = request.capture_output;
  ChildSetup setup{path->c_str(),
                   argv.data(),
                   child_environment,
                   ::getpid(),
                   piped ? input.read_end : null_fd,
                   piped ? output.write_end : null_fd,
                   piped ? errors.write_end : null_fd};
  const pid_t pid = Launcher::run(setup);
  const int spawn_errno = errno;
  close_fd(null_fd);
  if (pid < 0) return *path + ": vfork: " + errno_text(spawn_errno);

  close_fd(input.read_end);
  close_fd(output.write_end);
  close_fd(errors.write_end);
  // vfork returns once the child has called exec or exited; it leaves the
  // cause here when exec failed.
  if (setup.exec_errno != 0) {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return *path + ": " + errno_text(setup.exec_errno);
  }

  std::shared_ptr<ChildProcess> child(new ChildProcess(pid, std::exchange(input.write_end, kNoFd),
                                                       std::exchange(output.read_end, kNoFd),
                                                       std::exchange(errors.read_end, kNoFd), std::move(on_event)));
  child->start_reader();
  return child;
}

ChildProcess::ChildProcess(pid_t pid, int stdin_fd, int stdout_fd, int stderr_fd, ProcessEventHandler on_event)
    : pid_(pid), stdin_fd_(stdin_fd), stdout_fd_(stdout_fd), stderr_fd_(stderr_fd), on_event_(std::move(on_event)) {
  // A pidfd lets the reader notice the exit even while a grandchild keeps the
  // pipes open; without one it falls back to polling.
  pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  if (pidfd_ >= 0) ::fcntl(pidfd_, F_SETFD, FD_CLOEXEC);
  for (int fd : {stdout_fd_, stderr_fd_}) {
    if (fd != kNoFd) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
}

ChildProcess::~ChildProcess() {
  close_fd(stdin_fd_);
  close_fd(stdout_fd_);
  close_fd(stderr_fd_);
  close_fd(pidfd_);
}

void ChildProcess::start_reader() {
  // The thread keeps the child alive until its termination has been reported.
  std::thread([self = shared_from_this()] {
    self->read_until_exit();
    ExitStatus status = self->reap();
    self->deliver({ProcessEvent::Kind::Terminated, {}, status});
    {
      std::lock_guard lock(self->mutex_);
      self->status_ = status;
    }
    self->exited_.notify_all();
  }).detach();
}

void ChildProcess::deliver(const ProcessEvent& event) {
  if (on_event_) on_event_(event);
}

void ChildProcess::read_until_exit() {
  struct Stream {
    int& fd;  // the member itself, so a closed stream is never closed twice
    ProcessEvent::Kind kind;
    LineSplitter lines;
  };
  std::array<Stream, 2> streams{Stream{stdout_fd_, ProcessEvent::Kind::StdoutLine, {}},
                                Stream{stderr_fd_, ProcessEvent::Kind::StderrLine, {}}};
  auto emit_all = [this](ProcessEvent::Kind kind, std::vector<std::string> lines) {
    for (auto& line : lines) deliver({kind, std::move(line), {}});
  };
  // Reads what is available now; false once the stream has ended.
  auto drain = [&](Stream& stream) {
    char buffer[8192];
    while (true) {
      ssize_t count = ::read(stream.fd, buffer, sizeof buffer);
      if (count > 0) {
        emit_all(stream.kind, stream.lines.feed(std::string_view(buffer, static_cast<std::size_t>(count))));
        continue;
      }
      if (count < 0 && errno == EINTR) continue;
      if (count < 0 && errno == EAGAIN) return true;
      emit_all(stream.kind, stream.lines.finish());
      return false;
    }
  };

  bool child_gone = false;
  while (!child_gone) {
    std::array<pollfd, 3> fds{};
    nfds_t count = 0;
    for (auto& stream : streams) {
      if (stream.fd != kNoFd) fds[count++] = {stream.fd, POLLIN, 0};
    }
    if (count == 0) return;  // both streams ended: only the exit remains
    if (pidfd_ >= 0) fds[count++] = {pidfd_, POLLIN, 0};
    int ready = ::poll(fds.data(), count, pidfd_ >= 0 ? -1 : 100);
    if (ready < 0 && errno != EINTR) return;

    if (pidfd_ >= 0) {
      child_gone = fds[count - 1].revents != 0;
    } else {
      siginfo_t info{};
      child_gone = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                   info.si_pid == pid_;
    }
    for (auto& stream : streams) {
      if (stream.fd != kNoFd && !drain(stream)) close_fd(stream.fd);
    }
  }
  // The child is gone; a grandchild may still hold the pipes, so report the
  // unfinished lines instead of waiting for an end of stream.
  for (auto& stream : streams) {
    if (stream.fd != kNoFd) emit_all(stream.kind, stream.lines.finish());
    close_fd(stream.fd);
  }
}

ExitStatus ChildProcess::reap() {
  // Wait without reaping first, so kill() can never signal a recycled pid.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  int raw = 0;
  {
    std::lock_guard lock(mutex_);
    while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }
  ExitStatus status;
  if (WIFEXITED(raw)) status.code = WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) status.signal = WTERMSIG(raw);
  return status;
}

bool ChildProcess::kill() {
  std::lock_guard lock(mutex_);
  if (reaped_) return false;
  // The group is the child's own (setpgid in the child); a zombie leader keeps
  // the group id reserved, so the group cannot be someone else's.
  if (::kill(-pid_, SIGKILL) == 0) return true;
  return ::kill(pid_, SIGKILL) == 0;
}

std::optional<ExitStatus> ChildProcess::wait_for_exit(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (!exited_.wait_for(lock, timeout, [this] { return status_.has_value(); })) return std::nullopt;
  return status_;
}

std::variant<ExitStatus, std::string> run_to_completion(SpawnRequest request) {
  request.capture_output = false;
  auto spawned = ChildProcess::spawn(request, nullptr);
  if (auto* error = std::get_if<std::string>(&spawned)) return *error;
  auto& child = std::get<std::shared_ptr<ChildProcess>>(spawned);
  return *child->wait_for_exit(std::chrono::hours(24 * 365));
}

}  // namespace zelvo::platform
