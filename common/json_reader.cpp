/*
 * nesting_within scans the text once, tracking string, escape and depth state, and parse runs it
 * before nlohmann's non-throwing parse, flagging refusals as too_deep. A JsonReader holds a
 * non-owning pointer, the path built so far and a shared problem sink. Indexing gives child
 * readers whose pointer is null when the member is missing, so chains never throw until a value is
 * read. Required getters throw through fail. Optional getters return the fallback when absent or
 * null and hand wrong types to skip_wrong, which throws without a sink and reports with one.
 */
#include "common/json_reader.h"

#include <cmath>

namespace zelvo::json {
namespace {

// A static null, so raw() can return a reference for an absent value.
const nlohmann::json& null_value() {
  static const nlohmann::json value;
  return value;
}

std::string member_path(const std::string& parent, std::string_view key) {
  // An empty parent gives the bare key: "" and "a" give "a", while "body" and "a" give "body.a".
  return parent.empty() ? std::string(key) : parent + "." + std::string(key);
}

// Used only in lenient reports, as "(found a string)"; "missing" marks a member that does not
// exist at all.
std::string type_name(const nlohmann::json* value) {
  if (!value) return "missing";
  if (value->is_number()) return "a number";
  if (value->is_string()) return "a string";
  if (value->is_boolean()) return "a boolean";
  if (value->is_array()) return "a list";
  if (value->is_object()) return "an object";
  return "null";
}

}  // namespace

JsonReadError::JsonReadError(std::string field, const std::string& problem)
    : std::runtime_error(problem), field_(std::move(field)) {}

bool nesting_within(std::string_view text, std::size_t max_depth) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // With max_depth 1, "[[1]]" fails at the second '['; a bracket inside a string such as
      // "a\"[" is skipped because the escaped quote keeps in_string set.
      if (++depth > max_depth) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

ParseResult parse(std::string_view text, std::size_t max_depth) {
  if (!nesting_within(text, max_depth)) {
    // Only this branch sets too_deep; the text is never handed to the parser.
    return {nlohmann::json(nlohmann::json::value_t::discarded),
            "nested deeper than " + std::to_string(max_depth) + " levels", true};
  }
  // Without exceptions, nlohmann returns a discarded value on any syntax error.
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) return {std::move(value), "not valid JSON", false};
  return {std::move(value), {}, false};
}

JsonReader::JsonReader(const nlohmann::json& value, std::string name) : JsonReader(&value, std::move(name), nullptr) {}

JsonReader::JsonReader(const nlohmann::json& value, std::string name, ProblemSink lenient)
    : JsonReader(&value, std::move(name), std::make_shared<const ProblemSink>(std::move(lenient))) {}

JsonReader::JsonReader(const nlohmann::json* value, std::string path, std::shared_ptr<const ProblemSink> sink)
    : value_(value), path_(std::move(path)), sink_(std::move(sink)) {}

JsonReader JsonReader::operator[](std::string_view key) const {
  const nlohmann::json* child = nullptr;
  // A parent that is not an object, or a missing key, gives a null child but still extends the
  // path, so a later error names the full path.
  if (value_ && value_->is_object()) {
    auto found = value_->find(key);
    if (found != value_->end()) child = &*found;
  }
  return JsonReader(child, member_path(path_, key), sink_);
}

JsonReader JsonReader::operator[](std::size_t index) const {
  // An index out of range or a parent that is not a list reads as absent.
  const nlohmann::json* child = value_ && value_->is_array() && index < value_->size() ? &(*value_)[index] : nullptr;
  return JsonReader(child, path_ + "[" + std::to_string(index) + "]", sink_);
}

// exists() is true for an explicit null, present() is not, so optional getters treat null like a
// missing field.
bool JsonReader::present() const { return value_ && !value_->is_null(); }

std::string JsonReader::describe(const std::string& problem) const {
  // An unnamed root reads "value must be ...".
  return (path_.empty() ? std::string("value") : path_) + " " + problem;
}

void JsonReader::fail(const std::string& problem) const { throw JsonReadError(path_, describe(problem)); }

bool JsonReader::skip_wrong(const std::string& problem) const {
  // Strict when no sink is set or the sink is empty: this throws and never returns.
  if (!sink_ || !*sink_) fail(problem);
  (*sink_)(describe(problem) + " (found " + type_name(value_) + "); using the default");
  // Always true when it returns, so callers write "!is_x && skip_wrong(...)" and a correct type
  // never reaches it.
  return true;
}

std::string JsonReader::string() const {
  if (!exists()) fail("is required");
  if (!value_->is_string()) fail("must be a string");
  return value_->get_ref<const std::string&>();
}

bool JsonReader::boolean() const {
  if (!exists()) fail("is required");
  if (!value_->is_boolean()) fail("must be true or false");
  return value_->get<bool>();
}

std::int64_t JsonReader::integer(std::int64_t min, std::int64_t max) const {
  if (!exists()) fail("is required");
  const std::string range = "must be a whole number from " + std::to_string(min) + " to " + std::to_string(max);
  // Values above the signed maximum arrive as unsigned. A negative max rejects every one, and the
  // cast is done only after the value is known to fit.
  if (value_->is_number_unsigned()) {
    const auto unsigned_value = value_->get<std::uint64_t>();
    if (max < 0 || unsigned_value > static_cast<std::uint64_t>(max)) fail(range);
    const auto signed_value = static_cast<std::int64_t>(unsigned_value);
    if (signed_value < min) fail(range);
    return signed_value;
  }
  if (value_->is_number_integer()) {
    const auto signed_value = value_->get<std::int64_t>();
    if (signed_value < min || signed_value > max) fail(range);
    return signed_value;
  }
  if (value_->is_number_float()) {
    // 3.0 is a whole number; compare as doubles before converting, since
    // converting an out-of-range double is undefined.
    const double d = value_->get<double>();
    // 3.0 with range 0 to 10 returns 3; 3.5, infinity or a value past either bound fails.
    if (!std::isfinite(d) || d != std::floor(d) || d < static_cast<double>(min) || d >= 9.2233720368547758e18 ||
        d > static_cast<double>(max))
      fail(range);
    return static_cast<std::int64_t>(d);
  }
  // Strings, booleans, null and containers all end here with the range message.
  fail(range);
}

double JsonReader::number(double min, double max) const {
  if (!exists()) fail("is required");
  if (!value_->is_number()) fail("must be a number");
  const double d = value_->get<double>();
  // Written as a negated range test so a NaN also fails.
  if (!(d >= min && d <= max)) fail("must be a number from " + nlohmann::json(min).dump() + " to " + nlohmann::json(max).dump());
  return d;
}

const nlohmann::json& JsonReader::object() const {
  if (!exists()) fail("is required");
  if (!value_->is_object()) fail("must be an object");
  return *value_;
}

const nlohmann::json& JsonReader::array() const {
  if (!exists()) fail("is required");
  if (!value_->is_array()) fail("must be a list");
  return *value_;
}

std::vector<JsonReader> JsonReader::items() const {
  const auto& list = array();
  std::vector<JsonReader> result;
  result.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) result.push_back((*this)[i]);
  return result;
}

std::string JsonReader::string_or(std::string fallback) const {
  if (!present()) return fallback;
  if (!value_->is_string() && skip_wrong("must be a string")) return fallback;
  return value_->get_ref<const std::string&>();
}

std::optional<std::string> JsonReader::optional_string() const {
  if (!present()) return std::nullopt;
  if (!value_->is_string() && skip_wrong("must be a string")) return std::nullopt;
  return value_->get_ref<const std::string&>();
}

bool JsonReader::boolean_or(bool fallback) const {
  if (!present()) return fallback;
  if (!value_->is_boolean() && skip_wrong("must be true or false")) return fallback;
  return value_->get<bool>();
}

std::int64_t JsonReader::integer_or(std::int64_t fallback, std::int64_t min, std::int64_t max) const {
  if (!present()) return fallback;
  // Strict readers let the error propagate unchanged.
  if (!sink_ || !*sink_) return integer(min, max);
  try {
    // Lenient readers catch type and range errors alike. what() already begins with the path, so
    // only "; using the default" is added, without the "(found ...)" note skip_wrong adds.
    return integer(min, max);
  } catch (const JsonReadError& error) {
    (*sink_)(std::string(error.what()) + "; using the default");
    return fallback;
  }
}

double JsonReader::number_or(double fallback, double min, double max) const {
  if (!present()) return fallback;
  if (!sink_ || !*sink_) return number(min, max);
  try {
    return number(min, max);
  } catch (const JsonReadError& error) {
    (*sink_)(std::string(error.what()) + "; using the default");
    return fallback;
  }
}

nlohmann::json JsonReader::object_or_empty() const {
  if (!present()) return nlohmann::json::object();
  if (!value_->is_object() && skip_wrong("must be an object")) return nlohmann::json::object();
  // Returns a copy, so the result may outlive the reader's source value.
  return *value_;
}

nlohmann::json JsonReader::array_or_empty() const {
  if (!present()) return nlohmann::json::array();
  if (!value_->is_array() && skip_wrong("must be a list")) return nlohmann::json::array();
  return *value_;
}

std::vector<JsonReader> JsonReader::items_or_none() const {
  if (!present()) return {};
  if (!value_->is_array() && skip_wrong("must be a list")) return {};
  // items() checks for a list again and names each item "<path>[i]".
  return items();
}

const nlohmann::json& JsonReader::raw() const { return value_ ? *value_ : null_value(); }

}  // namespace zelvo::json
