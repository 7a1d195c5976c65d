// The seam between the agent loop and whatever produces assistant output.
//
// A model answers one request at a time by streaming events into a
// ModelOutput and returning how the message ended. When it asks for tools the
// loop runs them, records their results and calls the model again with the
// next round. Real providers plug in behind the same interface.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vesper::agent {

class TurnControl;

// The model id the offline scripted model answers to.
inline constexpr std::string_view kScriptedModelId = "vesper-offline-scripted";

struct ModelRequest {
  std::string prompt;      // the user's text that started the turn
  int round = 0;           // 0 for the first call of a turn, +1 after each batch of tool results
  std::string model_id;    // the session's runtime choice, empty for the default
  std::filesystem::path transcript_path;  // the full history, for models that need it
};

struct RetryNotice {
  int attempt = 1;
  int max_retries = 1;
  int retry_delay_ms = 0;
  std::optional<int> error_status;
  std::string error_type;
  std::string error_message;
};

// What a model may say about a tool call besides its input.
struct ToolCallHints {
  // The outcome to report instead of running the tool: {content, isError, toolUseResult?}.
  std::optional<nlohmann::json> preset_result;
  bool always_ask = false;   // ask the user even where the mode would allow it silently
  std::string description;   // shown on the permission card
};

struct ModelError {
  std::string code;
  std::string message;
};

// Events of one assistant message, in the order they happen. Implemented by
// the agent loop, which turns them into frames and transcript records.
class ModelOutput {
 public:
  virtual ~ModelOutput() = default;
  virtual void status(const std::string& state, const std::string& verb) = 0;
  virtual void thinking(std::string_view text) = 0;
  virtual void text(std::string_view delta) = 0;
  virtual void tool_use_start(const std::string& tool_use_id, const std::string& tool_name) = 0;
  virtual void tool_input(std::string_view raw_json_piece) = 0;
  // Ends the current tool call with its complete input.
  virtual void tool_use_end(const nlohmann::json& input, const ToolCallHints& hints) = 0;
  virtual void retry(const RetryNotice& notice) = 0;
  // Overrides the counted usage of the turn (an object with input_tokens, output_tokens, ...).
  virtual void usage(const nlohmann::json& usage) = 0;
  // A frame passed through as is ("system_notification", team frames, ...).
  virtual void frame(const nlohmann::json& frame) = 0;
  // Asks the user for computer control; blocks until answered (nullopt when stopped).
  virtual std::optional<nlohmann::json> request_computer_use(const nlohmann::json& request) = 0;
};

struct ModelResult {
  bool wants_tools = false;           // the message ended with tool calls to run
  std::optional<ModelError> error;    // the request failed for good
};

class Model {
 public:
  virtual ~Model() = default;
  // Must return promptly once `control` is stopped.
  virtual ModelResult respond(const ModelRequest& request, ModelOutput& output, TurnControl& control) = 0;
  // The name recorded with assistant messages: the model that really answered
  // when the session asked for `model_id`.
  virtual std::string name(const std::string& model_id) const = 0;
};

}  // namespace vesper::agent
