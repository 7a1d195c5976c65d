// The seam between the agent loop and whatever produces assistant output.
//
// A model answers one request at a time by streaming events into a
// ModelOutput and returning how the message ended. When it asks for tools the
// loop runs them, records their results and calls the model again with the
// next round. Real providers plug in behind the same interface.
#pragma once

#include <cstdint>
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
  std::string response_language;          // the user's reply-language setting, "" when unset
  // The session's provider choice: nullopt when the session has none (the
  // active provider answers), "" for the vendor's official service,
  // "openai-official" for ChatGPT, else a saved provider's id.
  std::optional<std::string> provider_id;

  // The conversation as a service sees it, in the Messages wire shape. The
  // loop builds these from the transcript; wire clients translate them for
  // other formats, the scripted model ignores them.
  std::string system;                                  // the system prompt
  nlohmann::json messages = nlohmann::json::array();   // [{role, content: [blocks]}], ends on a user message
  nlohmann::json tools = nlohmann::json::array();      // [{name, description, input_schema}]
  int max_output_tokens = 0;                           // 0: the client's default
  int thinking_budget_tokens = 0;                      // 0: no extended thinking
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
  // Why the streamed input could not be read (not JSON, not an object); the
  // call is answered with this error instead of running.
  std::optional<std::string> input_error;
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
  // The service's signature over the thinking block just streamed; it ends
  // that block. Sent back with the block, as services that sign reasoning
  // require in a tool loop.
  virtual void thinking_signature(std::string_view /*signature*/) {}
  // Reasoning the service keeps encrypted: opaque data sent back as received.
  virtual void redacted_thinking(std::string_view /*data*/) {}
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
  // The same for a session that chose `provider_id` (see ModelRequest).
  virtual std::string name_for(const std::optional<std::string>& /*provider_id*/, const std::string& model_id) const {
    return name(model_id);
  }
  // The context window, in tokens, of the model that would answer `request`
  // (its provider's mapping, the fallback window, or the model's known size).
  virtual std::int64_t context_window(const ModelRequest& /*request*/) const { return kDefaultContextWindow; }

  static constexpr std::int64_t kDefaultContextWindow = 200'000;
};

}  // namespace vesper::agent
