#pragma once
// Activity statistics over every transcript under "projects/": sessions,
// messages, tool calls and tokens per local day.
//
// Each transcript's tally is kept in memory under its path with the size,
// modification time and file identity it was read at. An unchanged file is
// not read again; a file that grew is read from where the last read stopped;
// a file that shrank, was replaced or rewritten is read again from the start.
// So a repeated answer costs one directory walk and one stat per transcript.
//
// Threading: any thread; answers are computed one at a time.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "storage/transcript_activity.h"

namespace vesper::storage {

// "all" (no first day), "today", or "<n>d" for the last n days including
// today (1 to 3660); nullopt for anything else.
struct ActivityRange {
  std::string name;
  std::string first_day;  // "YYYY-MM-DD"; empty = whole history
};
std::optional<ActivityRange> parse_activity_range(std::string_view name, const std::string& today);

class ActivityStats {
 public:
  explicit ActivityStats(std::filesystem::path projects_dir);

  // {dailyActivity: [{date, sessionCount, messageCount, toolCallCount}],
  //  dailyModelTokens: [{date, tokensByModel: {model: tokens}}],
  //  dailyTokens: [{date, inputTokens, outputTokens, cacheReadTokens, cacheCreationTokens}],
  //  totals: {sessions, messages, toolCalls, inputTokens, ...}}, days in order.
  nlohmann::json compute(const ActivityRange& range);

  struct ReadCounts {
    std::size_t full_reads = 0;
    std::size_t appended_reads = 0;
  };
  // How the transcripts were read by the last compute(), for tests and benchmarks.
  ReadCounts last_reads() const;

 private:
  struct CachedTranscript {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;
    std::uint64_t read_bytes = 0;  // through the last complete line
    std::string head;              // the first bytes, to notice a file rewritten in place
    TranscriptActivity activity;
    bool seen = false;
  };

  void refresh();
  void update(const std::filesystem::path& file, CachedTranscript* cached);

  std::filesystem::path projects_dir_;
  mutable std::mutex mutex_;
  std::map<std::filesystem::path, CachedTranscript> transcripts_;
  ReadCounts reads_;
};

}  // namespace vesper::storage
