/*
 * Builds per-day activity from transcript lines. feed cuts the bytes into complete lines and
 * parses each one without exceptions; add files each record under a local day, keeping across
 * calls the last seen day, the last assistant model and the last counted message. ISO times are
 * turned into Unix seconds with days_from_civil and the zone offset, and then into the process's
 * local date. Messages are counted with the same continuation rule as MessageTally.
 */
#include "storage/transcript_activity.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "storage/transcript_tally.h"

namespace vesper::storage {

using nlohmann::json;

namespace {

// Missing or non-numeric values count 0, negatives are clamped to 0, and fractions are cut down:
// -5 gives 0 and 2.9 gives 2.
std::uint64_t count_member(const json& usage, const char* key) {
  const auto found = usage.find(key);
  if (found == usage.end() || !found->is_number()) return 0;
  if (found->is_number_unsigned()) return found->get<std::uint64_t>();
  if (found->is_number_integer()) return static_cast<std::uint64_t>(std::max<std::int64_t>(0, found->get<std::int64_t>()));
  return static_cast<std::uint64_t>(std::max(0.0, found->get<double>()));
}

TokenCounts token_counts_of(const json& usage) {
  // A usage value that is not an object gives all zeros, which add then ignores.
  if (!usage.is_object()) return {};
  return {count_member(usage, "input_tokens"), count_member(usage, "output_tokens"),
          count_member(usage, "cache_read_input_tokens"), count_member(usage, "cache_creation_input_tokens")};
}

std::string text_of(const json& record, const char* key) {
  const auto found = record.find(key);
  return found != record.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Counts the tool_use blocks inside an assistant message's content array; a string content counts
// 0.
std::size_t tool_calls_in(const json& record) {
  const auto content = record.find("content");
  if (content == record.end() || !content->is_array()) return 0;
  std::size_t calls = 0;
  for (const auto& block : *content)
    if (block.is_object() && text_of(block, "type") == "tool_use") ++calls;
  return calls;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  // Treating January and February as the end of the previous year puts the leap day last. Trace
  // for 1970-01-01: year 1969, era 4, year_of_era 369, day_of_year 306, day_of_era 135080, and 4 *
  // 146097 + 135080 - 719468 = 0.
  year -= month <= 2;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto year_of_era = static_cast<unsigned>(year - era * 400);
  const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468;
}

}  // namespace

TokenCounts& TokenCounts::operator+=(const TokenCounts& other) {
  input += other.input;
  output += other.output;
  cache_read += other.cache_read;
  cache_creation += other.cache_creation;
  return *this;
}

std::string local_day_of(std::int64_t unix_seconds) {
  const auto seconds = static_cast<std::time_t>(unix_seconds);
  std::tm local{};
  // localtime_r uses the process's time zone, so the same instant can fall on a different day on
  // another machine; a failed conversion gives an empty string.
  if (!localtime_r(&seconds, &local)) return {};
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  return text;
}

std::string local_day_of(std::string_view iso_time) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, consumed = 0;
  // Only the first 64 characters are parsed; all six date and time fields are required.
  const std::string text(iso_time.substr(0, 64));
  // The checks are loose: day 31 passes for any month and second 60 is allowed.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &year, &month, &day, &hour, &minute, &second, &consumed) != 6 ||
      month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
    return {};
  // %n recorded how many characters the six fields used, so rest starts right after the seconds.
  std::string_view rest = std::string_view(text).substr(static_cast<std::size_t>(consumed));
  if (!rest.empty() && rest.front() == '.') {
    rest.remove_prefix(1);
    while (!rest.empty() && rest.front() >= '0' && rest.front() <= '9') rest.remove_prefix(1);
  }
  std::int64_t offset_seconds = 0;
  // After the fractional digits only "Z", "z" or an offset like "+08:00" may remain; anything else
  // makes the day unknown.
  if (rest == "Z" || rest == "z") {
  } else if (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && rest[3] == ':') {
    int offset_hours = 0, offset_minutes = 0;
    if (std::sscanf(std::string(rest.substr(1)).c_str(), "%2d:%2d", &offset_hours, &offset_minutes) != 2) return {};
    // The sign applies to both hours and minutes: "-05:30" gives -19800 seconds.
    offset_seconds = (offset_hours * 3600 + offset_minutes * 60) * (rest[0] == '-' ? -1 : 1);
  } else {
    return {};  // no zone: which day it was is unknown
  }
  // Subtracting the offset gives UTC: "2026-01-02T03:04:05+08:00" becomes 2026-01-01T19:04:05Z,
  // and its local day then depends on the process's zone.
  const std::int64_t utc = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
                           hour * 3600 + minute * 60 + second - offset_seconds;
  return local_day_of(utc);
}

std::size_t TranscriptActivity::feed(std::string_view bytes) {
  // Only bytes through the last newline are used. For "a\nb" it returns 2 and leaves "b" for the
  // caller to send again with whatever follows.
  const std::size_t end = bytes.rfind('\n');
  if (end == std::string_view::npos) return 0;
  std::size_t start = 0;
  while (start <= end) {
    const std::size_t newline = bytes.find('\n', start);
    const std::string_view line = bytes.substr(start, newline - start);
    start = newline + 1;
    // Blank or whitespace-only lines are skipped without parsing.
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
    // With exceptions off, bad JSON yields a discarded value, which is not an object and so is
    // skipped.
    json record = json::parse(line, nullptr, false);
    if (record.is_object()) add(record);
  }
  return end + 1;
}

void TranscriptActivity::add(const json& record) {
  // A line's own timestamp wins; lines without one inherit the day of the last dated line, even
  // from an earlier feed call.
  if (const auto day = local_day_of(text_of(record, "timestamp")); !day.empty()) day_ = day;
  // Lines before the first dated line are never counted, not even their messages or tool calls.
  if (day_.empty()) return;  // nothing dated yet: the day is unknown
  const std::string type = text_of(record, "type");

  if (type == "usage") {
    const TokenCounts counts = token_counts_of(record.value("usage", json()));
    // All-zero usage is dropped so it does not create an empty model entry.
    if (counts.total() == 0) return;
    // A "model" key that is not a string reads as empty and goes under "unknown", as does a usage
    // line before any assistant model.
    const std::string model = record.contains("model") ? text_of(record, "model") : model_;
    days_[day_].tokens_by_model[model.empty() ? "unknown" : model] += counts;
    return;
  }
  if (type == "assistant") {
    if (auto model = text_of(record, "model"); !model.empty()) model_ = std::move(model);
    // Tool calls are counted both as blocks inside assistant messages and as separate tool_use
    // lines.
    days_[day_].tool_calls += tool_calls_in(record);
  } else if (type == "tool_use") {
    ++days_[day_].tool_calls;
  }
  // Lines of one assistant message sharing an id count once; only the type and id are kept for the
  // next comparison.
  if (!is_message_record(record) || continues_message(last_message_, record)) return;
  ++days_[day_].messages;
  last_message_ = json{{"type", type}};
  if (const auto id = record.find("id"); id != record.end()) last_message_["id"] = *id;
}

}  // namespace vesper::storage
