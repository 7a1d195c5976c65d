/*
 * Implements the output ledger with one mutex guarding every member. A condition variable is
 * notified whenever an acknowledgement or release may open the window. number_event appends each
 * sent event with its cumulative byte count, and acknowledge pops entries at or below a seq.
 * interrupt bumps the generation so output read earlier is refused.
 */
#include "shell/terminal/output_flow.h"

namespace zelvo::terminal {

bool OutputFlow::has_room_locked() const {
  if (released_) return true;
  // A zero limit disables its check; with an event limit of 32, 32 unacknowledged events fill the
  // window while 31 leave room.
  const bool events_full = window_.events != 0 && unacknowledged_.size() >= window_.events;
  const bool bytes_full = window_.bytes != 0 && bytes_sent_ - bytes_acknowledged_ >= window_.bytes;
  return !events_full && !bytes_full;
}

bool OutputFlow::has_room() const {
  std::lock_guard lock(mutex_);
  return has_room_locked();
}

void OutputFlow::wait_for_room() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return has_room_locked(); });
}

std::uint64_t OutputFlow::generation() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

std::optional<std::uint64_t> OutputFlow::number_event(std::size_t bytes, std::uint64_t generation) {
  std::lock_guard lock(mutex_);
  if (generation != generation_) return std::nullopt;
  bytes_sent_ += bytes;
  ++last_sent_;
  // Without limits nobody acknowledges, so nothing is kept for it.
  if (window_.events != 0 || window_.bytes != 0) unacknowledged_.push_back({last_sent_, bytes_sent_});
  return last_sent_;
}

void OutputFlow::acknowledge_locked(std::uint64_t seq) {
  bool freed = false;
  while (!unacknowledged_.empty() && unacknowledged_.front().seq <= seq) {
    // bytes_through is cumulative, so the last entry popped alone gives the acknowledged total; a
    // seq beyond last_sent_ pops everything.
    bytes_acknowledged_ = unacknowledged_.front().bytes_through;
    unacknowledged_.pop_front();
    freed = true;
  }
  if (freed) changed_.notify_all();
}

void OutputFlow::acknowledge(std::uint64_t seq) {
  std::lock_guard lock(mutex_);
  acknowledge_locked(seq);
}

std::uint64_t OutputFlow::interrupt() {
  std::lock_guard lock(mutex_);
  ++generation_;
  // The page drops these events and will never acknowledge them, so they are acknowledged here, or
  // the reader would wait forever.
  acknowledge_locked(last_sent_);
  return last_sent_;
}

void OutputFlow::release() {
  std::lock_guard lock(mutex_);
  released_ = true;
  changed_.notify_all();
}

void OutputFlow::set_reach(std::uint32_t scrollback, std::uint32_t rows) {
  std::lock_guard lock(mutex_);
  scrollback_ = scrollback;
  rows_ = rows;
}

void OutputFlow::set_rows(std::uint32_t rows) {
  std::lock_guard lock(mutex_);
  rows_ = rows;
}

std::uint32_t OutputFlow::rows() const {
  std::lock_guard lock(mutex_);
  return rows_;
}

std::size_t OutputFlow::reachable_lines() const {
  std::lock_guard lock(mutex_);
  if (scrollback_ == 0) return 0;
  // With a scrollback of 1000 and 24 rows this gives 1000 + 48 + 1 = 1049 lines.
  return std::size_t{scrollback_} + 2 * std::size_t{rows_} + 1;
}

std::uint64_t OutputFlow::last_sent() const {
  std::lock_guard lock(mutex_);
  return last_sent_;
}

}  // namespace zelvo::terminal
