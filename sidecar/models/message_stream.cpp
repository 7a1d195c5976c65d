/*
 * Carries the Messages event format through the server. MessagesDecoder parses each server-sent
 * event's data and forwards it. MessageStreamBuilder builds a well-ordered sequence from
 * translated pieces: message_start comes first, each block is stopped before the next opens with a
 * higher index, and the closing message_delta and message_stop go out once. MessageCollector folds
 * events into one whole message, and the SSE helpers write events back as text.
 */
#include "models/message_stream.h"

#include "common/json_reader.h"
#include "models/loose_json.h"

namespace vesper::models {

using nlohmann::json;

void MessagesDecoder::event(const SseEvent& event) {
  auto parsed = zelvo::json::parse(event.data);
  // Bad data is dropped and only flagged; later events still pass.
  if (!parsed.ok() || !parsed.value.is_object()) {
    malformed_ = true;
    return;
  }
  // The SSE event name stands in for a missing "type" member.
  if (!parsed.value.contains("type") && !event.name.empty()) parsed.value["type"] = event.name;
  if (event_type(parsed.value) == "message_stop") complete_ = true;
  sink_(parsed.value);
}

void MessageStreamBuilder::start(const std::string& id, const std::string& model) {
  // Starts once; later calls are ignored.
  if (started_) return;
  started_ = true;
  model_ = model;
  sink_(json{{"type", "message_start"},
             {"message",
              {{"id", id},
               {"type", "message"},
               {"role", "assistant"},
               {"model", model},
               {"content", json::array()},
               {"stop_reason", nullptr},
               {"stop_sequence", nullptr},
               {"usage", {{"input_tokens", 0}, {"output_tokens", 0}}}}}});
}

void MessageStreamBuilder::open(Block kind, json content_block) {
  // Content before any start gets a made-up id and model_, which is empty unless start ran.
  if (!started_) start("msg_translated", model_);
  close_block();
  block_ = kind;
  // index_ starts at -1, so the first block is 0.
  ++index_;
  sink_(json{{"type", "content_block_start"}, {"index", index_}, {"content_block", std::move(content_block)}});
}

void MessageStreamBuilder::delta(const char* kind, const char* field, std::string_view piece) {
  // Built member by member: the brace form builds a small array for every
  // member first, which made up much of a streamed token's cost.
  json inner(json::value_t::object);
  inner["type"] = kind;
  inner[field] = piece;
  json event(json::value_t::object);
  event["type"] = "content_block_delta";
  event["index"] = index_;
  event["delta"] = std::move(inner);
  sink_(event);
}

void MessageStreamBuilder::text(std::string_view delta) {
  // Empty pieces are dropped so no empty block is opened.
  if (delta.empty()) return;
  // A text piece continues an open text block, and any other kind closes it: text, thinking, text
  // gives blocks 0, 1 and 2.
  if (block_ != Block::text) open(Block::text, json{{"type", "text"}, {"text", ""}});
  this->delta("text_delta", "text", delta);
}

void MessageStreamBuilder::thinking(std::string_view delta) {
  if (delta.empty()) return;
  if (block_ != Block::thinking) open(Block::thinking, json{{"type", "thinking"}, {"thinking", ""}});
  this->delta("thinking_delta", "thinking", delta);
}

void MessageStreamBuilder::tool_start(const std::string& id, const std::string& name) {
  saw_tool_use_ = true;
  // Every call opens a new block, even right after another tool call.
  open(Block::tool, json{{"type", "tool_use"}, {"id", id}, {"name", name}, {"input", json::object()}});
}

void MessageStreamBuilder::tool_arguments(std::string_view piece) {
  // Argument pieces without an open tool block are dropped.
  if (piece.empty() || block_ != Block::tool) return;
  delta("input_json_delta", "partial_json", piece);
}

void MessageStreamBuilder::close_block() {
  if (block_ == Block::none) return;
  block_ = Block::none;
  sink_(json{{"type", "content_block_stop"}, {"index", index_}});
}

void MessageStreamBuilder::finish(const std::string& stop_reason, const json& usage) {
  // Only the first call ends the message; error is not held back by finished_.
  if (finished_) return;
  if (!started_) start("msg_translated", model_);
  close_block();
  finished_ = true;
  sink_(json{{"type", "message_delta"}, {"delta", {{"stop_reason", stop_reason}, {"stop_sequence", nullptr}}}, {"usage", usage}});
  sink_(json{{"type", "message_stop"}});
}

void MessageStreamBuilder::error(const std::string& type, const std::string& message) {
  // The open block is left open and the message stays unfinished.
  sink_(json{{"type", "error"}, {"error", {{"type", type}, {"message", message}}}});
}

void MessageCollector::event(const json& event) {
  const auto fields = loose(event);
  const std::string type = fields["type"].string_or("");
  // Deltas and stops apply to the last block and are ignored before any block starts.
  json& content = message_["content"];
  if (type == "message_start") {
    const auto message = fields["message"];
    message_["id"] = message["id"].string_or("msg");
    message_["model"] = message["model"].string_or("");
    if (message["usage"].is_object()) message_["usage"] = message["usage"].raw();
  } else if (type == "content_block_start") {
    content.push_back(fields["content_block"].object_or_empty());
    tool_input_.clear();
  } else if (type == "content_block_delta" && !content.empty()) {
    json& block = content.back();
    const auto delta = fields["delta"];
    const std::string kind = delta["type"].string_or("");
    if (kind == "text_delta") block["text"] = loose(block)["text"].string_or("") + delta["text"].string_or("");
    if (kind == "thinking_delta") {
      block["thinking"] = loose(block)["thinking"].string_or("") + delta["thinking"].string_or("");
    }
    // A signature piece replaces the stored one rather than being appended.
    if (kind == "signature_delta") block["signature"] = delta["signature"].string_or("");
    if (kind == "input_json_delta") tool_input_ += delta["partial_json"].string_or("");
  } else if (type == "content_block_stop" && !content.empty()) {
    json& block = content.back();
    if (loose(block)["type"].string_or("") == "tool_use" && !tool_input_.empty()) {
      auto parsed = zelvo::json::parse(tool_input_);
      // Input that does not parse to an object becomes an empty object.
      block["input"] = parsed.ok() && parsed.value.is_object() ? parsed.value : json::object();
    }
    tool_input_.clear();
  } else if (type == "message_delta") {
    const auto delta = fields["delta"];
    // A stop_reason that is present but not a string is recorded as "end_turn".
    if (delta["stop_reason"].present()) message_["stop_reason"] = delta["stop_reason"].string_or("end_turn");
    const json usage = fields["usage"].object_or_empty();
    // Each reported count overwrites the stored one, zero included.
    for (const auto& [key, value] : usage.items()) message_["usage"][key] = value;
  }
}

json MessageCollector::message() const { return message_; }

std::string_view event_type(const json& event) { return text_of(member(event, "type")); }

std::string to_sse(const json& event) {
  std::string text;
  append_sse(text, event);
  return text;
}

void append_sse(std::string& out, const json& event) {
  const std::string_view type = event_type(event);
  out += "event: ";
  // An event without a type is written as "message".
  out += type.empty() ? "message" : type;
  out += "\ndata: ";
  // Invalid UTF-8 in strings is replaced instead of making dump throw.
  out += event.dump(-1, ' ', false, json::error_handler_t::replace);
  out += "\n\n";
}

}  // namespace vesper::models
