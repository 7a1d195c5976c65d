// Stop flag and answer mailbox of one running turn.
//
// Threading: any thread. The turn's worker sleeps and waits for answers here;
// the conversation stops the turn or posts answers from socket threads. A stop
// wakes every wait at once, so a turn ends promptly wherever it is blocked.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace vesper::agent {

class TurnControl {
 public:
  void stop();
  // Lock-free, so long-running tools can ask between every step.
  bool stopped() const { return stopped_.load(std::memory_order_acquire); }

  // Sleeps for `duration`; false when the turn was stopped before it ended.
  bool sleep_for(std::chrono::milliseconds duration);

  // Registers a request the turn is about to wait for. Call before the request
  // frame goes out, so an answer that comes back at once is not lost.
  void expect_answer(const std::string& request_id);
  // Blocks until the answer arrives; nullopt when the turn is stopped first.
  std::optional<nlohmann::json> await_answer(const std::string& request_id);
  // False when no request with that id is awaited (unknown, late or repeated).
  bool answer(const std::string& request_id, nlohmann::json response);

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::atomic<bool> stopped_{false};
  std::map<std::string, std::optional<nlohmann::json>> awaited_;
};

}  // namespace vesper::agent
