/*
 * Collects every frame a component under test sends, under one mutex, and wakes waiting test
 * threads through a condition variable each time a frame arrives. The wait methods re-scan the
 * whole recorded list on each wake-up, so a frame that came before the wait began still satisfies
 * it. Accessors return copies, so callers read them without holding the lock. ScratchDir gives
 * each test its own temporary folder and deletes it with everything in it on destruction.
 */
#include "agent_test_support.h"

#include <algorithm>
#include <fstream>
#include <random>

namespace vesper::agent::testing {

void RecordingSink::send_frame(const nlohmann::json& frame) {
  {
    // The inner scope releases the lock before notifying, so woken waiters can take the mutex at
    // once.
    std::lock_guard lock(mutex_);
    frames_.push_back(frame);
  }
  arrived_.notify_all();
}

std::vector<nlohmann::json> RecordingSink::frames() const {
  std::lock_guard lock(mutex_);
  // Returns a copy, so types(), of_type(), notification() and turn_ends() work on a snapshot while
  // frames keep arriving.
  return frames_;
}

std::vector<std::string> RecordingSink::types() const {
  std::vector<std::string> types;
  // A frame without a "type" contributes an empty string, keeping the result aligned with frames()
  // index for index.
  for (const auto& frame : frames()) types.push_back(frame.value("type", ""));
  return types;
}

nlohmann::json RecordingSink::wait_for(const std::function<bool(const nlohmann::json&)>& match,
                                       std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  nlohmann::json found;
  // On time-out `found` stays a default JSON value, which is null.
  arrived_.wait_for(lock, timeout, [&] {
    for (const auto& frame : frames_)
      if (match(frame)) {
        found = frame;
        return true;
      }
    return false;
  });
  return found;
}

nlohmann::json RecordingSink::wait_for_type(const std::string& type, std::chrono::milliseconds timeout) const {
  return wait_for_nth(type, 1, timeout);
}

nlohmann::json RecordingSink::wait_for_nth(const std::string& type, std::size_t n,
                                           std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  nlohmann::json found;
  arrived_.wait_for(lock, timeout, [&] {
    std::size_t seen = 0;
    for (const auto& frame : frames_)
      if (frame.value("type", "") == type && ++seen == n) {
        found = frame;
        return true;
      }
    return false;
  });
  return found;
}

void RecordingSink::clear() {
  std::lock_guard lock(mutex_);
  // Waiters are not notified, so they keep waiting for new frames.
  frames_.clear();
}

std::vector<nlohmann::json> RecordingSink::of_type(const std::string& type) const {
  std::vector<nlohmann::json> found;
  for (const auto& frame : frames())
    if (frame.value("type", "") == type) found.push_back(frame);
  return found;
}

nlohmann::json RecordingSink::notification(const std::string& subtype) const {
  for (const auto& frame : of_type("system_notification"))
    if (frame.value("subtype", "") == subtype) return frame;
  return nullptr;
}

namespace {

bool ends_turn(const nlohmann::json& frame) {
  const auto type = frame.value("type", "");
  const bool cleared = type == "system_notification" && frame.value("subtype", "") == "session_cleared";
  return type == "message_complete" || type == "error" || cleared;
}

}  // namespace

std::size_t RecordingSink::turn_ends() const {
  const auto all = frames();
  return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), ends_turn));
}

// Callers read turn_ends() before starting a turn and pass it as `before`; with before 2, the
// third ending frame makes the count 3 and the wait returns true.
bool RecordingSink::wait_for_turn_end(std::size_t before, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return arrived_.wait_for(lock, timeout, [&] {
    return static_cast<std::size_t>(std::count_if(frames_.begin(), frames_.end(), ends_turn)) > before;
  });
}

ScratchDir::ScratchDir() {
  std::random_device random;
  // Two random values are joined as decimal strings to make a name unlikely to clash with another
  // test's folder.
  path_ = std::filesystem::temp_directory_path() / ("vesper-agent-test-" + std::to_string(random()) + std::to_string(random()));
  std::filesystem::create_directories(path_);
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path ScratchDir::write(const std::string& name, const std::string& content) const {
  const auto file = path_ / name;
  // Creating the parent folders lets `name` hold subfolders, such as "src/a.txt".
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
  return file;
}

}  // namespace vesper::agent::testing
