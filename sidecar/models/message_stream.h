#pragma once
// The Messages format's stream events are the common language inside the
// server: every wire format's answer is turned into them (natively for the
// Messages format, by translation for the OpenAI ones), and from them into
// the agent's output or, for the proxy, back onto the wire.
//
// Event shapes: {"type": "message_start", "message": {...}},
// "content_block_start" {index, content_block}, "content_block_delta"
// {index, delta: text_delta | thinking_delta | input_json_delta},
// "content_block_stop" {index}, "message_delta" {delta: {stop_reason},
// usage}, "message_stop", "error" {error: {type, message}}, "ping".
//
// Threading: one instance per stream, one thread at a time.

#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "models/sse_parser.h"

namespace vesper::models {

using MessageEventSink = std::function<void(const nlohmann::json& event)>;

// Decodes one service's stream of server-sent events into Messages events.
class StreamDecoder {
 public:
  virtual ~StreamDecoder() = default;
  virtual void event(const SseEvent& event) = 0;
  // The body ended; closes what a translated stream left open.
  virtual void finish() = 0;
  // The stream said it was done (message_stop, "[DONE]", response.completed),
  // as opposed to a connection that just ended.
  virtual bool complete() const = 0;
  // An event's data was not the JSON the format promises.
  bool malformed() const { return malformed_; }

 protected:
  bool malformed_ = false;
};

// The Messages format itself: events pass through, parsed.
class MessagesDecoder final : public StreamDecoder {
 public:
  explicit MessagesDecoder(MessageEventSink sink) : sink_(std::move(sink)) {}
  void event(const SseEvent& event) override;
  void finish() override {}
  bool complete() const override { return complete_; }

 private:
  MessageEventSink sink_;
  bool complete_ = false;
};

// Writes a well-formed Messages event sequence from pieces in any order:
// opens and closes blocks as the kind of content changes and numbers them.
class MessageStreamBuilder {
 public:
  explicit MessageStreamBuilder(MessageEventSink sink) : sink_(std::move(sink)) {}

  void start(const std::string& id, const std::string& model);  // once; later calls are ignored
  void text(std::string_view delta);
  void thinking(std::string_view delta);
  void tool_start(const std::string& id, const std::string& name);
  void tool_arguments(std::string_view piece);
  void close_block();
  // Closes the open block and ends the message. `usage` in the Messages shape.
  void finish(const std::string& stop_reason, const nlohmann::json& usage);
  void error(const std::string& type, const std::string& message);

  bool started() const { return started_; }
  bool finished() const { return finished_; }
  bool saw_tool_use() const { return saw_tool_use_; }

 private:
  enum class Block { none, text, thinking, tool };
  void open(Block kind, nlohmann::json content_block);
  void delta(const char* kind, const char* field, std::string_view piece);  // a content_block_delta of the open block

  MessageEventSink sink_;
  bool started_ = false;
  bool finished_ = false;
  bool saw_tool_use_ = false;
  Block block_ = Block::none;
  int index_ = -1;
  std::string model_;
};

// Messages events → the whole message a non-streamed request answers with:
// {id, type, role, model, content, stop_reason, stop_sequence, usage}.
class MessageCollector {
 public:
  void event(const nlohmann::json& event);
  nlohmann::json message() const;

 private:
  nlohmann::json message_ = nlohmann::json{{"id", "msg"},         {"type", "message"},         {"role", "assistant"},
                                           {"model", ""},         {"content", nlohmann::json::array()},
                                           {"stop_reason", nullptr}, {"stop_sequence", nullptr},
                                           {"usage", {{"input_tokens", 0}, {"output_tokens", 0}}}};
  std::string tool_input_;  // partial_json of the open tool_use block
};

// An event's "type" ("" when it has none), read without a copy.
std::string_view event_type(const nlohmann::json& event);

// "event: <type>\ndata: <json>\n\n", as the Messages format streams it;
// append_sse adds it to `out`.
std::string to_sse(const nlohmann::json& event);
void append_sse(std::string& out, const nlohmann::json& event);

}  // namespace vesper::models
