// Helpers shared by the runtime's tests: a frame recorder and a scratch folder.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "conversation_hub.h"

namespace vesper::agent::testing {

// Records every frame it is sent; tests wait on it for frames from worker threads.
class RecordingSink final : public FrameSink {
 public:
  void send_frame(const nlohmann::json& frame) override;
  void close() override { closed_ = true; }
  bool closed() const { return closed_; }

  std::vector<nlohmann::json> frames() const;
  std::vector<std::string> types() const;
  // Waits until a frame matches; returns it, or null after the time-out.
  nlohmann::json wait_for(const std::function<bool(const nlohmann::json&)>& match,
                          std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  nlohmann::json wait_for_type(const std::string& type,
                               std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Waits for the n-th (1-based) frame of a type.
  nlohmann::json wait_for_nth(const std::string& type, std::size_t n,
                              std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  void clear();

  std::vector<nlohmann::json> of_type(const std::string& type) const;
  // The first "system_notification" of this subtype; null when none came.
  nlohmann::json notification(const std::string& subtype) const;
  // Turns ended so far: "message_complete", "error", or a cleared session.
  std::size_t turn_ends() const;
  // Waits until more than `before` turns have ended; false after the time-out.
  bool wait_for_turn_end(std::size_t before, std::chrono::milliseconds timeout = std::chrono::seconds(15)) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::vector<nlohmann::json> frames_;
  std::atomic<bool> closed_{false};
};

// A fresh folder under the system's temporary folder, removed afterwards.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path write(const std::string& name, const std::string& content) const;

 private:
  std::filesystem::path path_;
};

}  // namespace vesper::agent::testing
