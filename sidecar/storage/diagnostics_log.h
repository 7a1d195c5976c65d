#pragma once
// Client and server diagnostic events in a bounded JSON Lines file
// ("diagnostics/events.jsonl"). When the file outgrows its cap the oldest
// half is dropped. Any thread.

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vesper::storage {

class DiagnosticsLog {
 public:
  static constexpr std::size_t kDefaultMaxBytes = 2 * 1024 * 1024;
  static constexpr int kRetentionDays = 7;

  explicit DiagnosticsLog(const std::filesystem::path& agent_home, std::size_t max_bytes = kDefaultMaxBytes);

  // Stamps `id` and `timestamp` and appends; returns the stored event.
  nlohmann::json append(nlohmann::json event);
  // Newest first, at most `limit`.
  nlohmann::json recent(std::size_t limit) const;
  nlohmann::json status() const;
  void clear();
  // Drops events stamped before `cutoff` (ISO 8601 UTC, as `timestamp` is
  // written); returns how many went.
  std::size_t prune_before(const std::string& cutoff);

  const std::filesystem::path& directory() const { return directory_; }

 private:
  std::vector<nlohmann::json> load_locked() const;
  void compact_locked();

  std::filesystem::path directory_;
  std::filesystem::path file_;
  std::size_t max_bytes_;
  mutable std::mutex mutex_;
};

}  // namespace vesper::storage
