#pragma once
// Messages ⇄ OpenAI responses, beside chat_translation.h and used the same
// way by the in-process client and the /proxy route.

#include <string>

#include <nlohmann/json.hpp>

#include "models/message_stream.h"

namespace vesper::models {

// A Messages request body → a responses request: the system prompt becomes
// `instructions`; messages become input items (tool_use → function_call,
// tool_result → function_call_output); tools become function tools;
// max_tokens → max_output_tokens; a thinking budget asks for reasoning with
// summaries. Nothing is stored on the service's side.
nlohmann::json responses_request_from_messages(const nlohmann::json& messages_body);

// response.* events → Messages events: output text, reasoning summaries (as
// thinking), function calls with streamed arguments, usage with cached
// tokens at response.completed; response.failed and error become an error.
class ResponsesStreamDecoder final : public StreamDecoder {
 public:
  ResponsesStreamDecoder(MessageEventSink sink, std::string model) : builder_(std::move(sink)), model_(std::move(model)) {}
  void event(const SseEvent& event) override;
  void finish() override {}
  bool complete() const override { return done_; }

 private:
  MessageStreamBuilder builder_;
  std::string model_;
  std::string open_call_item_;   // the function_call item whose block is open
  bool arguments_streamed_ = false;
  bool done_ = false;
  bool ended_ = false;
};

}  // namespace vesper::models
