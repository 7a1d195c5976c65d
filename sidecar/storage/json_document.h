#pragma once
// One JSON object persisted in one file, guarded by a mutex; every change is
// a read-modify-write saved atomically. A damaged file is moved aside and
// reported (see stored_json.h), never overwritten. Any thread.

#include <filesystem>
#include <functional>
#include <mutex>

#include <nlohmann/json.hpp>

#include "storage/stored_json.h"

namespace vesper::storage {

class JsonDocument {
 public:
  explicit JsonDocument(std::filesystem::path file, const StoredFileReports& reports = StoredFileReports::console());

  nlohmann::json read() const;  // a copy; {} when the file is missing or damaged
  bool exists() const;
  // Applies `change` to a copy and saves it; on a write failure nothing changes
  // and the exception propagates.
  nlohmann::json update(const std::function<void(nlohmann::json&)>& change);

  // A lenient reader over a value read from this document: fields of the
  // wrong type fall back to their defaults and are reported once.
  zelvo::json::JsonReader reader(const nlohmann::json& value) const { return reports_.reader(value, file_); }

  const std::filesystem::path& file() const { return file_; }

 private:
  nlohmann::json load_locked() const;

  std::filesystem::path file_;
  const StoredFileReports& reports_;
  mutable std::mutex mutex_;
};

}  // namespace vesper::storage
