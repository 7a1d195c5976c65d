/*
 * Implements a turn's stop flag and its mailbox of awaited answers. One mutex and one condition
 * variable are shared by every wait, so a stop or an answer wakes all waiters and each rechecks
 * its own condition.
 */
#include "turn_control.h"

namespace vesper::agent {

void TurnControl::stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_.store(true, std::memory_order_release);  // under the lock, so no waiter misses it
  }
  changed_.notify_all();
}

bool TurnControl::sleep_for(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  // wait_for returns the predicate's last value, so true means stopped and is negated.
  return !changed_.wait_for(lock, duration, [this] { return stopped(); });
}

void TurnControl::expect_answer(const std::string& request_id) {
  std::lock_guard lock(mutex_);
  awaited_.emplace(request_id, std::nullopt);
}

std::optional<nlohmann::json> TurnControl::await_answer(const std::string& request_id) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] {
    auto it = awaited_.find(request_id);
    return stopped() || it == awaited_.end() || it->second.has_value();
  });
  // Extracting removes the entry whatever woke the wait, so a later answer to that id returns
  // false.
  auto node = awaited_.extract(request_id);
  if (stopped() || node.empty()) return std::nullopt;
  return std::move(node.mapped());
}

bool TurnControl::answer(const std::string& request_id, nlohmann::json response) {
  {
    std::lock_guard lock(mutex_);
    auto it = awaited_.find(request_id);
    // A second answer to the same id is refused; the first one wins.
    if (it == awaited_.end() || it->second.has_value()) return false;
    it->second = std::move(response);
  }
  changed_.notify_all();
  return true;
}

}  // namespace vesper::agent
