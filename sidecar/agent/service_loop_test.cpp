// The loop against a model service on loopback: a saved provider points at
// the fake service, the server's model router and wire clients carry every
// request over real HTTP, and the client's frames go through the hub as a
// socket's would. What the service receives is checked as it arrived.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "agent_test_support.h"
#include "conversation_hub.h"
#include "providers/connection_resolver.h"
#include "providers/model_router.h"
#include "testing/api_harness.h"
#include "testing/fake_model_rules.h"
#include "testing/fake_model_service.h"

namespace vesper::agent {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vesper::testing::FakeBlock;
using vesper::testing::FakeModelService;
using vesper::testing::FakeReply;
using namespace std::chrono_literals;

// The credential the fake service requires; the authentication case checks that it never appears
// in the error message or in the transcript.
constexpr const char* kKey = "sk-loop-test-7c21d9e04b";
// The model saved as the provider's main model, and the key for modelContextWindows in the
// compaction test.
constexpr const char* kModel = "fake-coder-1";

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// A string is returned as it is, an array yields the concatenated "text" of its parts, and
// anything else yields an empty string.
std::string text_of(const json& content) {
  if (content.is_string()) return content.get<std::string>();
  std::string text;
  if (content.is_array())
    for (const auto& part : content) text += part.value("text", "");
  return text;
}

// Every reply reports the same usage (100 input, 9 output, 40 cache-read, 5 cache-creation
// tokens), so a turn of four requests must total 36, 160 and 20.
FakeReply reply(std::vector<FakeBlock> blocks) {
  FakeReply answer;
  answer.blocks = std::move(blocks);
  answer.input_tokens = 100;
  answer.output_tokens = 9;
  answer.cache_read_tokens = 40;
  answer.cache_creation_tokens = 5;
  return answer;
}

// What one recorded request says, whatever its wire format.
struct SentRequest {
  // Taken from the system field, the chat format's system messages or the instructions, depending
  // on the format.
  std::string system;
  std::vector<std::string> tool_names;
  // Tool results in order, each with the call it answers, kept only when the
  // call stands in the assistant message right before the result.
  std::vector<std::pair<std::string, std::string>> answered_calls;  // {call id, result text}
  std::string all_text;  // every text the model reads, for presence checks
};

// Only the previous message's tool_use ids count, so a result is recorded as answered only when
// its call sits in the message right before it. E.g. assistant[tool_use a], user[tool_result a]
// records a; with a message between them it does not.
SentRequest read_messages_request(const json& body) {
  SentRequest sent;
  sent.system = text_of(body.value("system", json("")));
  for (const auto& tool : body.value("tools", json::array())) sent.tool_names.push_back(tool.value("name", ""));
  std::vector<std::string> previous_calls;
  for (const auto& message : body["messages"]) {
    std::vector<std::string> calls;
    const auto& content = message["content"];
    // Plain string content goes into all_text only; it carries no calls.
    if (content.is_string()) sent.all_text += content.get<std::string>() + "\n";
    for (const auto& block : content.is_array() ? content : json::array()) {
      const auto type = block.value("type", "");
      if (type == "text") sent.all_text += block.value("text", "") + "\n";
      if (type == "tool_use") calls.push_back(block.value("id", ""));
      if (type != "tool_result") continue;
      const auto id = block.value("tool_use_id", "");
      const auto result = text_of(block.value("content", json("")));
      sent.all_text += result + "\n";
      if (std::find(previous_calls.begin(), previous_calls.end(), id) != previous_calls.end())
        sent.answered_calls.emplace_back(id, result);
    }
    // Replaced after every message, even one without calls, so calls from two messages back never
    // match.
    previous_calls = calls;
  }
  return sent;
}

// System messages go into system, not all_text. An assistant message replaces the open calls, each
// following tool message matches against them, and any other role clears them.
SentRequest read_chat_request(const json& body) {
  SentRequest sent;
  for (const auto& tool : body.value("tools", json::array())) sent.tool_names.push_back(tool["function"].value("name", ""));
  std::vector<std::string> open_calls;  // the last assistant message's calls
  for (const auto& message : body["messages"]) {
    const auto role = message.value("role", "");
    const auto text = text_of(message.value("content", json("")));
    if (role == "system") {
      sent.system += text;
      continue;
    }
    sent.all_text += text + "\n";
    if (role == "assistant") {
      open_calls.clear();
      for (const auto& call : message.value("tool_calls", json::array())) open_calls.push_back(call.value("id", ""));
    } else if (role == "tool") {
      const auto id = message.value("tool_call_id", "");
      if (std::find(open_calls.begin(), open_calls.end(), id) != open_calls.end()) sent.answered_calls.emplace_back(id, text);
    } else {
      open_calls.clear();
    }
  }
  return sent;
}

// Calls are gathered over the whole input and never cleared, so an output matches any earlier
// call, not only the one right before it; items without a type count as messages.
SentRequest read_responses_request(const json& body) {
  SentRequest sent;
  sent.system = body.value("instructions", "");
  for (const auto& tool : body.value("tools", json::array())) sent.tool_names.push_back(tool.value("name", ""));
  std::vector<std::string> calls;
  for (const auto& item : body["input"]) {
    const auto type = item.value("type", "message");
    if (type == "function_call") calls.push_back(item.value("call_id", ""));
    if (type == "function_call_output") {
      const auto id = item.value("call_id", "");
      const auto text = item.value("output", "");
      sent.all_text += text + "\n";
      if (std::find(calls.begin(), calls.end(), id) != calls.end()) sent.answered_calls.emplace_back(id, text);
    }
    if (type == "message") sent.all_text += text_of(item.value("content", json(""))) + "\n";
  }
  return sent;
}

// The outline of a request's conversation: one line per message (or item),
// naming its blocks, so tests can compare how messages are grouped.
//   Messages:  "assistant: thinking(signed) text tool_use:id", "user: tool_result:id text"
//   chat:      "assistant: text tool_calls:id,id", "tool:id", "user"
//   responses: "assistant", "function_call:id", "function_call_output:id", "user", "reasoning"
std::vector<std::string> outline_messages(const json& body) {
  std::vector<std::string> lines;
  for (const auto& message : body["messages"]) {
    std::string line = message.value("role", "") + ":";
    const auto& content = message["content"];
    if (content.is_string()) line += " text";
    for (const auto& block : content.is_array() ? content : json::array()) {
      const auto type = block.value("type", "");
      line += " " + type;
      if (type == "tool_use") line += ":" + block.value("id", "");
      if (type == "tool_result") line += ":" + block.value("tool_use_id", "") + (block.value("is_error", false) ? "(error)" : "");
      if (type == "thinking")
        line += block.value("signature", "") == vesper::testing::fake_wire::thinking_signature(block.value("thinking", ""))
                    ? "(signed)"
                    : "(unsigned)";
    }
    lines.push_back(line);
  }
  return lines;
}

// System messages are left out. An assistant line says text only when its content is non-empty,
// and lists its call ids joined by commas.
std::vector<std::string> outline_chat(const json& body) {
  std::vector<std::string> lines;
  for (const auto& message : body["messages"]) {
    const auto role = message.value("role", "");
    if (role == "system") continue;
    if (role == "tool") {
      lines.push_back("tool:" + message.value("tool_call_id", ""));
      continue;
    }
    if (role != "assistant") {
      lines.push_back(role);
      continue;
    }
    std::string line = "assistant:";
    if (!text_of(message.value("content", json(""))).empty()) line += " text";
    std::string ids;
    for (const auto& call : message.value("tool_calls", json::array())) ids += (ids.empty() ? "" : ",") + call.value("id", "");
    if (!ids.empty()) line += " tool_calls:" + ids;
    lines.push_back(line);
  }
  return lines;
}

// Message items show their role; all other items show their type, with the call id for calls and
// their outputs.
std::vector<std::string> outline_responses(const json& body) {
  std::vector<std::string> lines;
  for (const auto& item : body["input"]) {
    const auto type = item.value("type", "message");
    if (type == "message") lines.push_back(item.value("role", ""));
    else if (type == "function_call" || type == "function_call_output") lines.push_back(type + ":" + item.value("call_id", ""));
    else lines.push_back(type);
  }
  return lines;
}

// api_format is saved as the provider's apiFormat, base_suffix is appended to the service's base
// URL, and read and outline parse the bodies the service recorded in that format.
struct WireFormat {
  std::string api_format;
  std::string base_suffix;
  SentRequest (*read)(const json&);
  std::vector<std::string> (*outline)(const json&);
};

const WireFormat kMessagesFormat{"hollin", "/hollin", read_messages_request, outline_messages};
const WireFormat kChatFormat{"openai_chat", "/v1", read_chat_request, outline_chat};
const WireFormat kResponsesFormat{"openai_responses", "/v1", read_responses_request, outline_responses};

class ServiceLoopTest : public ::testing::Test {
 protected:
  // a.txt holds "alpha\n", the file the Read, Edit and Bash calls below work on; the service
  // refuses requests without kKey.
  void SetUp() override {
    work_dir = api.home.path() / "work";
    fs::create_directories(work_dir);
    vesper::testing::write_text(work_dir / "a.txt", "alpha\n");
    service.require_credential(kKey);
  }

  // Stops the hub's sessions before the fixture's members are destroyed.
  void TearDown() override {
    if (hub) hub->stop_all();
  }

  // Saves a provider for the fake service, makes it the default and opens the session.
  void start(const WireFormat& format, json extra = json::object()) {
    // Kept so outline and sent parse the recorded requests in the format the provider speaks.
    format_ = format;
    // Only the main tier names a model; the other tiers are left empty.
    json provider{{"presetId", "custom"},
                  {"name", "Loopback service"},
                  {"apiKey", kKey},
                  {"authStrategy", "api_key"},
                  {"baseUrl", service.base() + format.base_suffix},
                  {"apiFormat", format.api_format},
                  {"models", {{"main", kModel}, {"lite", ""}, {"pro", ""}, {"max", ""}}}};
    // Lets a test add or override provider fields, e.g. modelContextWindows.
    provider.merge_patch(extra);
    // The provider must be created (201) and activated (200) before the session opens, so the
    // session's model router resolves to the fake service.
    const auto created = api.call("POST", "/api/providers", provider.dump());
    ASSERT_EQ(created.status, 201) << created.body;
    const std::string id = vesper::testing::ApiHarness::json_of(created)["provider"]["id"];
    ASSERT_EQ(api.call("POST", "/api/providers/" + id + "/activate").status, 200);

    auto& services = *api.services;
    // The resolver reads the saved providers; its last argument is a callable that returns an
    // empty string.
    resolver = std::make_unique<providers::ConnectionResolver>(services.providers, services.sign_in, services.official,
                                                               [] { return std::string(); });
    open_session();
  }

  // A hub of its own, attached to the session: what a server start does.
  void open_session() {
    auto& services = *api.services;
    if (hub) hub->stop_all();
    hub.reset();
    HubConfig config;
    config.agent_home = api.home.path();
    config.model = std::make_shared<providers::ModelRouter>(*resolver, make_offline_model(config));
    hub = std::make_unique<ConversationHub>(config);
    SessionContext context{"s1", work_dir, transcript(), true, {}};
    // The hooks read the services on each call, so settings changed through the API after attach
    // still apply.
    context.hooks.default_permission_mode = [&services] { return services.permission_mode(); };
    context.hooks.user_settings = [&services] { return services.user_settings.read(); };
    // A fresh sink per session, so frames from before a restart are not counted afterwards.
    sink = std::make_shared<testing::RecordingSink>();
    ASSERT_TRUE(hub->attach(context, sink));
  }

  // The outline of the n-th request the service received.
  std::vector<std::string> outline(std::size_t n) const {
    const auto requests = service.requests();
    if (n >= requests.size()) return {};
    return format_.outline(requests[n].json());
  }

  fs::path transcript() const { return api.home.path() / "projects" / "s1.jsonl"; }

  // Delivers the frame as text from the session's client, as a socket message would arrive.
  void send(const json& frame) { hub->on_client_text("s1", sink, frame.dump()); }

  // Sends a message and waits for its turn to end.
  void say(const std::string& text) {
    // The count of turn ends is taken before sending, so the end of an earlier turn is not
    // mistaken for this one. Afterwards it polls up to 400 × 5 ms = 2 s until the session stops
    // running, so the checks that follow see settled state.
    const auto before = sink->turn_ends();
    send({{"type", "user_message"}, {"content", text}});
    ASSERT_TRUE(sink->wait_for_turn_end(before)) << "the turn for \"" << text << "\" did not end";
    for (int i = 0; i < 400 && hub->is_running("s1"); ++i) std::this_thread::sleep_for(5ms);
  }

  std::vector<json> frames_of(const std::string& type) const { return sink->of_type(type); }
  json notification(const std::string& subtype) const { return sink->notification(subtype); }

  // Answers the n-th permission prompt once it arrives, on a thread of its own.
  std::thread answer_prompt(std::size_t n, bool allowed) {
    return std::thread([this, n, allowed] {
      const auto request = sink->wait_for_nth("permission_request", n);
      if (request.is_null()) return;
      send({{"type", "permission_response"}, {"requestId", request["requestId"]}, {"allowed", allowed}});
    });
  }

  // Parses every request the service recorded, in order, with the current format's reader.
  std::vector<SentRequest> sent() const {
    std::vector<SentRequest> requests;
    for (const auto& recorded : service.requests()) requests.push_back(format_.read(recorded.json()));
    return requests;
  }

  vesper::testing::ApiHarness api;
  FakeModelService service;
  fs::path work_dir;
  WireFormat format_ = kMessagesFormat;
  std::unique_ptr<providers::ConnectionResolver> resolver;
  std::unique_ptr<ConversationHub> hub;
  std::shared_ptr<testing::RecordingSink> sink;
};

class ServiceLoopFormatTest : public ServiceLoopTest, public ::testing::WithParamInterface<WireFormat> {};

// Four replies are queued and the four requests take them in order. Read needs no prompt here, so
// prompt 1 is Edit's and prompt 2 is Bash's; both answerers start before say, because say blocks
// until the turn ends.
TEST_P(ServiceLoopFormatTest, AMultiRoundTurnReadsEditsAndRunsACommand) {
  service.push(reply({FakeBlock::thinking_block("I should look first."), FakeBlock::text_block("Let me look."),
                      FakeBlock::tool("call_r1", "Read", {{"file_path", "a.txt"}})}));
  service.push(reply({FakeBlock::tool("call_e1", "Edit", {{"file_path", "a.txt"}, {"old_string", "alpha"}, {"new_string", "beta"}})}));
  service.push(reply({FakeBlock::tool("call_b1", "Bash", {{"command", "grep -c beta a.txt"}})}));
  service.push(reply({FakeBlock::text_block("All done: a.txt now says beta.")}));
  start(GetParam());
  auto edit = answer_prompt(1, true);
  auto bash = answer_prompt(2, true);
  say("change alpha to beta in a.txt and check it");
  edit.join();
  bash.join();

  EXPECT_EQ(read_text(work_dir / "a.txt"), "beta\n");

  // Frames: streamed text and thinking, every call completed and answered, prompts for Edit and Bash.
  EXPECT_FALSE(frames_of("thinking").empty());
  std::string streamed;
  for (const auto& delta : frames_of("content_delta")) streamed += delta.value("text", "");
  // The two text replies stream with nothing between them, so their deltas join as one string.
  EXPECT_EQ(streamed, "Let me look.All done: a.txt now says beta.");
  std::vector<std::string> completed, prompted;
  for (const auto& frame : frames_of("tool_use_complete")) completed.push_back(frame["toolUseId"]);
  for (const auto& frame : frames_of("permission_request")) prompted.push_back(frame["toolName"]);
  EXPECT_EQ(completed, (std::vector<std::string>{"call_r1", "call_e1", "call_b1"}));
  EXPECT_EQ(prompted, (std::vector<std::string>{"Edit", "Bash"}));
  EXPECT_EQ(frames_of("tool_use_complete")[1]["input"]["new_string"], "beta");
  for (const auto& result : frames_of("tool_result")) EXPECT_FALSE(result["isError"].get<bool>()) << result;
  bool saw_thinking_verb = false;
  for (const auto& status : frames_of("status")) {
    saw_thinking_verb = saw_thinking_verb || status.value("verb", "") == "Thinking";
    // Status frames other than idle and permission_pending must carry a token count.
    if (status["state"] != "idle" && status["state"] != "permission_pending") {
      EXPECT_TRUE(status.contains("tokens")) << status;
    }
  }
  EXPECT_TRUE(saw_thinking_verb);

  // The service's usage, summed over the turn's four requests, cache tokens included.
  const auto types = sink->types();
  // The turn must end with a status frame followed by message_complete.
  ASSERT_GE(types.size(), 2u);
  EXPECT_EQ(types[types.size() - 2], "status");
  EXPECT_EQ(types.back(), "message_complete");
  const auto usage = frames_of("message_complete").back()["usage"];
  // Four requests at 9 output and 40 cache-read tokens each; cache creation is checked only in the
  // hollin format.
  EXPECT_EQ(usage.value("output_tokens", 0), 4 * 9) << usage;
  EXPECT_EQ(usage.value("cache_read_input_tokens", 0), 4 * 40) << usage;
  if (GetParam().api_format == "hollin") {
    EXPECT_EQ(usage.value("cache_creation_input_tokens", 0), 4 * 5) << usage;
  }

  // Every request: the system prompt and the tools; each later one answers every earlier call right after it.
  const auto requests = sent();
  ASSERT_EQ(requests.size(), 4u);
  const std::vector<std::string> ids{"call_r1", "call_e1", "call_b1"};
  // Request r answers exactly r calls, in call order: request 0 answers none and request 3 answers
  // Read, Edit and Bash.
  for (std::size_t round = 0; round < 4; ++round) {
    const auto& request = requests[round];
    EXPECT_NE(request.system.find(work_dir.string()), std::string::npos) << "round " << round;
    for (const char* tool : {"Read", "Edit", "Bash", "Agent"})
      EXPECT_NE(std::find(request.tool_names.begin(), request.tool_names.end(), tool), request.tool_names.end()) << tool;
    ASSERT_EQ(request.answered_calls.size(), round) << "round " << round;
    for (std::size_t i = 0; i < round; ++i) EXPECT_EQ(request.answered_calls[i].first, ids[i]);
  }
  const auto& last = requests.back().answered_calls;
  // Read ran before Edit, so its result still says alpha; grep -c counts one matching line, so
  // Bash's result holds a 1.
  EXPECT_NE(last[0].second.find("alpha"), std::string::npos) << last[0].second;
  EXPECT_NE(last[2].second.find('1'), std::string::npos) << last[2].second;
}

// The history suite below also covers the responses format; this one runs on two formats.
INSTANTIATE_TEST_SUITE_P(Formats, ServiceLoopFormatTest, ::testing::Values(kMessagesFormat, kChatFormat),
                         [](const auto& format) { return format.param.api_format; });

// The denial is answered as an error result mentioning "denied", the file stays as it was, and the
// turn still ends normally with a second request and no error frame.
TEST_F(ServiceLoopTest, ADeniedEditIsToldToTheModelAndTheTurnGoesOn) {
  service.push(reply({FakeBlock::tool("call_e1", "Edit", {{"file_path", "a.txt"}, {"old_string", "alpha"}, {"new_string", "gamma"}})}));
  service.push(reply({FakeBlock::text_block("Understood, I left it alone.")}));
  start(kMessagesFormat);
  auto user = answer_prompt(1, false);
  say("change alpha to gamma");
  user.join();

  EXPECT_EQ(read_text(work_dir / "a.txt"), "alpha\n");
  const auto requests = sent();
  ASSERT_EQ(requests.size(), 2u);
  ASSERT_EQ(requests[1].answered_calls.size(), 1u);
  EXPECT_NE(requests[1].answered_calls[0].second.find("denied"), std::string::npos);
  EXPECT_TRUE(frames_of("tool_result").at(0)["isError"].get<bool>());
  EXPECT_EQ(frames_of("message_complete").size(), 1u);
  EXPECT_TRUE(frames_of("error").empty());
}

// The hanging reply streams its text and then never finishes. The test waits for the first delta
// before stopping, so something was streamed, then expects the turn to end and the service to see
// the connection close within 5 s.
TEST_F(ServiceLoopTest, StopDuringAHangingStreamEndsTheTurnAndDropsTheRequest) {
  auto hanging = reply({FakeBlock::text_block("Thinking about it")});
  hanging.hang = true;
  service.push(hanging);
  start(kMessagesFormat);
  send({{"type", "user_message"}, {"content", "take your time"}});
  ASSERT_FALSE(sink->wait_for_type("content_delta").is_null());
  send({{"type", "stop_generation"}});
  ASSERT_FALSE(sink->wait_for_type("message_complete", 5s).is_null()) << "the stop did not end the turn";
  EXPECT_TRUE(service.wait_for_disconnect(5s)) << "the request to the service was left open";
  EXPECT_EQ(frames_of("error").size(), 0u);
  // What was streamed before the stop stays in the transcript (the stop may land between deltas).
  std::string streamed;
  for (const auto& delta : frames_of("content_delta")) streamed += delta.value("text", "");
  ASSERT_FALSE(streamed.empty());
  // The streamed text must appear in the transcript as a JSON "text" value, whole and as one
  // string.
  EXPECT_NE(read_text(transcript()).find("\"text\":\"" + streamed + "\""), std::string::npos) << streamed;
}

// The cases share one session; the sink is cleared before each so its frame counts cover only that
// case's turn.
TEST_F(ServiceLoopTest, FailuresReachThePageAsRetriesOrErrors) {
  struct Case {
    const char* name;
    int failures;
    int status;
    const char* type;
    std::size_t retries;
    const char* error_code;  // empty: the turn succeeds after the retries
  };
  // Two 529 failures must show as two retries followed by the answer; a 401 must give no retry and
  // one MODEL_AUTH_FAILED error.
  const Case cases[] = {
      {"overloaded twice, then an answer", 2, 529, "overloaded_error", 2, ""},
      {"a rejected credential", 1, 401, "authentication_error", 0, "MODEL_AUTH_FAILED"},
  };
  start(kMessagesFormat);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sink->clear();
    // The next c.failures requests fail with this status and error type; the pushed reply answers
    // the request after them.
    service.fail_next(c.failures, c.status, c.type);
    service.push(reply({FakeBlock::text_block("Here now.")}));
    say("hello");
    EXPECT_EQ(frames_of("api_retry").size(), c.retries);
    for (const auto& retry : frames_of("api_retry")) EXPECT_EQ(retry.value("errorStatus", 0), c.status) << retry;
    const auto errors = frames_of("error");
    // An empty error_code means the case expects success after its retries.
    if (*c.error_code == '\0') {
      EXPECT_TRUE(errors.empty());
      EXPECT_EQ(frames_of("message_complete").size(), 1u);
      continue;
    }
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]["code"], c.error_code);
    std::string message = errors[0]["message"];
    // Lower-cased so the check accepts any capitalization of the word.
    std::transform(message.begin(), message.end(), message.begin(), [](unsigned char ch) { return std::tolower(ch); });
    EXPECT_NE(message.find("authenticat"), std::string::npos) << message;
    // Neither the error shown on the page nor the transcript may contain the credential.
    EXPECT_EQ(message.find(kKey), std::string::npos);
    EXPECT_EQ(read_text(transcript()).find(kKey), std::string::npos);
  }
}

// Twenty earlier turns of 3,000 filler characters each are written straight into the transcript,
// and a 24,000-token window is set for the model. The first reply is taken by the summary request,
// the second by the user's turn.
TEST_F(ServiceLoopTest, ASmallContextWindowCompactsAndTheNextRequestCarriesTheSummary) {
  // Earlier turns that fill most of a 24k-token window.
  fs::create_directories(transcript().parent_path());
  {
    std::ofstream out(transcript());
    const std::string filler(3000, 'x');
    for (int turn = 0; turn < 20; ++turn) {
      const auto n = std::to_string(turn);
      out << json{{"id", "u" + n}, {"type", "user"}, {"content", "OLD-QUESTION-" + n + " " + filler}}.dump() << '\n';
      out << json{{"id", "a" + n}, {"type", "assistant"}, {"content", {{{"type", "text"}, {"text", "OLD-ANSWER-" + n}}}}}.dump()
          << '\n';
    }
  }
  service.push(reply({FakeBlock::text_block("SUMMARY-TEXT: twenty questions about x were answered.")}));
  service.push(reply({FakeBlock::text_block("Carrying on.")}));
  // The extra field sets the context window for kModel only.
  start(kMessagesFormat, {{"modelContextWindows", {{kModel, 24000}}}});
  say("and now the next step");

  ASSERT_FALSE(notification("compact_boundary").is_null());
  ASSERT_FALSE(notification("compact_summary").is_null());
  bool compacting = false;
  for (const auto& status : frames_of("status")) compacting = compacting || status["state"] == "compacting";
  EXPECT_TRUE(compacting);
  EXPECT_NE(notification("compact_summary")["message"].get<std::string>().find("SUMMARY-TEXT"), std::string::npos);

  const auto requests = sent();
  ASSERT_EQ(requests.size(), 2u);
  // The summary request must read the old turns, and the turn's request must carry the summary and
  // the new question but none of the old ones.
  EXPECT_NE(requests[0].all_text.find("OLD-QUESTION-19"), std::string::npos) << "the summary request reads the old turns";
  const auto& next = requests[1].all_text;
  EXPECT_NE(next.find("SUMMARY-TEXT"), std::string::npos);
  EXPECT_NE(next.find("and now the next step"), std::string::npos);
  EXPECT_EQ(next.find("OLD-QUESTION-"), std::string::npos) << "the old turns were sent again";
  // The file keeps everything.
  EXPECT_NE(read_text(transcript()).find("OLD-QUESTION-0"), std::string::npos);
}

// Four replies in order: the parent's Agent call, the sub-agent's Read, the sub-agent's report,
// and the parent's final text.
TEST_F(ServiceLoopTest, ASubAgentsCallsCarryTheirParentAndItsReportAnswersTheAgentCall) {
  service.push(reply({FakeBlock::tool("call_agent", "Agent", {{"description", "Check a.txt"}, {"prompt", "What does a.txt say?"}})}));
  service.push(reply({FakeBlock::tool("call_sub_read", "Read", {{"file_path", "a.txt"}})}));
  service.push(reply({FakeBlock::text_block("a.txt says alpha.")}));
  service.push(reply({FakeBlock::text_block("The helper found alpha.")}));
  start(kMessagesFormat);
  say("ask a helper what a.txt says");

  json sub_result, agent_result;
  for (const auto& frame : frames_of("tool_result")) {
    if (frame["toolUseId"] == "call_sub_read") sub_result = frame;
    if (frame["toolUseId"] == "call_agent") agent_result = frame;
  }
  ASSERT_FALSE(sub_result.is_null());
  // The sub-agent's result names the Agent call as its parent; the Agent call's own result has no
  // parent.
  EXPECT_EQ(sub_result.value("parentToolUseId", ""), "call_agent");
  EXPECT_FALSE(agent_result.contains("parentToolUseId"));
  EXPECT_NE(agent_result["content"].dump().find("a.txt says alpha."), std::string::npos);

  const auto requests = sent();
  ASSERT_EQ(requests.size(), 4u);
  // The sub-agent starts from its prompt alone, and sees its own call answered.
  EXPECT_NE(requests[1].all_text.find("What does a.txt say?"), std::string::npos);
  // The sub-agent's first request has its prompt but not the user's message.
  EXPECT_EQ(requests[1].all_text.find("ask a helper"), std::string::npos);
  ASSERT_EQ(requests[2].answered_calls.size(), 1u);
  EXPECT_EQ(requests[2].answered_calls[0].first, "call_sub_read");
  // The parent sees the Agent call answered by the report, not the sub-agent's own calls.
  ASSERT_EQ(requests[3].answered_calls.size(), 1u);
  // The parent's last request answers only call_agent, with the report as its text; the
  // sub-agent's Read does not appear there.
  EXPECT_EQ(requests[3].answered_calls[0].first, "call_agent");
  EXPECT_NE(requests[3].answered_calls[0].second.find("a.txt says alpha."), std::string::npos);
}

// The conversation as the strict service must see it across rounds, restarts
// and interruptions, in each wire format. The service refuses any request a
// real one would refuse, so every test also checks it refused none.
class ServiceHistoryTest : public ServiceLoopTest, public ::testing::WithParamInterface<WireFormat> {
 protected:
  // Adds b.txt holding "bravo\n" for tests that read two files.
  void SetUp() override {
    ServiceLoopTest::SetUp();
    vesper::testing::write_text(work_dir / "b.txt", "bravo\n");
  }

  // Per format: the expected outline.
  std::vector<std::string> expected(const std::map<std::string, std::vector<std::string>>& by_format) const {
    // at throws if a test gives no outline for the current format.
    return by_format.at(GetParam().api_format);
  }
};

// The last count lines, or all of them when there are fewer.
std::vector<std::string> tail(const std::vector<std::string>& lines, std::size_t count) {
  return std::vector<std::string>(lines.end() - std::ptrdiff_t(std::min(count, lines.size())), lines.end());
}

// Two calls from one reply: in hollin they go back as one assistant message and their results as
// one user message; in the chat format as one assistant message with both ids and then one tool
// message per call; in the responses format as separate items.
TEST_P(ServiceHistoryTest, ParallelCallsGoBackAsOneMessageAnsweredByOne) {
  service.push(reply({FakeBlock::text_block("Reading both."), FakeBlock::tool("call_a", "Read", {{"file_path", "a.txt"}}),
                      FakeBlock::tool("call_b", "Read", {{"file_path", "b.txt"}})}));
  service.push(reply({FakeBlock::text_block("Both read.")}));
  start(GetParam());
  say("read a.txt and b.txt");

  // An empty list means the strict service refused none of the requests.
  EXPECT_EQ(service.rejections(), std::vector<std::string>{});
  EXPECT_TRUE(frames_of("error").empty());
  ASSERT_EQ(service.requests().size(), 2u);
  EXPECT_EQ(outline(1), expected({
                            {"hollin",
                             {"user: text", "assistant: thinking(signed) text tool_use:call_a tool_use:call_b",
                              "user: tool_result:call_a tool_result:call_b"}},
                            {"openai_chat", {"user", "assistant: text tool_calls:call_a,call_b", "tool:call_a", "tool:call_b"}},
                            {"openai_responses",
                             {"user", "assistant", "function_call:call_a", "function_call:call_b", "function_call_output:call_a",
                              "function_call_output:call_b"}},
                        }));
  const auto answered = sent()[1].answered_calls;
  ASSERT_EQ(answered.size(), 2u);
  // Results keep the call order: a.txt's alpha first, b.txt's bravo second.
  EXPECT_NE(answered[0].second.find("alpha"), std::string::npos) << answered[0].second;
  EXPECT_NE(answered[1].second.find("bravo"), std::string::npos) << answered[1].second;
}

// The third request must carry the thinking and redacted thinking of both rounds in hollin; the
// chat and responses outlines show only the calls.
TEST_P(ServiceHistoryTest, SignedThinkingGoesBackThroughAToolLoop) {
  service.push(reply({FakeBlock::thinking_block("Plan: read a first."), FakeBlock::redacted_thinking_block("secret plan"),
                      FakeBlock::tool("call_a", "Read", {{"file_path", "a.txt"}})}));
  service.push(reply({FakeBlock::thinking_block("Now b."), FakeBlock::tool("call_b", "Read", {{"file_path", "b.txt"}})}));
  service.push(reply({FakeBlock::text_block("Done.")}));
  start(GetParam());
  say("read a.txt, then b.txt");

  EXPECT_EQ(service.rejections(), std::vector<std::string>{});
  ASSERT_EQ(service.requests().size(), 3u);
  EXPECT_EQ(outline(2), expected({
                            {"hollin",
                             {"user: text", "assistant: thinking(signed) redacted_thinking tool_use:call_a",
                              "user: tool_result:call_a", "assistant: thinking(signed) tool_use:call_b",
                              "user: tool_result:call_b"}},
                            {"openai_chat", {"user", "assistant: tool_calls:call_a", "tool:call_a", "assistant: tool_calls:call_b",
                                             "tool:call_b"}},
                            {"openai_responses",
                             {"user", "function_call:call_a", "function_call_output:call_a", "function_call:call_b",
                              "function_call_output:call_b"}},
                        }));
  // Reasoning is never passed off as something the model said.
  EXPECT_EQ(sent()[2].all_text.find("Plan: read a first."), std::string::npos);
}

TEST_P(ServiceHistoryTest, EveryCallOfAStoppedOrDeniedBatchIsAnswered) {
  struct Case {
    const char* name;
    // The stop arrives while the second call (Edit) waits for its prompt; in the other case that
    // call is denied.
    bool stop;  // else the second call is denied
    std::map<std::string, std::vector<std::string>> outline_tail;
  };
  const Case cases[] = {
      {"stopped at the second call's prompt", true,
       {{"hollin", {"assistant: thinking(signed) tool_use:call_r1 tool_use:call_e1",
                    "user: tool_result:call_r1 tool_result:call_e1(error) text"}},
        {"openai_chat", {"assistant: tool_calls:call_r1,call_e1", "tool:call_r1", "tool:call_e1", "user"}},
        {"openai_responses", {"function_call:call_r1", "function_call:call_e1", "function_call_output:call_r1",
                              "function_call_output:call_e1", "user"}}}},
      {"second call denied", false,
       {{"hollin", {"assistant: thinking(signed) tool_use:call_r2 tool_use:call_e2",
                    "user: tool_result:call_r2 tool_result:call_e2(error)"}},
        {"openai_chat", {"assistant: tool_calls:call_r2,call_e2", "tool:call_r2", "tool:call_e2"}},
        {"openai_responses", {"function_call:call_r2", "function_call:call_e2", "function_call_output:call_r2",
                              "function_call_output:call_e2"}}}},
  };
  start(GetParam());
  // The case number goes into the call ids, so the two cases' calls stay apart in the shared
  // conversation.
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto n = std::to_string(++round);
    sink->clear();
    const auto before = service.requests().size();
    service.push(reply({FakeBlock::tool("call_r" + n, "Read", {{"file_path", "a.txt"}}),
                        FakeBlock::tool("call_e" + n, "Edit", {{"file_path", "a.txt"}, {"old_string", "alpha"}, {"new_string", "gamma"}})}));
    service.push(reply({FakeBlock::text_block("Carrying on.")}));
    // Acts on the first prompt, which is Edit's, since Read is not prompted.
    std::thread user([this, stop = c.stop] {
      const auto request = sink->wait_for_nth("permission_request", 1);
      if (request.is_null()) return;
      if (stop) send({{"type", "stop_generation"}});
      else send({{"type", "permission_response"}, {"requestId", request["requestId"]}, {"allowed", false}});
    });
    say("change alpha to gamma after reading");
    user.join();
    // A stopped turn sends no second request, so "go on" makes one, which must answer both calls
    // of the stopped batch before the new user text.
    if (c.stop) say("go on");

    EXPECT_EQ(service.rejections(), std::vector<std::string>{});
    EXPECT_EQ(read_text(work_dir / "a.txt"), "alpha\n");
    // Each case adds two requests; the second holds the answered batch.
    ASSERT_EQ(service.requests().size(), before + 2);
    const auto& want = c.outline_tail.at(GetParam().api_format);
    // Only the end of the second request is compared, since earlier cases and turns precede it.
    EXPECT_EQ(tail(outline(before + 1), want.size()), want);
  }
}

TEST_P(ServiceHistoryTest, AConversationContinuesAfterARestartAndAfterACrashMidTurn) {
  service.push(reply({FakeBlock::text_block("Reading both."), FakeBlock::tool("call_a", "Read", {{"file_path", "a.txt"}}),
                      FakeBlock::tool("call_b", "Read", {{"file_path", "b.txt"}})}));
  service.push(reply({FakeBlock::text_block("Both read.")}));
  start(GetParam());
  say("read a.txt and b.txt");
  const auto first = outline(1);

  // The server restarts: the next turn is built from the stored transcript alone.
  open_session();
  service.push(reply({FakeBlock::text_block("Still here.")}));
  say("again");
  auto continued = first;
  const std::map<std::string, std::vector<std::string>> next_turn{
      {"hollin", {"assistant: text", "user: text"}},
      {"openai_chat", {"assistant: text", "user"}},
      {"openai_responses", {"assistant", "user"}},
  };
  for (const auto& line : next_turn.at(GetParam().api_format)) continued.push_back(line);
  EXPECT_EQ(outline(2), continued);

  // A crash left a call without its result (and without signed reasoning); the next turn still goes through.
  {
    // Appends an assistant message whose call has no result and no thinking, as a crash mid-turn
    // would leave it.
    std::ofstream out(transcript(), std::ios::app);
    out << json{{"id", "msg_crashed"}, {"type", "assistant"},
                {"content", json::array({json{{"type", "tool_use"}, {"id", "call_lost"}, {"name", "Read"}, {"input", {{"file_path", "a.txt"}}}}})}}
               .dump()
        << '\n';
  }
  open_session();
  service.push(reply({FakeBlock::text_block("Recovered.")}));
  say("what happened?");
  EXPECT_EQ(service.rejections(), std::vector<std::string>{});
  EXPECT_TRUE(frames_of("error").empty());
  // Two requests from the first turn, and one each from the turns after the restart and after the
  // crash.
  ASSERT_EQ(service.requests().size(), 4u);
  // The lost call must be answered with an error result before the new user message, in every
  // format.
  const std::map<std::string, std::vector<std::string>> after_crash{
      {"hollin", {"assistant: text tool_use:call_lost", "user: tool_result:call_lost(error) text"}},
      {"openai_chat", {"assistant: text tool_calls:call_lost", "tool:call_lost", "user"}},
      {"openai_responses", {"assistant", "function_call:call_lost", "function_call_output:call_lost", "user"}},
  };
  const auto& want = after_crash.at(GetParam().api_format);
  EXPECT_EQ(tail(outline(3), want.size()), want);
}

// The Write input is cut off inside a string, so it is not valid JSON.
TEST_F(ServiceLoopTest, ToolInputThatIsNotJsonIsAnsweredWithoutRunningOrAsking) {
  service.push(reply({FakeBlock::tool_with_raw_input("call_w", "Write", R"({"file_path": "c.txt", "content": "unterminated)")}));
  service.push(reply({FakeBlock::text_block("I will try again.")}));
  start(kMessagesFormat);
  say("write c.txt");

  EXPECT_EQ(service.rejections(), std::vector<std::string>{});
  // The call must not prompt and must not run; it gets exactly one error result that says "not
  // valid JSON" and quotes the raw input.
  EXPECT_TRUE(frames_of("permission_request").empty());
  EXPECT_FALSE(fs::exists(work_dir / "c.txt"));
  ASSERT_EQ(frames_of("tool_result").size(), 1u);
  const auto result = frames_of("tool_result")[0];
  EXPECT_TRUE(result["isError"].get<bool>());
  const std::string content = result["content"];
  EXPECT_NE(content.find("not valid JSON"), std::string::npos) << content;
  EXPECT_NE(content.find(R"({"file_path": "c.txt")"), std::string::npos) << content;
}

// Runs every history test in all three formats, each named by its api_format.
INSTANTIATE_TEST_SUITE_P(Formats, ServiceHistoryTest, ::testing::Values(kMessagesFormat, kChatFormat, kResponsesFormat),
                         [](const auto& format) { return format.param.api_format; });

}  // namespace
}  // namespace vesper::agent
