// The tools the model may call: their definitions, and running one call.
#include <vector>

#include "tasks/task_lists.h"
#include "tool_descriptor.h"

namespace vesper::agent {
namespace {

using nlohmann::json;
using tools::ToolDescriptor;

// Built once. Its order is the order of the definitions sent to the model.
const std::vector<const ToolDescriptor*>& all_tools() {
  static const std::vector<const ToolDescriptor*> specs{
      &tools::read_tool(),       &tools::write_tool(),         &tools::edit_tool(), &tools::multi_edit_tool(),
      &tools::notebook_edit_tool(), &tools::glob_tool(),       &tools::grep_tool(), &tools::bash_tool(),
      &tools::bash_output_tool(), &tools::kill_shell_tool(),   &tools::web_fetch_tool(), &tools::web_search_tool(),
      &tools::todo_write_tool(),
  };
  return specs;
}

// An exact, case-sensitive match on the name; unknown names return nullptr.
const ToolDescriptor* find_tool(std::string_view name) {
  for (const auto* tool : all_tools()) {
    if (tool->name == name) return tool;
  }
  return nullptr;
}

}  // namespace

json tool_definitions() {
  json definitions = json::array();
  for (const auto* tool : all_tools()) {
    definitions.push_back({{"name", tool->name}, {"description", tool->description}, {"input_schema", tool->input_schema}});
  }
  return definitions;
}

ToolOutcome run_tool(std::string_view name, const json& input, const ToolContext& context) {
  // Rejecting non-objects here means no tool's run function ever sees a non-object input.
  if (!input.is_object()) return tools::tool_error("The tool input must be an object.");
  // The task tools other than TodoWrite are not offered, but lists made with them keep working.
  if (tasks::is_task_tool(name) && name != "TodoWrite") {
    if (!context.task_lists) return tools::tool_error("Task lists are not available here.");
    auto run = context.task_lists->run_tool(context.session_id, name, input);
    return {std::move(run.content), run.is_error, std::move(run.structured)};
  }
  const auto* tool = find_tool(name);
  if (!tool) return tools::tool_error("There is no tool named \"" + std::string(name) + "\".");
  // A wrong input is the model's to correct: it gets the field and the problem.
  try {
    return tool->run(tools::JsonReader(input), context);
  } catch (const zelvo::json::JsonReadError& error) {
    return tools::tool_error(std::string(name) + " input: " + error.what() + ".");
  } catch (const std::exception& error) {
    return tools::tool_error(std::string(name) + " failed: " + error.what());
  }
}

}  // namespace vesper::agent

namespace vesper::agent::tools {

json object_schema(json properties, std::initializer_list<const char*> required) {
  // Setting "additionalProperties" to false makes the schema reject fields it does not list.
  // "required" is written only when at least one name is given.
  json schema{{"type", "object"}, {"properties", std::move(properties)}, {"additionalProperties", false}};
  if (required.size() != 0) schema["required"] = json(required);
  return schema;
}

json string_field(std::string_view description) { return {{"type", "string"}, {"description", description}}; }

json integer_field(std::string_view description, std::optional<long long> minimum) {
  json field{{"type", "integer"}, {"description", description}};
  if (minimum) field["minimum"] = *minimum;
  return field;
}

json boolean_field(std::string_view description) { return {{"type", "boolean"}, {"description", description}}; }

}  // namespace vesper::agent::tools
