// The tools the agent can run, how risky each tool name is, and which files a
// call will change.
//
// Paths in tool input resolve against the session's working folder; the tools
// themselves do not refuse paths outside it: whether such a call may run is the
// permission check's decision, made before the call with `written_paths`.
// One file per tool lives in tools/ (see tools/README.md).
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vesper::tasks {
class TaskLists;
}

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
  std::size_t max_walk_entries = 500000;
  std::chrono::milliseconds max_walk_time{20000};
};

// Kept for callers that have no session: forwards to run_tool with a context
// made of the working folder and the budget.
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
  // The call being run: background commands report under this id.
  std::string tool_use_id;
  // Where the task tools (TodoWrite, Task*) keep the session's list; its id is
  // the session id. Without it those tools give an error outcome.
  tasks::TaskLists* task_lists = nullptr;
  // True for a file the user's rules forbid reading: searches leave it out of
  // what they report. Null when no rule forbids any.
  std::function<bool(const std::filesystem::path&)> read_denied;
};

// The tools the model may call, as [{name, description, input_schema}].
nlohmann::json tool_definitions();

// Runs one tool call; unknown tools and bad input give an error outcome.
ToolOutcome run_tool(std::string_view tool_name, const nlohmann::json& input, const ToolContext& context);

// The files a call will create or change, absolute, with symbolic links
// followed (the file that really changes), in the order the tool changes them.
// Empty for tools that change no file, or whose targets cannot be known ahead
// (Bash). The permission check and the checkpoint hook share this answer.
std::vector<std::filesystem::path> written_paths(std::string_view tool_name, const nlohmann::json& input,
                                                 const std::filesystem::path& work_dir);
// The files or folders a call will read (Read and Grep: their target; Glob:
// the folder it walks, its `path` joined with the pattern's fixed leading
// folders), resolved the same way.
std::vector<std::filesystem::path> read_paths(std::string_view tool_name, const nlohmann::json& input,
                                              const std::filesystem::path& work_dir);

// True when `pattern` (with *, ?, [...], {a,b} and **/) matches the
// '/'-separated relative path. A star never crosses a '/', and a name that
// begins with a dot is matched only by a pattern segment that begins with one.
bool glob_match(std::string_view pattern, std::string_view path);

}  // namespace vesper::agent
