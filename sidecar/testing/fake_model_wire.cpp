/*
 * Turns a FakeReply into the server-sent-event stream of one of three formats and supplies each
 * format's default error types, messages and error bodies. answer_events picks one builder per
 * format; each walks reply.blocks in order and emits start, delta and end events per block,
 * splitting text and thinking with word_pieces and tool arguments into seven-character pieces.
 * Every builder appends an error event when stream_error_type is set and, for a hanging or
 * erroring reply, stops before the finishing events, leaving the connection's fate to the caller.
 * Usage figures come from the reply, with output tokens defaulting to the number of streamed
 * pieces.
 */
#include "testing/fake_model_wire.h"

#include "testing/fake_model_rules.h"

namespace vesper::testing::fake_wire {

using nlohmann::json;

namespace {

// The event line appears only when a name is given, and dump keeps the data on one line, so
// sse({{"type","ping"}}, "ping") gives "event: ping\ndata: {\"type\":\"ping\"}\n\n".
std::string sse(const json& data, const std::string& event = {}) {
  std::string text;
  if (!event.empty()) text += "event: " + event + "\n";
  return text + "data: " + data.dump() + "\n\n";
}

// A tool call's arguments as streamed: the raw text when the script gives one.
std::string arguments_of(const FakeBlock& block) {
  return block.raw_input.empty() ? block.tool_input.dump() : block.raw_input;
}

// Seven-byte slices: {"path":"x"} (12 bytes) streams as 7 then 5 bytes, and an empty input object
// streams "{}" as one piece.
std::vector<std::string> json_pieces(const FakeBlock& block) {
  const std::string text = arguments_of(block);
  std::vector<std::string> pieces;
  for (std::size_t at = 0; at < text.size(); at += 7) pieces.push_back(text.substr(at, 7));
  return pieces;
}

// Every block that is not a tool call is counted by word_pieces of its text, redacted thinking
// included.
int piece_count(const FakeReply& reply) {
  int count = 0;
  for (const FakeBlock& block : reply.blocks) {
    count += static_cast<int>(block.kind == FakeBlock::Kind::tool_use ? json_pieces(block).size()
                                                                      : word_pieces(block.text).size());
  }
  return count;
}

// Any positive scripted figure wins; 0 falls back to the piece count.
int output_tokens(const FakeReply& reply) { return reply.output_tokens > 0 ? reply.output_tokens : piece_count(reply); }

bool has_tool(const FakeReply& reply) {
  for (const FakeBlock& block : reply.blocks)
    if (block.kind == FakeBlock::Kind::tool_use) return true;
  return false;
}

// A hanging reply or one ending in a stream error gets no finishing events.
bool finishes(const FakeReply& reply) { return !reply.hang && reply.stream_error_type.empty(); }

std::vector<std::string> messages_events(const FakeReply& reply, const std::string& model) {
  std::vector<std::string> events;
  // The start event always reports one output token; the real count goes in message_delta at the
  // end.
  const json usage{{"input_tokens", reply.input_tokens},
                   {"output_tokens", 1},
                   {"cache_read_input_tokens", reply.cache_read_tokens},
                   {"cache_creation_input_tokens", reply.cache_creation_tokens}};
  events.push_back(sse({{"type", "message_start"},
                        {"message",
                         {{"id", "msg_fake_1"},
                          {"type", "message"},
                          {"role", "assistant"},
                          {"model", model},
                          {"content", json::array()},
                          {"stop_reason", nullptr},
                          {"stop_sequence", nullptr},
                          {"usage", usage}}}},
                       "message_start"));
  // A comment line and a ping come before any block, so a client must skip both before content
  // begins.
  events.push_back(": keep-alive\n\n");
  events.push_back(sse({{"type", "ping"}}, "ping"));
  // Content indices count every block, redacted thinking included, so they run 0, 1, 2 in block
  // order.
  int index = 0;
  for (const FakeBlock& block : reply.blocks) {
    if (block.kind == FakeBlock::Kind::redacted_thinking) {
      // Redacted thinking is a single start event carrying all its data, with no deltas.
      events.push_back(sse({{"type", "content_block_start"},
                            {"index", index},
                            {"content_block", {{"type", "redacted_thinking"}, {"data", redacted_thinking_data(block.text)}}}},
                           "content_block_start"));
    } else if (block.kind == FakeBlock::Kind::tool_use) {
      // The start carries an empty input; the arguments follow only as partial_json pieces, which
      // join back to arguments_of.
      events.push_back(sse({{"type", "content_block_start"},
                            {"index", index},
                            {"content_block", {{"type", "tool_use"}, {"id", block.tool_id}, {"name", block.tool_name}, {"input", json::object()}}}},
                           "content_block_start"));
      for (const std::string& piece : json_pieces(block)) {
        events.push_back(sse({{"type", "content_block_delta"}, {"index", index}, {"delta", {{"type", "input_json_delta"}, {"partial_json", piece}}}},
                             "content_block_delta"));
      }
    } else {
      const bool thinking = block.kind == FakeBlock::Kind::thinking;
      const char* field = thinking ? "thinking" : "text";
      events.push_back(sse({{"type", "content_block_start"}, {"index", index}, {"content_block", {{"type", field}, {field, ""}}}},
                           "content_block_start"));
      for (const std::string& piece : word_pieces(block.text)) {
        events.push_back(sse({{"type", "content_block_delta"},
                              {"index", index},
                              {"delta", {{"type", thinking ? "thinking_delta" : "text_delta"}, {field, piece}}}},
                             "content_block_delta"));
      }
      // The signature delta comes after all thinking text and before the stop, derived from that
      // text so the block can be checked when a client sends it back.
      if (thinking) {
        events.push_back(sse({{"type", "content_block_delta"}, {"index", index}, {"delta", {{"type", "signature_delta"}, {"signature", thinking_signature(block.text)}}}},
                             "content_block_delta"));
      }
    }
    events.push_back(sse({{"type", "content_block_stop"}, {"index", index}}, "content_block_stop"));
    ++index;
  }
  if (!reply.stream_error_type.empty()) {
    // Sent after the last completed block; when it is set, finishes is false and the stream ends
    // here.
    events.push_back(sse({{"type", "error"}, {"error", {{"type", reply.stream_error_type}, {"message", "Overloaded"}}}}, "error"));
  }
  if (!finishes(reply)) return events;
  // tool_use if any block is a tool call, otherwise end_turn, whatever the block order.
  events.push_back(sse({{"type", "message_delta"},
                        {"delta", {{"stop_reason", has_tool(reply) ? "tool_use" : "end_turn"}, {"stop_sequence", nullptr}}},
                        {"usage", {{"output_tokens", output_tokens(reply)}}}},
                       "message_delta"));
  events.push_back(sse({{"type", "message_stop"}}, "message_stop"));
  return events;
}

// finish_reason stays null on every chunk except the final one.
json chat_chunk(const std::string& model, json delta, json finish_reason = nullptr) {
  return json{{"id", "chatcmpl-fake"},
              {"object", "chat.completion.chunk"},
              {"created", 1700000000},
              {"model", model},
              {"choices", json::array({{{"index", 0}, {"delta", std::move(delta)}, {"finish_reason", std::move(finish_reason)}}})}};
}

std::vector<std::string> chat_events(const FakeReply& reply, const std::string& model) {
  std::vector<std::string> events;
  // A comment line precedes any data, so the client must skip it.
  events.push_back(": OPENROUTER PROCESSING\n\n");
  events.push_back(sse(chat_chunk(model, {{"role", "assistant"}, {"content", ""}})));
  int tool_index = 0;
  for (const FakeBlock& block : reply.blocks) {
    // Skipped without advancing tool_index.
    if (block.kind == FakeBlock::Kind::redacted_thinking) continue;  // the OpenAI formats have none
    if (block.kind == FakeBlock::Kind::tool_use) {
      // tool_index counts only tool calls: after a text block the first call is still index 0. Its
      // first chunk carries id, name and empty arguments; later chunks carry only the index and an
      // argument piece.
      events.push_back(sse(chat_chunk(model, {{"tool_calls", json::array({{{"index", tool_index},
                                                                             {"id", block.tool_id},
                                                                             {"type", "function"},
                                                                             {"function", {{"name", block.tool_name}, {"arguments", ""}}}}})}})));
      for (const std::string& piece : json_pieces(block)) {
        events.push_back(sse(chat_chunk(model, {{"tool_calls", json::array({{{"index", tool_index}, {"function", {{"arguments", piece}}}}})}})));
      }
      ++tool_index;
    } else {
      // Thinking streams as reasoning_content word by word, with no signature.
      const char* field = block.kind == FakeBlock::Kind::thinking ? "reasoning_content" : "content";
      for (const std::string& piece : word_pieces(block.text)) events.push_back(sse(chat_chunk(model, {{field, piece}})));
    }
  }
  if (!reply.stream_error_type.empty()) {
    events.push_back(sse({{"error", {{"message", "Upstream overloaded"}, {"type", reply.stream_error_type}}}}));
  }
  if (!finishes(reply)) return events;
  // The finishing chunk has an empty delta and the finish reason: tool_calls if any block is a
  // tool call, else stop.
  events.push_back(sse(chat_chunk(model, json::object(), has_tool(reply) ? "tool_calls" : "stop")));
  // Cache reads count toward the prompt: 12 input and 30 cache-read tokens give 42 prompt tokens,
  // and total is 42 plus the output count.
  const int prompt = reply.input_tokens + reply.cache_read_tokens;
  events.push_back(sse({{"id", "chatcmpl-fake"},
                        {"object", "chat.completion.chunk"},
                        {"model", model},
                        {"choices", json::array()},
                        {"usage",
                         {{"prompt_tokens", prompt},
                          {"completion_tokens", output_tokens(reply)},
                          {"total_tokens", prompt + output_tokens(reply)},
                          {"prompt_tokens_details", {{"cached_tokens", reply.cache_read_tokens}}}}}}));
  // The literal end marker, not JSON, so it bypasses sse.
  events.push_back("data: [DONE]\n\n");
  return events;
}

std::vector<std::string> responses_events(const FakeReply& reply, const std::string& model) {
  std::vector<std::string> events;
  // Numbers every emitted event from 0, including the error event.
  int sequence = 0;
  const auto emit = [&](json data) {
    // The event name is taken from the data's own type, so the two always agree.
    const std::string type = data["type"];
    data["sequence_number"] = sequence++;
    events.push_back(sse(data, type));
  };
  // The same in-progress snapshot opens the stream twice; the completed copy below adds status,
  // output and usage.
  const json response{{"id", "resp_fake_1"}, {"object", "response"}, {"model", model}, {"status", "in_progress"}, {"output", json::array()}};
  emit({{"type", "response.created"}, {"response", response}});
  emit({{"type", "response.in_progress"}, {"response", response}});
  json output = json::array();
  // Advances only for emitted blocks, since redacted thinking skips the increment, so ids run
  // rs_0, msg_1, fc_2 for thinking, text and a tool call.
  int index = 0;
  for (const FakeBlock& block : reply.blocks) {
    if (block.kind == FakeBlock::Kind::redacted_thinking) continue;
    if (block.kind == FakeBlock::Kind::thinking) {
      const std::string id = "rs_" + std::to_string(index);
      emit({{"type", "response.output_item.added"}, {"output_index", index}, {"item", {{"id", id}, {"type", "reasoning"}, {"summary", json::array()}}}});
      emit({{"type", "response.reasoning_summary_part.added"}, {"item_id", id}, {"output_index", index}, {"summary_index", 0}});
      for (const std::string& piece : word_pieces(block.text)) {
        emit({{"type", "response.reasoning_summary_text.delta"}, {"item_id", id}, {"output_index", index}, {"summary_index", 0}, {"delta", piece}});
      }
      // The done item carries the whole text as one summary part, while the deltas carried it word
      // by word.
      const json item{{"id", id}, {"type", "reasoning"}, {"summary", json::array({{{"type", "summary_text"}, {"text", block.text}}})}};
      emit({{"type", "response.output_item.done"}, {"output_index", index}, {"item", item}});
      output.push_back(item);
    } else if (block.kind == FakeBlock::Kind::text) {
      const std::string id = "msg_" + std::to_string(index);
      emit({{"type", "response.output_item.added"}, {"output_index", index}, {"item", {{"id", id}, {"type", "message"}, {"role", "assistant"}, {"content", json::array()}}}});
      emit({{"type", "response.content_part.added"}, {"item_id", id}, {"output_index", index}, {"content_index", 0}, {"part", {{"type", "output_text"}, {"text", ""}}}});
      for (const std::string& piece : word_pieces(block.text)) {
        emit({{"type", "response.output_text.delta"}, {"item_id", id}, {"output_index", index}, {"content_index", 0}, {"delta", piece}});
      }
      emit({{"type", "response.output_text.done"}, {"item_id", id}, {"output_index", index}, {"content_index", 0}, {"text", block.text}});
      const json item{{"id", id}, {"type", "message"}, {"role", "assistant"}, {"status", "completed"},
                      {"content", json::array({{{"type", "output_text"}, {"text", block.text}}})}};
      emit({{"type", "response.output_item.done"}, {"output_index", index}, {"item", item}});
      output.push_back(item);
    } else {
      const std::string id = "fc_" + std::to_string(index);
      json item{{"id", id}, {"type", "function_call"}, {"call_id", block.tool_id}, {"name", block.tool_name}, {"arguments", ""}};
      emit({{"type", "response.output_item.added"}, {"output_index", index}, {"item", item}});
      for (const std::string& piece : json_pieces(block)) {
        emit({{"type", "response.function_call_arguments.delta"}, {"item_id", id}, {"output_index", index}, {"delta", piece}});
      }
      // The done events carry the full argument string, matching what the deltas joined to.
      item["arguments"] = arguments_of(block);
      emit({{"type", "response.function_call_arguments.done"}, {"item_id", id}, {"output_index", index}, {"arguments", item["arguments"]}});
      emit({{"type", "response.output_item.done"}, {"output_index", index}, {"item", item}});
      output.push_back(item);
    }
    ++index;
  }
  if (!reply.stream_error_type.empty()) {
    // Here the stream error type goes in "code", not "type".
    emit({{"type", "error"}, {"code", reply.stream_error_type}, {"message", "The service is overloaded"}});
  }
  if (!finishes(reply)) return events;
  // Cache reads count toward input, as in the chat usage above.
  const int input = reply.input_tokens + reply.cache_read_tokens;
  json done = response;
  done["status"] = "completed";
  done["output"] = output;
  done["usage"] = {{"input_tokens", input},
                   {"input_tokens_details", {{"cached_tokens", reply.cache_read_tokens}}},
                   {"output_tokens", output_tokens(reply)},
                   {"total_tokens", input + output_tokens(reply)}};
  emit({{"type", "response.completed"}, {"response", done}});
  return events;
}

}  // namespace

// Splits before each space and keeps the space with what follows, so joining the pieces gives back
// the exact text: "a b  c" gives "a", " b", " " and " c". The search starts one past start so a
// leading space stays in its piece; an empty text gives no pieces.
std::vector<std::string> word_pieces(const std::string& text) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(' ', start + 1);
    if (end == std::string::npos) end = text.size();
    pieces.push_back(text.substr(start, end - start));
    start = end;
  }
  return pieces;
}

// Messages is both its own case and the fallback for any value outside the switch.
std::vector<std::string> answer_events(Format format, const FakeReply& reply, const std::string& model) {
  switch (format) {
    case Format::chat:
      return chat_events(reply, model);
    case Format::responses:
      return responses_events(reply, model);
    case Format::messages:
      break;
  }
  return messages_events(reply, model);
}

std::string default_error_type(Format format, int status) {
  // The chat and responses formats share one set of error types, differing from Messages for 401,
  // 404, 429 and other 5xx.
  const bool openai = format != Format::messages;
  switch (status) {
    case 401:
      return openai ? "invalid_request_error" : "authentication_error";
    case 403:
      return "permission_error";
    case 404:
      return openai ? "invalid_request_error" : "not_found_error";
    case 429:
      return openai ? "requests" : "rate_limit_error";
    case 529:
      return "overloaded_error";
    default:
      // 503 gives server_error for chat and api_error for Messages; any other status below 500,
      // such as 418, gives invalid_request_error.
      return status >= 500 ? (openai ? "server_error" : "api_error") : "invalid_request_error";
  }
}

std::string default_error_message(Format format, int status, const std::string& model, const std::string& presented_key) {
  const bool openai = format != Format::messages;
  switch (status) {
    case 401:
      // Some services echo what they were given; the client must not pass it on.
      return openai ? "Incorrect API key provided: " + presented_key + "." : "invalid x-api-key";
    case 404:
      // Both forms name the requested model; an absent model shows as empty.
      return openai ? "The model `" + model + "` does not exist or you do not have access to it." : "model: " + model;
    case 429:
      return "Rate limit reached for requests";
    case 529:
      return "Overloaded";
    default:
      return status >= 500 ? "Internal server error" : "Invalid request";
  }
}

std::string error_body(Format format, int status, const std::string& type, const std::string& message,
                       const std::string& param) {
  // Messages bodies carry only type and message; param and code exist only in the other two
  // formats.
  if (format == Format::messages) return json{{"type", "error"}, {"error", {{"type", type}, {"message", message}}}}.dump();
  // Only 401 and 404 get a code; other statuses send null, and an empty param is sent as null too.
  json code = status == 401 ? json("invalid_api_key") : status == 404 ? json("model_not_found") : json(nullptr);
  return json{{"error", {{"message", message}, {"type", type}, {"param", param.empty() ? json(nullptr) : json(param)}, {"code", code}}}}
      .dump();
}

}  // namespace vesper::testing::fake_wire
