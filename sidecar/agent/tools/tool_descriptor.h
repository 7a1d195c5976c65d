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

struct ToolDescriptor {
  std::string_view name;
  std::string_view description;
  nlohmann::json input_schema;
  // Bad input may throw zelvo::json::JsonReadError; the registry turns it
  // into an error outcome naming the field.
  ToolOutcome (*run)(const JsonReader& input, const ToolContext& context);
};

const ToolDescriptor& read_tool();
const ToolDescriptor& write_tool();
const ToolDescriptor& edit_tool();
const ToolDescriptor& multi_edit_tool();
const ToolDescriptor& notebook_edit_tool();
const ToolDescriptor& glob_tool();
const ToolDescriptor& grep_tool();
const ToolDescriptor& bash_tool();
const ToolDescriptor& bash_output_tool();
const ToolDescriptor& kill_shell_tool();
const ToolDescriptor& web_fetch_tool();
const ToolDescriptor& web_search_tool();
const ToolDescriptor& todo_write_tool();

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
