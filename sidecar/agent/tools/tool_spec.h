// What every tool file provides: its name, the description and input schema
// the model reads, and how to run it. The registry (registry.cpp) lists them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/json_reader.h"
#include "tools.h"

namespace vesper::agent::tools {

using zelvo::json::JsonReader;

struct ToolSpec {
  std::string_view name;
  std::string_view description;
  nlohmann::json input_schema;
  // Bad input may throw zelvo::json::JsonReadError; the registry turns it
  // into an error outcome naming the field.
  ToolOutcome (*run)(const JsonReader& input, const ToolContext& context);
};

const ToolSpec& read_tool();
const ToolSpec& write_tool();
const ToolSpec& edit_tool();
const ToolSpec& multi_edit_tool();
const ToolSpec& notebook_edit_tool();
const ToolSpec& glob_tool();
const ToolSpec& grep_tool();
const ToolSpec& bash_tool();
const ToolSpec& bash_output_tool();
const ToolSpec& kill_shell_tool();
const ToolSpec& web_fetch_tool();
const ToolSpec& web_search_tool();
const ToolSpec& todo_write_tool();

inline ToolOutcome tool_error(std::string message) { return {nlohmann::json(std::move(message)), true, std::nullopt}; }
inline ToolOutcome tool_text(std::string text, std::optional<nlohmann::json> structured = std::nullopt) {
  return {nlohmann::json(std::move(text)), false, std::move(structured)};
}

// Schema pieces, so each tool file reads as its fields.
nlohmann::json object_schema(nlohmann::json properties, std::initializer_list<const char*> required);
nlohmann::json string_field(std::string_view description);
nlohmann::json integer_field(std::string_view description, std::optional<long long> minimum = std::nullopt);
nlohmann::json boolean_field(std::string_view description);

}  // namespace vesper::agent::tools
