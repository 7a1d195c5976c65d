/*
 * Keeps diagnostic events as one JSON object per line in a single file, with one mutex serialising
 * every read and write. append() stamps an event and appends it. When the file passes max_bytes_,
 * compact_locked() rewrites it atomically, keeping only the newest events that fit in half the
 * cap. recent(), status() and prune_before() parse the whole file through load_locked(), which
 * expects the mutex to be held.
 */
#include "storage/diagnostics_log.h"

#include <chrono>
#include <fstream>

#include "common/atomic_file.h"
#include "common/json_reader.h"
#include "storage/stored_json.h"
#include "util/random.h"
#include "util/time_format.h"

namespace vesper::storage {

namespace fs = std::filesystem;
using nlohmann::json;

DiagnosticsLog::DiagnosticsLog(const fs::path& agent_home, std::size_t max_bytes)
    : directory_(agent_home / "diagnostics"), file_(directory_ / "events.jsonl"), max_bytes_(max_bytes) {}

std::vector<json> DiagnosticsLog::load_locked() const {
  std::vector<json> events;
  std::ifstream in(file_);
  std::string line;
  while (std::getline(in, line)) {
    json event = zelvo::json::parse(line, zelvo::json::kStoredFileMaxDepth).value;
    if (event.is_object()) events.push_back(std::move(event));  // torn lines are skipped
  }
  return events;
}

namespace {

// A compact single-line dump; invalid UTF-8 is replaced so that one bad string cannot make the
// write throw.
std::string line_of(const json& event) { return event.dump(-1, ' ', false, json::error_handler_t::replace) + "\n"; }

}  // namespace

void DiagnosticsLog::compact_locked() {
  std::vector<json> events = load_locked();
  std::string kept;
  // Keep the newest events that fit in half the cap, so appends stay cheap.
  std::vector<std::string> lines;
  std::size_t bytes = 0;
  for (auto it = events.rbegin(); it != events.rend(); ++it) {
    std::string line = line_of(*it);
    // With the default 2 MiB cap this keeps at most 1 MiB of the newest events. The first event
    // that would pass the limit ends the scan, so older, smaller events never fill the gap.
    if (bytes + line.size() > max_bytes_ / 2) break;
    bytes += line.size();
    lines.push_back(std::move(line));
  }
  // The lines were gathered newest first, so they are reversed back to file order.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) kept += *it;
  zelvo::write_file_atomic(file_, kept);
}

json DiagnosticsLog::append(json event) {
  // Any id or timestamp the caller supplied is overwritten.
  event["id"] = util::random_uuid();
  event["timestamp"] = util::iso8601_now();
  std::string line = line_of(event);
  // With the default cap the limit is 512 KiB; after the details are dropped, the event is written
  // whatever its size.
  if (line.size() > max_bytes_ / 4) {
    // One runaway event must not evict everything else.
    event["details"] = "(details dropped: event too large)";
    line = line_of(event);
  }
  std::lock_guard lock(mutex_);
  std::error_code ec;
  fs::create_directories(directory_, ec);
  {
    // A torn last line (a crash mid-append) is closed so this event stays readable.
    bool needs_newline = false;
    // Only the last byte is checked; an empty or missing file fails the seek and needs no newline.
    if (std::ifstream in(file_, std::ios::binary); in && in.seekg(-1, std::ios::end)) needs_newline = in.get() != '\n';
    std::ofstream out(file_, std::ios::app | std::ios::binary);
    if (needs_newline) out << '\n';
    out << line;
  }
  // When the size cannot be read, no compaction happens.
  if (fs::file_size(file_, ec) > max_bytes_ && !ec) compact_locked();
  return event;
}

json DiagnosticsLog::recent(std::size_t limit) const {
  std::lock_guard lock(mutex_);
  std::vector<json> events = load_locked();
  json out = json::array();
  // Events load oldest first, so walking backwards gives newest first, stopping at limit.
  for (auto it = events.rbegin(); it != events.rend() && out.size() < limit; ++it) out.push_back(*it);
  return out;
}

json DiagnosticsLog::status() const {
  std::lock_guard lock(mutex_);
  std::vector<json> events = load_locked();
  // Timestamps are compared as text against a cutoff 24 hours back, and only error and warn events
  // count.
  const std::string since = util::iso8601(std::chrono::system_clock::now() - std::chrono::hours(24));
  std::size_t recent_errors = 0;
  for (const json& event : events) {
    const zelvo::json::JsonReader fields(event, "diagnostics event", StoredFileReports::console().field_problems());
    const std::string severity = fields["severity"].string_or("");
    if ((severity == "error" || severity == "warn") && fields["timestamp"].string_or("") >= since) ++recent_errors;
  }
  std::error_code ec;
  const auto size = fs::file_size(file_, ec);
  // A missing file reports 0 bytes and, having no lines, 0 events.
  return {{"totalBytes", ec ? 0 : size},
          {"eventCount", events.size()},
          {"recentErrorCount", recent_errors},
          {"retentionDays", kRetentionDays},
          {"maxBytes", max_bytes_},
          {"logDir", directory_.string()}};
}

void DiagnosticsLog::clear() {
  std::lock_guard lock(mutex_);
  std::error_code ec;
  // Removing a missing file is not an error; the next append recreates the file.
  fs::remove(file_, ec);
}

std::size_t DiagnosticsLog::prune_before(const std::string& cutoff) {
  std::lock_guard lock(mutex_);
  std::error_code ec;
  if (!fs::exists(file_, ec)) return 0;
  std::string kept;
  std::size_t dropped = 0;
  for (const json& event : load_locked()) {
    // Events without a string timestamp are always kept.
    const auto stamp = event.find("timestamp");
    // Timestamps share one fixed-width UTC format, so text order is time order.
    if (stamp != event.end() && stamp->is_string() && stamp->get<std::string>() < cutoff) {
      ++dropped;
      continue;
    }
    kept += line_of(event);
  }
  // When nothing was dropped, the file is left as it is instead of being rewritten.
  if (dropped > 0) zelvo::write_file_atomic(file_, kept);
  return dropped;
}

}  // namespace vesper::storage
