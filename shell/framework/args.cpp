/*
 * Implements Args, which reads one command's JSON arguments by key and type. Every getter starts
 * at optional, which treats a missing key, a null value or a non-object arguments value alike as
 * absent. Mandatory keys then go through required, and finally through a type and range check. Any
 * failure goes to reject, which throws InvalidArguments whose text names the key, the command and
 * the reason, for the dispatcher to turn into the error answer.
 */
#include <cmath>
#include <limits>

#include "shell/framework/command.h"

namespace zelvo::framework {
namespace {

// raw returns a reference, so absent keys need a null value that lives for the whole program.
const nlohmann::json kNull = nullptr;

// Both integer kinds read as "integer" and floats as "number", so messages speak of numbers; other
// kinds keep the library's own name, such as "string" or "array".
std::string type_name(const nlohmann::json& value) {
  if (value.is_number_integer() || value.is_number_unsigned()) return "integer";
  if (value.is_number_float()) return "number";
  return value.type_name();
}

}  // namespace

// Only a reference to the arguments is kept, so the JSON must outlive this object.
Args::Args(const nlohmann::json& args, std::string command) : args_(args), command_(std::move(command)) {}

void Args::reject(const char* key, const std::string& reason) const {
  throw InvalidArguments("invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + reason);
}

const nlohmann::json* Args::optional(const char* key) const {
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(key);
  if (it == args_.end() || it->is_null()) return nullptr;
  return &*it;
}

const nlohmann::json& Args::required(const char* key, const char* expected) const {
  const nlohmann::json* value = optional(key);
  if (!value) {
    reject(key, "command " + command_ + " missing required key " + key + " (expected " + expected + ")");
  }
  return *value;
}

std::string Args::text(const char* key) const {
  const auto& value = required(key, "a string");
  if (!value.is_string()) reject(key, "invalid type: " + type_name(value) + ", expected a string");
  return value.get<std::string>();
}

std::optional<std::string> Args::optional_text(const char* key) const {
  const nlohmann::json* value = optional(key);
  if (!value) return std::nullopt;
  if (!value->is_string()) reject(key, "invalid type: " + type_name(*value) + ", expected a string or null");
  return value->get<std::string>();
}

// Integers pass this check too and are converted to double.
double Args::number(const char* key) const {
  const auto& value = required(key, "a number");
  if (!value.is_number()) reject(key, "invalid type: " + type_name(value) + ", expected a number");
  return value.get<double>();
}

// For u16, 70000 is over 65535 and is refused as an invalid value. -1 arrives as a signed integer
// and is refused for being below zero. 3.5 is neither integer kind and is refused as invalid type
// "number".
std::uint64_t Args::unsigned_in_range(const char* key, std::uint64_t max, const char* expected) const {
  const auto& value = required(key, expected);
  if (value.is_number_unsigned()) {
    auto n = value.get<std::uint64_t>();
    if (n > max) reject(key, "invalid value: integer `" + std::to_string(n) + "`, expected " + expected);
    return n;
  }
  if (value.is_number_integer()) {
    auto n = value.get<std::int64_t>();
    if (n < 0) reject(key, "invalid value: integer `" + std::to_string(n) + "`, expected " + expected);
    // The cast happens only after n is known to be non-negative, so it cannot wrap.
    if (static_cast<std::uint64_t>(n) > max) {
      reject(key, "invalid value: integer `" + std::to_string(n) + "`, expected " + expected);
    }
    return static_cast<std::uint64_t>(n);
  }
  reject(key, "invalid type: " + type_name(value) + ", expected " + expected);
}

std::uint16_t Args::u16(const char* key) const {
  return static_cast<std::uint16_t>(unsigned_in_range(key, std::numeric_limits<std::uint16_t>::max(), "u16"));
}

std::uint32_t Args::u32(const char* key) const {
  return static_cast<std::uint32_t>(unsigned_in_range(key, std::numeric_limits<std::uint32_t>::max(), "u32"));
}

// An absent or null key gives nullopt, but a present value of the wrong type or range still
// throws.
std::optional<std::uint32_t> Args::optional_u32(const char* key) const {
  if (!optional(key)) return std::nullopt;
  return u32(key);
}

std::int32_t Args::i32(const char* key) const {
  const auto& value = required(key, "i32");
  if (!value.is_number_integer()) reject(key, "invalid type: " + type_name(value) + ", expected i32");
  // The library stores a non-negative literal as unsigned and counts it as an integer, so this
  // branch bounds it against the int32 maximum; 3000000000 is refused here.
  if (value.is_number_unsigned()) {
    auto n = value.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
      reject(key, "invalid value: integer `" + std::to_string(n) + "`, expected i32");
    }
    return static_cast<std::int32_t>(n);
  }
  auto n = value.get<std::int64_t>();
  if (n < std::numeric_limits<std::int32_t>::min() || n > std::numeric_limits<std::int32_t>::max()) {
    reject(key, "invalid value: integer `" + std::to_string(n) + "`, expected i32");
  }
  return static_cast<std::int32_t>(n);
}

bool Args::boolean(const char* key) const {
  const auto& value = required(key, "a boolean");
  if (!value.is_boolean()) reject(key, "invalid type: " + type_name(value) + ", expected a boolean");
  return value.get<bool>();
}

std::optional<bool> Args::optional_boolean(const char* key) const {
  const nlohmann::json* value = optional(key);
  if (!value) return std::nullopt;
  if (!value->is_boolean()) reject(key, "invalid type: " + type_name(*value) + ", expected a boolean or null");
  return value->get<bool>();
}

const nlohmann::json& Args::raw(const char* key) const {
  const nlohmann::json* value = optional(key);
  return value ? *value : kNull;
}

}  // namespace zelvo::framework
