/*
 * Sorts tool names into risk kinds and runs a built-in tool for callers without a session by
 * wrapping their folder and budget in a ToolContext.
 */
#include "tools.h"

#include <map>

namespace vesper::agent {

ToolKind classify_tool(std::string_view name) {
  // Built once on first use. Names match exactly and case-sensitively; BashOutput counts as
  // read-only while KillShell counts as execute, and any unlisted name is other.
  static const std::map<std::string_view, ToolKind> kinds{
      {"Read", ToolKind::read_only},      {"Glob", ToolKind::read_only},      {"Grep", ToolKind::read_only},
      {"LS", ToolKind::read_only},        {"TodoWrite", ToolKind::read_only}, {"TaskCreate", ToolKind::read_only},
      {"TaskUpdate", ToolKind::read_only}, {"TaskGet", ToolKind::read_only},  {"TaskList", ToolKind::read_only},
      {"Write", ToolKind::edit},          {"Edit", ToolKind::edit},           {"MultiEdit", ToolKind::edit},
      {"NotebookEdit", ToolKind::edit},   {"Bash", ToolKind::execute},        {"AskUserQuestion", ToolKind::question},
      {"BashOutput", ToolKind::read_only}, {"KillShell", ToolKind::execute},
  };
  const auto found = kinds.find(name);
  return found == kinds.end() ? ToolKind::other : found->second;
}

ToolOutcome run_builtin_tool(std::string_view name, const nlohmann::json& input, const std::filesystem::path& work_dir,
                             const ToolBudget& budget) {
  // Only work_dir and budget are set; session, callbacks, settings and task lists keep their
  // defaults.
  ToolContext context;
  context.work_dir = work_dir;
  context.budget = budget;
  return run_tool(name, input, context);
}

}  // namespace vesper::agent
