// Messages ⇄ OpenAI translation and error reading, case by case where the
// end-to-end tests against the fake service do not reach.

#include <gtest/gtest.h>

#include "models/chat_translation.h"
#include "models/exchange.h"
#include "models/responses_translation.h"
#include "models/service_errors.h"
#include "models/wire_endpoint.h"

namespace vesper::models {
namespace {

using nlohmann::json;

// Runs SSE data lines through a decoder; returns the Messages events as compact text.
template <typename Decoder>
std::vector<json> decode(const std::vector<std::pair<std::string, std::string>>& events, bool* complete = nullptr) {
  std::vector<json> out;
  Decoder decoder([&](const json& event) { out.push_back(event); }, "m");
  for (const auto& [name, data] : events) decoder.event(SseEvent{name, data, ""});
  decoder.finish();
  if (complete) *complete = decoder.complete();
  return out;
}

std::string types(const std::vector<json>& events) {
  std::string text;
  for (const json& event : events) {
    text += event["type"].get<std::string>();
    if (event.contains("delta") && event["delta"].contains("type")) text += ":" + event["delta"]["type"].get<std::string>();
    if (event.contains("content_block")) text += ":" + event["content_block"]["type"].get<std::string>();
    text += " ";
  }
  return text;
}

TEST(TranslationTest, ChatRequestCarriesImagesToolErrorsChoicesAndStops) {
  const json messages_body = json::parse(R"({
    "model": "gpt-x", "max_tokens": 100, "temperature": 0.5, "stop_sequences": ["END"],
    "system": [{"type": "text", "text": "Be brief."}, {"type": "text", "text": "Be kind."}],
    "tool_choice": {"type": "tool", "name": "Read"},
    "tools": [{"name": "Read", "input_schema": {"type": "object"}}],
    "messages": [
      {"role": "user", "content": [{"type": "text", "text": "what is this?"},
                                   {"type": "image", "source": {"type": "base64", "media_type": "image/jpeg", "data": "QUJD"}}]},
      {"role": "assistant", "content": [{"type": "tool_use", "id": "t1", "name": "Read", "input": {}}]},
      {"role": "user", "content": [{"type": "tool_result", "tool_use_id": "t1", "is_error": true,
                                    "content": [{"type": "text", "text": "no such file"}, {"type": "image"}]}]}
    ]})");
  json request = chat_request_from_messages(messages_body);
  EXPECT_EQ(request["messages"], json::parse(R"([
    {"role": "system", "content": "Be brief.\n\nBe kind."},
    {"role": "user", "content": [{"type": "text", "text": "what is this?"},
                                 {"type": "image_url", "image_url": {"url": "data:image/jpeg;base64,QUJD"}}]},
    {"role": "assistant", "content": null, "tool_calls": [{"id": "t1", "type": "function", "function": {"name": "Read", "arguments": "{}"}}]},
    {"role": "tool", "tool_call_id": "t1", "content": "Error: no such file\n[image]"}])"));
  EXPECT_EQ(request["tool_choice"], json::parse(R"({"type": "function", "function": {"name": "Read"}})"));
  EXPECT_EQ(request["stop"], json::parse(R"(["END"])"));
  EXPECT_EQ(request["temperature"], 0.5);
  EXPECT_EQ(request["max_tokens"], 100);
  EXPECT_FALSE(chat_request_from_messages(json::parse(R"({"model": "m", "messages": []})")).contains("max_tokens"));
}

TEST(TranslationTest, ResponsesRequestAsksForReasoningByBudgetAndCarriesImages) {
  struct Case {
    int budget;
    const char* effort;
  } cases[] = {{1024, "low"}, {8000, "medium"}, {32000, "high"}};
  for (const Case& c : cases) {
    const json body{{"model", "o"},
                    {"thinking", {{"type", "enabled"}, {"budget_tokens", c.budget}}},
                    {"messages", json::parse(R"([{"role": "user", "content": [
                      {"type": "image", "source": {"type": "url", "url": "https://example.com/a.png"}}]}])")}};
    json request = responses_request_from_messages(body);
    EXPECT_EQ(request["reasoning"], (json{{"effort", c.effort}, {"summary", "auto"}}));
    EXPECT_EQ(request["input"][0]["content"][0], json::parse(R"({"type": "input_image", "image_url": "https://example.com/a.png"})"));
  }
  EXPECT_FALSE(responses_request_from_messages(json::parse(R"({"model": "m", "messages": []})")).contains("reasoning"));
}

TEST(TranslationTest, ChatStreamFromLocalServersBecomesWellFormedMessages) {
  bool complete = false;
  // Ollama-style "reasoning", a tool call without an id, a finish reason and no "[DONE]".
  auto events = decode<ChatStreamDecoder>(
      {{"", R"({"id":"c1","model":"qwen","choices":[{"delta":{"role":"assistant","reasoning":"hmm"}}]})"},
       {"", R"({"choices":[{"delta":{"content":"Sure."}}]})"},
       {"", R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"name":"Glob","arguments":"{\"pat"}}]}}]})"},
       {"", R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":"tern\":\"*\"}"}}]}}]})"},
       {"", R"({"choices":[{"delta":{},"finish_reason":"tool_calls"}],"usage":{"prompt_tokens":50,"completion_tokens":7,"prompt_tokens_details":{"cached_tokens":20}}})"}},
      &complete);
  EXPECT_TRUE(complete);
  EXPECT_EQ(types(events),
            "message_start content_block_start:thinking content_block_delta:thinking_delta content_block_stop "
            "content_block_start:text content_block_delta:text_delta content_block_stop "
            "content_block_start:tool_use content_block_delta:input_json_delta content_block_delta:input_json_delta "
            "content_block_stop message_delta message_stop ");
  EXPECT_EQ(events[7]["content_block"]["id"], "call_0");
  EXPECT_EQ(events[7]["content_block"]["name"], "Glob");
  EXPECT_EQ(events[11]["delta"]["stop_reason"], "tool_use");
  EXPECT_EQ(events[11]["usage"], json::parse(R"({"input_tokens":30,"output_tokens":7,"cache_read_input_tokens":20,"cache_creation_input_tokens":0})"));

  // A stream that just stops is not complete; an error chunk becomes an error event.
  EXPECT_FALSE([] {
    bool done = true;
    decode<ChatStreamDecoder>({{"", R"({"choices":[{"delta":{"content":"Hi"}}]})"}}, &done);
    return done;
  }());
  auto failed = decode<ChatStreamDecoder>({{"", R"({"error":{"message":"model crashed","type":"server_error"}})"}});
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0], json::parse(R"({"type":"error","error":{"type":"server_error","message":"model crashed"}})"));
}

TEST(TranslationTest, ResponsesStreamEndsAsTheServiceSaysAndTakesWholeArguments) {
  auto whole_arguments = decode<ResponsesStreamDecoder>(
      {{"response.created", R"({"type":"response.created","response":{"id":"r1","model":"o"}})"},
       {"response.output_item.added", R"({"type":"response.output_item.added","item":{"id":"fc1","type":"function_call","call_id":"c9","name":"Read"}})"},
       {"response.output_item.done", R"({"type":"response.output_item.done","item":{"id":"fc1","type":"function_call","call_id":"c9","name":"Read","arguments":"{\"a\":1}"}})"},
       {"response.incomplete", R"({"type":"response.incomplete","response":{"incomplete_details":{"reason":"max_output_tokens"},"usage":{"input_tokens":5,"output_tokens":3}}})"}});
  EXPECT_EQ(types(whole_arguments),
            "message_start content_block_start:tool_use content_block_delta:input_json_delta content_block_stop message_delta message_stop ");
  EXPECT_EQ(whole_arguments[2]["delta"]["partial_json"], "{\"a\":1}");
  EXPECT_EQ(whole_arguments[4]["delta"]["stop_reason"], "max_tokens");

  auto failed = decode<ResponsesStreamDecoder>(
      {{"response.failed", R"({"type":"response.failed","response":{"error":{"code":"server_error","message":"boom"}}})"}});
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["error"], json::parse(R"({"type":"server_error","message":"boom"})"));
}

TEST(TranslationTest, ServiceMessagesAreReadFromEveryCommonShape) {
  struct Case {
    std::string body, type, message;
  } cases[] = {
      {R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})", "overloaded_error", "Overloaded"},
      {R"({"error":{"message":"Bad model","type":"invalid_request_error","code":"model_not_found"}})", "invalid_request_error", "Bad model"},
      {R"({"error":{"message":"quota","code":"insufficient_quota"}})", "insufficient_quota", "quota"},
      {R"({"error":"model \"x\" not found, try pulling it first"})", "", "model \"x\" not found, try pulling it first"},
      {R"({"detail":"Not Found"})", "", "Not Found"},
      {"upstream timed out\n", "", "upstream timed out"},
      {"<html><body><h1>502 Bad Gateway</h1></body></html>", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const auto said = service_message(c.body);
    EXPECT_EQ(said.type, c.type);
    EXPECT_EQ(said.message, c.message);
  }
  // Never a bare code: even an empty answer gets words.
  Connection connection;
  connection.base_url = "http://127.0.0.1:9/v1";
  const auto failure = describe_http_failure(502, "", "m", connection);
  EXPECT_EQ(failure.message, "The service failed (HTTP 502).");
  EXPECT_TRUE(failure.retryable);
}

TEST(TranslationTest, EndpointsComposeWithEitherSpellingOfTheBase) {
  struct Case {
    ApiFormat format;
    const char* base;
    const char* url;
  } cases[] = {
      {ApiFormat::hollin, "https://api.example.com/hollin", "https://api.example.com/hollin/v1/messages"},
      {ApiFormat::hollin, "https://api.example.com/hollin/v1/", "https://api.example.com/hollin/v1/messages"},
      {ApiFormat::hollin, "http://127.0.0.1:3456/proxy", "http://127.0.0.1:3456/proxy/v1/messages"},
      {ApiFormat::hollin, "https://h/v1/messages", "https://h/v1/messages"},
      {ApiFormat::openai_chat, "http://127.0.0.1:11434/v1", "http://127.0.0.1:11434/v1/chat/completions"},
      {ApiFormat::openai_chat, "https://h/api/v1/chat/completions", "https://h/api/v1/chat/completions"},
      {ApiFormat::openai_responses, "https://api.openai.com/v1/", "https://api.openai.com/v1/responses"},
  };
  for (const Case& c : cases) {
    Connection connection;
    connection.format = c.format;
    connection.base_url = c.base;
    EXPECT_EQ(endpoint_url(connection), c.url) << c.base;
  }
}

TEST(TranslationTest, RetryDelaysDoubleRespectTheServiceAndStopAtTheCap) {
  const RetryPolicy policy{4, std::chrono::milliseconds(1000), std::chrono::milliseconds(5000)};
  EXPECT_EQ(retry_delay(policy, 1, {}).count(), 1000);
  EXPECT_EQ(retry_delay(policy, 2, {}).count(), 2000);
  EXPECT_EQ(retry_delay(policy, 3, {}).count(), 4000);
  EXPECT_EQ(retry_delay(policy, 4, {}).count(), 5000);
  EXPECT_EQ(retry_delay(policy, 1, std::chrono::milliseconds(3000)).count(), 3000);
  EXPECT_EQ(retry_delay(policy, 1, std::chrono::milliseconds(60000)).count(), 5000);
}

}  // namespace
}  // namespace vesper::models
