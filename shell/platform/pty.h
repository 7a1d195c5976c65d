#pragma once
// POSIX pseudo-terminals: open one with a size, start a program on its child
// side, then read the program's output, write its input, resize it, kill it
// and wait for it.
//
// Every operation that can fail throws PtyError; what() is the operating
// system's reason (for example "No such file or directory"), to which callers
// add their own prefix.
//
// Threading: each object may be used from one thread at a time. PtyOutput's
// stop() and PtyKiller may be called from any thread; PtyProcess::wait() and
// PtyKiller are safe to use concurrently (a killer never signals a process
// that has already been reaped, so a recycled process id is never hit).

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zelvo::platform {

class PtyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct PtySize {
  std::uint16_t rows = 0;
  std::uint16_t cols = 0;
};

// What to start on the child side. `program` is looked up on the PATH of
// `environment` when it contains no "/". argv[0] is the program as given.
struct PtyCommand {
  std::string program;
  std::vector<std::string> args;
  std::string cwd;
  std::vector<std::pair<std::string, std::string>> environment;
};

struct PtyExitStatus {
  // The exit code, or 128 + the signal number when a signal ended the program.
  std::uint32_t code = 0;
  // The signal's name ("SIGKILL") when a signal ended the program.
  std::optional<std::string> signal;
};

// An owned file descriptor, closed on destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset();

 private:
  int fd_ = -1;
};

// The output stream of the controlling side. read() blocks until output
// arrives and answers 0 at end of stream: when no process holds the child side
// any more, or after stop() once the output already queued has been drained.
class PtyOutput {
 public:
  PtyOutput(UniqueFd master, UniqueFd stop_event);
  std::size_t read(char* buffer, std::size_t capacity);
  // As read(), but gives up after `timeout` without output: nullopt then.
  std::optional<std::size_t> read_within(char* buffer, std::size_t capacity, std::chrono::milliseconds timeout);

  // Asks a blocked or later read() to drain what is queued and then end.
  // The handle stays valid after the PtyOutput is gone.
  class StopHandle {
   public:
    StopHandle() = default;
    void stop() const;

   private:
    friend class PtyOutput;
    explicit StopHandle(std::shared_ptr<UniqueFd> event) : event_(std::move(event)) {}
    std::shared_ptr<UniqueFd> event_;
  };
  StopHandle stop_handle() const { return StopHandle(stop_event_); }

 private:
  std::size_t drain_once(char* buffer, std::size_t capacity);

  UniqueFd master_;
  std::shared_ptr<UniqueFd> stop_event_;
  bool stopping_ = false;
  std::size_t drained_after_stop_ = 0;
};

// The input stream of the controlling side. Never blocks the caller on a
// program that does not read its input: write_some() takes only what the
// terminal accepts, and wait_writable() waits for room until woken.
class PtyInput {
 public:
  PtyInput() = default;
  // Makes the descriptor non-blocking (the reader's copy shares that mode and
  // copes with it).
  explicit PtyInput(UniqueFd master);

  // Writes what the terminal takes now; 0 when it is full.
  std::size_t write_some(const char* data, std::size_t size);
  // Waits until the terminal takes input again (true) or wake() is called (false).
  bool wait_writable();
  // Ends a current or the next wait_writable(); any thread.
  void wake() const;
  // Writes every byte, waiting for room as needed (for callers that own the
  // program's input end to end, such as tests).
  void write_all(const char* data, std::size_t size);

  // When `byte` is the terminal's interrupt, quit or suspend character and
  // the terminal turns those into signals, does at once what typing it does
  // even while unread input fills the terminal: discards that input (unless
  // the program asked to keep it) and signals the foreground process group.
  // False, doing nothing, for any other byte. Any thread.
  bool deliver_signal_character(char byte) const;
  // True when typing `byte` signals the program and flushes the terminal's
  // output (Ctrl-C, Ctrl-\ or Ctrl-Z in the terminal's current modes). Any thread.
  bool flushes_output_on(char byte) const;

 private:
  UniqueFd master_;
  std::shared_ptr<UniqueFd> wake_event_;
};

// Shared between a process and its killers: whether the process was reaped.
struct PtyProcessRecord;

class PtyKiller {
 public:
  PtyKiller() = default;
  // Kills the process and every process of its session (everything started
  // on its terminal) with SIGKILL. Succeeds when the process has already ended.
  void kill();

 private:
  friend class PtyProcess;
  explicit PtyKiller(std::shared_ptr<PtyProcessRecord> record) : record_(std::move(record)) {}
  std::shared_ptr<PtyProcessRecord> record_;
};

class PtyProcess {
 public:
  explicit PtyProcess(pid_t pid);
  pid_t pid() const;
  PtyKiller killer() const { return PtyKiller(record_); }
  // Blocks until the process ends, then reaps it.
  PtyExitStatus wait();

 private:
  std::shared_ptr<PtyProcessRecord> record_;
};

class PtyMaster {
 public:
  // Opens a pseudo-terminal of the given size (pixel sizes 0).
  static PtyMaster open(PtySize size);

  // Starts the command as a session leader with the child side as its
  // controlling terminal and standard streams, then releases the child side.
  // Fails when the program cannot be started, reporting the child's reason.
  PtyProcess spawn(const PtyCommand& command);

  PtyOutput clone_reader() const;
  PtyInput take_writer() const;
  void resize(PtySize size);
  PtySize size() const;

 private:
  PtyMaster(UniqueFd master, UniqueFd child);
  UniqueFd master_;
  UniqueFd child_;
};

// "SIGKILL" for SIGKILL; "SIG" + the number when the signal has no name.
std::string signal_name(int signal_number);

}  // namespace zelvo::platform
