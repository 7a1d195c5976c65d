/*
 * Drives ConversationHub end to end with the offline scripted model. Each test writes a JSON
 * script, builds a hub around it with start_hub (or directly), attaches RecordingSink sockets
 * through attach, feeds client frames through on_client_text as the transport would, and then
 * checks the server frames, the hook calls and the stored transcript. The HubTest fixture owns a
 * scratch folder with a two-file project, and it records hook calls in state guarded by a mutex or
 * an atomic because turns call the hooks from worker threads. A hub must exist before open, send
 * or say is used.
 */
#include "conversation_hub.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "agent_test_support.h"

namespace vesper::agent {
namespace {

using nlohmann::json;
using testing::RecordingSink;
using testing::ScratchDir;
using namespace std::chrono_literals;

// Concatenates `field` from every content_delta frame that carries it. With "text" this gives the
// streamed answer, and with "toolInput" it gives the tool input JSON. Frames of any other type,
// including "thinking" frames, are skipped.
std::string joined_text(const std::vector<json>& frames, const char* field) {
  std::string text;
  for (const auto& frame : frames)
    if (frame.value("type", "") == "content_delta" && frame.contains(field)) text += frame[field].get<std::string>();
  return text;
}

// The worker lets go of a turn just after its last frame.
bool eventually_idle(const ConversationHub& hub, const std::string& id) {
  // Polls at most 200 times with 5 ms between checks, so it gives up after about one second and
  // reports whatever state it last saw.
  for (int i = 0; i < 200 && hub.is_running(id); ++i) std::this_thread::sleep_for(5ms);
  return !hub.is_running(id);
}

// Fixture shared by every hub test: scratch folder, project folder, the hub under test, and the
// state the session hooks write from worker threads.
class HubTest : public ::testing::Test {
 protected:
  // The project holds exactly two top-level files, a.txt and b.md. The Glob, Read and listing
  // expectations below depend on those names and contents.
  void SetUp() override {
    work_dir = scratch.path() / "project";
    std::filesystem::create_directories(work_dir);
    scratch.write("project/a.txt", "alpha\n");
    scratch.write("project/b.md", "beta\n");
  }

  // Writes the script to script.json and builds a hub with agent_home at scratch/home and no
  // model, so the offline scripted model answers every turn.
  void start_hub(const json& script) {
    const auto file = scratch.write("script.json", script.dump());
    hub = std::make_unique<ConversationHub>(HubConfig{scratch.path() / "home", file, nullptr});
  }

  SessionContext context(const std::string& id) {
    // The transcript lives at home/projects/<id>.jsonl and has_title starts false, so the first
    // user message titles the session unless a test overrides it.
    SessionContext result{id, work_dir, scratch.path() / "home" / "projects" / (id + ".jsonl"), false, {}};
    // Hooks run on turn worker threads, so the titles list is only touched under titles_mutex.
    result.hooks.set_title = [this](const std::string& title) {
      std::lock_guard lock(titles_mutex);
      titles.push_back(title);
    };
    result.hooks.touch = [this] { ++touches; };
    // Reads global_mode under the same lock at the moment the hub asks, so a test can change
    // global_mode between turns or attaches and the hub sees the new value.
    result.hooks.default_permission_mode = [this] {
      std::lock_guard lock(titles_mutex);
      return global_mode;
    };
    return result;
  }

  // The attach result is ignored here; tests that need it call attach directly.
  std::shared_ptr<RecordingSink> open(const std::string& id = "s1") {
    auto sink = std::make_shared<RecordingSink>();
    hub->attach(context(id), sink);
    return sink;
  }

  // Serialises the frame and hands it to on_client_text exactly as the transport would pass a
  // client text frame.
  void send(const std::shared_ptr<RecordingSink>& sink, const json& frame, const std::string& id = "s1") {
    hub->on_client_text(id, sink, frame.dump());
  }

  void say(const std::shared_ptr<RecordingSink>& sink, const std::string& text, const std::string& id = "s1") {
    // The empty attachments array makes this a well-formed user_message; without content the same
    // type is answered with BAD_REQUEST.
    send(sink, json{{"type", "user_message"}, {"content", text}, {"attachments", json::array()}}, id);
  }

  // Returns a copy taken under the lock, so the caller can inspect it while workers keep
  // appending.
  std::vector<std::string> title_calls() {
    std::lock_guard lock(titles_mutex);
    return titles;
  }

  ScratchDir scratch;
  std::filesystem::path work_dir;
  std::unique_ptr<ConversationHub> hub;
  std::mutex titles_mutex;
  std::vector<std::string> titles;
  // The mode the default_permission_mode hook reports while the session has not chosen its own.
  std::string global_mode = "default";
  // Counted by the touch hook on every transcript append, from worker threads, hence atomic.
  std::atomic<int> touches{0};
};

// A Bash tool_use step whose scripted result is "ran <command>". Its description "Run <command>"
// reaches the permission prompt unchanged.
json bash_step(const std::string& command) {
  return json{{"type", "tool_use"},
              {"name", "Bash"},
              {"input", {{"command", command}, {"description", "Run " + command}}},
              {"result", {{"content", "ran " + command}, {"isError", false}}}};
}

TEST_F(HubTest, GreetsEachSocketAndAnswersPing) {
  start_hub(json{{"steps", json::array({{{"type", "text"}, {"text", "hi"}}})}});
  auto sink = open();
  send(sink, json{{"type", "ping"}});
  send(sink, json{{"type", "prewarm_session"}});
  // prewarm_session is accepted but sends nothing, so only the greeting from attach and the reply
  // to ping are recorded.
  EXPECT_EQ(sink->types(), (std::vector<std::string>{"connected", "pong"}));
}

TEST_F(HubTest, ScriptedTurnStreamsFramesInOrderWithTheirShapes) {
  start_hub(json{{"steps",
                  {{{"type", "thinking"}, {"text", "Let me look."}, {"chunkSize", 100}},
                   {{"type", "text"}, {"text", "Hello world"}, {"chunkSize", 5}},
                   {{"type", "tool_use"}, {"name", "Glob"}, {"input", {{"pattern", "*.txt"}}}, {"id", "toolu_1"}},
                   {{"type", "text"}, {"text", "Done."}, {"chunkSize", 100}},
                   {{"type", "usage"}, {"input_tokens", 12}, {"output_tokens", 34}, {"cache_read_input_tokens", 5}}}}});
  auto sink = open();
  say(sink, "Find the text files");
  ASSERT_FALSE(sink->wait_for_type("message_complete").is_null());

  auto frames = sink->frames();
  std::vector<std::string> types;
  for (const auto& frame : frames) {
    const auto type = frame["type"].get<std::string>();
    // Status frames are told apart by their state, e.g. "status:thinking" versus "status:idle".
    types.push_back(type == "status" ? "status:" + frame["state"].get<std::string>() : type);
  }
  // Tool input deltas vary with the chunking; fold them before comparing.
  std::vector<std::string> folded;
  // Consecutive toolInput deltas collapse into a single "tool_input" entry; a tool input streamed
  // in three deltas still appears once.
  for (std::size_t i = 0; i < types.size(); ++i) {
    const bool tool_delta = types[i] == "content_delta" && frames[i].contains("toolInput");
    if (tool_delta && !folded.empty() && folded.back() == "tool_input") continue;
    folded.push_back(tool_delta ? "tool_input" : types[i]);
  }
  // "Hello world" with chunkSize 5 streams as "Hello", " worl", "d", which gives the three text
  // deltas. The thinking text and "Done." fit in one chunk of 100. session_title_updated follows
  // connected because this is the first message. The Glob step has no scripted result, so it
  // really runs in the project and finds only a.txt. In default mode it runs without a
  // permission_request.
  EXPECT_EQ(folded, (std::vector<std::string>{
                        "connected", "session_title_updated", "status:thinking", "thinking", "status:streaming",
                        "content_start", "content_delta", "content_delta", "content_delta", "content_start",
                        "tool_input", "tool_use_complete", "status:tool_executing", "tool_result",
                        "status:thinking", "status:streaming", "content_start", "content_delta", "status:idle",
                        "message_complete"}));

  // Raw frame indices: connected 0, title 1, status 2, thinking 3. The frames up to index 9
  // precede any tool delta, so raw and folded positions agree there.
  EXPECT_EQ(frames[3], (json{{"type", "thinking"}, {"text", "Let me look."}}));
  EXPECT_EQ(frames[5], (json{{"type", "content_start"}, {"blockType", "text"}}));
  EXPECT_EQ(frames[6], (json{{"type", "content_delta"}, {"text", "Hello"}}));
  EXPECT_EQ(joined_text(frames, "text"), "Hello worldDone.");
  EXPECT_EQ(frames[9], (json{{"type", "content_start"}, {"blockType", "tool_use"}, {"toolUseId", "toolu_1"}, {"toolName", "Glob"}}));
  // The tool input deltas rejoin into valid JSON equal to the step's input.
  EXPECT_EQ(json::parse(joined_text(frames, "toolInput")), (json{{"pattern", "*.txt"}}));
  EXPECT_EQ(sink->wait_for_type("tool_use_complete"),
            (json{{"type", "tool_use_complete"}, {"toolName", "Glob"}, {"toolUseId", "toolu_1"}, {"input", {{"pattern", "*.txt"}}}}));
  EXPECT_EQ(sink->wait_for_type("tool_result"),
            (json{{"type", "tool_result"}, {"toolUseId", "toolu_1"}, {"content", "a.txt"}, {"isError", false}}));
  // The usage step's counts are passed to message_complete unchanged.
  EXPECT_EQ(frames.back(), (json{{"type", "message_complete"},
                                 {"usage", {{"input_tokens", 12}, {"output_tokens", 34}, {"cache_read_input_tokens", 5}}}}));
  // At least the user message and the assistant reply were appended, each calling touch.
  EXPECT_GE(touches.load(), 2);
}

TEST_F(HubTest, UsageIsCountedWhenTheScriptGivesNone) {
  // Without a usage step the hub counts tokens itself. 40 characters of reply come out as 10
  // output tokens, i.e. one token per four characters here.
  start_hub(json{{"steps", {{{"type", "text"}, {"text", std::string(40, 'x')}}}}});
  auto sink = open();
  say(sink, "hello");
  const auto done = sink->wait_for_type("message_complete");
  ASSERT_FALSE(done.is_null());
  EXPECT_GT(done["usage"]["input_tokens"].get<int>(), 0);
  EXPECT_EQ(done["usage"]["output_tokens"].get<int>(), 10);
}

// One permission case. `asks` means a permission_request is expected and answered with allow.
// `refused` means the tool result is an error with no prompt at all.
struct ModeCase {
  std::string mode;
  std::string tool;
  bool asks;
  bool refused;
};

class PermissionModeTest : public HubTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(PermissionModeTest, ModeDecidesWhetherToAskRunOrRefuse) {
  const auto& param = GetParam();
  start_hub(json{{"steps",
                  {{{"type", "tool_use"}, {"name", param.tool}, {"input", {{"file_path", "a.txt"}}},
                    {"result", {{"content", "tool ran"}, {"isError", false}}}}}}});
  auto sink = open();
  // The mode is set before the message, so the turn started by say already runs under it.
  send(sink, json{{"type", "set_permission_mode"}, {"mode", param.mode}});
  say(sink, "go");
  if (param.asks) {
    const auto request = sink->wait_for_type("permission_request");
    ASSERT_FALSE(request.is_null());
    send(sink, json{{"type", "permission_response"}, {"requestId", request["requestId"]}, {"allowed", true}});
  }
  const auto result = sink->wait_for_type("tool_result");
  ASSERT_FALSE(result.is_null());
  EXPECT_EQ(result["isError"], param.refused);
  if (!param.refused) {
    EXPECT_EQ(result["content"], "tool ran");
  }
  ASSERT_FALSE(sink->wait_for_type("message_complete").is_null());
  if (!param.asks) {
    // A 0 ms wait only inspects frames already recorded; since message_complete arrived, no prompt
    // was ever sent.
    EXPECT_TRUE(sink->wait_for_type("permission_request", 0ms).is_null());
  }
  // The mode set by the socket becomes the session's effective mode.
  EXPECT_EQ(hub->permission_mode("s1"), param.mode);
}

// For example, plan runs Read but refuses Edit unasked. dontAsk refuses Bash yet runs Glob.
// acceptEdits runs Edit unasked but still asks for Bash. bypassPermissions runs Bash unasked.
INSTANTIATE_TEST_SUITE_P(Modes, PermissionModeTest,
                         ::testing::Values(ModeCase{"default", "Read", false, false},
                                           ModeCase{"default", "Edit", true, false},
                                           ModeCase{"default", "Bash", true, false},
                                           ModeCase{"acceptEdits", "Edit", false, false},
                                           ModeCase{"acceptEdits", "Bash", true, false},
                                           ModeCase{"plan", "Read", false, false},
                                           ModeCase{"plan", "Edit", false, true},
                                           ModeCase{"bypassPermissions", "Bash", false, false},
                                           ModeCase{"dontAsk", "Bash", false, true},
                                           ModeCase{"dontAsk", "Glob", false, false}));

TEST_F(HubTest, GlobalModeAppliesUntilTheSessionSetsItsOwn) {
  // Set before attach, so the first turn sees the global mode through the hook.
  global_mode = "bypassPermissions";
  start_hub(json{{"steps", {bash_step("ls")}}});
  auto sink = open();
  EXPECT_EQ(hub->permission_mode("s1"), "bypassPermissions");
  say(sink, "go");
  ASSERT_FALSE(sink->wait_for_type("message_complete").is_null());
  EXPECT_TRUE(sink->wait_for_type("permission_request", 0ms).is_null());

  // Once the session picks "default" itself, the global bypass no longer applies and the next Bash
  // step asks.
  send(sink, json{{"type", "set_permission_mode"}, {"mode", "default"}});
  say(sink, "again");
  EXPECT_FALSE(sink->wait_for_type("permission_request").is_null());
}

TEST_F(HubTest, ReconnectingFollowsTheGlobalModeAgain) {
  start_hub(json{{"steps", {bash_step("ls")}}});
  auto sink = open();
  send(sink, json{{"type", "set_permission_mode"}, {"mode", "plan"}});
  EXPECT_EQ(hub->permission_mode("s1"), "plan");
  // Detaching the only socket and attaching again drops the session's own "plan"; the effective
  // mode follows the hook's current global value.
  hub->detach("s1", sink.get());
  global_mode = "acceptEdits";
  open();
  EXPECT_EQ(hub->permission_mode("s1"), "acceptEdits");
}

TEST_F(HubTest, PermissionRequestWaitsForTheAnswer) {
  start_hub(json{{"steps", {bash_step("make"), {{"type", "text"}, {"text", "after"}}}}});
  auto sink = open();
  say(sink, "build it");
  const auto request = sink->wait_for_type("permission_request");
  ASSERT_FALSE(request.is_null());
  EXPECT_EQ(request["toolName"], "Bash");
  EXPECT_EQ(request["input"]["command"], "make");
  EXPECT_EQ(request["description"], "Run make");
  EXPECT_TRUE(request["requestId"].is_string());
  // The prompt carries the same toolUseId as the tool_use_complete frame, which ties the answer to
  // that tool block.
  EXPECT_EQ(request["toolUseId"], sink->wait_for_type("tool_use_complete")["toolUseId"]);

  // Nothing runs while the question is open, and unknown answers change nothing.
  send(sink, json{{"type", "permission_response"}, {"requestId", "perm_unknown"}, {"allowed", true}});
  // Gives the worker time to act on the unknown requestId. It must not, so no tool_result and the
  // turn still running.
  std::this_thread::sleep_for(150ms);
  EXPECT_TRUE(sink->wait_for_type("tool_result", 0ms).is_null());
  EXPECT_TRUE(hub->is_running("s1"));

  // updatedInput replaces the command before the tool runs; the allowed answer resumes the paused
  // turn.
  send(sink, json{{"type", "permission_response"}, {"requestId", request["requestId"]}, {"allowed", true},
                  {"updatedInput", {{"command", "make -j2"}}}});
  const auto result = sink->wait_for_type("tool_result");
  EXPECT_EQ(result["isError"], false);
  ASSERT_FALSE(sink->wait_for_type("message_complete").is_null());

  // messages[0] is the user prompt, [1] the assistant turn with the tool_use block, and [2] the
  // user-side tool_result.
  const auto messages = load_transcript_messages(context("s1").transcript_path);
  const auto& tool_use = messages[1]["content"][0];
  EXPECT_EQ(tool_use["name"], "Bash");
  EXPECT_EQ(messages[2]["content"][0]["type"], "tool_result");
}

TEST_F(HubTest, SocketThatAttachesLaterIsShownTheOpenPrompt) {
  start_hub(json{{"steps", {bash_step("make")}}});
  auto first = open();
  say(first, "build");
  const auto request = first->wait_for_type("permission_request");
  ASSERT_FALSE(request.is_null());
  hub->detach("s1", first.get());

  auto again = open();
  // A socket attached while the prompt is open gets the greeting, the current status and the
  // identical permission_request frame, so it can answer a question asked before it connected.
  EXPECT_EQ(again->types(), (std::vector<std::string>{"connected", "status", "permission_request"}));
  EXPECT_EQ(again->frames()[2], request);
  send(again, json{{"type", "permission_response"}, {"requestId", request["requestId"]}, {"allowed", true}});
  ASSERT_FALSE(again->wait_for_type("message_complete").is_null());
  // After the turn ends nothing is pending, so a fresh socket gets only the greeting.
  EXPECT_EQ(open()->types(), (std::vector<std::string>{"connected"}));
}

TEST_F(HubTest, ComputerUseRequestWaitsForItsResponse) {
  const json request{{"reason", "Open the browser"}, {"apps", json::array()}, {"requestedFlags", json::object()}};
  start_hub(json{{"steps", {{{"type", "computer_use"}, {"request", request}}, {{"type", "text"}, {"text", "thanks"}}}}});
  auto sink = open();
  say(sink, "use my computer");
  const auto asked = sink->wait_for_type("computer_use_permission_request");
  ASSERT_FALSE(asked.is_null());
  EXPECT_EQ(asked["request"], request);
  // No text streams within 100 ms because the turn is paused on the computer-use question.
  EXPECT_TRUE(sink->wait_for_type("content_delta", std::chrono::milliseconds(100)).is_null());
  // Even with userConsented false the turn goes on to the following text step.
  send(sink, json{{"type", "computer_use_permission_response"}, {"requestId", asked["requestId"]},
                  {"response", {{"userConsented", false}}}});
  ASSERT_FALSE(sink->wait_for_type("message_complete").is_null());
  EXPECT_EQ(joined_text(sink->frames(), "text"), "thanks");
}

TEST_F(HubTest, DeniedToolGetsAnErrorResultAndTheTurnGoesOn) {
  start_hub(json{{"steps", {bash_step("rm -rf build"), {{"type", "text"}, {"text", "ok, not deleting"}}}}});
  auto sink = open();
  say(sink, "clean");
  const auto request = sink->wait_for_type("permission_request");
  ASSERT_FALSE(request.is_null());
  send(sink, json{{"type", "permission_response"}, {"requestId", request["requestId"]}, {"allowed", false}});
  const auto result = sink->wait_for_type("tool_result");
  EXPECT_EQ(result["isError"], true);
  // A denial becomes an error tool result naming the tool, and the model's next step still runs.
  EXPECT_EQ(result["content"], "The user denied permission to use Bash.");
  ASSERT_FALSE(sink->wait_for_type("message_complete").is_null());
  EXPECT_EQ(joined_text(sink->frames(), "text"), "ok, not deleting");
}

// "Allow for session" on a command covers that command with other arguments.
TEST_F(HubTest, AllowForSessionStopsAskingForThatCommand) {
  // Two Bash steps around a text step: "npm test" is answered with rule "always", then "npm test
  // --watch" follows.
  start_hub(json{{"steps", {bash_step("npm test"), {{"type", "text"}, {"text", "next"}}, bash_step("npm test --watch")}}});
  auto sink = open();
  say(sink, "go");
  const auto request = sink->wait_for_type("permission_request");
  ASSERT_FALSE(request.is_null());
  send(sink, json{{"type", "permission_response"}, {"requestId", request["requestId"]}, {"allowed", true}, {"rule", "always"}});
  ASSERT_FALSE(sink->wait_for_type("message_complete").is_null());
  // Counting frames: one prompt but two tool results, so the second command ran without asking.
  EXPECT_TRUE(sink->wait_for_nth("permission_request", 2, 0ms).is_null());
  EXPECT_FALSE(sink->wait_for_nth("tool_result", 2, 0ms).is_null());
}

TEST_F(HubTest, QuestionIsAnsweredThroughUpdatedInput) {
  const json question{{"questions", {{{"question", "Which language?"}, {"header", "Lang"}, {"multiSelect", false},
                                      {"options", {{{"label", "C++"}}, {{"label", "Rust"}}}}}}}};
  start_hub(json{{"steps", {{{"type", "tool_use"}, {"name", "AskUserQuestion"}, {"input", question}}}}});
  global_mode = "bypassPermissions";  // questions are asked in every mode
  auto sink = open();
  say(sink, "ask me");
  const auto request = sink->wait_for_type("permission_request");
  ASSERT_FALSE(request.is_null());
  auto answered = question;
  answered["answers"] = {{"Which language?", "C++"}};
  // The answers travel inside updatedInput next to the original questions.
  send(sink, json{{"type", "permission_response"}, {"requestId", request["requestId"]}, {"allowed", true}, {"updatedInput", answered}});
  const auto result = sink->wait_for_type("tool_result");
  EXPECT_EQ(result["isError"], false);
  // The tool result text includes the chosen label.
  EXPECT_NE(result["content"].get<std::string>().find("C++"), std::string::npos);
  ASSERT_FALSE(sink->wait_for_type("message_complete").is_null());
  const auto messages = load_transcript_messages(context("s1").transcript_path);
  // The transcript's last message keeps both the questions and the answers under toolUseResult.
  EXPECT_EQ(messages.back()["toolUseResult"]["answers"], answered["answers"]);
  EXPECT_EQ(messages.back()["toolUseResult"]["questions"], question["questions"]);
}

TEST_F(HubTest, StopEndsAPendingPermissionPromptly) {
  start_hub(json{{"steps", {bash_step("sleep"), {{"type", "text"}, {"text", "never said"}}}}});
  auto sink = open();
  say(sink, "go");
  ASSERT_FALSE(sink->wait_for_type("permission_request").is_null());
  const auto stopped_at = std::chrono::steady_clock::now();
  // The stop arrives while the turn waits on the permission prompt; it must end within a second.
  send(sink, json{{"type", "stop_generation"}});
  ASSERT_FALSE(sink->wait_for_type("message_complete", 2s).is_null());
  EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, 1s);

  const auto result = sink->wait_for_type("tool_result");
  EXPECT_EQ(result["isError"], true);
  const auto types = sink->types();
  // The pending tool is closed with an error result, then status idle, then message_complete, so
  // the client sees a finished tool block.
  EXPECT_EQ(std::vector<std::string>(types.end() - 3, types.end()),
            (std::vector<std::string>{"tool_result", "status", "message_complete"}));
  EXPECT_EQ(sink->frames()[types.size() - 2], (json{{"type", "status"}, {"state", "idle"}}));
  // The text step after the tool never runs.
  EXPECT_EQ(joined_text(sink->frames(), "text"), "");
  // is_running can stay true briefly after the last frame, hence the polling.
  EXPECT_TRUE(eventually_idle(*hub, "s1"));
}

TEST_F(HubTest, StopDuringStreamingKeepsThePartialTextInTheTranscript) {
  // 400 characters in chunks of 4 with 40 ms between chunks take about four seconds, so stopping
  // after the third delta leaves the answer partial. The 60 s delay step would hold the turn if
  // streaming ever finished.
  start_hub(json{{"chunkDelayMs", 40},
                 {"steps", {{{"type", "text"}, {"text", std::string(400, 'z')}, {"chunkSize", 4}}, {{"type", "delay"}, {"ms", 60000}}}}});
  auto sink = open();
  say(sink, "long answer");
  ASSERT_FALSE(sink->wait_for_nth("content_delta", 3).is_null());
  send(sink, json{{"type", "stop_generation"}});
  ASSERT_FALSE(sink->wait_for_type("message_complete", 2s).is_null());

  const auto streamed = joined_text(sink->frames(), "text");
  EXPECT_LT(streamed.size(), 400u);
  const auto messages = load_transcript_messages(context("s1").transcript_path);
  // The transcript holds the user message and an assistant message whose text equals exactly what
  // was streamed before the stop.
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1]["content"][0]["text"], streamed);

  // The conversation takes the next message normally.
  sink->clear();
  say(sink, "again");
  EXPECT_FALSE(sink->wait_for_type("content_delta").is_null());
  // Stops the second turn, which would otherwise finish streaming and sit in the long delay.
  send(sink, json{{"type", "stop_generation"}});
}

TEST_F(HubTest, MalformedFramesGetErrorsAndTheConversationGoesOn) {
  start_hub(json{{"steps", {{{"type", "text"}, {"text", "fine"}}}}});
  auto sink = open();
  // Invalid JSON, an unknown type and frames missing required fields (content, or allowed) each
  // map to their own code.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"not json", "PARSE_ERROR"},
      {R"({"type":"dance"})", "UNKNOWN_TYPE"},
      {R"({"type":"user_message"})", "BAD_REQUEST"},
      {R"({"type":"permission_response","requestId":"x"})", "BAD_REQUEST"},
  };
  for (const auto& [text, code] : cases) {
    sink->clear();
    hub->on_client_text("s1", sink, text);
    // Exactly one error frame per bad input, sent to this sink, with a code and a message string.
    ASSERT_EQ(sink->frames().size(), 1u) << text;
    EXPECT_EQ(sink->frames()[0]["type"], "error") << text;
    EXPECT_EQ(sink->frames()[0]["code"], code) << text;
    EXPECT_TRUE(sink->frames()[0]["message"].is_string()) << text;
  }
  // The errors left the conversation usable: a normal turn still completes.
  say(sink, "still there?");
  ASSERT_FALSE(sink->wait_for_type("message_complete").is_null());
  EXPECT_EQ(joined_text(sink->frames(), "text"), "fine");
}

TEST_F(HubTest, FirstMessageTitlesTheSessionOnce) {
  start_hub(json{{"steps", {{{"type", "text"}, {"text", "ok"}}}}});
  auto sink = open();
  // The title is the first sentence: "Fix the login bug. It crashes on start" gives "Fix the login
  // bug.".
  say(sink, "Fix the login bug. It crashes on start");
  say(sink, "Second message");
  ASSERT_FALSE(sink->wait_for_nth("message_complete", 2).is_null());
  // The second message neither calls set_title again nor sends another title frame.
  EXPECT_EQ(title_calls(), (std::vector<std::string>{"Fix the login bug."}));
  EXPECT_EQ(sink->wait_for_type("session_title_updated"),
            (json{{"type", "session_title_updated"}, {"sessionId", "s1"}, {"title", "Fix the login bug."}}));
  EXPECT_TRUE(sink->wait_for_nth("session_title_updated", 2, 0ms).is_null());
}

TEST_F(HubTest, SessionThatHasATitleKeepsIt) {
  start_hub(json{{"steps", {{{"type", "text"}, {"text", "ok"}}}}});
  auto sink = std::make_shared<RecordingSink>();
  auto titled = context("s1");
  // With has_title set, the first message renames nothing.
  titled.has_title = true;
  hub->attach(titled, sink);
  say(sink, "Hello there");
  ASSERT_FALSE(sink->wait_for_type("message_complete").is_null());
  EXPECT_TRUE(title_calls().empty());
  EXPECT_TRUE(sink->wait_for_type("session_title_updated", 0ms).is_null());
}

TEST_F(HubTest, SessionsRunWithoutBlockingEachOther) {
  // The message picks the turn script. "wait for me" takes the entry whose match is "wait" and
  // blocks on a Bash prompt. "quick one" takes the entry without a match.
  start_hub(json{{"turns",
                  {{{"match", "wait"}, {"steps", {bash_step("long")}}},
                   {{"steps", {{{"type", "text"}, {"text", "quick"}}}}}}}});
  auto first = open("s1");
  auto second = open("s2");
  say(first, "wait for me", "s1");
  ASSERT_FALSE(first->wait_for_type("permission_request").is_null());
  // The first session stays blocked on its prompt while the second finishes.
  say(second, "quick one", "s2");
  // The second session completes while the first is still waiting, so each session has its own
  // worker.
  ASSERT_FALSE(second->wait_for_type("message_complete").is_null());
  EXPECT_TRUE(first->wait_for_type("message_complete", 0ms).is_null());
  EXPECT_TRUE(second->wait_for_type("permission_request", 0ms).is_null());
  EXPECT_TRUE(hub->is_running("s1"));
}

TEST_F(HubTest, EverySocketOfASessionGetsTheFrames) {
  start_hub(json{{"steps", {{{"type", "text"}, {"text", "shared"}}}}});
  auto first = open();
  auto second = open();
  auto gone = open();
  // Detached before the turn starts, so it must receive nothing beyond its greeting.
  hub->detach("s1", gone.get());
  say(first, "hi");
  ASSERT_FALSE(first->wait_for_type("message_complete").is_null());
  ASSERT_FALSE(second->wait_for_type("message_complete").is_null());
  // The socket that did not send the message still gets every frame of the turn.
  EXPECT_EQ(joined_text(second->frames(), "text"), "shared");
  EXPECT_EQ(gone->types(), (std::vector<std::string>{"connected"}));
}

TEST_F(HubTest, MessagesSentDuringATurnRunAfterIt) {
  // {prompt} is replaced by the user's text. The 20 ms chunk delay keeps the first turn running
  // when the second message arrives.
  start_hub(json{{"chunkDelayMs", 20}, {"steps", {{{"type", "text"}, {"text", "reply {prompt}"}, {"chunkSize", 3}}}}});
  auto sink = open();
  say(sink, "one");
  say(sink, "two");
  ASSERT_FALSE(sink->wait_for_nth("message_complete", 2).is_null());
  // The second message waits for the first turn, so the replies come whole and in order rather
  // than interleaved.
  EXPECT_EQ(joined_text(sink->frames(), "text"), "reply onereply two");
}

TEST_F(HubTest, TranscriptReloadShowsTheSameConversation) {
  start_hub(json{{"steps",
                  {{{"type", "thinking"}, {"text", "hmm"}},
                   {{"type", "text"}, {"text", "Looking."}},
                   {{"type", "tool_use"}, {"name", "Read"}, {"input", {{"file_path", "a.txt"}}}, {"id", "toolu_r"}},
                   {{"type", "text"}, {"text", "It says alpha."}}}}});
  auto sink = open();
  // The requested model id does not change who answers; the transcript below records the offline
  // model.
  send(sink, json{{"type", "set_runtime_config"}, {"providerId", nullptr}, {"modelId", "scripted-pro"}});
  const std::string content = "@\"/tmp/a.txt\" What is in a.txt?";
  // The @-reference text is stored verbatim as the user content.
  say(sink, content);
  ASSERT_FALSE(sink->wait_for_type("message_complete").is_null());

  const auto messages = load_transcript_messages(context("s1").transcript_path);
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[0]["type"], "user");
  EXPECT_EQ(messages[0]["content"], content);
  EXPECT_EQ(messages[1]["type"], "assistant");
  EXPECT_EQ(messages[1]["model"], "vesper-offline-scripted");  // the model that really answered
  EXPECT_EQ(messages[1]["content"], (json{{{"type", "thinking"}, {"thinking", "hmm"}},
                                          {{"type", "text"}, {"text", "Looking."}},
                                          {{"type", "tool_use"}, {"id", "toolu_r"}, {"name", "Read"}, {"input", {{"file_path", "a.txt"}}}}}));
  EXPECT_EQ(messages[2]["type"], "user");
  // The Read result uses numbered lines: the line number right-aligned in six columns, a tab, then
  // the line, as in "     1\talpha\n".
  EXPECT_EQ(messages[2]["content"], (json{{{"type", "tool_result"}, {"tool_use_id", "toolu_r"}, {"content", "     1\talpha\n"}, {"is_error", false}}}));
  EXPECT_EQ(messages[3]["content"], (json{{{"type", "text"}, {"text", "It says alpha."}}}));
  // Each stored message needs a timestamp and an id unique within the transcript.
  std::set<std::string> ids;
  for (const auto& message : messages) {
    EXPECT_TRUE(message["timestamp"].is_string());
    ids.insert(message["id"].get<std::string>());
  }
  EXPECT_EQ(ids.size(), messages.size());
}

TEST_F(HubTest, PastedImagesAreStoredAsImageBlocks) {
  start_hub(json{{"steps", {{{"type", "text"}, {"text", "nice picture"}}}}});
  auto sink = open();
  // The attachment arrives as a data URL; the stored image block keeps only the part after the
  // base64 prefix.
  send(sink, json{{"type", "user_message"},
                  {"content", "What is this?"},
                  {"attachments", {{{"type", "image"}, {"name", "pasted-image-1.png"}, {"mimeType", "image/png"},
                                    {"data", "data:image/png;base64,iVBORw0KGgo="}}}}});
  ASSERT_FALSE(sink->wait_for_type("message_complete").is_null());
  const auto messages = load_transcript_messages(context("s1").transcript_path);
  // The text comes first as its own block, then the image with the type under both media_type and
  // mimeType.
  EXPECT_EQ(messages[0]["content"],
            (json{{{"type", "text"}, {"text", "What is this?"}},
                  {{"type", "image"},
                   {"source", {{"type", "base64"}, {"media_type", "image/png"}, {"mimeType", "image/png"}, {"data", "iVBORw0KGgo="}}}}}));
}

TEST_F(HubTest, ScriptedRetriesAndErrorsReachTheClient) {
  // The retry step is forwarded as an api_retry frame. The error step ends the turn, so the final
  // text step is never reached.
  start_hub(json{{"steps",
                  {{{"type", "retry"}, {"attempt", 1}, {"maxRetries", 3}, {"retryDelayMs", 10}, {"errorStatus", 529},
                    {"errorType", "overloaded_error"}, {"errorMessage", "Overloaded"}},
                   {{"type", "error"}, {"code", "CLI_AUTH_REQUIRED"}, {"message", "Authentication is required. Please log in."}},
                   {{"type", "text"}, {"text", "unreachable"}}}}});
  auto sink = open();
  say(sink, "try");
  ASSERT_FALSE(sink->wait_for_type("error").is_null());
  EXPECT_EQ(sink->wait_for_type("api_retry"),
            (json{{"type", "api_retry"}, {"attempt", 1}, {"maxRetries", 3}, {"retryDelayMs", 10}, {"errorStatus", 529},
                  {"errorType", "overloaded_error"}, {"errorMessage", "Overloaded"}}));
  EXPECT_EQ(sink->wait_for_type("error"),
            (json{{"type", "error"}, {"message", "Authentication is required. Please log in."}, {"code", "CLI_AUTH_REQUIRED"}}));
  ASSERT_FALSE(sink->wait_for(
      [](const json& frame) { return frame["type"] == "status" && frame["state"] == "idle"; }).is_null());
  EXPECT_TRUE(sink->wait_for_type("message_complete", 0ms).is_null());
  EXPECT_EQ(joined_text(sink->frames(), "text"), "");
  // Only the user message was stored; the failed turn wrote no assistant message.
  EXPECT_EQ(load_transcript_messages(context("s1").transcript_path).size(), 1u);
}

TEST_F(HubTest, BrokenScriptFailsTurnsButNotTheHub) {
  // Step 1 is a text step without its text, so the script cannot be loaded.
  const auto file = scratch.write("broken.json", R"({"steps": [{"type": "text"}]})");
  // Building the hub still succeeds; the load failure only shows when a turn starts.
  hub = std::make_unique<ConversationHub>(HubConfig{scratch.path(), file, nullptr});
  auto sink = open();
  say(sink, "hello");
  const auto error = sink->wait_for_type("error");
  EXPECT_EQ(error["code"], "CLI_START_FAILED");
  // The error names the failing step so the script can be corrected.
  EXPECT_NE(error["message"].get<std::string>().find("step 1"), std::string::npos);
}

TEST_F(HubTest, MissingWorkingFolderIsReported) {
  start_hub(json{{"steps", {{{"type", "text"}, {"text", "never"}}}}});
  auto sink = std::make_shared<RecordingSink>();
  auto gone = context("s1");
  // A folder that does not exist; attach accepts it and the turn reports the problem.
  gone.work_dir = scratch.path() / "deleted";
  hub->attach(gone, sink);
  say(sink, "hello");
  EXPECT_EQ(sink->wait_for_type("error")["code"], "WORKDIR_INVALID");
}

TEST_F(HubTest, DefaultScriptExplainsHowToAddAProvider) {
  // A nested file checks that the listing below covers only top-level files.
  scratch.write("project/nested/inner.txt", "x");
  // No script path, so the embedded default script answers.
  hub = std::make_unique<ConversationHub>(HubConfig{scratch.path() / "home", std::nullopt, nullptr});
  auto sink = std::make_shared<RecordingSink>();
  auto session = context("s1");
  session.hooks.user_settings = [] { return json{{"language", "english"}}; };
  hub->attach(session, sink);
  say(sink, "Write me a sorting function");
  // The default script runs slower than the short test scripts, hence the 20 s wait.
  ASSERT_FALSE(sink->wait_for_type("message_complete", 20s).is_null());
  const auto reply = joined_text(sink->frames(), "text");
  EXPECT_NE(reply.find("No model provider is configured"), std::string::npos);
  EXPECT_NE(reply.find("Settings → Providers"), std::string::npos);
  EXPECT_NE(reply.find("```python"), std::string::npos);
  const auto thinking = sink->wait_for_type("thinking");
  ASSERT_FALSE(thinking.is_null());
  EXPECT_NE(sink->wait_for_type("tool_use_complete")["toolName"], nullptr);
  const auto listing = sink->wait_for_type("tool_result");
  EXPECT_EQ(listing["isError"], false);
  // The top-level files, newest first.
  const auto listed = listing["content"].get<std::string>();
  // Both orders are accepted because the two files may share a modification time.
  EXPECT_TRUE(listed == "b.md\na.txt" || listed == "a.txt\nb.md") << listed;
  // The listing tool ran unasked in default mode.
  EXPECT_TRUE(sink->wait_for_type("permission_request", 0ms).is_null());
}

// The offline reply speaks the reply-language setting; unset, it is Chinese
// like the reply language the settings screen shows then.
TEST_F(HubTest, DefaultScriptSpeaksTheReplyLanguage) {
  struct Case {
    const char* name;
    json settings;
    const char* expected;
    const char* absent;
  };
  // Unset, the capitalised "Chinese" and a non-string value all give the Chinese reply. "english"
  // and any other language give the English one. Each case expects its own phrase and the other
  // language's phrase to be absent.
  const Case cases[] = {
      {"unset", json::object(), "尚未配置模型服务商", "No model provider"},
      {"chinese", json{{"language", "chinese"}}, "设置 → 服务商", "No model provider"},
      {"capitalised", json{{"language", "Chinese"}}, "尚未配置模型服务商", "No model provider"},
      {"english", json{{"language", "english"}}, "No model provider is configured", "尚未"},
      {"another language", json{{"language", "japanese"}}, "No model provider is configured", "尚未"},
      {"not text", json{{"language", 7}}, "尚未配置模型服务商", "No model provider"},
  };
  hub = std::make_unique<ConversationHub>(HubConfig{scratch.path() / "home", std::nullopt, nullptr});
  int index = 0;
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // A new session per case, so every case is a first turn that reads the hook afresh.
    const auto id = "s" + std::to_string(++index);
    auto sink = std::make_shared<RecordingSink>();
    auto session = context(id);
    session.hooks.user_settings = [settings = test.settings] { return settings; };
    hub->attach(session, sink);
    say(sink, "hello", id);
    ASSERT_FALSE(sink->wait_for_type("message_complete", 20s).is_null());
    const auto reply = joined_text(sink->frames(), "text");
    EXPECT_NE(reply.find(test.expected), std::string::npos) << reply;
    EXPECT_EQ(reply.find(test.absent), std::string::npos) << reply;
    // The thinking deltas must not use the other language either.
    EXPECT_EQ(joined_text(sink->frames(), "thinking").find(test.absent), std::string::npos);
  }
}

TEST_F(HubTest, CloseSessionEndsItsTurn) {
  start_hub(json{{"steps", {{{"type", "delay"}, {"ms", 60000}}}}});
  auto sink = open();
  say(sink, "wait");
  ASSERT_FALSE(sink->wait_for_type("status").is_null());
  const auto started = std::chrono::steady_clock::now();
  // The turn sits in a 60 s delay; close_session must end it and return within a second.
  hub->close_session("s1");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  EXPECT_FALSE(hub->is_running("s1"));
  send(sink, json{{"type", "ping"}});
  // Later frames for a closed session are answered with CLI_NOT_RUNNING.
  EXPECT_EQ(sink->frames().back()["code"], "CLI_NOT_RUNNING");
}

TEST_F(HubTest, ClosingASessionEndsItsTurnBeforeTurningItsSocketsAway) {
  start_hub(json{{"steps", {{{"type", "text"}, {"text", "working"}}, {{"type", "delay"}, {"ms", 60000}}}}});
  auto sink = open();
  say(sink, "wait");
  // Waits until text has streamed, so a turn really is in progress when the session closes.
  ASSERT_FALSE(sink->wait_for_type("content_delta").is_null());
  hub->close_session("s1");  // returns once the turn is over

  auto types = sink->types();
  ASSERT_GE(types.size(), 2u);
  // The turn's message_complete reaches the socket before the NOT_FOUND notice, which is the last
  // frame before the sink is closed.
  EXPECT_EQ(types[types.size() - 2], "message_complete");  // the turn's own end comes first
  EXPECT_EQ(sink->frames().back(), (json{{"type", "error"}, {"code", "NOT_FOUND"}, {"message", "The session was deleted."}}));
  EXPECT_TRUE(sink->closed());

  // The files go next; nothing may bring the transcript back.
  const auto transcript = context("s1").transcript_path;
  // close_session has returned, so the transcript can be deleted without a worker writing it
  // again.
  ASSERT_TRUE(std::filesystem::remove(transcript));
  auto late = std::make_shared<RecordingSink>();
  // A closed id refuses attach for good, and sends nothing to the new sink.
  EXPECT_FALSE(hub->attach(context("s1"), late));
  EXPECT_TRUE(late->frames().empty());
  say(late, "again");
  // A message for the closed session is refused and does not recreate the transcript file.
  EXPECT_EQ(late->frames().back()["code"], "CLI_NOT_RUNNING");
  EXPECT_FALSE(std::filesystem::exists(transcript));
}

TEST_F(HubTest, StopAllEndsEveryTurnPromptly) {
  start_hub(json{{"steps", {{{"type", "delay"}, {"ms", 60000}}}}});
  std::vector<std::shared_ptr<RecordingSink>> sinks;
  // Three sessions, each parked in a 60 s delay.
  for (const auto* id : {"a", "b", "c"}) {
    sinks.push_back(open(id));
    say(sinks.back(), "wait", id);
  }
  for (const auto& sink : sinks) ASSERT_FALSE(sink->wait_for_type("status").is_null());
  const auto started = std::chrono::steady_clock::now();
  // stop_all must end all three turns and join their workers within a second.
  hub->stop_all();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  for (const auto* id : {"a", "b", "c"}) EXPECT_FALSE(hub->is_running(id));
}

}  // namespace
}  // namespace vesper::agent
