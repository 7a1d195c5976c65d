// One turn of the agent: the user's message in, frames and transcript records out.
//
// The loop asks the model for a message, runs the tools it asks for (after
// the permission check), feeds the results back, and repeats until the model
// is done, fails, or the turn is stopped. Everything it shows is also appended
// to the transcript before the turn's last frame goes out, so a client that
// reloads on "message_complete" sees the whole turn.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "model.h"
#include "permissions/permission_rules.h"
#include "system_prompt.h"

namespace vesper::tasks {
class TaskLists;
}

namespace vesper::agent {

class TranscriptWriter;
class TurnControl;

// What a turn needs from the conversation that runs it. Called on the turn's
// worker thread.
class TurnHost {
 public:
  virtual ~TurnHost() = default;
  virtual void emit(const nlohmann::json& frame) = 0;  // to every attached socket
  virtual std::string permission_mode() = 0;
  // What the user allowed with "Allow for session" so far.
  virtual std::vector<permissions::Rule> session_grants() = 0;
  virtual void add_session_grants(const std::vector<permissions::Rule>& grants) = 0;
  virtual void transcript_changed() = 0;
  // A question to the user is open until closed; sockets that attach in the
  // meantime are shown it too.
  virtual void open_prompt(const std::string& request_id, const nlohmann::json& frame) = 0;
  virtual void close_prompt(const std::string& request_id) = 0;
};

enum class TurnKind {
  prompt,       // a message for the model
  compact,      // "/compact [instructions]": summarise the conversation now
  local_reply,  // a command the server answers itself with `reply`
  // Handled by the conversation itself, in queue order with the turns:
  clear,        // "/clear"
  goal,         // "/goal [condition | clear]"
};

struct UserTurn {
  UserTurn() = default;
  UserTurn(std::string typed, nlohmann::json files) : content(std::move(typed)), attachments(std::move(files)) {}

  std::string content;  // as the user typed it; stored and shown as is
  nlohmann::json attachments = nlohmann::json::array();
  TurnKind kind = TurnKind::prompt;
  std::string expanded_prompt;  // what the model reads instead of `content` (a command file, a built-in command)
  std::string argument;         // "/compact" instructions
  std::string reply;            // the answer of a local_reply turn
};

class ToolSession;

struct TurnSettings {
  std::filesystem::path work_dir;
  std::string model_id;
  std::optional<std::string> provider_id;  // the session's provider choice (see ModelRequest)
  std::string subagent_model_id;           // empty: sub-agents use model_id
  tasks::TaskLists* task_lists = nullptr;  // where the task tools keep the session's list
  std::string task_list_id;
  std::string session_id;
  std::filesystem::path agent_home;        // the user's own instruction file
  nlohmann::json user_settings = nlohmann::json::object();  // language, alwaysThinkingEnabled, search keys, ...
  std::string effort = "medium";
  std::string goal;
  ToolSession* tool_session = nullptr;     // Bash working folder and background jobs; null in some tests
  std::function<void(const std::filesystem::path&)> before_change;  // a turn checkpoint keeps the old content
  std::function<void()> after_tool;  // a tool call finished: the turn checkpoint notes what changed
  std::function<void()> turn_ending;  // the work is over, not yet reported done: the checkpoint is completed
};

void run_turn(const UserTurn& turn, const TurnSettings& settings, Model& model, TurnHost& host,
              TranscriptWriter& transcript, TurnControl& control);

// What every request of a turn with these settings carries besides the
// conversation: the system prompt (its own text and the instruction files it
// quotes) and the tool definitions.
struct RequestContext {
  SystemPromptParts system_prompt;
  nlohmann::json tools;
};
RequestContext describe_request_context(const TurnSettings& settings);

// The stored form of a user message: the text as written, or blocks when
// pasted images or files came with it.
nlohmann::json user_message_content(const UserTurn& turn);

}  // namespace vesper::agent
