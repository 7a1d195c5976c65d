/*
 * Implements the queued input path: enqueue adds chunks under the mutex and wakes the detached
 * writer, which writes one chunk at a time outside the lock. A signal character behind a backlog
 * clears the queue and raises generation_, making write_chunk abandon the chunk in flight.
 */
#include "shell/terminal/session_input.h"

#include <thread>

namespace zelvo::terminal {

std::shared_ptr<SessionInput> SessionInput::start(platform::PtyInput input,
                                                  const std::shared_ptr<SessionThreads>& threads) {
  auto session_input = std::make_shared<SessionInput>(std::move(input));
  // The lambda's copy of the shared pointer keeps the object alive until run returns.
  std::thread([session_input, ticket = ThreadTicket(threads)] { session_input->run(); }).detach();
  return session_input;
}

std::optional<std::string> SessionInput::enqueue(std::string data) {
  std::unique_lock lock(mutex_);
  if (failure_) return failure_;
  if (closed_) return std::string("terminal session is not running");
  // A signal character skips the queue only behind a backlog; with nothing waiting it is queued
  // like any other byte.
  const bool backlog = writing_ || !pending_.empty();
  if (backlog && data.size() == 1 && input_.deliver_signal_character(data[0])) {
    pending_.clear();
    pending_bytes_ = 0;
    ++generation_;
    // The lock is released before waking the input, so the writer can then take the mutex to see
    // the new generation.
    lock.unlock();
    input_.wake();
    return std::nullopt;
  }
  // With 8 MiB minus 10 bytes pending, an 11-byte chunk is refused, while a 10-byte chunk fits
  // exactly.
  if (pending_bytes_ + data.size() > kMaxPendingInput) {
    return std::string("write terminal input: the program is not reading its input (too much is waiting)");
  }
  pending_bytes_ += data.size();
  pending_.push_back(std::move(data));
  queued_.notify_one();
  return std::nullopt;
}

void SessionInput::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    pending_.clear();
    pending_bytes_ = 0;
    queued_.notify_all();
  }
  input_.wake();
}

void SessionInput::run() {
  for (;;) {
    std::string chunk;
    std::uint64_t generation = 0;
    {
      std::unique_lock lock(mutex_);
      queued_.wait(lock, [this] { return closed_ || !pending_.empty(); });
      if (closed_) return;
      chunk = std::move(pending_.front());
      pending_.pop_front();
      pending_bytes_ -= chunk.size();
      writing_ = true;
      generation = generation_;
    }
    try {
      write_chunk(chunk, generation);
    } catch (const platform::PtyError& error) {
      // The terminal is going away; later writes report why.
      std::lock_guard lock(mutex_);
      failure_ = "write terminal input: " + std::string(error.what());
      writing_ = false;
      pending_.clear();
      pending_bytes_ = 0;
      return;
    }
    std::lock_guard lock(mutex_);
    writing_ = false;
  }
}

void SessionInput::write_chunk(const std::string& chunk, std::uint64_t generation) {
  std::size_t offset = 0;
  while (offset < chunk.size()) {
    std::size_t written = input_.write_some(chunk.data() + offset, chunk.size() - offset);
    offset += written;
    if (offset == chunk.size()) break;
    // Zero bytes written means the program is not reading; the check after each partial write lets
    // close or a flush end the chunk.
    if (written == 0) input_.wait_writable();
    std::lock_guard lock(mutex_);
    if (closed_ || generation != generation_) return;
  }
}

}  // namespace zelvo::terminal
