#pragma once
// What one transcript contributes to the activity statistics, per local day:
// messages (counted the way the chat view shows them), tool calls, and tokens
// per model and kind. Fed complete lines in order, so a transcript that grew
// is brought up to date by feeding only the bytes appended since.
//
// Token lines ({type: "usage", usage: {...}}) carry no model: they belong to
// the model of the assistant message before them.
//
// Threading: one caller at a time.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vesper::storage {

struct TokenCounts {
  std::uint64_t input = 0;
  std::uint64_t output = 0;
  std::uint64_t cache_read = 0;
  std::uint64_t cache_creation = 0;

  std::uint64_t total() const { return input + output + cache_read + cache_creation; }
  TokenCounts& operator+=(const TokenCounts& other);
  bool operator==(const TokenCounts&) const = default;
};

struct DayActivity {
  std::uint64_t messages = 0;
  std::uint64_t tool_calls = 0;
  std::map<std::string, TokenCounts> tokens_by_model;

  bool active() const { return messages > 0 || tool_calls > 0 || !tokens_by_model.empty(); }
};

class TranscriptActivity {
 public:
  // Reads the complete lines of `bytes` and returns how many bytes they span
  // (through the last newline); a line still being written is left for the
  // next call. Lines that are not JSON objects are skipped.
  std::size_t feed(std::string_view bytes);

  // "YYYY-MM-DD" (local) → what happened that day.
  const std::map<std::string, DayActivity>& days() const { return days_; }

 private:
  void add(const nlohmann::json& record);

  std::map<std::string, DayActivity> days_;
  nlohmann::json last_message_;  // {type, id?} of the last message counted
  std::string model_;            // of the last assistant message
  std::string day_;              // of the last dated line, for lines without a timestamp
};

// The local calendar day ("YYYY-MM-DD") of an ISO 8601 time such as
// "2026-01-02T03:04:05.678Z" or "...+08:00"; empty when it is not one.
std::string local_day_of(std::string_view iso_time);
std::string local_day_of(std::int64_t unix_seconds);

}  // namespace vesper::storage
