// The wire clients against the fake model service over loopback HTTP: what
// goes out for each format and strategy, and what the agent sees come back.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "agent/turn_control.h"
#include "models/connection.h"
#include "models/service_errors.h"
#include "testing/fake_model_rules.h"
#include "testing/fake_model_service.h"
#include "testing/fake_model_wire.h"

namespace vesper::models {
namespace {

using nlohmann::json;
using testing::FakeBlock;
using testing::FakeModelService;
using testing::FakeReply;

// Everything the wire client told the agent, in order.
class RecordingOutput final : public agent::ModelOutput {
 public:
  void status(const std::string&, const std::string&) override {}
  void thinking(std::string_view text) override { thinking_ += text; }
  void thinking_signature(std::string_view signature) override { signatures.emplace_back(signature); }
  void redacted_thinking(std::string_view data) override { redacted.emplace_back(data); }
  void text(std::string_view delta) override {
    text_ += delta;
    ++text_pieces;
    if (on_text) on_text();
  }
  void tool_use_start(const std::string& id, const std::string& name) override { tools.push_back({id, name, "", {}, ""}); }
  void tool_input(std::string_view piece) override {
    tools.back().streamed += piece;
    ++tool_pieces;
  }
  void tool_use_end(const json& input, const agent::ToolCallHints& hints) override {
    tools.back().input = input;
    tools.back().input_error = hints.input_error.value_or("");
  }
  void retry(const agent::RetryNotice& notice) override { retries.push_back(notice); }
  void usage(const json& value) override { usage_ = value; }
  void frame(const json&) override {}
  std::optional<json> request_computer_use(const json&) override { return std::nullopt; }

  struct Tool {
    std::string id, name, streamed;
    json input;
    std::string input_error;
  };
  std::string thinking_, text_;
  std::vector<std::string> signatures, redacted;
  int text_pieces = 0, tool_pieces = 0;
  std::vector<Tool> tools;
  std::vector<agent::RetryNotice> retries;
  json usage_;
  std::function<void()> on_text;
};

constexpr const char* kKey = "sk-test-7f3a9c1e5b2d4f6a";
constexpr ApiFormat kFormats[] = {ApiFormat::hollin, ApiFormat::openai_chat, ApiFormat::openai_responses};

Connection connection_to(const FakeModelService& service, ApiFormat format) {
  Connection connection;
  connection.format = format;
  connection.base_url = service.base() + (format == ApiFormat::hollin ? "/hollin" : "/v1");
  connection.api_key = kKey;
  connection.model = "fake-model-1";
  return connection;
}

RetryPolicy quick_retries(int max = 4) { return {max, std::chrono::milliseconds(5), std::chrono::milliseconds(40)}; }

agent::ModelRequest hello() {
  agent::ModelRequest request;
  request.prompt = "hello";
  return request;
}

struct Run {
  agent::ModelResult result;
  RecordingOutput output;
};

std::unique_ptr<Run> run(const Connection& connection, const agent::ModelRequest& request, RetryPolicy retry = quick_retries()) {
  auto outcome = std::make_unique<Run>();
  agent::TurnControl control;
  outcome->result = stream_message(connection, request, outcome->output, control, retry);
  return outcome;
}

TEST(WireClientTest, SendsTheConversationInEachFormatWithTheStrategysCredential) {
  agent::ModelRequest request;
  request.prompt = "ignored when there is history";
  request.system = "You are terse.";
  request.max_output_tokens = 2048;
  request.messages = json::array({
      {{"role", "user"}, {"content", json::array({{{"type", "text"}, {"text", "list files"}}})}},
      {{"role", "assistant"},
       {"content", json::array({{{"type", "thinking"}, {"thinking", "unsigned, dropped"}},
                                {{"type", "text"}, {"text", "Looking."}},
                                {{"type", "tool_use"}, {"id", "toolu_1"}, {"name", "Bash"}, {"input", {{"command", "ls"}}}}})}},
      {{"role", "user"},
       {"content", json::array({{{"type", "tool_result"}, {"tool_use_id", "toolu_1"}, {"content", "a.txt"}},
                                {{"type", "text"}, {"text", "and now?"}}})}},
  });
  request.tools = json::array({{{"name", "Bash"}, {"description", "Run a command"},
                                {"input_schema", {{"type", "object"}, {"properties", {{"command", {{"type", "string"}}}}}}}}});

  struct Case {
    ApiFormat format;
    std::string api_key, auth_token;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;  // expected; "" value: absent
  } cases[] = {
      {ApiFormat::hollin, kKey, "", "/hollin/v1/messages", {{"x-api-key", kKey}, {"authorization", ""}, {"anthropic-version", "2023-06-01"}}},
      {ApiFormat::hollin, "", "tok-abcdefgh", "/hollin/v1/messages", {{"x-api-key", ""}, {"authorization", "Bearer tok-abcdefgh"}}},
      {ApiFormat::hollin, "same-token-123", "same-token-123", "/hollin/v1/messages",
       {{"x-api-key", "same-token-123"}, {"authorization", "Bearer same-token-123"}}},
      {ApiFormat::openai_chat, kKey, "", "/v1/chat/completions", {{"authorization", std::string("Bearer ") + kKey}, {"x-api-key", ""}}},
      {ApiFormat::openai_chat, "", "", "/v1/chat/completions", {{"authorization", ""}}},
      {ApiFormat::openai_responses, "", "tok-abcdefgh", "/v1/responses", {{"authorization", "Bearer tok-abcdefgh"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(api_format_name(c.format)) + " key=" + c.api_key + " token=" + c.auth_token);
    FakeModelService service;
    Connection connection = connection_to(service, c.format);
    connection.api_key = c.api_key;
    connection.auth_token = c.auth_token;
    auto outcome = run(connection, request);
    ASSERT_FALSE(outcome->result.error) << outcome->result.error->message;
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, c.path);
    for (const auto& [name, value] : c.headers) {
      const auto found = requests[0].headers.find(name);
      if (value.empty()) {
        EXPECT_EQ(found, requests[0].headers.end()) << name;
      } else {
        ASSERT_NE(found, requests[0].headers.end()) << name;
        EXPECT_EQ(found->second, value);
      }
    }
    json body = requests[0].json();
    EXPECT_EQ(body["model"], "fake-model-1");
    EXPECT_EQ(body["stream"], true);
    if (c.format == ApiFormat::hollin) {
      EXPECT_EQ(body["system"], "You are terse.");
      EXPECT_EQ(body["max_tokens"], 2048);
      EXPECT_EQ(body["tools"], request.tools);
      // The unsigned thinking block is left out; the rest of the history is as given.
      EXPECT_EQ(body["messages"][1]["content"].size(), 2u);
      EXPECT_EQ(body["messages"][2], request.messages[2]);
    } else if (c.format == ApiFormat::openai_chat) {
      EXPECT_EQ(body["stream_options"]["include_usage"], true);
      EXPECT_EQ(body["max_tokens"], 2048);
      EXPECT_EQ(body["messages"], json::parse(R"([
        {"role":"system","content":"You are terse."},
        {"role":"user","content":"list files"},
        {"role":"assistant","content":"Looking.","tool_calls":[{"id":"toolu_1","type":"function","function":{"name":"Bash","arguments":"{\"command\":\"ls\"}"}}]},
        {"role":"tool","tool_call_id":"toolu_1","content":"a.txt"},
        {"role":"user","content":"and now?"}])"));
      EXPECT_EQ(body["tools"][0]["function"]["name"], "Bash");
      EXPECT_EQ(body["tools"][0]["function"]["parameters"], request.tools[0]["input_schema"]);
    } else {
      EXPECT_EQ(body["instructions"], "You are terse.");
      EXPECT_EQ(body["max_output_tokens"], 2048);
      EXPECT_EQ(body["store"], false);
      EXPECT_EQ(body["input"], json::parse(R"([
        {"role":"user","content":[{"type":"input_text","text":"list files"}]},
        {"role":"assistant","content":[{"type":"output_text","text":"Looking."}]},
        {"type":"function_call","call_id":"toolu_1","name":"Bash","arguments":"{\"command\":\"ls\"}"},
        {"type":"function_call_output","call_id":"toolu_1","output":"a.txt"},
        {"role":"user","content":[{"type":"input_text","text":"and now?"}]}])"));
      EXPECT_EQ(body["tools"][0]["name"], "Bash");
      EXPECT_EQ(body["tools"][0]["type"], "function");
    }
  }
}

TEST(WireClientTest, WithoutHistoryTheSinglePromptIsSentAndTheMessagesFormatGetsAMaxTokens) {
  FakeModelService service;
  auto request = hello();
  request.thinking_budget_tokens = 20000;
  auto outcome = run(connection_to(service, ApiFormat::hollin), request);
  ASSERT_FALSE(outcome->result.error);
  json body = service.requests().at(0).json();
  EXPECT_EQ(body["messages"], json::parse(R"([{"role":"user","content":"hello"}])"));
  EXPECT_EQ(body["thinking"], json::parse(R"({"type":"enabled","budget_tokens":20000})"));
  EXPECT_GT(body["max_tokens"].get<int>(), 20000);  // the service refuses a budget at or above max_tokens
  EXPECT_EQ(outcome->output.text_, "You said: hello");
}

TEST(WireClientTest, StreamsTextThinkingAndRealUsageInEveryFormat) {
  for (ApiFormat format : kFormats) {
    SCOPED_TRACE(api_format_name(format));
    FakeModelService service;
    FakeReply reply;
    reply.blocks = {FakeBlock::thinking_block("Let me think."), FakeBlock::text_block("Hello there, friend.")};
    reply.input_tokens = 40;
    reply.output_tokens = 9;
    reply.cache_read_tokens = 300;
    reply.cache_creation_tokens = format == ApiFormat::hollin ? 25 : 0;
    service.push(reply);
    auto outcome = run(connection_to(service, format), hello());
    ASSERT_FALSE(outcome->result.error) << outcome->result.error->message;
    EXPECT_FALSE(outcome->result.wants_tools);
    EXPECT_EQ(outcome->output.thinking_, "Let me think.");
    EXPECT_EQ(outcome->output.text_, "Hello there, friend.");
    EXPECT_EQ(outcome->output.text_pieces, 3);  // streamed, not delivered whole
    EXPECT_EQ(outcome->output.usage_, (json{{"input_tokens", 40},
                                            {"output_tokens", 9},
                                            {"cache_read_input_tokens", 300},
                                            {"cache_creation_input_tokens", reply.cache_creation_tokens}}));
  }
}

TEST(WireClientTest, ToolCallsStreamTheirInputAndAskForTools) {
  const json first{{"command", "ls -la"}, {"description", "List the folder"}};
  const json second{{"file_path", "/tmp/a b.txt"}};
  for (ApiFormat format : kFormats) {
    SCOPED_TRACE(api_format_name(format));
    FakeModelService service;
    FakeReply reply;
    reply.blocks = {FakeBlock::text_block("Checking."), FakeBlock::tool("call_1", "Bash", first),
                    FakeBlock::tool("call_2", "Read", second)};
    service.push(reply);
    auto outcome = run(connection_to(service, format), hello());
    ASSERT_FALSE(outcome->result.error) << outcome->result.error->message;
    EXPECT_TRUE(outcome->result.wants_tools);
    EXPECT_EQ(outcome->output.text_, "Checking.");
    ASSERT_EQ(outcome->output.tools.size(), 2u);
    EXPECT_EQ(outcome->output.tools[0].id, "call_1");
    EXPECT_EQ(outcome->output.tools[0].name, "Bash");
    EXPECT_EQ(outcome->output.tools[0].streamed, first.dump());
    EXPECT_EQ(outcome->output.tools[0].input, first);
    EXPECT_EQ(outcome->output.tools[1].name, "Read");
    EXPECT_EQ(outcome->output.tools[1].input, second);
    EXPECT_GT(outcome->output.tool_pieces, 4);
  }
}

TEST(WireClientTest, ThinkingComesWithItsSignatureAndRedactedThinkingWithItsData) {
  FakeModelService service;
  FakeReply reply;
  reply.blocks = {FakeBlock::thinking_block("First idea."), FakeBlock::redacted_thinking_block("hidden"),
                  FakeBlock::thinking_block("Second idea."), FakeBlock::tool("call_1", "Read", {{"file_path", "a"}})};
  reply.chunk_bytes = 3;  // the signature arrives in pieces like everything else
  service.push(reply);
  auto outcome = run(connection_to(service, ApiFormat::hollin), hello());
  ASSERT_FALSE(outcome->result.error) << outcome->result.error->message;
  EXPECT_EQ(outcome->output.thinking_, "First idea.Second idea.");
  EXPECT_EQ(outcome->output.signatures, (std::vector<std::string>{testing::fake_wire::thinking_signature("First idea."),
                                                                  testing::fake_wire::thinking_signature("Second idea.")}));
  EXPECT_EQ(outcome->output.redacted, (std::vector<std::string>{testing::fake_wire::redacted_thinking_data("hidden")}));
}

TEST(WireClientTest, ToolInputThatIsNotAJsonObjectIsReportedWithAnExcerpt) {
  struct Case {
    const char* raw;
    const char* error;  // "" when the input reads
  } cases[] = {
      {R"({"file_path": "a.txt", )", "not valid JSON: {\"file_path\": \"a.txt\", "},
      {R"(["a.txt"])", "not a JSON object: [\"a.txt\"]"},
      {R"({"file_path": "a.txt"})", ""},
  };
  for (ApiFormat format : kFormats) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(api_format_name(format)) + " " + c.raw);
      FakeModelService service;
      FakeReply reply;
      reply.blocks = {FakeBlock::tool_with_raw_input("call_1", "Read", c.raw)};
      service.push(reply);
      auto outcome = run(connection_to(service, format), hello());
      ASSERT_FALSE(outcome->result.error) << outcome->result.error->message;
      ASSERT_EQ(outcome->output.tools.size(), 1u);
      const auto& error = outcome->output.tools[0].input_error;
      if (*c.error == '\0') {
        EXPECT_EQ(error, "");
        EXPECT_EQ(outcome->output.tools[0].input, (json{{"file_path", "a.txt"}}));
      } else {
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_EQ(outcome->output.tools[0].input, json::object());
      }
    }
  }
}

TEST(WireClientTest, AMalformedStreamIsReportedAsSuchNotAsADroppedConnection) {
  struct Case {
    const char* name;
    ApiFormat format;
    std::string body;
    const char* detail;
  } cases[] = {
      {"an event whose data is not JSON", ApiFormat::hollin,
       "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{}}\n\n"
       "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"te\n\n"
       "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n",
       "not valid JSON"},
      {"a chat chunk that is not JSON", ApiFormat::openai_chat, "data: {\"choices\":[{\"delta\":{\"content\":\"hi\"}\n\ndata: [DONE]\n\n",
       "not valid JSON"},
      {"a responses event that is not JSON", ApiFormat::openai_responses, "event: response.created\ndata: {oops}\n\n",
       "not valid JSON"},
      {"an HTML page instead of events", ApiFormat::hollin, "<html><body>Bad gateway</body></html>\n", "not part of an event"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeModelService service;
    FakeReply reply;
    reply.raw_body = c.body;
    service.push(reply);
    auto outcome = run(connection_to(service, c.format), hello());
    ASSERT_TRUE(outcome->result.error);
    EXPECT_EQ(outcome->result.error->code, "MODEL_ERROR");
    EXPECT_NE(outcome->result.error->message.find("malformed answer"), std::string::npos) << outcome->result.error->message;
    EXPECT_NE(outcome->result.error->message.find(c.detail), std::string::npos) << outcome->result.error->message;
    EXPECT_EQ(outcome->result.error->message.find("dropped"), std::string::npos) << outcome->result.error->message;
    EXPECT_TRUE(outcome->output.retries.empty());
  }
}

TEST(WireClientTest, EventsSplitAtAnyByteReadTheSame) {
  for (ApiFormat format : kFormats) {
    for (std::size_t chunk : {1u, 2u, 5u}) {
      SCOPED_TRACE(std::string(api_format_name(format)) + " chunk " + std::to_string(chunk));
      FakeModelService service;
      FakeReply reply;
      reply.blocks = {FakeBlock::text_block("split \xE4\xBD\xA0\xE5\xA5\xBD words"), FakeBlock::tool("c1", "Glob", {{"pattern", "*.md"}})};
      reply.chunk_bytes = chunk;
      service.push(reply);
      auto outcome = run(connection_to(service, format), hello());
      ASSERT_FALSE(outcome->result.error) << outcome->result.error->message;
      EXPECT_EQ(outcome->output.text_, "split \xE4\xBD\xA0\xE5\xA5\xBD words");
      ASSERT_EQ(outcome->output.tools.size(), 1u);
      EXPECT_EQ(outcome->output.tools[0].input, (json{{"pattern", "*.md"}}));
    }
  }
}

TEST(WireClientTest, RetriesWhatIsWorthRetryingAndAnnouncesEachRetry) {
  struct Case {
    const char* name;
    ApiFormat format;
    std::function<void(FakeModelService&)> script;
    int retries;
    std::optional<int> status;
    std::string type;
  } cases[] = {
      {"overloaded 529", ApiFormat::hollin, [](auto& s) { s.fail_next(2, 529); }, 2, 529, "overloaded_error"},
      {"rate limited 429", ApiFormat::openai_chat, [](auto& s) { s.fail_next(1, 429); }, 1, 429, "requests"},
      {"server error 500", ApiFormat::openai_responses, [](auto& s) { s.fail_next(3, 500); }, 3, 500, "server_error"},
      {"dropped before any output", ApiFormat::hollin,
       [](auto& s) {
         FakeReply drop;
         drop.blocks = {FakeBlock::text_block("never seen")};
         drop.drop_after_bytes = 40;  // inside message_start
         s.push(drop);
       },
       1, std::nullopt, "connection_error"},
      {"overloaded error event before content", ApiFormat::hollin,
       [](auto& s) {
         FakeReply overloaded;
         overloaded.stream_error_type = "overloaded_error";
         s.push(overloaded);
       },
       1, std::nullopt, "overloaded_error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeModelService service;
    c.script(service);
    auto outcome = run(connection_to(service, c.format), hello());
    ASSERT_FALSE(outcome->result.error) << outcome->result.error->message;
    EXPECT_EQ(outcome->output.text_, "You said: hello");  // shown once, from the attempt that worked
    EXPECT_EQ(service.requests().size(), static_cast<std::size_t>(c.retries + 1));
    ASSERT_EQ(outcome->output.retries.size(), static_cast<std::size_t>(c.retries));
    for (int i = 0; i < c.retries; ++i) {
      const auto& notice = outcome->output.retries[i];
      EXPECT_EQ(notice.attempt, i + 1);
      EXPECT_EQ(notice.max_retries, 4);
      EXPECT_EQ(notice.retry_delay_ms, std::min(5 << i, 40));
      EXPECT_EQ(notice.error_status, c.status);
      EXPECT_EQ(notice.error_type, c.type);
      EXPECT_FALSE(notice.error_message.empty());
    }
  }
}

TEST(WireClientTest, GivesUpAfterTheLastRetryWithWhatTheServiceSaid) {
  FakeModelService service;
  service.fail_next(5, 503, "api_error", "Upstream connect error");
  auto outcome = run(connection_to(service, ApiFormat::hollin), hello(), quick_retries(2));
  ASSERT_TRUE(outcome->result.error);
  EXPECT_EQ(outcome->result.error->code, "MODEL_SERVER_ERROR");
  EXPECT_NE(outcome->result.error->message.find("Upstream connect error"), std::string::npos) << outcome->result.error->message;
  EXPECT_NE(outcome->result.error->message.find("gave up after 2 retries"), std::string::npos);
  EXPECT_EQ(outcome->output.retries.size(), 2u);
  EXPECT_EQ(service.requests().size(), 3u);
}

TEST(WireClientTest, ADropAfterOutputEndsWithAnErrorAndKeepsWhatWasStreamed) {
  FakeModelService service;
  FakeReply reply;
  reply.blocks = {FakeBlock::text_block("one two three four")};
  // Cut inside the fifth event: a comment, the role chunk, "one", " two", then " three" broken off.
  const auto events = testing::fake_wire::answer_events(testing::fake_wire::Format::chat, reply, "fake-model-1");
  long cut = 10;
  for (int i = 0; i < 4; ++i) cut += static_cast<long>(events[i].size());
  reply.drop_after_bytes = cut;
  service.push(reply);
  auto outcome = run(connection_to(service, ApiFormat::openai_chat), hello());
  ASSERT_TRUE(outcome->result.error);
  EXPECT_EQ(outcome->result.error->code, "MODEL_STREAM_INTERRUPTED");
  EXPECT_NE(outcome->result.error->message.find("cut off"), std::string::npos) << outcome->result.error->message;
  EXPECT_TRUE(outcome->output.retries.empty());
  EXPECT_EQ(outcome->output.text_, "one two");
  EXPECT_EQ(service.requests().size(), 1u);
}

TEST(WireClientTest, StopAbortsTheRequestMidStream) {
  for (ApiFormat format : kFormats) {
    SCOPED_TRACE(api_format_name(format));
    FakeModelService service;
    FakeReply reply;
    reply.blocks = {FakeBlock::text_block("partial answer")};
    reply.hang = true;
    service.push(reply);
    agent::TurnControl control;
    RecordingOutput output;
    std::chrono::steady_clock::time_point stopped_at;
    std::thread stopper;
    output.on_text = [&] {
      if (stopper.joinable()) return;
      stopper = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stopped_at = std::chrono::steady_clock::now();
        control.stop();
      });
    };
    const auto result = stream_message(connection_to(service, format), hello(), output, control, quick_retries());
    const auto returned_at = std::chrono::steady_clock::now();
    stopper.join();
    EXPECT_FALSE(result.error);
    EXPECT_EQ(output.text_, "partial answer");
    // Loose bound: the client polls every 50 ms; a loaded machine may add some.
    EXPECT_LT(returned_at - stopped_at, std::chrono::seconds(2));
    EXPECT_TRUE(service.wait_for_disconnect(std::chrono::seconds(5))) << "the request was not aborted";
  }
}

TEST(WireClientTest, AWrongKeySaysAuthenticationFailedInTheServicesWordsWithoutTheKey) {
  for (ApiFormat format : kFormats) {
    SCOPED_TRACE(api_format_name(format));
    FakeModelService service;
    service.require_credential("the-right-key-123456");
    auto outcome = run(connection_to(service, format), hello());
    ASSERT_TRUE(outcome->result.error);
    const std::string& message = outcome->result.error->message;
    EXPECT_EQ(outcome->result.error->code, "MODEL_AUTH_FAILED");
    EXPECT_NE(message.find("Authentication failed"), std::string::npos) << message;
    // The service's own words (the chat and responses fakes echo the key, which must not come through).
    EXPECT_NE(message.find(format == ApiFormat::hollin ? "invalid x-api-key" : "Incorrect API key provided"), std::string::npos)
        << message;
    EXPECT_EQ(message.find(kKey), std::string::npos) << message;
    EXPECT_TRUE(outcome->output.retries.empty());
    EXPECT_EQ(service.requests().size(), 1u);
  }
}

TEST(ServiceErrorsTest, RedactionReplacesEveryCopyOfKeyAndToken) {
  Connection connection;
  connection.api_key = "sk-live-abcdef12";
  connection.auth_token = "tok-live-998877";
  EXPECT_EQ(redact("key sk-live-abcdef12, again sk-live-abcdef12; token tok-live-998877", connection),
            "key [redacted], again [redacted]; token [redacted]");
  // Short values are placeholders ("dummy", "x") and stay, so words are not mangled.
  connection.api_key = "dummy";
  EXPECT_EQ(redact("a dummy value", connection), "a dummy value");
  // A secret the replacement itself contains is replaced once, not forever.
  EXPECT_EQ(without_secret("token redacted, redacted", "redacted"), "token [redacted], [redacted]");
  EXPECT_EQ(without_secret("abc", ""), "abc");
}

TEST(WireClientTest, AnUnknownModelNamesTheModelAndTheBaseAddress) {
  for (ApiFormat format : kFormats) {
    SCOPED_TRACE(api_format_name(format));
    FakeModelService service;
    service.set_models({"real-model"});
    auto connection = connection_to(service, format);
    connection.base_url = "http://user:secret@127.0.0.1:" + std::to_string(service.port()) + "/v1";
    auto outcome = run(connection, hello());
    ASSERT_TRUE(outcome->result.error);
    const std::string& message = outcome->result.error->message;
    EXPECT_EQ(outcome->result.error->code, "MODEL_NOT_FOUND");
    EXPECT_NE(message.find("Unknown model \"fake-model-1\""), std::string::npos) << message;
    EXPECT_NE(message.find("http://127.0.0.1:" + std::to_string(service.port()) + "/v1"), std::string::npos) << message;
    EXPECT_EQ(message.find("secret"), std::string::npos) << message;
  }
}

TEST(WireClientTest, AServiceThatCannotBeReachedFailsAtOnceWithTheAddress) {
  unsigned short closed_port = 0;
  {
    FakeModelService gone;
    closed_port = gone.port();
  }
  Connection connection;
  connection.format = ApiFormat::openai_chat;
  connection.base_url = "http://127.0.0.1:" + std::to_string(closed_port) + "/v1";
  connection.model = "m";
  auto outcome = run(connection, hello());
  ASSERT_TRUE(outcome->result.error);
  EXPECT_EQ(outcome->result.error->code, "MODEL_UNREACHABLE");
  EXPECT_NE(outcome->result.error->message.find("127.0.0.1:" + std::to_string(closed_port)), std::string::npos);
  EXPECT_TRUE(outcome->output.retries.empty());
}

TEST(WireClientTest, ProbeReportsSuccessOrTheReason) {
  FakeModelService service;
  const auto ok = probe_connection(connection_to(service, ApiFormat::openai_responses));
  EXPECT_TRUE(ok.success) << ok.error;
  EXPECT_TRUE(ok.error.empty());
  EXPECT_EQ(service.requests().at(0).json()["max_output_tokens"], 16);

  service.require_credential("another-key-00000000");
  const auto refused = probe_connection(connection_to(service, ApiFormat::hollin));
  EXPECT_FALSE(refused.success);
  EXPECT_NE(refused.error.find("Authentication failed"), std::string::npos) << refused.error;

  FakeReply hang;
  hang.hang = true;
  service.require_credential("");
  service.push(hang);
  const auto slow = probe_connection(connection_to(service, ApiFormat::hollin), std::chrono::milliseconds(300));
  EXPECT_FALSE(slow.success);
  EXPECT_FALSE(slow.error.empty());
}

}  // namespace
}  // namespace vesper::models
