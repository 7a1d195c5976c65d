#include "storage/json_document.h"

namespace vesper::storage {

JsonDocument::JsonDocument(std::filesystem::path file, const StoredFileReports& reports)
    : file_(std::move(file)), reports_(reports) {}

nlohmann::json JsonDocument::load_locked() const {
  auto loaded = load_stored_json(file_, reports_);
  return loaded.value ? std::move(*loaded.value) : nlohmann::json::object();
}

// Read from disk every time: files are small, and the user (or another
// program) may edit them while the server runs.
nlohmann::json JsonDocument::read() const {
  std::lock_guard lock(mutex_);
  return load_locked();
}

bool JsonDocument::exists() const {
  std::lock_guard lock(mutex_);
  std::error_code ec;
  return std::filesystem::is_regular_file(file_, ec);
}

nlohmann::json JsonDocument::update(const std::function<void(nlohmann::json&)>& change) {
  std::lock_guard lock(mutex_);
  nlohmann::json next = load_locked();
  change(next);
  save_stored_json(file_, next);
  return next;
}

}  // namespace vesper::storage
