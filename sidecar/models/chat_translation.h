#pragma once
// Messages ⇄ OpenAI chat completions. The in-process client and the /proxy
// route both go through here, so a conversation reads the same to a service
// whichever way it arrived.

#include <string>

#include <nlohmann/json.hpp>

#include "models/message_stream.h"

namespace vesper::models {

// A Messages request body → a chat completions request (streamed, with usage):
// the system prompt becomes the first message; text and images become user
// content parts; tool_use blocks become the assistant's tool_calls and
// tool_result blocks "tool" messages; tools become function definitions.
// Thinking blocks are left out (chat has no place for them).
nlohmann::json chat_request_from_messages(const nlohmann::json& messages_body);

// Chat completion chunks → Messages events. Reasoning deltas
// ("reasoning_content" or "reasoning", as local servers send them) become
// thinking, tool-call deltas open one tool_use block per call index, usage
// (with cached prompt tokens) arrives with the final message_delta.
class ChatStreamDecoder final : public StreamDecoder {
 public:
  ChatStreamDecoder(MessageEventSink sink, std::string model) : builder_(std::move(sink)), model_(std::move(model)) {}
  void event(const SseEvent& event) override;
  void finish() override;
  bool complete() const override { return done_; }

 private:
  void chunk(const nlohmann::json& chunk);
  void end();

  MessageStreamBuilder builder_;
  std::string model_;
  std::string stop_reason_;
  nlohmann::json usage_ = nlohmann::json{{"input_tokens", 0}, {"output_tokens", 0}};
  int open_tool_index_ = -1;  // the chat tool-call index whose block is open
  bool done_ = false;
  bool ended_ = false;
};

// "stop" → "end_turn", "length" → "max_tokens", "tool_calls" → "tool_use".
std::string stop_reason_from_chat(const std::string& finish_reason);

// OpenAI usage {prompt_tokens, completion_tokens, prompt_tokens_details.cached_tokens}
// (or the responses spelling input_tokens/output_tokens/input_tokens_details)
// → Messages usage, where input_tokens leaves out what was read from cache.
nlohmann::json usage_from_openai(const nlohmann::json& usage);

}  // namespace vesper::models
