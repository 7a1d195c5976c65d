#pragma once
// Reading values out of JSON that came from outside (request bodies, socket
// frames, tool inputs, model answers, stored files) without ever calling the
// nlohmann accessors that throw on a wrong type. Every problem is reported
// with the path of the field, e.g. "attachments[0].mimeType must be a string".
//
// Two policies:
//  - strict (input from a client or a model): a wrong type or out-of-range
//    number throws JsonReadError, which callers turn into a 400 or a
//    "BAD_REQUEST" frame;
//  - lenient (stored files): an optional field of the wrong type is reported
//    to the problem sink and its fallback is used, so one damaged field never
//    costs the whole file. Required fields throw in both policies.
//
// Parsing is depth-checked first: nesting deeper than the limit is refused
// before a tree is built, so neither parsing, copying nor dumping recurses
// more than the limit.
//
// Threading: any thread; a JsonReader is a view and must not outlive the
// value it reads.

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace zelvo::json {

// A field that is missing, of the wrong type or out of range. what() is the
// full sentence; field() the path alone.
class JsonReadError : public std::runtime_error {
 public:
  JsonReadError(std::string field, const std::string& problem);
  const std::string& field() const { return field_; }

 private:
  std::string field_;
};

// Receives "<path> must be ..." for each field skipped in lenient reading.
using ProblemSink = std::function<void(const std::string& problem)>;

// Nesting limit for request bodies and socket frames.
inline constexpr std::size_t kDefaultMaxDepth = 64;
// Stored files hold what those inputs carried plus a few levels of our own.
inline constexpr std::size_t kStoredFileMaxDepth = 128;

// True when no array or object in `text` is nested deeper than `max_depth`
// (a top-level object counts as depth 1). Brackets inside strings, including
// escaped quotes, are ignored. Linear time, constant memory; does not check
// that the text is otherwise valid JSON.
bool nesting_within(std::string_view text, std::size_t max_depth);

struct ParseResult {
  nlohmann::json value;  // discarded when `error` is set
  std::string error;     // empty on success
  bool too_deep = false;  // refused by the nesting check, not parsed at all
  bool ok() const { return error.empty(); }
};

// Parses `text` after the nesting check; never throws.
ParseResult parse(std::string_view text, std::size_t max_depth = kDefaultMaxDepth);

class JsonReader {
 public:
  // `name` is the path used in messages for the value itself ("" for a root
  // whose members should be named bare, "body", "sessions.json", ...).
  explicit JsonReader(const nlohmann::json& value, std::string name = {});
  JsonReader(const nlohmann::json& value, std::string name, ProblemSink lenient);

  // Members and items: always safe; a missing one reads as absent.
  JsonReader operator[](std::string_view key) const;
  JsonReader operator[](std::size_t index) const;

  const std::string& path() const { return path_; }
  bool exists() const { return value_ != nullptr; }  // even when null
  bool present() const;  // exists and is not null
  bool is_string() const { return value_ && value_->is_string(); }
  bool is_object() const { return value_ && value_->is_object(); }
  bool is_array() const { return value_ && value_->is_array(); }

  // Required values: throw JsonReadError when missing ("is required") or of
  // another type, null included ("must be ...").
  std::string string() const;
  bool boolean() const;
  std::int64_t integer(std::int64_t min = std::numeric_limits<std::int64_t>::min(),
                       std::int64_t max = std::numeric_limits<std::int64_t>::max()) const;
  double number(double min = -std::numeric_limits<double>::max(),
                double max = std::numeric_limits<double>::max()) const;
  const nlohmann::json& object() const;
  const nlohmann::json& array() const;
  // The items of a required list, each named "<path>[i]".
  std::vector<JsonReader> items() const;

  // Optional values: the fallback when missing or null; a wrong type throws
  // (strict) or is reported and falls back (lenient).
  std::string string_or(std::string fallback) const;
  std::optional<std::string> optional_string() const;
  bool boolean_or(bool fallback) const;
  std::int64_t integer_or(std::int64_t fallback, std::int64_t min = std::numeric_limits<std::int64_t>::min(),
                          std::int64_t max = std::numeric_limits<std::int64_t>::max()) const;
  double number_or(double fallback, double min = -std::numeric_limits<double>::max(),
                   double max = std::numeric_limits<double>::max()) const;
  // Copies; an absent value gives the fallback (an empty object or list).
  nlohmann::json object_or_empty() const;
  nlohmann::json array_or_empty() const;
  // Items of an optional list (none when absent).
  std::vector<JsonReader> items_or_none() const;

  // The raw value (null when absent), for values passed on untouched.
  const nlohmann::json& raw() const;

 private:
  JsonReader(const nlohmann::json* value, std::string path, std::shared_ptr<const ProblemSink> sink);

  [[noreturn]] void fail(const std::string& problem) const;
  // Lenient: reports and returns true (use the fallback); strict: throws.
  bool skip_wrong(const std::string& problem) const;
  std::string describe(const std::string& problem) const;

  const nlohmann::json* value_;
  std::string path_;
  std::shared_ptr<const ProblemSink> sink_;
};

}  // namespace zelvo::json
