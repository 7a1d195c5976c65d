#include "storage/json_document.h"

#include "storage/atomic_file.h"

namespace vesper::storage {

namespace {

nlohmann::json load_object(const std::filesystem::path& file) {
  auto loaded = read_json(file);
  return loaded && loaded->is_object() ? std::move(*loaded) : nlohmann::json::object();
}

}  // namespace

JsonDocument::JsonDocument(std::filesystem::path file) : file_(std::move(file)) {}

// Read from disk every time: files are small, and the user (or another
// program) may edit them while the server runs.
nlohmann::json JsonDocument::read() const {
  std::lock_guard lock(mutex_);
  return load_object(file_);
}

bool JsonDocument::exists() const {
  std::lock_guard lock(mutex_);
  std::error_code ec;
  return std::filesystem::is_regular_file(file_, ec);
}

nlohmann::json JsonDocument::update(const std::function<void(nlohmann::json&)>& change) {
  std::lock_guard lock(mutex_);
  nlohmann::json next = load_object(file_);
  change(next);
  write_json_atomic(file_, next);
  return next;
}

}  // namespace vesper::storage
