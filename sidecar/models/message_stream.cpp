#include "models/message_stream.h"

#include "common/json_reader.h"
#include "models/loose_json.h"

namespace vesper::models {

using nlohmann::json;

void MessagesDecoder::event(const SseEvent& event) {
  auto parsed = zelvo::json::parse(event.data);
  if (!parsed.ok() || !parsed.value.is_object()) return;
  if (!parsed.value.contains("type") && !event.name.empty()) parsed.value["type"] = event.name;
  const std::string type = loose(parsed.value)["type"].string_or("");
  if (type == "message_stop") complete_ = true;
  sink_(parsed.value);
}

void MessageStreamBuilder::start(const std::string& id, const std::string& model) {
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
  if (!started_) start("msg_translated", model_);
  close_block();
  block_ = kind;
  ++index_;
  sink_(json{{"type", "content_block_start"}, {"index", index_}, {"content_block", std::move(content_block)}});
}

void MessageStreamBuilder::text(std::string_view delta) {
  if (delta.empty()) return;
  if (block_ != Block::text) open(Block::text, json{{"type", "text"}, {"text", ""}});
  sink_(json{{"type", "content_block_delta"}, {"index", index_}, {"delta", {{"type", "text_delta"}, {"text", delta}}}});
}

void MessageStreamBuilder::thinking(std::string_view delta) {
  if (delta.empty()) return;
  if (block_ != Block::thinking) open(Block::thinking, json{{"type", "thinking"}, {"thinking", ""}});
  sink_(json{{"type", "content_block_delta"},
             {"index", index_},
             {"delta", {{"type", "thinking_delta"}, {"thinking", delta}}}});
}

void MessageStreamBuilder::tool_start(const std::string& id, const std::string& name) {
  saw_tool_use_ = true;
  open(Block::tool, json{{"type", "tool_use"}, {"id", id}, {"name", name}, {"input", json::object()}});
}

void MessageStreamBuilder::tool_arguments(std::string_view piece) {
  if (piece.empty() || block_ != Block::tool) return;
  sink_(json{{"type", "content_block_delta"},
             {"index", index_},
             {"delta", {{"type", "input_json_delta"}, {"partial_json", piece}}}});
}

void MessageStreamBuilder::close_block() {
  if (block_ == Block::none) return;
  block_ = Block::none;
  sink_(json{{"type", "content_block_stop"}, {"index", index_}});
}

void MessageStreamBuilder::finish(const std::string& stop_reason, const json& usage) {
  if (finished_) return;
  if (!started_) start("msg_translated", model_);
  close_block();
  finished_ = true;
  sink_(json{{"type", "message_delta"}, {"delta", {{"stop_reason", stop_reason}, {"stop_sequence", nullptr}}}, {"usage", usage}});
  sink_(json{{"type", "message_stop"}});
}

void MessageStreamBuilder::error(const std::string& type, const std::string& message) {
  sink_(json{{"type", "error"}, {"error", {{"type", type}, {"message", message}}}});
}

void MessageCollector::event(const json& event) {
  const auto fields = loose(event);
  const std::string type = fields["type"].string_or("");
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
    if (kind == "signature_delta") block["signature"] = delta["signature"].string_or("");
    if (kind == "input_json_delta") tool_input_ += delta["partial_json"].string_or("");
  } else if (type == "content_block_stop" && !content.empty()) {
    json& block = content.back();
    if (loose(block)["type"].string_or("") == "tool_use" && !tool_input_.empty()) {
      auto parsed = zelvo::json::parse(tool_input_);
      block["input"] = parsed.ok() && parsed.value.is_object() ? parsed.value : json::object();
    }
    tool_input_.clear();
  } else if (type == "message_delta") {
    const auto delta = fields["delta"];
    if (delta["stop_reason"].present()) message_["stop_reason"] = delta["stop_reason"].string_or("end_turn");
    const json usage = fields["usage"].object_or_empty();
    for (const auto& [key, value] : usage.items()) message_["usage"][key] = value;
  }
}

json MessageCollector::message() const { return message_; }

std::string to_sse(const json& event) {
  const std::string type = loose(event)["type"].string_or("message");
  return "event: " + type + "\ndata: " + event.dump(-1, ' ', false, json::error_handler_t::replace) + "\n\n";
}

}  // namespace vesper::models
