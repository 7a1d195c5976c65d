#pragma once
// The user's input on its way into one terminal. terminal_write only queues
// it; a thread of the session's own writes it as fast as the program reads,
// so a large paste into a program that does not read leaves the caller (the
// main thread) free. The queue is bounded, and an interrupt, quit or suspend
// key typed behind a backlog is not queued behind it: it throws the backlog
// away and signals the program at once, as the terminal itself would.
//
// Threading: any thread. The writer thread ends on close() (or after a write
// failure) and uses nothing but this object.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "shell/platform/pty.h"
#include "shell/terminal/thread_count.h"

namespace zelvo::terminal {

// Input waiting for the program beyond this is refused rather than buffered.
inline constexpr std::size_t kMaxPendingInput = 8u << 20;

class SessionInput : public std::enable_shared_from_this<SessionInput> {
 public:
  // Starts the writer thread; throws std::system_error when it cannot.
  static std::shared_ptr<SessionInput> start(platform::PtyInput input, const std::shared_ptr<SessionThreads>& threads);

  explicit SessionInput(platform::PtyInput input) : input_(std::move(input)) {}
  SessionInput(const SessionInput&) = delete;
  SessionInput& operator=(const SessionInput&) = delete;

  // Nullopt when queued (or delivered as a signal); otherwise why not: the
  // backlog is full, the session is closed, or an earlier write failed.
  std::optional<std::string> enqueue(std::string data);

  // True when typing `byte` signals the program and flushes its output.
  bool flushes_output_on(char byte) const { return input_.flushes_output_on(byte); }

  // Drops whatever is still queued and ends the writer thread.
  void close();

 private:
  void run();
  // Writes one chunk, abandoning it when the backlog is discarded or closed.
  void write_chunk(const std::string& chunk, std::uint64_t generation);

  platform::PtyInput input_;
  std::mutex mutex_;
  std::condition_variable queued_;
  std::deque<std::string> pending_;
  std::size_t pending_bytes_ = 0;
  bool writing_ = false;
  bool closed_ = false;
  std::optional<std::string> failure_;
  // Raised each time the backlog is discarded, so a chunk in flight stops.
  std::uint64_t generation_ = 0;
};

}  // namespace zelvo::terminal
