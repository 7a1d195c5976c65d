#include "shell/terminal/output_flow.h"

namespace zelvo::terminal {

void OutputFlow::wait_for_room(std::uint64_t last_sent) {
  if (window_ == 0) return;
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return released_ || last_sent < acknowledged_ + window_; });
}

void OutputFlow::acknowledge(std::uint64_t seq) {
  std::lock_guard lock(mutex_);
  if (seq <= acknowledged_) return;
  acknowledged_ = seq;
  changed_.notify_all();
}

void OutputFlow::release() {
  std::lock_guard lock(mutex_);
  released_ = true;
  changed_.notify_all();
}

}  // namespace zelvo::terminal
