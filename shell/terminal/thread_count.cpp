/*
 * Guards a running-thread count with a mutex. finished wakes every waiter when the count reaches
 * zero, and wait_until_idle blocks until then or until the timeout.
 */
#include "shell/terminal/thread_count.h"

namespace zelvo::terminal {

void SessionThreads::started() {
  std::lock_guard lock(mutex_);
  ++running_;
}

void SessionThreads::finished() {
  std::lock_guard lock(mutex_);
  if (--running_ == 0) idle_.notify_all();
}

bool SessionThreads::wait_until_idle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return idle_.wait_for(lock, timeout, [this] { return running_ == 0; });
}

}  // namespace zelvo::terminal
