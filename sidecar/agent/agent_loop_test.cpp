// The loop end to end through a conversation: the scripted model plays the
// service, the requests it gets are checked as a service would receive them.
#include "agent_loop.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "agent_test_support.h"
#include "compaction.h"
#include "conversation.h"
#include "history.h"
#include "scripted_model.h"
#include "transcript.h"

namespace vesper::agent {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The scripted model with a context window the test chooses; keeps every request.
class WatchedModel final : public Model {
 public:
  // Wraps a ScriptedModel built from the test's JSON script. The context window starts at
  // kDefaultContextWindow until a test lowers it.
  explicit WatchedModel(const json& script) : inner_(parse_script(script)) {}
  // Records each request before delegating, so a test can count rounds (main, sub-agent, summary)
  // and inspect exactly what was sent, including a round whose scripted step ends in an error.
  ModelResult respond(const ModelRequest& request, ModelOutput& output, TurnControl& control) override {
    {
      // The lock covers only the append. The scripted reply runs outside it, so requests() called
      // from the test thread never waits for a model round to finish.
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    return inner_.respond(request, output, control);
  }
  std::string name(const std::string& model_id) const override { return inner_.name(model_id); }
  // Returns the window the test chose, whatever the request. This lets the compaction test force a
  // summary by shrinking it between turns.
  std::int64_t context_window(const ModelRequest&) const override { return window_; }

  // Returns a copy taken under the lock, so the caller can iterate over it while a turn may still
  // be appending.
  std::vector<ModelRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // Atomic because the test thread writes it between turns while the turn's worker thread reads it
  // through context_window.
  std::atomic<std::int64_t> window_{kDefaultContextWindow};

 private:
  ScriptedModel inner_;
  mutable std::mutex mutex_;
  std::vector<ModelRequest> requests_;
};

// Reads a whole file into a string. A file that does not exist yet yields an empty string, and the
// pid polling loop relies on that to keep waiting.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// Returns the text of the first text block in a message, skipping tool_use or tool_result blocks
// before it. Returns an empty string when the message has no text block.
std::string first_text(const json& message) {
  for (const auto& block : message["content"])
    if (block["type"] == "text") return block["text"];
  return {};
}

// Collects the tool definition names in request order, so a test can check which tools a request
// offered.
std::vector<std::string> tool_names(const json& tools) {
  std::vector<std::string> names;
  for (const auto& tool : tools) names.push_back(tool["name"]);
  return names;
}

// Each test gets a fresh scratch directory. It holds a project folder containing a.txt ("alpha\n")
// and a separate home for the transcript, command files and settings.
class LoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    work_dir = scratch.path() / "project";
    home = scratch.path() / "home";
    std::filesystem::create_directories(work_dir);
    scratch.write("project/a.txt", "alpha\n");
  }

  // The hooks capture this and read mode, user_settings and effort at call time, so the fields set
  // before start are what the turns see. Calling start again after shutdown replaces the model and
  // conversation but keeps home, which is how the restart check reloads the goal.
  void start(const json& script) {
    model = std::make_unique<WatchedModel>(script);
    SessionContext context{"s1", work_dir, transcript_path(), true, {}};
    context.hooks.default_permission_mode = [this] { return mode; };
    context.hooks.user_settings = [this] { return user_settings; };
    context.hooks.effort_level = [this] { return effort; };
    // Titles arrive from the conversation's side rather than the test thread, so both the writer
    // and the reader take titles_mutex.
    context.hooks.set_title = [this](const std::string& title) {
      std::lock_guard lock(titles_mutex);
      titles.push_back(title);
    };
    conversation = std::make_unique<Conversation>(context, *model, home);
    sink = std::make_shared<testing::RecordingSink>();
    conversation->add_sink(sink);
  }

  std::filesystem::path transcript_path() const { return home / "projects" / "s1.jsonl"; }

  // Sends a message and waits until its turn has ended.
  void say(const std::string& text) {
    // Takes the turn-end count before submitting, so the wait is for this message's turn and not
    // for one already recorded.
    const auto before = sink->turn_ends();
    conversation->submit(UserTurn{text, json::array()});
    ASSERT_TRUE(sink->wait_for_turn_end(before)) << "the turn for \"" << text << "\" did not end";
    // After the last frame, waits at most 200 × 5 ms (about one second) for busy() to clear, and
    // does not fail if it never does.
    for (int i = 0; i < 200 && conversation->busy(); ++i) std::this_thread::sleep_for(5ms);
  }

  std::vector<json> frames_of(const std::string& type) const { return sink->of_type(type); }
  json notification(const std::string& subtype) const { return sink->notification(subtype); }

  // Answers the next permission prompt (blocks until it arrives).
  json answer_next_prompt(const json& answer) {
    // Counting the prompts answered makes each call wait for the next permission_request frame
    // instead of matching the first one again. Tests call this on a helper thread, because the
    // turn waits on the prompt while say() waits on the turn.
    const auto request = sink->wait_for_nth("permission_request", ++prompts_answered);
    EXPECT_FALSE(request.is_null());
    // A null frame means no request arrived. The EXPECT above records the failure and nothing is
    // answered.
    if (request.is_null()) return request;
    conversation->answer(request["requestId"], answer);
    return request;
  }

  testing::ScratchDir scratch;
  std::filesystem::path work_dir;
  std::filesystem::path home;
  std::string mode = "default";
  json user_settings = json::object();
  std::string effort = "medium";
  std::mutex titles_mutex;
  std::vector<std::string> titles;
  std::unique_ptr<WatchedModel> model;
  std::unique_ptr<Conversation> conversation;
  std::shared_ptr<testing::RecordingSink> sink;
  std::size_t prompts_answered = 0;
};

// The first message takes two rounds, the Read call and then the answer. The second message takes
// one round, so three requests are expected in all.
TEST_F(LoopTest, EachRequestCarriesTheWholeConversationTheSystemPromptAndTheTools) {
  scratch.write("project/AGENTS.md", "Always run make check before finishing.\n");
  user_settings = {{"language", "japanese"}, {"alwaysThinkingEnabled", false}};
  effort = "high";
  start({{"turns",
          {{{"match", "what is in"},
            {"steps",
             {{{"type", "tool_use"}, {"id", "t1"}, {"name", "Read"}, {"input", {{"file_path", "a.txt"}}}},
              {{"type", "text"}, {"text", "It says alpha."}}}}},
           {{"steps", {{{"type", "text"}, {"text", "Again: alpha."}}}}}}}});
  say("what is in a.txt?");
  say("and once more");

  const auto requests = model->requests();
  ASSERT_EQ(requests.size(), 3u);
  const auto& first = requests[0];
  // The settings show up in the system prompt: the work folder, the AGENTS.md text, the Japanese
  // language setting and effort "high". Thinking switched off gives a budget of 0.
  EXPECT_NE(first.system.find(work_dir.string()), std::string::npos);
  EXPECT_NE(first.system.find("Always run make check before finishing."), std::string::npos);
  EXPECT_NE(first.system.find("Always respond in Japanese"), std::string::npos);
  EXPECT_NE(first.system.find("Effort: high"), std::string::npos);
  EXPECT_EQ(first.thinking_budget_tokens, 0) << "thinking was switched off";
  const auto names = tool_names(first.tools);
  for (const char* expected : {"Read", "Glob", "Agent", "AskUserQuestion", "TodoWrite"})
    EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
  // The first request holds only the user's message, stored as a single text block.
  EXPECT_EQ(first.messages, json::array({json{{"role", "user"}, {"content", {{{"type", "text"}, {"text", "what is in a.txt?"}}}}}}));

  // The second round sees the call and its real result.
  const auto& second = requests[1].messages;
  // User message, assistant tool_use, then the user tool_result carrying a.txt's real content:
  // three messages.
  ASSERT_EQ(second.size(), 3u);
  EXPECT_EQ(second[1]["content"][0]["name"], "Read");
  EXPECT_EQ(second[2]["content"][0]["type"], "tool_result");
  EXPECT_NE(second[2]["content"][0]["content"].get<std::string>().find("alpha"), std::string::npos);

  // The next turn starts from everything before it, ending on the new message.
  const auto& third = requests[2].messages;
  // The earlier three messages, plus the assistant's closing text at index 3 and the new message
  // at index 4, make five.
  ASSERT_EQ(third.size(), 5u);
  EXPECT_EQ(first_text(third[3]), "It says alpha.");
  EXPECT_EQ(first_text(third[4]), "and once more");

  // Every status frame except idle and permission_pending must report the token count.
  for (const auto& status : frames_of("status")) {
    if (status["state"] != "idle" && status["state"] != "permission_pending") {
      EXPECT_TRUE(status.contains("tokens")) << status;
    }
  }
}

// In acceptEdits mode, Read and Edit run without asking but Bash still prompts. Exactly one
// permission_request, for Bash, is therefore expected.
TEST_F(LoopTest, ATurnReadsEditsAndRunsACommandWithRealTools) {
  mode = "acceptEdits";
  start({{"steps",
          {{{"type", "tool_use"}, {"id", "r1"}, {"name", "Read"}, {"input", {{"file_path", "a.txt"}}}},
           {{"type", "tool_use"}, {"id", "e1"}, {"name", "Edit"},
            {"input", {{"file_path", "a.txt"}, {"old_string", "alpha"}, {"new_string", "beta"}}}},
           {{"type", "tool_use"}, {"id", "b1"}, {"name", "Bash"}, {"input", {{"command", "grep -c beta a.txt"}}}},
           {{"type", "text"}, {"text", "The check passes."}}}}});
  std::thread user([this] { answer_next_prompt({{"allowed", true}}); });  // Bash still asks in this mode
  say("change alpha to beta and check");
  user.join();

  // The Edit really ran on disk, before the Bash call read the file.
  EXPECT_EQ(read_text(work_dir / "a.txt"), "beta\n");
  const auto last = model->requests().back().messages.dump();
  json results = json::object();
  for (const auto& frame : frames_of("tool_result")) results[frame["toolUseId"].get<std::string>()] = frame;
  EXPECT_FALSE(results["e1"]["isError"].get<bool>()) << results["e1"];
  // grep -c prints the number of matching lines. After the edit a.txt has one "beta" line, so the
  // output contains "1".
  EXPECT_NE(results["b1"]["content"].dump().find("1"), std::string::npos) << results["b1"];
  EXPECT_EQ(frames_of("permission_request").size(), 1u);
  EXPECT_EQ(frames_of("permission_request")[0]["toolName"], "Bash");
  // Both call ids appear in the last request, which shows that their results were fed back to the
  // model.
  EXPECT_NE(last.find("\"e1\""), std::string::npos);
  EXPECT_NE(last.find("\"b1\""), std::string::npos);
}

TEST_F(LoopTest, BackgroundTaskNoticesAreStoredForAReloadButNeverShownToTheModelAsMessages) {
  mode = "bypassPermissions";
  start({{"turns",
          {{{"match", "start"},
            {"steps",
             {{{"type", "tool_use"}, {"id", "b1"}, {"name", "Bash"},
               {"input", {{"command", "echo built"}, {"run_in_background", true}}}},
              {{"type", "text"}, {"text", "Started."}}}}},
           {{"steps", {{{"type", "text"}, {"text", "Noted."}}}}}}}});
  say("start the build");
  // Waits for the background command's completion notice before sending the second message. That
  // message's request is then expected to carry the notice.
  ASSERT_FALSE(sink->wait_for([](const json& frame) { return frame.value("subtype", "") == "task_notification"; }).is_null());
  say("what happened?");

  std::vector<json> stored;
  for (const auto& record : read_transcript_records(transcript_path()))
    if (record.value("type", "") == kBackgroundTaskRecordType) stored.push_back(record);
  // One background job leaves exactly two stored records: its start and its completion notice.
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0]["subtype"], "task_started");
  EXPECT_EQ(stored[1]["subtype"], "task_notification");
  EXPECT_EQ(stored[1]["data"]["status"], "completed");
  EXPECT_EQ(stored[1]["data"]["tool_use_id"], "b1");
  // The stored records stay out of the messages loaded back from the transcript.
  EXPECT_EQ(load_transcript_messages(transcript_path()).dump().find("task_started"), std::string::npos);
  // The model hears of the end as a task notification, never of the stored records.
  std::string sent;
  for (const auto& request : model->requests()) sent += request.messages.dump();
  EXPECT_NE(sent.find("<task-notification>"), std::string::npos);
  EXPECT_EQ(sent.find("task_started"), std::string::npos);
}

TEST_F(LoopTest, ABackgroundCommandDiesWithItsSession) {
  mode = "bypassPermissions";
  // The shell writes its own pid and then execs sleep, so the pid on file is the long-running
  // process itself.
  start({{"steps",
          {{{"type", "tool_use"}, {"id", "b1"}, {"name", "Bash"},
            {"input", {{"command", "echo $$ > pid.txt; exec sleep 60"}, {"run_in_background", true}}}},
           {{"type", "text"}, {"text", "Started."}}}}});
  say("start a server");
  pid_t pid = 0;
  // Polls up to 400 × 5 ms (about two seconds) for the pid file. read_text returns an empty string
  // until the file has content.
  for (int i = 0; i < 400 && pid == 0; ++i) {
    const auto text = read_text(work_dir / "pid.txt");
    if (!text.empty()) pid = static_cast<pid_t>(std::stol(text));
    else std::this_thread::sleep_for(5ms);
  }
  ASSERT_GT(pid, 0);
  // Signal 0 only tests whether the process exists. kill returns 0 while it does.
  ASSERT_EQ(::kill(pid, 0), 0) << "the command runs while its session lives";
  // After shutdown, the same check is polled for up to two seconds, expecting the background
  // process to be gone.
  conversation->shutdown();
  bool gone = false;
  for (int i = 0; i < 400 && !gone; ++i) {
    gone = ::kill(pid, 0) != 0;
    if (!gone) std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(gone);
}

// Default mode prompts for Write. The user denies, so b.txt must not exist and the model must get
// an error result.
TEST_F(LoopTest, ADeniedToolIsNotRunAndTheModelIsToldSo) {
  start({{"steps",
          {{{"type", "tool_use"}, {"id", "w1"}, {"name", "Write"}, {"input", {{"file_path", "b.txt"}, {"content", "x"}}}},
           {{"type", "text"}, {"text", "Understood."}}}}});
  std::thread user([this] { answer_next_prompt({{"allowed", false}}); });
  say("write b.txt");
  user.join();

  const auto request = frames_of("permission_request").at(0);
  EXPECT_EQ(request["toolName"], "Write");
  EXPECT_EQ(request["toolUseId"], "w1");
  const auto result = frames_of("tool_result").at(0);
  EXPECT_TRUE(result["isError"].get<bool>());
  EXPECT_NE(result["content"].get<std::string>().find("denied"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(work_dir / "b.txt"));
  const auto next = model->requests().at(1).messages;
  // The next request ends with the tool_result, with is_error set.
  EXPECT_TRUE(next.back()["content"][0]["is_error"].get<bool>());
}

TEST_F(LoopTest, AQuestionIsAnsweredThroughTheUpdatedInput) {
  const json question{{"questions", {{{"question", "Which colour?"}, {"header", "Colour"},
                                      {"options", {{{"label", "Red"}}, {{"label", "Blue"}}}}, {"multiSelect", false}}}}};
  start({{"steps",
          {{{"type", "tool_use"}, {"id", "q1"}, {"name", "AskUserQuestion"}, {"input", question}},
           {{"type", "text"}, {"text", "Blue it is."}}}}});
  json answered = question;
  answered["answers"] = {{"Which colour?", "Blue"}};
  // Captures by reference. This is sound because the thread is joined before `answered` goes out
  // of scope.
  std::thread user([&] { answer_next_prompt({{"allowed", true}, {"updatedInput", answered}}); });
  say("pick a colour");
  user.join();

  const auto result = frames_of("tool_result").at(0);
  EXPECT_FALSE(result["isError"].get<bool>());
  // The result text pairs each question with the chosen label, joined by an arrow.
  EXPECT_NE(result["content"].get<std::string>().find("Which colour? → Blue"), std::string::npos);
  const auto messages = load_transcript_messages(transcript_path());
  // The stored message keeps the structured answers under toolUseResult, alongside the text the
  // model read.
  const auto stored = std::find_if(messages.begin(), messages.end(), [](const json& m) { return m.contains("toolUseResult"); });
  ASSERT_NE(stored, messages.end());
  EXPECT_EQ((*stored)["toolUseResult"]["answers"]["Which colour?"], "Blue");
}

// The parent's "delegate" turn calls Agent. The sub-agent's request is answered by the other
// scripted turn, which says "Looking.", calls Glob and then reports "Found a.txt".
TEST_F(LoopTest, ASubAgentWorksInItsOwnHistoryAndReportsToItsParent) {
  start({{"turns",
          {{{"match", "list the text files"},
            {"steps",
             {{{"type", "text"}, {"text", "Looking."}},
              {{"type", "tool_use"}, {"id", "g1"}, {"name", "Glob"}, {"input", {{"pattern", "*.txt"}}}},
              {{"type", "text"}, {"text", "Found a.txt"}}}}},
           {{"match", "delegate"},
            {"steps",
             {{{"type", "tool_use"}, {"id", "ag1"}, {"name", "Agent"},
               {"input", {{"description", "Find files"}, {"prompt", "List the text files"}}}},
              {{"type", "text"}, {"text", "The sub-agent found them."}}}}}}}});
  say("delegate the search");

  // The sub-agent's calls carry the Agent call's id; its report is the Agent's result.
  const auto starts = frames_of("content_start");
  const auto glob_start = std::find_if(starts.begin(), starts.end(), [](const json& f) { return f.value("toolName", "") == "Glob"; });
  ASSERT_NE(glob_start, starts.end()) << json(sink->frames()).dump();
  EXPECT_EQ((*glob_start)["parentToolUseId"], "ag1");
  json agent_result, glob_result;
  // Only two tool results are expected, so any result that is not ag1's is taken as Glob's.
  for (const auto& result : frames_of("tool_result")) (result["toolUseId"] == "ag1" ? agent_result : glob_result) = result;
  EXPECT_EQ(glob_result["parentToolUseId"], "ag1");
  EXPECT_FALSE(agent_result.contains("parentToolUseId"));
  EXPECT_EQ(agent_result["content"], "Found a.txt");
  // The sub-agent's final text is not streamed as deltas. It reaches the user only as the Agent
  // call's result.
  for (const auto& delta : frames_of("content_delta")) EXPECT_NE(delta.value("text", ""), "Found a.txt");

  const auto requests = model->requests();
  // Parent calls Agent, sub-agent rounds one and two, then the parent's closing round.
  ASSERT_EQ(requests.size(), 4u);  // main, sub, sub, main
  EXPECT_EQ(first_text(requests[1].messages[0]), "List the text files");
  const auto sub_tools = tool_names(requests[1].tools);
  // The sub-agent is offered no Agent tool.
  EXPECT_EQ(std::find(sub_tools.begin(), sub_tools.end(), "Agent"), sub_tools.end());
  // The sub-agent's second request holds its prompt, its own message with "Looking." and the Glob
  // call, and the Glob result.
  EXPECT_EQ(requests[2].messages.size(), 3u);
  EXPECT_EQ(requests[2].messages[1]["content"][0]["text"], "Looking.") << "a sub-agent remembers its own words";
  const auto main_history = requests[3].messages.dump();
  // The parent's history holds the report but not the sub-agent's Glob call.
  EXPECT_EQ(main_history.find("\"Glob\""), std::string::npos);
  EXPECT_NE(main_history.find("Found a.txt"), std::string::npos);

  // Stored: the sub-agent's calls (with their parent), not its prose.
  const auto stored = read_transcript_records(transcript_path());
  bool glob_stored = false;
  for (const auto& record : stored) {
    const auto dump = record.dump();
    // The last record mentioning Glob decides, and it must name ag1 as its parent.
    if (dump.find("\"Glob\"") != std::string::npos) glob_stored = record.value("parentToolUseId", "") == "ag1";
    EXPECT_EQ(dump.find("Looking."), std::string::npos);
  }
  EXPECT_TRUE(glob_stored);
}

TEST_F(LoopTest, ANearlyFullWindowIsSummarisedAndTheModelContinuesFromTheSummary) {
  const std::string story(16000, 's');
  start({{"turns",
          {{{"match", "summarize the conversation"}, {"steps", {{{"type", "text"}, {"text", "The user asked for a long story."}}}}},
           {{"match", "long story"}, {"steps", {{{"type", "text"}, {"text", story}}}}},
           {{"steps", {{{"type", "text"}, {"text", "Short answer."}}}}}}}});
  say("tell me a long story");
  // A window the next request (with the story) overflows but a summary fits in.
  const auto base = request_tokens(model->requests().at(0));
  // Example: a base of 600 gives (600 + 1500) × 4 / 3 = 2800 tokens of window for the next turn.
  model->window_ = (base + 1500) * 4 / 3;
  say("what next?");

  const auto requests = model->requests();
  ASSERT_EQ(requests.size(), 3u);
  // The summary round uses kSummaryPrompt and still sees the full story.
  EXPECT_EQ(requests[1].prompt, std::string(kSummaryPrompt));
  EXPECT_NE(requests[1].messages.dump().find("ssss"), std::string::npos);
  const auto& continued = requests[2].messages;
  // After compaction, the continuing request has one user message. Its first block is the summary,
  // prefixed with kContinuationPreamble, and its second block is the new message as typed.
  ASSERT_EQ(continued.size(), 1u);
  const auto summary_text = continued[0]["content"][0]["text"].get<std::string>();
  EXPECT_EQ(summary_text.rfind(std::string(kContinuationPreamble), 0), 0u);
  EXPECT_NE(summary_text.find("The user asked for a long story."), std::string::npos);
  EXPECT_EQ(continued[0]["content"][1]["text"], "what next?") << "the current turn is kept verbatim";
  EXPECT_EQ(continued.dump().find(story), std::string::npos);

  const auto statuses = frames_of("status");
  EXPECT_NE(std::find_if(statuses.begin(), statuses.end(), [](const json& f) { return f["state"] == "compacting"; }),
            statuses.end());
  const auto boundary = notification("compact_boundary");
  ASSERT_FALSE(boundary.is_null());
  EXPECT_EQ(boundary["data"]["trigger"], "auto");
  // preTokens measures the conversation before summarising, story included, so it exceeds base.
  EXPECT_GT(boundary["data"]["preTokens"].get<int>(), base);
  EXPECT_EQ(notification("compact_summary")["message"], summary_text);
  // The transcript keeps everything; the page reads the story back.
  EXPECT_NE(load_transcript_messages(transcript_path()).dump().find(story), std::string::npos);
}

TEST_F(LoopTest, CompactOnRequestSummarisesEverythingWithTheUsersFocus) {
  start({{"turns",
          {{{"match", "summarize the conversation"}, {"steps", {{{"type", "text"}, {"text", "Earlier: greetings."}}}}},
           {{"steps", {{{"type", "text"}, {"text", "Hello!"}}}}}}}});
  // Requests: "hi", then the summary for "/compact", then "go on". The summary round carries the
  // user's focus text.
  say("hi");
  say("/compact keep the test names");
  say("go on");

  const auto requests = model->requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_NE(requests[1].messages.dump().find("keep the test names"), std::string::npos);
  // A requested summary is marked "manual", unlike the "auto" trigger of a full window.
  EXPECT_EQ(notification("compact_boundary")["data"]["trigger"], "manual");
  ASSERT_EQ(requests[2].messages.size(), 1u);
  EXPECT_NE(requests[2].messages.dump().find("Earlier: greetings."), std::string::npos);
  // The continuation keeps only the summary, not the earlier reply.
  EXPECT_EQ(requests[2].messages.dump().find("Hello!"), std::string::npos);
  // One message_complete for each message, the /compact turn included.
  EXPECT_EQ(frames_of("message_complete").size(), 3u);
}

TEST_F(LoopTest, AFailureMidStreamKeepsWhatWasStreamed) {
  start({{"turns",
          {{{"match", "fail"},
            {"steps", {{{"type", "text"}, {"text", "Partial answer"}}, {{"type", "error"}, {"code", "CLI_ERROR"}, {"message", "connection reset"}}}}},
           {{"steps", {{{"type", "text"}, {"text", "ok"}}}}}}}});
  say("please fail");
  const auto error = frames_of("error").at(0);
  EXPECT_EQ(error["message"], "connection reset");
  const auto messages = load_transcript_messages(transcript_path());
  // The stored user message and the partial assistant message that was streamed before the error.
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1]["content"][0]["text"], "Partial answer");
  say("again");
  // The next turn's request carries the partial answer as the assistant message after the first
  // user message.
  EXPECT_EQ(first_text(model->requests().at(1).messages[1]), "Partial answer");
}

TEST_F(LoopTest, ClearForgetsTheConversationButKeepsTheFile) {
  start({{"steps", {{{"type", "text"}, {"text", "Noted."}}}}});
  say("remember the number 7");
  say("/clear");
  ASSERT_FALSE(notification("session_cleared").is_null());
  // The loaded conversation is empty and the title resets. The raw records still hold the first
  // message (checked below).
  EXPECT_TRUE(load_transcript_messages(transcript_path()).empty());
  {
    std::lock_guard lock(titles_mutex);
    EXPECT_EQ(titles.back(), "New Session");
  }
  say("what number?");
  const auto last = model->requests().back().messages;
  ASSERT_EQ(last.size(), 1u);
  // The model sees only the message sent after /clear.
  EXPECT_EQ(first_text(last[0]), "what number?");
  EXPECT_NE(read_transcript_records(transcript_path()).front().dump().find("the number 7"), std::string::npos);
}

TEST_F(LoopTest, CommandsExpandAnswerLocallyOrSetTheGoal) {
  // A command file with front matter. Its body's $ARGUMENTS is replaced with "42".
  scratch.write("home/commands/fix.md", "---\ndescription: Fix an issue\n---\nFix issue $ARGUMENTS with a test.\n");
  start({{"steps", {{{"type", "text"}, {"text", "On it."}}}}});
  say("/fix 42");
  say("/model");
  say("/goal all tests pass");
  say("continue");

  const auto requests = model->requests();
  // /model and /goal are not sent to the model, so only the command-file message and "continue"
  // produce requests.
  ASSERT_EQ(requests.size(), 2u) << "/model and /goal are answered without the model";
  EXPECT_EQ(first_text(requests[0].messages.back()), "Fix issue 42 with a test.\n");
  EXPECT_NE(requests[1].system.find("all tests pass"), std::string::npos);
  const auto goal = notification("goal_event");
  EXPECT_EQ(goal["data"]["action"], "created");
  EXPECT_EQ(goal["data"]["objective"], "all tests pass");
  const auto messages = load_transcript_messages(transcript_path());
  // The stored message keeps the typed command, even though the model read the expanded text.
  EXPECT_EQ(messages[0]["content"], "/fix 42") << "the chat shows what the user typed";
  // The local reply to /model is stored like any assistant message.
  EXPECT_NE(messages.dump().find("model picker"), std::string::npos);

  // The goal outlives a restart of the server.
  conversation->shutdown();
  start({{"steps", {{{"type", "text"}, {"text", "Still on it."}}}}});
  say("status?");
  // The new conversation, on the same home, puts the goal back into the system prompt of its first
  // request.
  EXPECT_NE(model->requests().at(0).system.find("all tests pass"), std::string::npos);
}

}  // namespace
}  // namespace vesper::agent
