// The model proxy end to end over real HTTP: a client speaking the Messages
// format → the server's network layer and /proxy route → the active
// provider (the fake service, in an OpenAI format) → back as Messages.

#include <gtest/gtest.h>

#include <thread>

#include "agent/turn_control.h"
#include "http/listener.h"
#include "models/connection.h"
#include "models/http_stream.h"
#include "models/sse_parser.h"
#include "net/beast.h"
#include "testing/api_harness.h"
#include "testing/fake_model_service.h"
#include "testing/wire_client.h"
#include "util/worker_pool.h"

namespace vesper::api {
namespace {

using nlohmann::json;
using testing::FakeBlock;
using testing::FakeModelService;
using testing::FakeReply;

class NoSockets final : public ws::SocketHandler {
 public:
  void on_open(const std::string&, const std::shared_ptr<ws::Outbox>& outbox) override { outbox->close(); }
  void on_text(const std::string&, const std::shared_ptr<ws::Outbox>&, std::string_view) override {}
  void on_close(const std::string&, const ws::Outbox*) override {}
};

// The server's HTTP stack in this process, so the test can point the proxy
// at a provider. Everything but the WebSocket side is the real thing.
class LocalServer {
 public:
  LocalServer() : services_(home_.path()) {
    add_all_routes(router_, services_);
    listener_ = std::make_shared<http::Listener>(
        ioc_, net::tcp::endpoint(net::asio::ip::make_address("127.0.0.1"), 0), context_);
    listener_->run();
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { ioc_.run(); });
  }
  ~LocalServer() {
    listener_->stop();
    workers_.reset();  // finishes streamed answers while the network threads still write
    keep_running_.reset();
    ioc_.stop();
    for (auto& thread : threads_) thread.join();
  }

  Services& services() { return services_; }
  unsigned short port() const { return listener_->local_endpoint().port(); }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port()); }

 private:
  testing::TempDir home_;
  Services services_;
  http::Router router_;
  http::StaticFiles static_files_{std::filesystem::path{}};
  http::AccessPolicy access_{services_.h5};
  http::RequestPipeline pipeline_{router_, static_files_, access_};
  NoSockets sockets_;
  net::asio::io_context ioc_{2};
  // Without it the network threads return as soon as nothing is pending (a
  // stopped listener, a streamed answer between writes), and an answer's
  // last write would wait for a thread that is gone.
  net::asio::executor_work_guard<net::asio::io_context::executor_type> keep_running_{ioc_.get_executor()};
  std::unique_ptr<util::WorkerPool> workers_ = std::make_unique<util::WorkerPool>(3, 16);
  http::ConnectionContext context_{pipeline_, sockets_, *workers_};
  std::shared_ptr<http::Listener> listener_;
  std::vector<std::thread> threads_;
};

models::Connection provider(const FakeModelService& service, models::ApiFormat format) {
  models::Connection connection;
  connection.format = format;
  connection.base_url = service.base() + "/v1";
  connection.auth_token = "sk-provider-secret-0042";
  connection.model = "fake-model-1";
  return connection;
}

struct RawAnswer {
  models::StreamOutcome outcome;
  std::string body;
  std::vector<models::SseEvent> events;
};

RawAnswer post(const std::string& url, const json& body, std::vector<std::string> headers = {}) {
  RawAnswer answer;
  models::StreamingPost request;
  request.url = url;
  request.headers = std::move(headers);
  request.headers.push_back("Content-Type: application/json");
  request.body = body.dump();
  models::SseParser parser;
  answer.outcome = models::post_streaming(
      request,
      [&](std::string_view bytes) {
        answer.body.append(bytes);
        parser.feed(bytes, [&](const models::SseEvent& event) { answer.events.push_back(event); });
        return true;
      },
      [] { return false; });
  parser.finish([&](const models::SseEvent& event) { answer.events.push_back(event); });
  return answer;
}

// Streams until `enough` says so (the client then hangs up) or the deadline
// passes; `gave_up` tells the two apart.
struct PartialAnswer {
  std::vector<models::SseEvent> events;
  bool gave_up = false;
};

PartialAnswer read_until(const std::string& url, const json& body,
                         const std::function<bool(const std::vector<models::SseEvent>&)>& enough,
                         std::chrono::seconds deadline) {
  PartialAnswer answer;
  models::StreamingPost request;
  request.url = url;
  request.headers = {"Content-Type: application/json"};
  request.body = body.dump();
  models::SseParser parser;
  const auto until = std::chrono::steady_clock::now() + deadline;
  models::post_streaming(
      request,
      [&](std::string_view bytes) {
        parser.feed(bytes, [&](const models::SseEvent& event) { answer.events.push_back(event); });
        return !enough(answer.events);
      },
      [&] { return answer.gave_up = std::chrono::steady_clock::now() > until; });
  return answer;
}

// The text of the answer's text deltas, joined.
std::string streamed_text(const std::vector<models::SseEvent>& events) {
  std::string text;
  for (const auto& event : events) {
    if (event.name != "content_block_delta") continue;
    const json delta = json::parse(event.data)["delta"];
    if (delta["type"] == "text_delta") text += delta["text"].get<std::string>();
  }
  return text;
}

std::string numbered_words(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += (i ? " w" : "w") + std::to_string(i);
  return text;
}

const json kRequest = json::parse(R"({
  "model": "fake-model-1", "max_tokens": 256, "stream": true,
  "system": "Be brief.",
  "tools": [{"name": "Read", "description": "Read a file", "input_schema": {"type": "object"}}],
  "messages": [{"role": "user", "content": "read it"}]})");

TEST(ProxyTest, AnswersAStreamedMessagesRequestThroughAnOpenAiProvider) {
  for (auto format : {models::ApiFormat::openai_chat, models::ApiFormat::openai_responses}) {
    SCOPED_TRACE(models::api_format_name(format));
    FakeModelService service;
    FakeReply reply;
    reply.blocks = {FakeBlock::text_block("Reading now."), FakeBlock::tool("call_7", "Read", {{"file_path", "/a.txt"}})};
    reply.cache_read_tokens = 64;
    service.push(reply);
    LocalServer server;
    server.services().active_connection = [&] { return provider(service, format); };

    const auto answer = post(server.base() + "/proxy/v1/messages", kRequest, {"x-api-key: proxy-managed"});
    ASSERT_EQ(answer.outcome.end, models::StreamEnd::finished) << answer.outcome.transport_error;
    ASSERT_EQ(answer.outcome.status, 200) << answer.outcome.error_body;
    std::string names;
    for (const auto& event : answer.events) names += event.name + " ";
    // Two text pieces, then the tool call's arguments in four pieces.
    EXPECT_EQ(names,
              "message_start content_block_start content_block_delta content_block_delta content_block_stop "
              "content_block_start content_block_delta content_block_delta content_block_delta content_block_delta "
              "content_block_stop message_delta message_stop ");
    json stop = json::parse(answer.events[answer.events.size() - 2].data);
    EXPECT_EQ(stop["delta"]["stop_reason"], "tool_use");
    EXPECT_EQ(stop["usage"]["cache_read_input_tokens"], 64);

    // The provider got the translated request with the stored credential, not the placeholder.
    const auto sent = service.requests().at(0);
    EXPECT_EQ(sent.headers.at("authorization"), "Bearer sk-provider-secret-0042");
    json body = sent.json();
    EXPECT_EQ(body["model"], "fake-model-1");
    if (format == models::ApiFormat::openai_chat) {
      EXPECT_EQ(body["messages"][0], json::parse(R"({"role":"system","content":"Be brief."})"));
      EXPECT_EQ(body["tools"][0]["function"]["name"], "Read");
    } else {
      EXPECT_EQ(body["instructions"], "Be brief.");
      EXPECT_EQ(body["tools"][0]["name"], "Read");
    }
  }
}

TEST(ProxyTest, TheAgentsOwnMessagesClientWorksThroughTheProxy) {
  FakeModelService service;
  LocalServer server;
  server.services().active_connection = [&] { return provider(service, models::ApiFormat::openai_chat); };
  models::Connection through_proxy;
  through_proxy.base_url = server.base() + "/proxy";
  through_proxy.api_key = "proxy-managed";
  through_proxy.model = "fake-model-1";

  class Collect final : public agent::ModelOutput {
   public:
    void status(const std::string&, const std::string&) override {}
    void thinking(std::string_view) override {}
    void text(std::string_view delta) override { text_ += delta; }
    void tool_use_start(const std::string&, const std::string&) override {}
    void tool_input(std::string_view) override {}
    void tool_use_end(const json&, const agent::ToolCallHints&) override {}
    void retry(const agent::RetryNotice&) override {}
    void usage(const json& value) override { usage_ = value; }
    void frame(const json&) override {}
    std::optional<json> request_computer_use(const json&) override { return std::nullopt; }
    std::string text_;
    json usage_;
  } output;
  agent::TurnControl control;
  agent::ModelRequest request;
  request.prompt = "hi there";
  const auto result = models::stream_message(through_proxy, request, output, control);
  ASSERT_FALSE(result.error) << result.error->message;
  EXPECT_EQ(output.text_, "You said: hi there");
  EXPECT_EQ(output.usage_["input_tokens"], 12);
}

TEST(ProxyTest, AWholeAnswerWhenNotStreamed) {
  FakeModelService service;
  FakeReply reply;
  reply.blocks = {FakeBlock::thinking_block("Hmm."), FakeBlock::text_block("Done."), FakeBlock::tool("c1", "Glob", {{"pattern", "*"}})};
  service.push(reply);
  LocalServer server;
  server.services().active_connection = [&] { return provider(service, models::ApiFormat::openai_chat); };
  json request = kRequest;
  request["stream"] = false;
  const auto answer = post(server.base() + "/proxy/v1/messages", request);
  ASSERT_EQ(answer.outcome.status, 200);
  json message = json::parse(answer.body);
  EXPECT_EQ(message["type"], "message");
  EXPECT_EQ(message["stop_reason"], "tool_use");
  EXPECT_EQ(message["content"], json::parse(R"([
    {"type":"thinking","thinking":"Hmm."},
    {"type":"text","text":"Done."},
    {"type":"tool_use","id":"c1","name":"Glob","input":{"pattern":"*"}}])"));
}

TEST(ProxyTest, FailuresKeepTheServicesStatusInTheMessagesErrorShape) {
  struct Case {
    const char* name;
    std::function<void(FakeModelService&)> script;
    bool has_provider;
    int status;
    std::string type;
    std::string words;
  } cases[] = {
      {"wrong key", [](auto& s) { s.require_credential("other-key-123456789"); }, true, 401, "authentication_error",
       "Authentication failed"},
      {"unknown model", [](auto& s) { s.set_models({"x"}); }, true, 404, "not_found_error", "Unknown model"},
      {"overloaded, not retried here", [](auto& s) { s.fail_next(1, 529, "overloaded_error", "Overloaded"); }, true, 529,
       "overloaded_error", "overloaded"},
      {"no active provider", [](auto&) {}, false, 503, "api_error", "No model provider is active"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeModelService service;
    c.script(service);
    LocalServer server;
    if (c.has_provider) server.services().active_connection = [&] { return provider(service, models::ApiFormat::openai_chat); };
    const auto answer = post(server.base() + "/proxy/v1/messages", kRequest);
    EXPECT_EQ(answer.outcome.status, c.status);
    json body = json::parse(answer.outcome.error_body, nullptr, false);
    EXPECT_EQ(body["type"], "error");
    EXPECT_EQ(body["error"]["type"], c.type);
    EXPECT_NE(body["error"]["message"].get<std::string>().find(c.words), std::string::npos) << body.dump();
    EXPECT_EQ(answer.outcome.error_body.find("sk-provider-secret-0042"), std::string::npos);
    EXPECT_LE(service.requests().size(), 1u);
  }
}

// The relay gathers events while the service streams fast; what it passes
// on must still be every event, whole and in order, however the service's
// bytes were cut (one write per event, or pieces that split events).
TEST(ProxyTest, FastAnswersArriveWholeAndInOrderHoweverTheServiceCutsThem) {
  struct Case {
    const char* name;
    int words;
    std::size_t chunk_bytes;
  } cases[] = {
      {"one write per event, far more than one batch", 6000, 0},
      {"pieces of 61 bytes", 300, 61},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeModelService service;
    FakeReply reply;
    reply.blocks = {FakeBlock::text_block(numbered_words(c.words))};
    reply.chunk_bytes = c.chunk_bytes;
    service.push(reply);
    LocalServer server;
    server.services().active_connection = [&] { return provider(service, models::ApiFormat::openai_chat); };

    const auto answer = post(server.base() + "/proxy/v1/messages", kRequest);
    ASSERT_EQ(answer.outcome.status, 200) << answer.outcome.error_body;
    ASSERT_EQ(answer.outcome.end, models::StreamEnd::finished) << answer.outcome.transport_error;
    EXPECT_EQ(streamed_text(answer.events), numbered_words(c.words));
    ASSERT_GE(answer.events.size(), 5u);
    EXPECT_EQ(answer.events.front().name, "message_start");
    EXPECT_EQ(answer.events.back().name, "message_stop");
    // Every event is one complete SSE record: nothing was cut at a batch edge.
    for (const auto& event : answer.events) ASSERT_TRUE(json::accept(event.data)) << event.data;
  }
}

// A service that sends a few words and then goes quiet: the words reach the
// client while it is quiet, not when the answer ends; and when the client
// hangs up, the request to the service ends though nothing more was written.
TEST(ProxyTest, WordsAreNotHeldBackWhileTheServiceIsQuiet) {
  LocalServer server;  // declared first: were the hang-up missed, the service's end still frees the server
  FakeModelService service;
  FakeReply reply;
  reply.blocks = {FakeBlock::text_block("Thinking it over")};
  reply.hang = true;
  service.push(reply);
  server.services().active_connection = [&] { return provider(service, models::ApiFormat::openai_chat); };

  const auto answer = read_until(
      server.base() + "/proxy/v1/messages", kRequest,
      [](const auto& events) { return streamed_text(events) == "Thinking it over"; }, std::chrono::seconds(10));
  EXPECT_FALSE(answer.gave_up) << "only got: " << streamed_text(answer.events);
  EXPECT_EQ(streamed_text(answer.events), "Thinking it over");
  EXPECT_TRUE(service.wait_for_disconnect(std::chrono::seconds(5)));
}

// A client that hangs up mid-answer (its user pressed Stop) ends the request
// to the service too, instead of paying for the rest of an answer nobody reads.
TEST(ProxyTest, AClientThatHangsUpMidAnswerEndsTheServicesAnswer) {
  FakeModelService service;
  FakeReply reply;
  reply.blocks = {FakeBlock::text_block(numbered_words(5000))};
  reply.chunk_bytes = 97;  // paced: the whole answer would take seconds
  service.push(reply);
  LocalServer server;
  server.services().active_connection = [&] { return provider(service, models::ApiFormat::openai_chat); };

  const auto answer = read_until(
      server.base() + "/proxy/v1/messages", kRequest,
      [](const auto& events) { return !streamed_text(events).empty(); }, std::chrono::seconds(10));
  ASSERT_FALSE(answer.gave_up);
  EXPECT_TRUE(service.wait_for_disconnect(std::chrono::seconds(5)));
}

// Once words went out, a failure cannot change the status any more: the
// client gets what was streamed, then an error event of the right type.
TEST(ProxyTest, AFailureMidStreamEndsTheAnswerWithAnErrorEvent) {
  struct Case {
    const char* name;
    std::function<void(FakeReply&)> fail;
    std::string type;
    std::string words;
  } cases[] = {
      {"the service's error event", [](FakeReply& r) { r.stream_error_type = "overloaded_error"; }, "overloaded_error",
       "overloaded"},
      {"the connection drops", [](FakeReply& r) { r.drop_after_bytes = 4000; }, "api_error", "cut off"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeModelService service;
    FakeReply reply;
    reply.blocks = {FakeBlock::text_block(numbered_words(100))};
    c.fail(reply);
    service.push(reply);
    LocalServer server;
    server.services().active_connection = [&] { return provider(service, models::ApiFormat::openai_chat); };

    const auto answer = post(server.base() + "/proxy/v1/messages", kRequest);
    ASSERT_EQ(answer.outcome.status, 200);
    ASSERT_FALSE(answer.events.empty());
    const std::string text = streamed_text(answer.events);
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(numbered_words(100).rfind(text, 0), 0u) << "what was streamed is a prefix of the answer: " << text;
    const auto& last = answer.events.back();
    ASSERT_EQ(last.name, "error") << last.data;
    const json error = json::parse(last.data)["error"];
    EXPECT_EQ(error["type"], c.type);
    EXPECT_NE(error["message"].get<std::string>().find(c.words), std::string::npos) << last.data;
    EXPECT_EQ(answer.body.find("sk-provider-secret-0042"), std::string::npos);
  }
}

// A client that hangs up before a whole (not streamed) answer is ready ends
// the request to the service and frees its slot at once: more hang-ups than
// there are slots, and the next request is still served.
TEST(ProxyTest, AClientThatHangsUpOnAWholeAnswerFreesItsSlotAtOnce) {
  LocalServer server;  // declared first: were the hang-up missed, the service's end still frees the server
  FakeModelService service;
  constexpr int kHangUps = 6;
  for (int i = 0; i < kHangUps; ++i) {
    FakeReply reply;
    reply.blocks = {FakeBlock::text_block("Still thinking")};
    reply.hang = true;
    service.push(reply);
  }
  server.services().active_connection = [&] { return provider(service, models::ApiFormat::openai_chat); };
  json whole = kRequest;
  whole["stream"] = false;

  for (int i = 0; i < kHangUps; ++i) {
    SCOPED_TRACE("hang-up " + std::to_string(i + 1));
    // The client leaves once its request reached the service.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    models::StreamingPost request;
    request.url = server.base() + "/proxy/v1/messages";
    request.headers = {"Content-Type: application/json"};
    request.body = whole.dump();
    const auto outcome = models::post_streaming(
        request, [](std::string_view) { return true; },
        [&] { return service.requests().size() > std::size_t(i) || std::chrono::steady_clock::now() > until; });
    ASSERT_EQ(outcome.end, models::StreamEnd::stopped);
    ASSERT_EQ(service.requests().size(), std::size_t(i + 1)) << "the relay never called the service";
  }

  // The last request gets its answer, not "busy" (529) nor a wait behind held slots.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  RawAnswer answer;
  models::StreamingPost request;
  request.url = server.base() + "/proxy/v1/messages";
  request.headers = {"Content-Type: application/json"};
  request.body = whole.dump();
  answer.outcome = models::post_streaming(
      request, [&](std::string_view bytes) { return answer.body.append(bytes), true; },
      [&] { return std::chrono::steady_clock::now() > until; });
  ASSERT_EQ(answer.outcome.end, models::StreamEnd::finished) << "no answer within 10 s";
  ASSERT_EQ(answer.outcome.status, 200) << answer.outcome.error_body;
  EXPECT_EQ(json::parse(answer.body)["content"][0]["text"], "You said: read it");
}

// A refusal reaches the client with the service's retry-after and rate-limit
// headers, so the client waits as long as the service asked; and with one
// Content-Type, whether the client asked for a stream or a whole answer.
TEST(ProxyTest, ARefusalKeepsTheServicesRetryAndRateLimitHeadersAndOneContentType) {
  const std::vector<std::pair<std::string, std::string>> service_headers = {
      {"retry-after-ms", "7000"},
      {"anthropic-ratelimit-requests-remaining", "0"},
      {"anthropic-ratelimit-requests-reset", "2026-12-14T12:00:07Z"},
      {"x-ratelimit-reset-requests", "7s"},
  };
  for (const auto format : {models::ApiFormat::hollin, models::ApiFormat::openai_chat}) {
    for (const bool streamed : {true, false}) {
      SCOPED_TRACE(std::string(models::api_format_name(format)) + (streamed ? ", streamed" : ", whole"));
      FakeModelService service;
      FakeReply refusal;
      refusal.status = 429;
      refusal.retry_after_seconds = 7;
      refusal.headers = service_headers;
      service.push(refusal);
      LocalServer server;
      server.services().active_connection = [&] { return provider(service, format); };
      json request = kRequest;
      request["stream"] = streamed;

      const auto answer = testing::http_call("127.0.0.1", server.port(), "POST", "/proxy/v1/messages", request.dump(),
                                             {{"content-type", "application/json"}});
      EXPECT_EQ(answer.status, 429);
      EXPECT_EQ(answer.json()["error"]["type"], "rate_limit_error");
      std::vector<std::string> content_types;
      for (const auto& [name, value] : answer.fields) {
        if (name == "content-type") content_types.push_back(value);
      }
      EXPECT_EQ(content_types, std::vector<std::string>{"application/json"});
      EXPECT_EQ(answer.headers.count("retry-after") ? answer.headers.at("retry-after") : "", "7");
      for (const auto& [name, value] : service_headers) {
        EXPECT_EQ(answer.headers.count(name) ? answer.headers.at(name) : "(missing)", value) << name;
      }
      EXPECT_EQ(service.requests().size(), 1u) << "the relay itself does not retry";
    }
  }
}

}  // namespace
}  // namespace vesper::api
