#pragma once
// One JSON object persisted in one file, guarded by a mutex; every change is
// a read-modify-write saved atomically. Any thread.

#include <filesystem>
#include <functional>
#include <mutex>

#include <nlohmann/json.hpp>

namespace vesper::storage {

class JsonDocument {
 public:
  explicit JsonDocument(std::filesystem::path file);

  nlohmann::json read() const;  // a copy; {} when the file is missing or damaged
  bool exists() const;
  // Applies `change` to a copy and saves it; on a write failure nothing changes
  // and the exception propagates.
  nlohmann::json update(const std::function<void(nlohmann::json&)>& change);

  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
  mutable std::mutex mutex_;
};

}  // namespace vesper::storage
