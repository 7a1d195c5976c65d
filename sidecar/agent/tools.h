// The tools the agent can run on its own, and how risky each tool name is.
//
// Only read-only tools are built in; each is confined to the session's
// working folder (symbolic links that lead out of it are refused).
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vesper::agent {

class TurnControl;

enum class ToolKind {
  read_only,  // looks, never changes anything
  edit,       // writes files in the working folder
  execute,    // runs commands
  question,   // asks the user (AskUserQuestion)
  other,      // anything else: treated as needing consent
};

ToolKind classify_tool(std::string_view tool_name);

struct ToolOutcome {
  nlohmann::json content;                       // text or list of blocks
  bool is_error = false;
  std::optional<nlohmann::json> structured;     // recorded as toolUseResult
};

// How far a tool may go. Folder walks end at whichever limit comes first
// and say so in their result; a stop request ends them within a few entries.
struct ToolBudget {
  const TurnControl* control = nullptr;
  std::size_t max_walk_entries = 20000;
  std::chrono::milliseconds max_walk_time{3000};
};

// Runs a built-in tool; unknown tools and bad input give an error outcome.
ToolOutcome run_builtin_tool(std::string_view tool_name, const nlohmann::json& input,
                             const std::filesystem::path& work_dir, const ToolBudget& budget = {});

// True when `pattern` (with *, ? and **/) matches the '/'-separated relative path.
bool glob_match(std::string_view pattern, std::string_view path);

}  // namespace vesper::agent
