/*
 * Translates between the Messages format and OpenAI chat completions in both directions.
 * chat_request_from_messages walks a Messages body and rebuilds it as a streamed chat request,
 * using the helpers in the anonymous namespace for each kind of block. ChatStreamDecoder takes
 * parsed SSE events one at a time, feeds their deltas to a MessageStreamBuilder, and keeps the
 * stop reason and usage until end() closes the message exactly once. event() and end() share the
 * ended_ flag, so nothing reaches the builder after an error or after "[DONE]".
 */
#include "models/chat_translation.h"

#include "common/json_reader.h"
#include "models/loose_json.h"

namespace vesper::models {

using nlohmann::json;

namespace {

// A Messages image block → a data (or remote) URL.
std::string image_url(const zelvo::json::JsonReader& block) {
  // A source of type "url" passes its URL through; any other source becomes a data URL, with the
  // media type defaulting to image/png.
  const auto source = block["source"];
  if (source["type"].string_or("") == "url") return source["url"].string_or("");
  return "data:" + source["media_type"].string_or("image/png") + ";base64," + source["data"].string_or("");
}

// tool_result content (text, or a list of blocks) as plain text.
std::string tool_result_text(const zelvo::json::JsonReader& block) {
  const auto content = block["content"];
  std::string text;
  if (content.is_string()) {
    text = content.string_or("");
  } else {
    // Text parts are joined with newlines; an image has no text form here, so it leaves an
    // "[image]" marker; other part types are dropped.
    for (const auto& part : content.items_or_none()) {
      const std::string type = part["type"].string_or("");
      if (type == "text") {
        if (!text.empty()) text += "\n";
        text += part["text"].string_or("");
      } else if (type == "image") {
        text += text.empty() ? "[image]" : "\n[image]";
      }
    }
  }
  // The error prefix is added after joining, so the whole result reads as one error message.
  if (block["is_error"].boolean_or(false)) text = "Error: " + text;
  return text;
}

std::string system_text(const zelvo::json::JsonReader& system) {
  if (system.is_string()) return system.string_or("");
  std::string text;
  for (const auto& block : system.items_or_none()) {
    if (block["type"].string_or("") != "text") continue;
    // Text blocks are separated by a blank line; blocks of any other type are skipped.
    if (!text.empty()) text += "\n\n";
    text += block["text"].string_or("");
  }
  return text;
}

void add_user_message(const zelvo::json::JsonReader& message, json& out) {
  const auto content = message["content"];
  if (content.is_string()) {
    out.push_back(json{{"role", "user"}, {"content", content.string_or("")}});
    return;
  }
  json parts = json::array();
  bool only_text = true;
  for (const auto& block : content.items_or_none()) {
    const std::string type = block["type"].string_or("");
    // Tool messages are appended as soon as they are met, while text and images wait until the
    // loop ends, so in the output every tool message of a turn comes before that turn's user
    // message.
    if (type == "tool_result") {
      // Tool answers must directly follow the assistant's calls.
      out.push_back(json{{"role", "tool"},
                         {"tool_call_id", block["tool_use_id"].string_or("")},
                         {"content", tool_result_text(block)}});
    } else if (type == "text") {
      parts.push_back(json{{"type", "text"}, {"text", block["text"].string_or("")}});
    } else if (type == "image") {
      only_text = false;
      parts.push_back(json{{"type", "image_url"}, {"image_url", {{"url", image_url(block)}}}});
    }
  }
  // A turn that held only tool results, or nothing readable, adds no user message.
  if (parts.empty()) return;
  if (only_text) {
    // Plain text reads everywhere; some local servers take no content parts.
    std::string text;
    for (const json& part : parts) {
      if (!text.empty()) text += "\n";
      // Safe to read as a string here, since with only_text set every part was built as a text
      // part above.
      text += part["text"].get<std::string>();
    }
    out.push_back(json{{"role", "user"}, {"content", text}});
  } else {
    out.push_back(json{{"role", "user"}, {"content", parts}});
  }
}

void add_assistant_message(const zelvo::json::JsonReader& message, json& out) {
  const auto content = message["content"];
  json reply{{"role", "assistant"}};
  std::string text;
  json calls = json::array();
  if (content.is_string()) text = content.string_or("");
  for (const auto& block : content.items_or_none()) {
    const std::string type = block["type"].string_or("");
    if (type == "text") {
      // Text blocks are concatenated with no separator, unlike user text, which is joined with
      // newlines.
      text += block["text"].string_or("");
    } else if (type == "tool_use") {
      calls.push_back(json{{"id", block["id"].string_or("")},
                           {"type", "function"},
                           {"function",
                            {{"name", block["name"].string_or("")},
                             {"arguments", block["input"].present() ? block["input"].raw().dump() : "{}"}}}});
    }
  }
  // A reply made only of tool calls gets null content rather than an empty string.
  reply["content"] = text.empty() && !calls.empty() ? json(nullptr) : json(text);
  if (!calls.empty()) reply["tool_calls"] = std::move(calls);
  out.push_back(std::move(reply));
}

// Maps "any" to "required", "none" to "none" and "tool" to a named function; anything else, a
// missing type included, becomes "auto".
json chat_tool_choice(const zelvo::json::JsonReader& choice) {
  const std::string type = choice["type"].string_or("auto");
  if (type == "any") return "required";
  if (type == "none") return "none";
  if (type == "tool") return json{{"type", "function"}, {"function", {{"name", choice["name"].string_or("")}}}};
  return "auto";
}

}  // namespace

json chat_request_from_messages(const json& messages_body) {
  const auto body = loose(messages_body);
  json messages = json::array();
  const std::string system = system_text(body["system"]);
  if (!system.empty()) messages.push_back(json{{"role", "system"}, {"content", system}});
  // Any role other than "assistant" is handled as a user turn.
  for (const auto& message : body["messages"].items_or_none()) {
    if (message["role"].string_or("") == "assistant") {
      add_assistant_message(message, messages);
    } else {
      add_user_message(message, messages);
    }
  }
  // Usage is requested in the stream so that the decoder can report token counts.
  json request{{"model", body["model"].string_or("")},
               {"messages", std::move(messages)},
               {"stream", true},
               {"stream_options", {{"include_usage", true}}}};
  // Sampling limits are copied only when present, so the service's own defaults apply otherwise.
  if (body["max_tokens"].present()) request["max_tokens"] = body["max_tokens"].integer_or(0);
  for (const char* field : {"temperature", "top_p"}) {
    if (body[field].present()) request[field] = body[field].number_or(0);
  }
  if (body["stop_sequences"].is_array()) request["stop"] = body["stop_sequences"].raw();
  json tools = json::array();
  for (const auto& tool : body["tools"].items_or_none()) {
    json function{{"name", tool["name"].string_or("")}, {"parameters", tool["input_schema"].object_or_empty()}};
    const std::string description = tool["description"].string_or("");
    if (!description.empty()) function["description"] = description;
    tools.push_back(json{{"type", "function"}, {"function", std::move(function)}});
  }
  // tool_choice is sent only together with tools.
  if (!tools.empty()) {
    request["tools"] = std::move(tools);
    if (body["tool_choice"].is_object()) request["tool_choice"] = chat_tool_choice(body["tool_choice"]);
  }
  return request;
}

std::string stop_reason_from_chat(const std::string& finish_reason) {
  // Any finish reason not listed, including "stop" and an empty one, maps to "end_turn".
  if (finish_reason == "length") return "max_tokens";
  if (finish_reason == "tool_calls" || finish_reason == "function_call") return "tool_use";
  return "end_turn";
}

json usage_from_openai(const json& usage) {
  const auto fields = loose(usage);
  // The chat spelling wins; the responses spelling is the fallback, and 0 when neither is there.
  const std::int64_t input = fields["prompt_tokens"].integer_or(fields["input_tokens"].integer_or(0));
  const std::int64_t output = fields["completion_tokens"].integer_or(fields["output_tokens"].integer_or(0));
  std::int64_t cached = fields["prompt_tokens_details"]["cached_tokens"].integer_or(
      fields["input_tokens_details"]["cached_tokens"].integer_or(0));
  // Example: 1000 prompt tokens with 800 cached give input 200 and cache read 800; if cached were
  // 1200 it is clamped to 1000, so input never goes negative.
  if (cached > input) cached = input;
  return json{{"input_tokens", input - cached},
              {"output_tokens", output},
              {"cache_read_input_tokens", cached},
              {"cache_creation_input_tokens", 0}};
}

void ChatStreamDecoder::event(const SseEvent& event) {
  // Once ended, by an error or by end(), further events are ignored.
  if (ended_) return;
  if (event.data == "[DONE]") {
    done_ = true;
    end();
    return;
  }
  const auto parsed = zelvo::json::parse(event.data);
  // An unparsable event only sets the malformed flag; the caller is expected to notice it and stop
  // reading.
  if (!parsed.ok() || !parsed.value.is_object()) {
    malformed_ = true;
    return;
  }
  chunk(parsed.value);
}

void ChatStreamDecoder::chunk(const json& value) {
  // An error chunk ends the stream without end(), so no message_delta or stop follows the error.
  if (!member(value, "error").is_null()) {
    const auto error = loose(value)["error"];
    const std::string message = error.is_string() ? error.string_or("") : error["message"].string_or("");
    const std::string type = error.is_object() ? error["type"].string_or("api_error") : "api_error";
    builder_.error(type.empty() ? "api_error" : type, message);
    ended_ = true;
    return;
  }
  // The first chunk that is not an error starts the message, taking its id and model when they are
  // strings and "msg_chat" or the configured model otherwise.
  if (!builder_.started()) {
    const json& id = member(value, "id");
    const json& model = member(value, "model");
    builder_.start(id.is_string() ? std::string(text_of(id)) : "msg_chat",
                   model.is_string() ? std::string(text_of(model)) : model_);
  }
  // Each usage object replaces the previous one; the last one seen is what end() reports.
  if (member(value, "usage").is_object()) usage_ = usage_from_openai(member(value, "usage"));
  const json& choices = member(value, "choices");
  if (!choices.is_array()) return;
  for (const json& choice : choices) {
    const json& delta = member(choice, "delta");
    // Servers differ in the name of the reasoning field.
    const json& reasoning_content = member(delta, "reasoning_content");
    builder_.thinking(text_of(reasoning_content.is_string() ? reasoning_content : member(delta, "reasoning")));
    builder_.text(text_of(member(delta, "content")));
    for (const auto& call : loose(delta)["tool_calls"].items_or_none()) {
      // Deltas of the same call repeat its index, so a block is opened only when the index changes
      // and later deltas just append argument text to it.
      const int index = static_cast<int>(call["index"].integer_or(0, 0, 1 << 20));
      const auto function = call["function"];
      if (index != open_tool_index_) {
        open_tool_index_ = index;
        std::string id = call["id"].string_or("");
        // Continuation deltas may carry no id, so a block opened without one gets a name made from
        // its index, e.g. "call_2".
        if (id.empty()) id = "call_" + std::to_string(index);
        builder_.tool_start(id, function["name"].string_or(""));
      }
      builder_.tool_arguments(function["arguments"].string_or(""));
    }
    const std::string_view finish_reason = text_of(member(choice, "finish_reason"));
    if (!finish_reason.empty()) stop_reason_ = stop_reason_from_chat(std::string(finish_reason));
  }
}

void ChatStreamDecoder::finish() {
  // A stream that gave its finish reason but no "[DONE]" still said all it had to.
  if (!stop_reason_.empty()) done_ = true;
  // Without either one, the message stays open and complete() stays false, which lets the caller
  // treat the stream as cut short.
  if (done_) end();
}

void ChatStreamDecoder::end() {
  if (ended_) return;
  ended_ = true;
  std::string reason = stop_reason_.empty() ? "end_turn" : stop_reason_;
  // A turn that called tools but reported an ordinary stop still ends as "tool_use", so the caller
  // runs the tools.
  if (reason == "end_turn" && builder_.saw_tool_use()) reason = "tool_use";
  builder_.finish(reason, usage_);
}

}  // namespace vesper::models
