/*
 * Translates a Messages request body into a Responses request, and decodes Responses stream events
 * back into Messages events through MessageStreamBuilder. On the request side, each message is
 * turned into input items, then the system text, limits, sampling fields, reasoning, tools and
 * tool choice are carried over. On the decoding side, ResponsesStreamDecoder tracks the open
 * function_call item and whether its arguments arrived in pieces. It stops reading after a
 * completed, incomplete, failed or error event.
 */
#include "models/responses_translation.h"

#include "common/json_reader.h"
#include "models/chat_translation.h"
#include "models/loose_json.h"

namespace vesper::models {

using nlohmann::json;
using zelvo::json::JsonReader;

namespace {

// A string is returned as it is. An array joins its text blocks with "\n" and ignores every other
// block type.
std::string text_of(const JsonReader& content) {
  if (content.is_string()) return content.string_or("");
  std::string text;
  for (const auto& block : content.items_or_none()) {
    if (block["type"].string_or("") != "text") continue;
    if (!text.empty()) text += "\n";
    text += block["text"].string_or("");
  }
  return text;
}

std::string tool_output(const JsonReader& block) {
  std::string text = text_of(block["content"]);
  // The error flag survives only as an "Error: " prefix on the output text.
  if (block["is_error"].boolean_or(false)) text = "Error: " + text;
  return text;
}

// Each tool_result is pushed at once as its own function_call_output item, while text and images
// gather into one user item pushed after them. So call outputs come before the user text of the
// same message, and other block types are dropped.
void add_user_items(const JsonReader& message, json& input) {
  const auto content = message["content"];
  if (content.is_string()) {
    input.push_back(json{{"role", "user"}, {"content", json::array({{{"type", "input_text"}, {"text", content.string_or("")}}})}});
    return;
  }
  json parts = json::array();
  for (const auto& block : content.items_or_none()) {
    const std::string type = block["type"].string_or("");
    if (type == "tool_result") {
      input.push_back(json{{"type", "function_call_output"},
                           {"call_id", block["tool_use_id"].string_or("")},
                           {"output", tool_output(block)}});
    } else if (type == "text") {
      parts.push_back(json{{"type", "input_text"}, {"text", block["text"].string_or("")}});
    } else if (type == "image") {
      const auto source = block["source"];
      // A url source is used directly. Otherwise a data URL is built, for example
      // "data:image/png;base64,<data>", with image/png when no media type is given.
      const std::string url = source["type"].string_or("") == "url"
                                  ? source["url"].string_or("")
                                  : "data:" + source["media_type"].string_or("image/png") + ";base64," +
                                        source["data"].string_or("");
      parts.push_back(json{{"type", "input_image"}, {"image_url", url}});
    }
  }
  // A message holding only tool results adds no empty user item.
  if (!parts.empty()) input.push_back(json{{"role", "user"}, {"content", std::move(parts)}});
}

void add_assistant_items(const JsonReader& message, json& input) {
  const auto content = message["content"];
  // Text accumulates and flush_text emits it as one assistant item before each function_call and
  // at the end, so the order of text and calls is kept. Blocks other than text and tool_use,
  // thinking included, are dropped.
  std::string text = content.is_string() ? content.string_or("") : "";
  const auto flush_text = [&] {
    if (text.empty()) return;
    input.push_back(json{{"role", "assistant"}, {"content", json::array({{{"type", "output_text"}, {"text", text}}})}});
    text.clear();
  };
  for (const auto& block : content.items_or_none()) {
    const std::string type = block["type"].string_or("");
    if (type == "text") {
      text += block["text"].string_or("");
    } else if (type == "tool_use") {
      flush_text();
      input.push_back(json{{"type", "function_call"},
                           {"call_id", block["id"].string_or("")},
                           {"name", block["name"].string_or("")},
                           {"arguments", block["input"].present() ? block["input"].raw().dump() : "{}"}});
    }
  }
  flush_text();
}

// For example, a budget of 2000 gives "low", 8000 gives "medium", and 16384 or more gives "high".
std::string effort_for(std::int64_t budget) {
  if (budget < 4096) return "low";
  if (budget < 16384) return "medium";
  return "high";
}

}  // namespace

json responses_request_from_messages(const json& messages_body) {
  const auto body = loose(messages_body);
  json input = json::array();
  // Any role other than assistant, a missing one included, takes the user path.
  for (const auto& message : body["messages"].items_or_none()) {
    if (message["role"].string_or("") == "assistant") {
      add_assistant_items(message, input);
    } else {
      add_user_items(message, input);
    }
  }
  json request{{"model", body["model"].string_or("")}, {"input", std::move(input)}, {"stream", true}, {"store", false}};
  const std::string instructions = text_of(body["system"]);
  if (!instructions.empty()) request["instructions"] = instructions;
  // max_output_tokens is set only when the body has max_tokens, which is why ensure_max_tokens
  // must run first if the service needs a limit.
  if (body["max_tokens"].present()) request["max_output_tokens"] = body["max_tokens"].integer_or(0);
  for (const char* field : {"temperature", "top_p"}) {
    if (body[field].present()) request[field] = body[field].number_or(0);
  }
  const std::int64_t budget = body["thinking"]["budget_tokens"].integer_or(0);
  // Reasoning is requested only for an enabled thinking field with a positive budget, and the
  // summaries it asks for come back as thinking in the decoder.
  if (body["thinking"]["type"].string_or("") == "enabled" && budget > 0) {
    request["reasoning"] = json{{"effort", effort_for(budget)}, {"summary", "auto"}};
  }
  json tools = json::array();
  for (const auto& tool : body["tools"].items_or_none()) {
    json function{{"type", "function"},
                  {"name", tool["name"].string_or("")},
                  {"parameters", tool["input_schema"].object_or_empty()},
                  {"strict", false}};
    const std::string description = tool["description"].string_or("");
    if (!description.empty()) function["description"] = description;
    tools.push_back(std::move(function));
  }
  if (!tools.empty()) {
    request["tools"] = std::move(tools);
    // tool_choice is mapped only when there are tools. "auto" or any other type leaves it unset.
    const auto choice = body["tool_choice"];
    const std::string type = choice["type"].string_or("");
    if (type == "any") request["tool_choice"] = "required";
    if (type == "none") request["tool_choice"] = "none";
    if (type == "tool") request["tool_choice"] = json{{"type", "function"}, {"name", choice["name"].string_or("")}};
  }
  return request;
}

void ResponsesStreamDecoder::event(const SseEvent& event) {
  if (ended_) return;
  // An unparsable or non-object payload sets malformed_ and skips the event, but later events are
  // still read.
  const auto parsed = zelvo::json::parse(event.data);
  if (!parsed.ok() || !parsed.value.is_object()) {
    malformed_ = true;
    return;
  }
  const auto fields = loose(parsed.value);
  // The type inside the payload wins, and the SSE event name is only its fallback.
  std::string type = fields["type"].string_or(event.name);
  if (type == "response.created" || type == "response.in_progress") {
    const auto response = fields["response"];
    // When the response lacks an id or a model, "msg_responses" and the decoder's own model are
    // used instead.
    builder_.start(response["id"].string_or("msg_responses"), response["model"].string_or(model_));
  } else if (type == "response.output_text.delta") {
    builder_.text(fields["delta"].string_or(""));
  } else if (type == "response.reasoning_summary_text.delta" || type == "response.reasoning_text.delta") {
    builder_.thinking(fields["delta"].string_or(""));
  } else if (type == "response.reasoning_summary_part.added") {
    // A blank line goes before each summary part after the first (index 0), so the parts read as
    // paragraphs.
    if (fields["summary_index"].integer_or(0) > 0) builder_.thinking("\n\n");  // summary parts are paragraphs
  } else if (type == "response.output_item.added") {
    const auto item = fields["item"];
    if (item["type"].string_or("") == "function_call") {
      // The open item is keyed by its item id, falling back to call_id, while the block's tool id
      // is the call_id, falling back to the item id. arguments_streamed_ resets for each new call.
      open_call_item_ = item["id"].string_or(item["call_id"].string_or(""));
      arguments_streamed_ = false;
      builder_.tool_start(item["call_id"].string_or(open_call_item_), item["name"].string_or(""));
    }
  } else if (type == "response.function_call_arguments.delta") {
    arguments_streamed_ = true;
    builder_.tool_arguments(fields["delta"].string_or(""));
  } else if (type == "response.output_item.done") {
    const auto item = fields["item"];
    if (item["type"].string_or("") == "function_call") {
      // Some servers send the arguments only whole, with the finished item.
      if (!arguments_streamed_) builder_.tool_arguments(item["arguments"].string_or(""));
      builder_.close_block();
      open_call_item_.clear();
    }
  } else if (type == "response.completed" || type == "response.incomplete") {
    const auto response = fields["response"];
    // The stop reason is "tool_use" if any tool block was seen, else "end_turn". Only an
    // incomplete response whose reason is max_output_tokens changes it, to "max_tokens".
    std::string reason = builder_.saw_tool_use() ? "tool_use" : "end_turn";
    if (type == "response.incomplete" && response["incomplete_details"]["reason"].string_or("") == "max_output_tokens") {
      reason = "max_tokens";
    }
    // done_ makes complete() true and ended_ stops further events. A failure sets only ended_, so
    // complete() stays false.
    done_ = true;
    ended_ = true;
    builder_.finish(reason, usage_from_openai(response["usage"].object_or_empty()));
  } else if (type == "response.failed" || type == "error") {
    // An "error" event carries its fields at the top level, while response.failed nests them under
    // response.error. The type comes from code, then type, and becomes "api_error" when it is
    // empty or "error".
    const auto error = type == "error" ? fields : fields["response"]["error"];
    std::string error_type = error["code"].string_or(error["type"].string_or(""));
    if (error_type.empty() || error_type == "error") error_type = "api_error";
    ended_ = true;
    builder_.error(error_type, error["message"].string_or("The service could not answer."));
  }
}

}  // namespace vesper::models
