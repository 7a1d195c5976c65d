// TodoWrite: the agent's plan for the session, shown as the task list.
#include "tasks/task_lists.h"
#include "tool_descriptor.h"

namespace vesper::agent::tools {
namespace {

using nlohmann::json;

// Hands the untouched JSON to the task lists under the session id, exactly as the registry does
// for the other task tools, and copies back its content, error flag and structured result.
ToolOutcome run(const JsonReader& input, const ToolContext& context) {
  // Contexts without task lists give an error outcome instead of a null dereference.
  if (!context.task_lists) return tool_error("Task lists are not available here.");
  auto run = context.task_lists->run_tool(context.session_id, "TodoWrite", input.raw());
  return {std::move(run.content), run.is_error, std::move(run.structured)};
}

}  // namespace

const ToolDescriptor& todo_write_tool() {
  static const ToolDescriptor descriptor{
      "TodoWrite",
      "Keeps the plan for this session as a task list the user sees. Send the whole list each time: tasks in order, "
      "each \"pending\", \"in_progress\" (one at a time) or \"completed\". Use it for work of three or more steps; "
      "mark a task completed as soon as it is done.",
      object_schema(
          {{"todos",
            {{"type", "array"},
             {"description", "The complete list, replacing the previous one."},
             {"items", object_schema({{"content", string_field("What to do, in the imperative (\"Run the tests\").")},
                                      {"status", {{"type", "string"},
                                                  {"enum", {"pending", "in_progress", "completed"}},
                                                  {"description", "Where the task stands."}}},
                                      {"activeForm", string_field("The same in the progressive (\"Running the tests\"), "
                                                                  "shown while it is in progress.")}},
                                     {"content", "status"})}}}},
          {"todos"}),
      run};
  return descriptor;
}

}  // namespace vesper::agent::tools
