#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <thread>
#include <utility>

extern char** environ;

namespace vesper::agent::tools {
namespace {

ExitStatus decode(int status) {
  ExitStatus decoded;
  if (WIFEXITED(status)) decoded.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) decoded.signal = WTERMSIG(status);
  return decoded;
}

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

std::string human_bytes(std::size_t bytes) {
  if (bytes < 10 * 1024) return std::to_string(bytes) + " bytes";
  return std::to_string(bytes / 1024) + " KB";
}

}  // namespace

void CappedOutput::append(std::string_view bytes) {
  total_ += bytes.size();
  const std::size_t to_head = std::min(bytes.size(), head_limit_ - head_.size());
  head_.append(bytes.substr(0, to_head));
  bytes.remove_prefix(to_head);
  if (bytes.empty() || tail_limit_ == 0) return;
  tail_.append(bytes);
  if (tail_.size() > tail_limit_ * 2) tail_.erase(0, tail_.size() - tail_limit_);
}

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

ChildProcess ChildProcess::start(const ProcessLaunch& launch, std::string& error) {
  ChildProcess child;
  int pipe_fds[2] = {-1, -1};
  int output = -1;
  if (launch.output_file) {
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
    output = pipe_fds[1];
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, output, 1);
  posix_spawn_file_actions_adddup2(&actions, output, 2);
  if (!launch.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, launch.cwd.c_str());
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A group of its own (so one signal reaches everything it starts), default
  // signal handling and an empty mask whatever this server set for itself.
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv;
  for (const auto& argument : launch.argv) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  auto environment_text = merged_environment(launch.environment);
  std::vector<char*> environment;
  for (auto& entry : environment_text) environment.push_back(entry.data());
  environment.push_back(nullptr);

  pid_t pid = -1;
  const int result = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environment.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(output);
  if (result != 0) {
    if (pipe_fds[0] >= 0) ::close(pipe_fds[0]);
    error = "cannot start " + launch.argv.front() + ": " + std::strerror(result);
    return child;
  }
  child.pid_ = pid;
  child.output_fd_ = pipe_fds[0];
  return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept { *this = std::move(other); }

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    this->~ChildProcess();
    pid_ = std::exchange(other.pid_, -1);
    output_fd_ = std::exchange(other.output_fd_, -1);
    exit_ = std::exchange(other.exit_, std::nullopt);
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !exit_) kill_group(std::chrono::milliseconds(200));
  if (output_fd_ >= 0) ::close(output_fd_);
  pid_ = -1;
  output_fd_ = -1;
}

std::optional<ExitStatus> ChildProcess::poll_exit() {
  if (exit_ || pid_ <= 0) return exit_;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) exit_ = decode(status);
  return exit_;
}

ExitStatus ChildProcess::wait() {
  if (exit_ || pid_ <= 0) return exit_.value_or(ExitStatus{});
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  exit_ = decode(status);
  return *exit_;
}

void ChildProcess::kill_group(std::chrono::milliseconds grace) {
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGTERM);
  const auto until = std::chrono::steady_clock::now() + grace;
  while (!poll_exit() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Whatever ignored SIGTERM, the leader included.
  ::kill(-pid_, SIGKILL);
  wait();
}

void ChildProcess::kill_leftovers() const {
  if (pid_ > 0) ::kill(-pid_, SIGKILL);
}

CapturedRun capture_output(ChildProcess& child, CappedOutput& output, std::chrono::steady_clock::time_point deadline,
                           const std::function<bool()>& stopped, std::size_t output_limit) {
  CapturedRun run;
  std::string buffer(64 * 1024, '\0');
  bool open = child.output_fd() >= 0;
  std::optional<std::chrono::steady_clock::time_point> exited_at;
  while (true) {
    if (open) {
      pollfd watch{child.output_fd(), POLLIN, 0};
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
  if (run.end != RunEnd::exited) child.kill_group();
  // Nothing a command starts outlives it: background helpers go with it.
  child.kill_leftovers();
  run.status = child.wait();
  return run;
}

}  // namespace vesper::agent::tools
