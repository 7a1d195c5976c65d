#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "agent/checkpoints/line_diff.h"
#include "agent/checkpoints/turn_recorder.h"
#include "common/sha256.h"
#include "common/whole_file.h"
#include "testing/api_harness.h"

namespace vesper::checkpoints {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::ApiHarness;

json body(const http::Response& response) { return ApiHarness::json_of(response); }

std::string sha_of(const fs::path& file) { return zelvo::sha256_hex(zelvo::read_whole_file(file).value_or("<missing>")); }

void write_bytes(const fs::path& file, const std::string& bytes) { std::ofstream(file, std::ios::binary) << bytes; }

std::uint32_t mode_of(const fs::path& file) {
  struct stat info {};
  ::stat(file.c_str(), &info);
  return info.st_mode & 07777;
}

TEST(LineDiffTest, CountsAndHunks) {
  const std::vector<std::tuple<std::string, std::string, std::size_t, std::size_t>> cases = {
      {"a\nb\nc\n", "a\nb\nc\n", 0, 0}, {"a\nb\nc\n", "a\nB\nc\n", 1, 1}, {"", "x\ny\n", 2, 0},
      {"x\ny\n", "", 0, 2},             {"a\nb", "a\nb\n", 1, 1},          {"1\n2\n3\n", "0\n1\n2\n3\n4\n", 2, 0},
  };
  for (const auto& [before, after, added, removed] : cases) {
    const auto counts = count_changed_lines(before, after);
    EXPECT_EQ(counts.insertions, added) << before << "→" << after;
    EXPECT_EQ(counts.deletions, removed) << before << "→" << after;
  }
  std::string before;
  for (int i = 1; i <= 20; ++i) before += "line " + std::to_string(i) + "\n";
  std::string after = before;
  after.replace(after.find("line 2\n"), 7, "line two\n");
  after.replace(after.find("line 18\n"), 8, "");
  const auto diff = unified_diff(before, after, "src/a.txt");
  EXPECT_EQ(diff.rfind("diff --git a/src/a.txt b/src/a.txt\n--- a/src/a.txt\n+++ b/src/a.txt\n", 0), 0u) << diff;
  EXPECT_NE(diff.find("@@ -1,5 +1,5 @@\n line 1\n-line 2\n+line two\n line 3\n"), std::string::npos) << diff;
  EXPECT_NE(diff.find("@@ -15,6 +15,5 @@\n line 15\n line 16\n line 17\n-line 18\n line 19\n line 20\n"),
            std::string::npos) << diff;
  EXPECT_EQ(unified_diff("same\n", "same\n", "x"), "");
  EXPECT_NE(unified_diff("", "new\n", "n", false, true).find("--- /dev/null\n+++ b/n\n@@ -0,0 +1,1 @@\n+new\n"),
            std::string::npos);
}

// A session whose turns are written by hand, the way the agent loop writes
// them, with real files changed between before_change and settle.
class CheckpointsApiTest : public ::testing::Test {
 protected:
  CheckpointsApiTest() {
    const auto created = api.call("POST", "/api/sessions", json{{"workDir", project.path().string()}}.dump());
    session = body(created)["sessionId"];
    transcript = api.services->sessions.find(session)->transcript_path;
  }

  void append(const json& record) {
    std::ofstream(transcript, std::ios::app) << record.dump() << "\n";
    api.services->sessions.touch(session);
  }

  void user(const std::string& id, const std::string& text) { append({{"id", id}, {"type", "user"}, {"content", text}}); }
  void reply(const std::string& id, const std::string& text) {
    append({{"id", id}, {"type", "assistant"}, {"content", json::array({{{"type", "text"}, {"text", text}}})}});
  }

  // Runs `change` as the agent's turn: every path it names is announced first.
  void agent_turn(const std::vector<std::string>& names, const std::function<void()>& change) {
    TurnRecorder recorder(api.services->checkpoints, session, transcript, project.path());
    for (const auto& name : names) recorder.hook()(project / name);
    change();
  }

  json rewind(const json& request) {
    const auto response = api.call("POST", "/api/sessions/" + session + "/rewind", request.dump());
    EXPECT_EQ(response.status, 200) << response.body;
    return body(response);
  }

  std::size_t message_count() {
    return body(api.call("GET", "/api/sessions/" + session + "/messages"))["messages"].size();
  }

  ApiHarness api;
  testing::TempDir project;
  std::string session;
  fs::path transcript;
};

TEST_F(CheckpointsApiTest, RewindOfTwoTurnsRestoresExactBytesAndCanBeUndone) {
  const std::string original("line one\nbinary \0 byte\nno newline at end", 40);
  write_bytes(project / "a.txt", original);
  write_bytes(project / "run.sh", "#!/bin/sh\necho hi\n");
  fs::permissions(project / "run.sh", static_cast<fs::perms>(0750));
  const auto original_a = sha_of(project / "a.txt");
  const auto original_run = sha_of(project / "run.sh");

  user("u1", "first");
  agent_turn({"a.txt", "new.txt"}, [&] {
    write_bytes(project / "a.txt", "line one\nchanged\n");
    write_bytes(project / "new.txt", "created\n");
  });
  reply("a1", "done one");
  user("u2", "second");
  agent_turn({"a.txt", "run.sh"}, [&] {
    write_bytes(project / "a.txt", "line one\nchanged again\nmore\n");
    write_bytes(project / "run.sh", "#!/bin/sh\necho bye\n");
    fs::permissions(project / "run.sh", static_cast<fs::perms>(0700));
  });
  reply("a2", "done two");
  const auto latest_a = sha_of(project / "a.txt");
  ASSERT_EQ(message_count(), 4u);

  const auto list = body(api.call("GET", "/api/sessions/" + session + "/turn-checkpoints"))["checkpoints"];
  ASSERT_EQ(list.size(), 2u) << list.dump();
  EXPECT_EQ(list[0]["target"], json({{"targetUserMessageId", "u1"}, {"userMessageIndex", 0}}));
  EXPECT_EQ(list[0]["code"]["filesChanged"],
            json::array({(project / "a.txt").string(), (project / "new.txt").string()}));
  EXPECT_EQ(list[0]["code"]["available"], true);
  EXPECT_EQ(list[1]["code"]["insertions"], 3);  // a.txt: 2 lines in, run.sh: 1
  EXPECT_EQ(list[1]["code"]["deletions"], 2);
  EXPECT_EQ(list[1]["workDir"], project.path().string());

  const auto diff = body(api.call("GET", "/api/sessions/" + session +
                                             "/turn-checkpoints/diff?targetUserMessageId=nope&userMessageIndex=1&path=a.txt"));
  ASSERT_EQ(diff["state"], "ok") << diff.dump();
  EXPECT_NE(diff["diff"].get<std::string>().find("-changed\n+changed again\n+more\n"), std::string::npos) << diff.dump();

  const auto rewound = rewind({{"targetUserMessageId", "u1"}, {"userMessageIndex", 0}, {"expectedContent", "first"}});
  EXPECT_EQ(rewound["conversation"]["messagesRemoved"], 4);
  EXPECT_EQ(rewound["code"]["available"], true);
  EXPECT_EQ(rewound["code"]["conflicts"], json::array());
  EXPECT_EQ(sha_of(project / "a.txt"), original_a);
  EXPECT_EQ(sha_of(project / "run.sh"), original_run);
  EXPECT_EQ(mode_of(project / "run.sh"), 0750u);
  EXPECT_FALSE(fs::exists(project / "new.txt"));
  EXPECT_EQ(message_count(), 0u);
  EXPECT_EQ(body(api.call("GET", "/api/sessions/" + session + "/turn-checkpoints"))["checkpoints"], json::array());
  EXPECT_EQ(body(api.call("GET", "/api/sessions"))["sessions"][0]["messageCount"], 0);

  const auto undo = api.call("POST", "/api/sessions/" + session + "/rewind/undo",
                             json{{"rewindId", rewound["rewindId"]}}.dump());
  ASSERT_EQ(undo.status, 200) << undo.body;
  EXPECT_EQ(body(undo)["conversation"]["messagesRemoved"], 4);
  EXPECT_EQ(sha_of(project / "a.txt"), latest_a);
  EXPECT_EQ(zelvo::read_whole_file(project / "new.txt"), "created\n");
  EXPECT_EQ(mode_of(project / "run.sh"), 0700u);
  EXPECT_EQ(message_count(), 4u);
  EXPECT_EQ(body(api.call("GET", "/api/sessions/" + session + "/turn-checkpoints"))["checkpoints"].size(), 2u);
  EXPECT_EQ(api.call("POST", "/api/sessions/" + session + "/rewind/undo", json{{"rewindId", rewound["rewindId"]}}.dump()).status,
            404) << "an undo is used up";
}

TEST_F(CheckpointsApiTest, RewindLeavesFilesChangedOutsideTheAgent) {
  write_bytes(project / "mine.txt", "v0\n");
  write_bytes(project / "agent.txt", "v0\n");
  user("u1", "edit both");
  agent_turn({"mine.txt", "agent.txt"}, [&] {
    write_bytes(project / "mine.txt", "agent\n");
    write_bytes(project / "agent.txt", "agent\n");
  });
  reply("a1", "ok");
  write_bytes(project / "mine.txt", "the user's own edit\n");

  const auto rewound = rewind({{"targetUserMessageId", "u1"}});
  EXPECT_EQ(rewound["code"]["conflicts"], json::array({(project / "mine.txt").string()}));
  EXPECT_EQ(zelvo::read_whole_file(project / "mine.txt"), "the user's own edit\n");
  EXPECT_EQ(zelvo::read_whole_file(project / "agent.txt"), "v0\n");
}

TEST_F(CheckpointsApiTest, TurnsAreFoundByIdThenByIndex) {
  user("u1", "one");
  reply("a1", "r1");
  user("u2", "two");
  reply("a2", "r2");
  const auto call = [&](const json& request) {
    return api.call("POST", "/api/sessions/" + session + "/rewind", request.dump());
  };
  EXPECT_EQ(call({{"targetUserMessageId", "gone"}, {"userMessageIndex", 1}, {"expectedContent", "changed"}}).status, 409);
  EXPECT_EQ(call({{"targetUserMessageId", "gone"}, {"userMessageIndex", 7}}).status, 404);
  EXPECT_EQ(call(json::object()).status, 400);
  EXPECT_EQ(call({{"userMessageIndex", "1"}}).status, 400);
  EXPECT_EQ(api.call("POST", "/api/sessions/nope/rewind", R"({"userMessageIndex":0})").status, 404);

  const auto rewound = rewind({{"targetUserMessageId", "ui-id-after-reload"}, {"userMessageIndex", 1}, {"expectedContent", "two"}});
  EXPECT_EQ(rewound["conversation"]["messagesRemoved"], 2);
  EXPECT_EQ(rewound["code"]["available"], false);
  EXPECT_EQ(message_count(), 2u);
}

TEST_F(CheckpointsApiTest, ForkCopiesTheConversationThroughTheChosenMessage) {
  user("u1", "one");
  append({{"id", "a1"}, {"type", "assistant"},
          {"content", json::array({{{"type", "text"}, {"text", "reading"}},
                                   {{"type", "tool_use"}, {"id", "t1"}, {"name", "Read"}, {"input", json::object()}}})}});
  append({{"id", "r1"}, {"type", "user"},
          {"content", json::array({{{"type", "tool_result"}, {"tool_use_id", "t1"}, {"content", "x"}}})}});
  reply("a2", "read it");
  user("u2", "two");
  reply("a3", "r2");
  api.call("PATCH", "/api/sessions/" + session, R"({"title":"Origin"})");

  const auto forked = api.call("POST", "/api/sessions/" + session + "/branch", R"({"targetMessageId":"a1"})");
  ASSERT_EQ(forked.status, 201) << forked.body;
  const auto answer = body(forked);
  EXPECT_EQ(answer["title"], "Origin (fork)");
  EXPECT_EQ(answer["workDir"], project.path().string());
  const auto messages = body(api.call("GET", "/api/sessions/" + answer["sessionId"].get<std::string>() + "/messages"))["messages"];
  ASSERT_EQ(messages.size(), 3u) << "the tool call keeps its result: " << messages.dump();
  EXPECT_EQ(messages[2]["id"], "r1");
  EXPECT_EQ(message_count(), 6u) << "the source is untouched";

  const auto titled = body(api.call("POST", "/api/sessions/" + session + "/branch", R"({"targetMessageId":"u2","title":" Try B "})"));
  EXPECT_EQ(titled["title"], "Try B");
  EXPECT_EQ(body(api.call("GET", "/api/sessions/" + titled["sessionId"].get<std::string>() + "/messages"))["messages"].size(), 5u);
  EXPECT_EQ(api.call("POST", "/api/sessions/" + session + "/branch", R"({"targetMessageId":"missing"})").status, 404);
  EXPECT_EQ(api.call("POST", "/api/sessions/" + session + "/branch", R"({})").status, 400);
}

TEST_F(CheckpointsApiTest, DeletingTheSessionForgetsItsCheckpoints) {
  write_bytes(project / "a.txt", "v0\n");
  user("u1", "edit");
  agent_turn({"a.txt"}, [&] { write_bytes(project / "a.txt", "v1\n"); });
  const auto index = api.services->checkpoints.root() / "sessions" / (session + ".json");
  ASSERT_TRUE(fs::exists(index));
  ASSERT_EQ(api.call("DELETE", "/api/sessions/" + session).status, 200);
  EXPECT_FALSE(fs::exists(index));
  EXPECT_EQ(api.services->checkpoints.prune_blobs(std::chrono::seconds(-1)), 2u) << "both versions of a.txt";
}

TEST(CheckpointStoreTest, ConcurrentTurnsOfManySessionsKeepEveryFile) {
  testing::TempDir home;
  testing::TempDir work;
  const CheckpointStore store(home.path());
  std::vector<std::thread> turns;
  for (int s = 0; s < 4; ++s) {
    turns.emplace_back([&, s] {
      const auto transcript = work / ("t" + std::to_string(s) + ".jsonl");
      std::ofstream(transcript) << json{{"id", "u"}, {"type", "user"}, {"content", "go"}}.dump() << "\n";
      TurnRecorder recorder(store, "session-" + std::to_string(s), transcript, work.path());
      for (int f = 0; f < 10; ++f) {
        const auto file = work / ("s" + std::to_string(s) + "-" + std::to_string(f));
        write_bytes(file, "shared content\n");  // the same blob from every thread
        recorder.before_change(file);
      }
    });
  }
  for (auto& turn : turns) turn.join();
  for (int s = 0; s < 4; ++s) {
    const auto list = store.list("session-" + std::to_string(s));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].files.size(), 10u);
    EXPECT_TRUE(store.blob(*list[0].files[0].before));
  }
  EXPECT_TRUE(store.list("../escape").empty());
}

}  // namespace
}  // namespace vesper::checkpoints
