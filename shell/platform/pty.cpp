/*
 * Opens a POSIX pseudo-terminal and starts one program on its child side in a new session, with
 * that side as the program's controlling terminal and standard streams. Exec failures come back
 * through a close-on-exec pipe: end of file means the exec succeeded, and a whole SpawnFailure
 * record gives the stage and errno. Reading and writing use separate duplicates of the controlling
 * descriptor, each with its own eventfd, so another thread can stop a reader or wake a writer.
 * PtyProcess::wait and PtyKiller share a record whose mutex and reaped flag stop a kill from
 * reaching a pid that was already reaped. spawn works once per PtyMaster, because it gives up the
 * child side.
 */
#include "shell/platform/pty.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

namespace zelvo::platform {

namespace {

[[noreturn]] void throw_errno(int error) { throw PtyError(std::strerror(error)); }
[[noreturn]] void throw_errno() { throw_errno(errno); }

// Descriptors 0-2 are about to be replaced in the child, so everything the
// child must keep lives above them. `fd` must already be close-on-exec.
UniqueFd above_stdio(int fd) {
  // A negative fd means the call that produced it failed, so its errno is thrown. For 0-2,
  // `original` closes the old descriptor on return. For example, if the open call returned 1, the
  // result is a copy at 3 or above and 1 is closed.
  if (fd < 0) throw_errno();
  if (fd > 2) return UniqueFd(fd);
  UniqueFd original(fd);
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (moved < 0) throw_errno();
  return UniqueFd(moved);
}

UniqueFd duplicate(const UniqueFd& fd) {
  // The copy is close-on-exec and numbered 3 or above, for the same reason as above_stdio.
  int copy = fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
  if (copy < 0) throw_errno();
  return UniqueFd(copy);
}

struct winsize to_winsize(PtySize size) {
  // The pixel fields stay 0.
  struct winsize ws {};
  ws.ws_row = size.rows;
  ws.ws_col = size.cols;
  return ws;
}

// Why the child could not start the program, sent back through a pipe.
struct SpawnFailure {
  // The child writes this record in a single write, and the parent accepts only a read of exactly
  // its size.
  enum Stage : int { kSetup, kChdir, kExec } stage;
  int error;
};

// A name with a '/' is used as given. Otherwise every PATH entry of the environment is tried, the
// last PATH pair winning, with a built-in list as the default. Empty entries mean ".", so "/a::/b"
// with program x gives "/a/x", "./x", "/b/x", and "/a:" gives "/a/x", "./x". The list is built
// before fork because the child may not allocate.
std::vector<std::string> program_candidates(const PtyCommand& command) {
  if (command.program.find('/') != std::string::npos) return {command.program};
  std::string search_path = "/usr/local/bin:/usr/bin:/bin";
  for (const auto& [name, value] : command.environment) {
    if (name == "PATH") search_path = value;
  }
  std::vector<std::string> candidates;
  std::size_t start = 0;
  while (start <= search_path.size()) {
    std::size_t end = search_path.find(':', start);
    if (end == std::string::npos) end = search_path.size();
    std::string dir = search_path.substr(start, end - start);
    candidates.push_back((dir.empty() ? std::string(".") : dir) + "/" + command.program);
    start = end + 1;
  }
  return candidates;
}

[[noreturn]] void report_and_exit(int report_fd, SpawnFailure::Stage stage, int error) {
  SpawnFailure failure{stage, error};
  (void)!::write(report_fd, &failure, sizeof failure);
  // Exit status 127 follows the write, and the parent reaps it.
  _exit(127);
}

// Runs in the forked child: only async-signal-safe calls from here on.
[[noreturn]] void exec_child(int child_fd, int report_fd, const char* cwd,
                             const std::vector<std::string>& candidates, char* const* argv,
                             char* const* envp) {
  auto fail = [report_fd](SpawnFailure::Stage stage, int error) { report_and_exit(report_fd, stage, error); };

  // fork copies the parent's signal mask and handlers, and exec keeps the mask and ignored
  // dispositions, so both are reset here. The calls for signals that cannot be changed fail and
  // are ignored.
  sigset_t all;
  sigemptyset(&all);
  sigprocmask(SIG_SETMASK, &all, nullptr);
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &default_action, nullptr);

  // setsid makes the child a session leader with no terminal, which TIOCSCTTY needs before it can
  // adopt child_fd.
  if (setsid() < 0) fail(SpawnFailure::kSetup, errno);
  if (ioctl(child_fd, TIOCSCTTY, 0) < 0) fail(SpawnFailure::kSetup, errno);
  // child_fd and report_fd are above 2, so the dup2 calls cannot overwrite them.
  for (int stream = 0; stream < 3; ++stream) {
    if (dup2(child_fd, stream) < 0) fail(SpawnFailure::kSetup, errno);
  }
  // Every descriptor from 3 up except report_fd is closed, child_fd included. report_fd itself is
  // close-on-exec and closes when the exec succeeds.
  close_range(3, static_cast<unsigned>(report_fd) - 1, 0);
  close_range(static_cast<unsigned>(report_fd) + 1, ~0U, 0);

  // An empty cwd keeps the current directory.
  if (cwd[0] != '\0' && chdir(cwd) < 0) fail(SpawnFailure::kChdir, errno);

  // execve returns only on failure. With candidates failing ENOENT, EACCES, ENOENT, the EACCES is
  // reported; if every one fails with ENOENT or ENOTDIR, ENOENT is reported.
  int error = ENOENT;
  for (const auto& candidate : candidates) {
    execve(candidate.c_str(), argv, envp);
    // Like execvp: a permission problem is reported unless a later entry works.
    if (errno != ENOENT && errno != ENOTDIR) error = errno;
  }
  report_and_exit(report_fd, SpawnFailure::kExec, error);
}

// The processes whose session id is `session`, from /proc/<pid>/stat.
std::vector<pid_t> session_members(pid_t session) {
  // Errors listing /proc leave the result empty. A process that vanishes during the scan fails the
  // getline and is skipped.
  std::vector<pid_t> members;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // Fields after the command name, which may itself hold ")" or spaces:
    // state, parent, process group, session.
    std::size_t name_end = line.rfind(')');
    if (name_end == std::string::npos) continue;
    std::istringstream fields(line.substr(name_end + 1));
    char state = 0;
    long parent = 0, group = 0, member_session = 0;
    // The fields after the name are state, parent pid, process group and session, in that order.
    if (fields >> state >> parent >> group >> member_session && member_session == session) {
      members.push_back(static_cast<pid_t>(std::stol(name)));
    }
  }
  return members;
}

}  // namespace

// ---- UniqueFd ----

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // The self-move guard keeps the descriptor from being closed before it is taken over.
  if (this != &other) {
    reset();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

UniqueFd::~UniqueFd() { reset(); }

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// ---- PtyOutput ----

PtyOutput::PtyOutput(UniqueFd master, UniqueFd stop_event)
    : master_(std::move(master)), stop_event_(std::make_shared<UniqueFd>(std::move(stop_event))) {}

void PtyOutput::StopHandle::stop() const {
  // A default-made handle does nothing. Otherwise the shared_ptr keeps the eventfd open after the
  // PtyOutput is gone.
  if (!event_) return;
  std::uint64_t one = 1;
  (void)!::write(event_->get(), &one, sizeof one);
}

std::size_t PtyOutput::read(char* buffer, std::size_t capacity) {
  // A negative timeout means wait forever, so read_within never returns nullopt here.
  return *read_within(buffer, capacity, std::chrono::milliseconds(-1));
}

std::optional<std::size_t> PtyOutput::read_within(char* buffer, std::size_t capacity,
                                                  std::chrono::milliseconds timeout) {
  const bool forever = timeout.count() < 0;
  // The deadline is fixed once, so restarts after EINTR or EAGAIN only shorten the remaining wait.
  // ceil turns 0.4ms left into 1ms rather than 0.
  const auto deadline = std::chrono::steady_clock::now() + (forever ? std::chrono::milliseconds(0) : timeout);
  while (!stopping_) {
    int wait_ms = -1;
    if (!forever) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      wait_ms = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
    }
    struct pollfd fds[2] = {{master_.get(), POLLIN, 0}, {stop_event_->get(), POLLIN, 0}};
    int ready = poll(fds, 2, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      throw_errno();
    }
    if (ready == 0) return std::nullopt;
    // Any revents counts, POLLHUP too. The read then reports EIO, which becomes end of stream.
    if (fds[0].revents != 0) {
      ssize_t count = ::read(master_.get(), buffer, capacity);
      if (count >= 0) return static_cast<std::size_t>(count);
      // EIO is how Linux reports that no process holds the child side any more.
      if (errno == EIO) return 0;
      // EAGAIN is possible because the writer's duplicate shares this open file description, and
      // PtyInput makes it non-blocking.
      if (errno == EINTR || errno == EAGAIN) continue;
      throw_errno();
    }
    // The eventfd is never read, so it stays signalled. Every later call skips the loop and goes
    // straight to drain_once.
    if (fds[1].revents != 0) stopping_ = true;
  }
  return drain_once(buffer, capacity);
}

// After stop(): hand out what is already queued, then report the end. The cap
// keeps a program that never stops writing from holding the reader forever.
std::size_t PtyOutput::drain_once(char* buffer, std::size_t capacity) {
  // The 1 MiB limit counts bytes over all drain calls. Once it is reached, every read reports end
  // of stream.
  constexpr std::size_t kDrainLimit = 1 << 20;
  if (drained_after_stop_ >= kDrainLimit) return 0;
  struct pollfd fd = {master_.get(), POLLIN, 0};
  // A zero-timeout poll: when nothing is queued right now, the stream ends.
  if (poll(&fd, 1, 0) <= 0 || fd.revents == 0) return 0;
  ssize_t count = ::read(master_.get(), buffer, capacity);
  if (count <= 0) return 0;
  drained_after_stop_ += static_cast<std::size_t>(count);
  return static_cast<std::size_t>(count);
}

// ---- PtyInput ----

PtyInput::PtyInput(UniqueFd master) : master_(std::move(master)) {
  int flags = fcntl(master_.get(), F_GETFL);
  // F_SETFL changes the shared open file description, so every duplicate of the controlling
  // descriptor becomes non-blocking.
  if (flags < 0 || fcntl(master_.get(), F_SETFL, flags | O_NONBLOCK) < 0) throw_errno();
  int event = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (event < 0) throw_errno();
  wake_event_ = std::make_shared<UniqueFd>(event);
}

std::size_t PtyInput::write_some(const char* data, std::size_t size) {
  for (;;) {
    ssize_t written = ::write(master_.get(), data, size);
    if (written >= 0) return static_cast<std::size_t>(written);
    if (errno == EINTR) continue;
    // EAGAIN means the terminal's input queue is full, reported as 0 bytes taken.
    if (errno == EAGAIN) return 0;
    throw_errno();
  }
}

bool PtyInput::wait_writable() {
  // When the wake event and room to write arrive together, the wake wins and the result is false.
  struct pollfd fds[2] = {{master_.get(), POLLOUT, 0}, {wake_event_->get(), POLLIN, 0}};
  while (poll(fds, 2, -1) < 0) {
    if (errno != EINTR) throw_errno();
  }
  if (fds[1].revents != 0) {
    std::uint64_t count = 0;
    (void)!::read(wake_event_->get(), &count, sizeof count);
    return false;
  }
  return true;
}

void PtyInput::wake() const {
  if (!wake_event_) return;
  std::uint64_t one = 1;
  (void)!::write(wake_event_->get(), &one, sizeof one);
}

void PtyInput::write_all(const char* data, std::size_t size) {
  while (size > 0) {
    std::size_t written = write_some(data, size);
    data += written;
    size -= written;
    // A false result from a wake only leads to another write attempt, so write_all returns only
    // after every byte has gone out.
    if (size > 0 && written == 0) wait_writable();
  }
}

namespace {

// The signal the terminal's line discipline sends for `byte` (0 for none), and
// whether it then flushes the terminal's queues.
struct SignalCharacter {
  int signal_number = 0;
  bool flushes = false;
};

SignalCharacter signal_character(int master, char byte) {
  // On Linux the controlling side reports the terminal's modes.
  struct termios modes {};
  // With ISIG off, no byte makes a signal.
  if (tcgetattr(master, &modes) != 0 || (modes.c_lflag & ISIG) == 0) return {};
  const auto matches = [&](int index) {
    // Disabled slots never match, even when the byte equals the disable value.
    return modes.c_cc[index] != _POSIX_VDISABLE && modes.c_cc[index] == static_cast<cc_t>(byte);
  };
  // The checks run in the order interrupt, quit, suspend. With c_cc[VINTR] = 3 and byte 3, the
  // result is SIGINT, and it flushes unless NOFLSH is set.
  int signal_number = matches(VINTR) ? SIGINT : matches(VQUIT) ? SIGQUIT : matches(VSUSP) ? SIGTSTP : 0;
  return {signal_number, signal_number != 0 && (modes.c_lflag & NOFLSH) == 0};
}

}  // namespace

bool PtyInput::flushes_output_on(char byte) const { return signal_character(master_.get(), byte).flushes; }

bool PtyInput::deliver_signal_character(char byte) const {
  auto [signal_number, flushes] = signal_character(master_.get(), byte);
  if (signal_number == 0) return false;
  if (flushes) {
    // The unread input sits on the child side; flush it there.
    char child_name[128];
    if (ptsname_r(master_.get(), child_name, sizeof child_name) == 0) {
      // O_NOCTTY keeps this open from claiming the terminal as ours, and O_NONBLOCK keeps it from
      // waiting.
      UniqueFd child(::open(child_name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
      if (child) tcflush(child.get(), TCIFLUSH);
    }
  }
  // TIOCSIG signals the terminal's foreground process group.
  return ioctl(master_.get(), TIOCSIG, signal_number) == 0;
}

// ---- PtyProcess / PtyKiller ----

struct PtyProcessRecord {
  pid_t pid;
  // The mutex guards `reaped` and holds off reaping while a killer sends its signals.
  std::mutex mutex;
  bool reaped = false;
};

PtyProcess::PtyProcess(pid_t pid) : record_(std::make_shared<PtyProcessRecord>()) { record_->pid = pid; }

pid_t PtyProcess::pid() const { return record_->pid; }

PtyExitStatus PtyProcess::wait() {
  // Wait without reaping first, so that a killer holding the record's lock
  // can never signal a process id that has been handed to someone else.
  siginfo_t info{};
  // WNOWAIT leaves the ended process as a zombie, so its pid stays taken while a killer may still
  // hold the lock.
  while (waitid(P_PID, static_cast<id_t>(record_->pid), &info, WEXITED | WNOWAIT) < 0) {
    if (errno != EINTR) throw_errno();
  }
  int status = 0;
  {
    std::lock_guard lock(record_->mutex);
    while (waitpid(record_->pid, &status, 0) < 0) {
      if (errno != EINTR) throw_errno();
    }
    record_->reaped = true;
  }
  PtyExitStatus exit;
  if (WIFSIGNALED(status)) {
    // SIGKILL (9) gives code 137 and the name "SIGKILL".
    exit.code = 128u + static_cast<std::uint32_t>(WTERMSIG(status));
    exit.signal = signal_name(WTERMSIG(status));
  } else {
    exit.code = static_cast<std::uint32_t>(WEXITSTATUS(status));
  }
  return exit;
}

void PtyKiller::kill() {
  // A default-made killer does nothing, and so does one whose process was already reaped.
  if (!record_) return;
  std::lock_guard lock(record_->mutex);
  if (record_->reaped) return;
  // Like closing a console window: whatever the program started on this
  // terminal (its session, which it leads) ends with it, background jobs too.
  for (pid_t member : session_members(record_->pid)) {
    if (member != ::getpid()) ::kill(member, SIGKILL);
  }
  ::kill(-record_->pid, SIGKILL);
  // ESRCH means the process has already ended, which counts as success.
  if (::kill(record_->pid, SIGKILL) == 0 || errno == ESRCH) return;
  throw_errno();
}

// ---- PtyMaster ----

PtyMaster::PtyMaster(UniqueFd master, UniqueFd child) : master_(std::move(master)), child_(std::move(child)) {}

PtyMaster PtyMaster::open(PtySize size) {
  // Both sides are opened close-on-exec from the start, so a program that
  // another thread starts meanwhile cannot inherit them and keep the
  // terminal open after our shell has ended.
  UniqueFd master = above_stdio(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  // grantpt and unlockpt must succeed before the child side can be opened. ptsname_r returns an
  // error number instead of setting errno.
  if (grantpt(master.get()) < 0 || unlockpt(master.get()) < 0) throw_errno();
  char child_name[128];
  if (int error = ptsname_r(master.get(), child_name, sizeof child_name)) throw_errno(error);
  UniqueFd child = above_stdio(::open(child_name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  PtyMaster pty(std::move(master), std::move(child));
  pty.resize(size);
  // Let line editing erase whole UTF-8 characters.
  struct termios modes {};
  // If the modes cannot be read, the terminal keeps its default modes and open still succeeds.
  if (tcgetattr(pty.child_.get(), &modes) == 0) {
    modes.c_iflag |= IUTF8;
    tcsetattr(pty.child_.get(), TCSANOW, &modes);
  }
  return pty;
}

PtyProcess PtyMaster::spawn(const PtyCommand& command) {
  // spawn resets child_ after the fork, so a second call fails here.
  if (!child_) throw PtyError("the child side has already been used");
  if (command.program.empty()) throw PtyError("no program given");

  std::vector<std::string> candidates = program_candidates(command);
  // argv[0] is the program as given. The envp pointers point into env_entries, which must stay
  // unchanged until the fork.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const auto& arg : command.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env_entries;
  env_entries.reserve(command.environment.size());
  for (const auto& [name, value] : command.environment) env_entries.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& entry : env_entries) envp.push_back(entry.data());
  envp.push_back(nullptr);

  int report_pipe[2];
  // The pipe is close-on-exec, so a successful exec closes the child's write end and the parent
  // reads end of file.
  if (pipe2(report_pipe, O_CLOEXEC) < 0) throw_errno();
  UniqueFd report_read(report_pipe[0]);
  // Lifting the write end above 2 keeps the child's dup2 onto its standard streams from
  // overwriting it.
  UniqueFd report_write = above_stdio(report_pipe[1]);

  pid_t pid = fork();
  if (pid < 0) throw_errno();
  if (pid == 0) {
    exec_child(child_.get(), report_write.get(), command.cwd.c_str(), candidates, argv.data(), envp.data());
  }

  // Without closing its own write end, the parent's read would never see end of file. Giving up
  // child_ leaves the program as the only holder of the child side, so output reaches EIO once it
  // is done.
  report_write.reset();
  child_.reset();
  SpawnFailure failure{};
  ssize_t got;
  do {
    got = ::read(report_read.get(), &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  // Fewer bytes than the record, normally 0 at end of file, means the exec succeeded.
  if (got != static_cast<ssize_t>(sizeof failure)) return PtyProcess(pid);  // exec succeeded

  // Reaps the failed child so no zombie is left behind.
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  std::string reason = std::strerror(failure.error);
  switch (failure.stage) {
    case SpawnFailure::kChdir:
      throw PtyError("cannot enter directory \"" + command.cwd + "\": " + reason);
    case SpawnFailure::kExec:
      throw PtyError("cannot run \"" + command.program + "\": " + reason);
    case SpawnFailure::kSetup:
      break;
  }
  throw PtyError("cannot attach the terminal: " + reason);
}

// Each reader has its own duplicate and eventfd, so stopping one reader leaves the others running.
PtyOutput PtyMaster::clone_reader() const {
  int event = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (event < 0) throw_errno();
  UniqueFd stop_event(event);
  return PtyOutput(duplicate(master_), std::move(stop_event));
}

// take_writer is const and may be called more than once, and each writer gets its own duplicate.
PtyInput PtyMaster::take_writer() const { return PtyInput(duplicate(master_)); }

void PtyMaster::resize(PtySize size) {
  struct winsize ws = to_winsize(size);
  if (ioctl(master_.get(), TIOCSWINSZ, &ws) < 0) throw_errno();
}

PtySize PtyMaster::size() const {
  struct winsize ws {};
  if (ioctl(master_.get(), TIOCGWINSZ, &ws) < 0) throw_errno();
  return PtySize{ws.ws_row, ws.ws_col};
}

std::string signal_name(int signal_number) {
  // sigabbrev_np gives the name without its "SIG" prefix, or null for a number with no name, so 9
  // gives "SIGKILL" and a number n with no name gives "SIGn".
  if (const char* abbreviation = sigabbrev_np(signal_number)) return std::string("SIG") + abbreviation;
  return "SIG" + std::to_string(signal_number);
}

}  // namespace zelvo::platform
