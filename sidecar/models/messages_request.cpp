/*
 * Builds the Messages request body from an agent request, with unsigned thinking blocks dropped
 * from the history and thinking enabled only when the filtered history can carry it.
 * ensure_max_tokens is a later step on an already built body: it fills or raises max_tokens.
 * last_user_text reads the newest user text back out of a message list.
 */
#include "models/messages_request.h"

#include "models/loose_json.h"

namespace vesper::models {

using nlohmann::json;

namespace {

// Messages that are not objects with array content pass through unchanged. In the others, each
// thinking block whose signature is missing or empty is removed, and all other blocks,
// redacted_thinking included, are kept as they are.
json without_unsigned_thinking(const json& messages) {
  json kept = json::array();
  for (const json& message : messages) {
    if (!message.is_object() || !message.contains("content") || !message["content"].is_array()) {
      kept.push_back(message);
      continue;
    }
    json copy = message;
    json blocks = json::array();
    for (const json& block : message["content"]) {
      const auto fields = loose(block);
      if (fields["type"].string_or("") == "thinking" && fields["signature"].string_or("").empty()) continue;
      blocks.push_back(block);
    }
    // A message left with no blocks is dropped whole. For example, an assistant turn holding only
    // one unsigned thinking block vanishes rather than being sent with empty content.
    if (blocks.empty()) continue;
    copy["content"] = std::move(blocks);
    kept.push_back(std::move(copy));
  }
  return kept;
}

// With thinking on, a service wants the assistant message whose calls the
// last user message answers to open with its signed reasoning. A history
// without it there (a call cut off by a crash, an answer from a service that
// does not sign its reasoning) can only be sent without thinking.
bool can_carry_thinking(const json& messages) {
  // With fewer than two messages there is no earlier assistant turn to check, so thinking is
  // allowed.
  if (!messages.is_array() || messages.size() < 2) return true;
  bool answers_calls = false;
  for (const auto& block : loose(messages.back())["content"].items_or_none())
    answers_calls = answers_calls || block["type"].string_or("") == "tool_result";
  if (!answers_calls) return true;
  // The message before the last is taken as the assistant turn that made the calls. It fails when
  // it has no blocks, and passes only when its first block is thinking or redacted_thinking.
  const auto content = loose(messages[messages.size() - 2])["content"];
  const auto blocks = content.items_or_none();
  if (blocks.empty()) return false;
  const std::string first = blocks.front()["type"].string_or("");
  return first == "thinking" || first == "redacted_thinking";
}

}  // namespace

json messages_body(const agent::ModelRequest& request, const std::string& model) {
  json body{{"model", model}, {"stream", true}};
  if (request.messages.is_array() && !request.messages.empty()) {
    body["messages"] = without_unsigned_thinking(request.messages);
  } else {
    // An empty or non-array history falls back to a single user message holding the prompt.
    body["messages"] = json::array({json{{"role", "user"}, {"content", request.prompt}}});
  }
  if (!request.system.empty()) body["system"] = request.system;
  if (request.tools.is_array() && !request.tools.empty()) body["tools"] = request.tools;
  if (request.max_output_tokens > 0) body["max_tokens"] = request.max_output_tokens;
  // The check runs on the already filtered messages, so a signature dropped above also turns
  // thinking off. For example, a budget of 8000 with a tool loop whose assistant turn now opens
  // with text sends no thinking field.
  if (request.thinking_budget_tokens > 0 && can_carry_thinking(body["messages"])) {
    body["thinking"] = json{{"type", "enabled"}, {"budget_tokens", request.thinking_budget_tokens}};
  }
  return body;
}

// A missing or non-positive max_tokens becomes 16384. A budget of 20000 then raises it to 24096,
// and a max of 16384 with a budget of 16384 becomes 20480, since equal is not enough.
void ensure_max_tokens(json& body) {
  const auto fields = loose(body);
  std::int64_t max_tokens = fields["max_tokens"].integer_or(0);
  const std::int64_t budget = fields["thinking"]["budget_tokens"].integer_or(0);
  if (max_tokens <= 0) max_tokens = kDefaultMaxTokens;
  if (budget > 0 && max_tokens <= budget) max_tokens = budget + 4096;
  body["max_tokens"] = max_tokens;
}

// Walks from the newest message back. String content is returned as it stands, even when empty.
// Array content joins its text blocks with no separator, and a user message with no text, such as
// one holding only tool results, is passed over for an earlier one.
std::string last_user_text(const json& messages) {
  if (!messages.is_array()) return {};
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    const auto fields = loose(*it);
    if (fields["role"].string_or("") != "user") continue;
    const auto content = fields["content"];
    if (content.is_string()) return content.string_or("");
    std::string text;
    for (const auto& block : content.items_or_none()) {
      if (block["type"].string_or("") == "text") text += block["text"].string_or("");
    }
    if (!text.empty()) return text;
  }
  return {};
}

}  // namespace vesper::models
