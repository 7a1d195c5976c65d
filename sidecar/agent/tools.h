// The tools the agent can run on its own, and how risky each tool name is.
//
// Only read-only tools are built in; each is confined to the session's
// working folder (symbolic links that lead out of it are refused).
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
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

class ToolSession;

// Everything a tool run may use besides its input.
struct ToolContext {
  std::filesystem::path work_dir;   // relative paths resolve against it
  std::string session_id;
  ToolBudget budget;                // carries the turn's stop flag
  // Per-session tool state that outlives a turn (the Bash working folder,
  // background commands); killed with the session. May be null in tests.
  ToolSession* session = nullptr;
  // Called with the absolute path before a tool first changes a file, so the
  // turn's checkpoint can keep what was there.
  std::function<void(const std::filesystem::path&)> before_change;
  // Sends a frame to the session's sockets (background-task notifications).
  std::function<void(const nlohmann::json&)> emit;
  // The user's settings (search-service keys and the like).
  nlohmann::json settings = nlohmann::json::object();
};

// The tools the model may call, as [{name, description, input_schema}].
nlohmann::json tool_definitions();

// Runs one tool call; unknown tools and bad input give an error outcome.
ToolOutcome run_tool(std::string_view tool_name, const nlohmann::json& input, const ToolContext& context);

// True when `pattern` (with *, ? and **/) matches the '/'-separated relative path.
bool glob_match(std::string_view pattern, std::string_view path);

}  // namespace vesper::agent
