#pragma once
// What a command sees and answers. A command answers exactly once: a JSON
// value on success or one plain error text. Arguments are read through Args,
// which throws InvalidArguments before the command body runs; the dispatcher
// turns that into the error answer.

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace zelvo::framework {

struct CommandResult {
  bool ok = true;
  nlohmann::json value;  // null for commands without a result
  std::string error;

  static CommandResult success(nlohmann::json value = nullptr) { return {true, std::move(value), {}}; }
  static CommandResult failure(std::string error) { return {false, nullptr, std::move(error)}; }
};

// Delivers the answer; callable from any thread, exactly once.
using Reply = std::function<void(CommandResult)>;

struct CommandContext {
  std::string command;       // the invoked name
  std::string window_label;  // the invoking window
};

class InvalidArguments : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Typed, checked access to an invocation's arguments object.
class Args {
 public:
  Args(const nlohmann::json& args, std::string command);

  std::string text(const char* key) const;
  std::optional<std::string> optional_text(const char* key) const;
  double number(const char* key) const;
  std::uint16_t u16(const char* key) const;
  std::uint32_t u32(const char* key) const;
  std::optional<std::uint32_t> optional_u32(const char* key) const;
  std::int32_t i32(const char* key) const;
  bool boolean(const char* key) const;
  std::optional<bool> optional_boolean(const char* key) const;
  // The raw value (null when missing) for parameters of free JSON shape.
  const nlohmann::json& raw(const char* key) const;

 private:
  const nlohmann::json& required(const char* key, const char* expected) const;
  const nlohmann::json* optional(const char* key) const;
  [[noreturn]] void reject(const char* key, const std::string& reason) const;
  std::uint64_t unsigned_in_range(const char* key, std::uint64_t max, const char* expected) const;

  const nlohmann::json& args_;
  std::string command_;
};

}  // namespace zelvo::framework
