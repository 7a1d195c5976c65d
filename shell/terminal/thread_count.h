#pragma once
// Counts the terminal sessions' threads (output reader, exit waiter, input
// writer) that are still running, so that whoever owns the state and the
// event emitter they use can wait until none is left: the application at
// quit, tests at their end.
//
// Threading: any thread.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace zelvo::terminal {

class SessionThreads {
 public:
  void started();
  void finished();
  // True when no thread was running before the timeout.
  bool wait_until_idle(std::chrono::milliseconds timeout);

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  int running_ = 0;
};

// Held by a running thread: counted from creation, uncounted when the thread
// leaves, whichever way it leaves.
class ThreadTicket {
 public:
  explicit ThreadTicket(std::shared_ptr<SessionThreads> threads) : threads_(std::move(threads)) { threads_->started(); }
  ThreadTicket(ThreadTicket&& other) noexcept = default;
  ThreadTicket(const ThreadTicket&) = delete;
  ThreadTicket& operator=(const ThreadTicket&) = delete;
  ThreadTicket& operator=(ThreadTicket&&) = delete;
  ~ThreadTicket() {
    if (threads_) threads_->finished();
  }

 private:
  std::shared_ptr<SessionThreads> threads_;
};

}  // namespace zelvo::terminal
