/*
 * Tests the line diff directly, then the checkpoint feature through the HTTP harness. Each fixture
 * session is created by POST, and its transcript is written by appending JSON records. Each agent
 * turn is a TurnRecorder scope inside which the files change. The tests then read the checkpoint
 * list, diff, rewind, undo, branch and delete endpoints, and compare file bytes, hashes and modes.
 * The last test is table-driven and compares whole directory images before and after a rewind.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "agent/checkpoints/line_diff.h"
#include "agent/checkpoints/tree_image_testing.h"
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

// A missing file hashes a placeholder text, so callers still get a value to compare instead of an
// empty optional.
std::string sha_of(const fs::path& file) { return zelvo::sha256_hex(zelvo::read_whole_file(file).value_or("<missing>")); }

void write_bytes(const fs::path& file, const std::string& bytes) { std::ofstream(file, std::ios::binary) << bytes; }

// Only the permission bits are kept; the file-type bits are masked off with 07777. The result of
// stat is not checked, so a missing file reads as mode 0.
std::uint32_t mode_of(const fs::path& file) {
  struct stat info {};
  ::stat(file.c_str(), &info);
  return info.st_mode & 07777;
}

// Lines keep their newline, so "a\nb" to "a\nb\n" is one line removed and one added. For
// "1\n2\n3\n" to "0\n1\n2\n3\n4\n", the LCS keeps 1, 2 and 3, which leaves 2 insertions.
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
  // With before_exists false, the old side is written as /dev/null and the empty range as 0,0.
  EXPECT_NE(unified_diff("", "new\n", "n", false, true).find("--- /dev/null\n+++ b/n\n@@ -0,0 +1,1 @@\n+new\n"),
            std::string::npos);
}

// A session whose turns are written by hand, the way the agent loop writes
// them, with real files changed between before_change and settle.
class CheckpointsApiTest : public ::testing::Test {
 protected:
  // The session's transcript path comes from the session service, so the records appended below
  // are the ones the messages endpoint reads back.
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
    // The recorder lives until the function returns, so it is destroyed only after `change` has
    // run. Every name is passed to its hook as a path under the project before anything is
    // written.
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
  // The explicit length of 40 keeps the embedded NUL byte; a literal alone would stop there. The
  // text also has no final newline, so the restore must be exact to the byte.
  const std::string original("line one\nbinary \0 byte\nno newline at end", 40);
  write_bytes(project / "a.txt", original);
  write_bytes(project / "run.sh", "#!/bin/sh\necho hi\n");
  // Set before any turn, so the rewind can be checked to bring back 0750 after the second turn
  // sets 0700.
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
  // Two user records and two assistant replies.
  ASSERT_EQ(message_count(), 4u);

  const auto list = body(api.call("GET", "/api/sessions/" + session + "/turn-checkpoints"))["checkpoints"];
  ASSERT_EQ(list.size(), 2u) << list.dump();
  // Checkpoints come oldest first, each named by its user message id and that message's index
  // among user messages.
  EXPECT_EQ(list[0]["target"], json({{"targetUserMessageId", "u1"}, {"userMessageIndex", 0}}));
  EXPECT_EQ(list[0]["code"]["filesChanged"],
            json::array({(project / "a.txt").string(), (project / "new.txt").string()}));
  EXPECT_EQ(list[0]["code"]["available"], true);
  // a.txt goes from "changed\n" to "changed again\n" and "more\n" after the common first line,
  // which is 2 in and 1 out. run.sh swaps one echo line, 1 in and 1 out. That gives 3 insertions
  // and 2 deletions.
  EXPECT_EQ(list[1]["code"]["insertions"], 3);  // a.txt: 2 lines in, run.sh: 1
  EXPECT_EQ(list[1]["code"]["deletions"], 2);
  EXPECT_EQ(list[1]["workDir"], project.path().string());

  // The id "nope" matches nothing, so the index 1 picks the second turn. The path is given
  // relative to the work directory.
  const auto diff = body(api.call("GET", "/api/sessions/" + session +
                                             "/turn-checkpoints/diff?targetUserMessageId=nope&userMessageIndex=1&path=a.txt"));
  ASSERT_EQ(diff["state"], "ok") << diff.dump();
  EXPECT_NE(diff["diff"].get<std::string>().find("-changed\n+changed again\n+more\n"), std::string::npos) << diff.dump();

  // Rewinding to the first turn drops that user message too, so all four records go. Files return
  // to their state before turn one, which deletes new.txt because it did not exist then.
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

  // Undo is keyed by the rewindId the rewind returned. It brings back the messages and the state
  // after turn two, including run.sh's 0700 mode.
  const auto undo = api.call("POST", "/api/sessions/" + session + "/rewind/undo",
                             json{{"rewindId", rewound["rewindId"]}}.dump());
  ASSERT_EQ(undo.status, 200) << undo.body;
  EXPECT_EQ(body(undo)["conversation"]["messagesRemoved"], 4);
  EXPECT_EQ(sha_of(project / "a.txt"), latest_a);
  EXPECT_EQ(zelvo::read_whole_file(project / "new.txt"), "created\n");
  EXPECT_EQ(mode_of(project / "run.sh"), 0700u);
  EXPECT_EQ(message_count(), 4u);
  EXPECT_EQ(body(api.call("GET", "/api/sessions/" + session + "/turn-checkpoints"))["checkpoints"].size(), 2u);
  // The same rewindId cannot be undone twice.
  EXPECT_EQ(api.call("POST", "/api/sessions/" + session + "/rewind/undo", json{{"rewindId", rewound["rewindId"]}}.dump()).status,
            404) << "an undo is used up";
}

// mine.txt is changed by the user after the turn, so the rewind must report it as a conflict and
// leave it. agent.txt, untouched since the turn, goes back to v0.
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
  // The id is unknown, so index 1 is used. That message is "two", not "changed", so the request is
  // refused with 409. Index 7 does not exist (404). No target at all, or an index given as a
  // string, is a bad request (400). An unknown session is 404.
  EXPECT_EQ(call({{"targetUserMessageId", "gone"}, {"userMessageIndex", 1}, {"expectedContent", "changed"}}).status, 409);
  EXPECT_EQ(call({{"targetUserMessageId", "gone"}, {"userMessageIndex", 7}}).status, 404);
  EXPECT_EQ(call(json::object()).status, 400);
  EXPECT_EQ(call({{"userMessageIndex", "1"}}).status, 400);
  EXPECT_EQ(api.call("POST", "/api/sessions/nope/rewind", R"({"userMessageIndex":0})").status, 404);

  // The id is stale, so the index finds "two", and the content matches. u2 and a2 are removed.
  // These turns recorded no checkpoint, so code is reported unavailable.
  const auto rewound = rewind({{"targetUserMessageId", "ui-id-after-reload"}, {"userMessageIndex", 1}, {"expectedContent", "two"}});
  EXPECT_EQ(rewound["conversation"]["messagesRemoved"], 2);
  EXPECT_EQ(rewound["code"]["available"], false);
  EXPECT_EQ(message_count(), 2u);
}

// a1 holds a tool_use whose tool_result is the next record, r1, so a fork at a1 must carry r1 too.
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
  // Without a title the fork takes the source's title plus " (fork)"; a given title is trimmed of
  // spaces.
  EXPECT_EQ(answer["title"], "Origin (fork)");
  EXPECT_EQ(answer["workDir"], project.path().string());
  const auto messages = body(api.call("GET", "/api/sessions/" + answer["sessionId"].get<std::string>() + "/messages"))["messages"];
  ASSERT_EQ(messages.size(), 3u) << "the tool call keeps its result: " << messages.dump();
  EXPECT_EQ(messages[2]["id"], "r1");
  EXPECT_EQ(message_count(), 6u) << "the source is untouched";

  const auto titled = body(api.call("POST", "/api/sessions/" + session + "/branch", R"({"targetMessageId":"u2","title":" Try B "})"));
  EXPECT_EQ(titled["title"], "Try B");
  // A fork through u2 holds u1, a1, r1, a2 and u2.
  EXPECT_EQ(body(api.call("GET", "/api/sessions/" + titled["sessionId"].get<std::string>() + "/messages"))["messages"].size(), 5u);
  EXPECT_EQ(api.call("POST", "/api/sessions/" + session + "/branch", R"({"targetMessageId":"missing"})").status, 404);
  EXPECT_EQ(api.call("POST", "/api/sessions/" + session + "/branch", R"({})").status, 400);
}

TEST_F(CheckpointsApiTest, DeletingTheSessionForgetsItsCheckpoints) {
  write_bytes(project / "a.txt", "v0\n");
  user("u1", "edit");
  agent_turn({"a.txt"}, [&] { write_bytes(project / "a.txt", "v1\n"); });
  // Each session's checkpoints are indexed by a JSON file under the store root, named after the
  // session id.
  const auto index = api.services->checkpoints.root() / "sessions" / (session + ".json");
  ASSERT_TRUE(fs::exists(index));
  ASSERT_EQ(api.call("DELETE", "/api/sessions/" + session).status, 200);
  EXPECT_FALSE(fs::exists(index));
  // What the folder holds now stays kept: a later turn that deletes it can still be undone.
  api.services->checkpoints.prune_blobs(std::chrono::seconds(-1));
  // Even pruning with a negative age, the blob whose content is still in the project folder is
  // kept.
  EXPECT_TRUE(api.services->checkpoints.blob(sha_of(project / "a.txt")));
  // b.txt is in the folder during the other session's turn, so its content lands in that turn's
  // checkpoint.
  write_bytes(project / "b.txt", "only in a checkpoint\n");
  const auto other = body(api.call("POST", "/api/sessions", json{{"workDir", project.path().string()}}.dump()));
  const auto other_transcript = api.services->sessions.find(other["sessionId"])->transcript_path;
  std::ofstream(other_transcript, std::ios::app) << json{{"id", "u9"}, {"type", "user"}, {"content", "x"}}.dump() << "\n";
  {
    // Nothing is announced here; the removal of a.txt is still caught, as the rewind below
    // recreating "v1\n" shows.
    TurnRecorder turn(api.services->checkpoints, other["sessionId"], other_transcript, project.path());
    fs::remove(project / "a.txt");
  }
  api.services->checkpoints.prune_blobs(std::chrono::seconds(-1));
  ASSERT_EQ(api.call("POST", "/api/sessions/" + other["sessionId"].get<std::string>() + "/rewind",
                     R"({"targetUserMessageId":"u9"})").status, 200);
  EXPECT_EQ(zelvo::read_whole_file(project / "a.txt"), "v1\n");
  ASSERT_EQ(api.call("DELETE", "/api/sessions/" + other["sessionId"].get<std::string>()).status, 200);
  fs::remove(project / "b.txt");
  // Gone from the folder and from every checkpoint: nothing holds it any more.
  {
    // This empty turn runs after b.txt is removed and its session deleted. The prune that follows
    // then finds nothing that still refers to b.txt's content, which is what the final check
    // expects.
    TurnRecorder look(api.services->checkpoints, "none", other_transcript, project.path());
  }
  api.services->checkpoints.prune_blobs(std::chrono::seconds(-1));
  EXPECT_FALSE(api.services->checkpoints.blob(zelvo::sha256_hex("only in a checkpoint\n")));
}

// Four threads record at once, each with its own folder, transcript and session id. All 40 files
// start with the same bytes, so every before state is one blob, written concurrently.
TEST(CheckpointStoreTest, ConcurrentTurnsOfManySessionsKeepEveryFile) {
  testing::TempDir home;
  testing::TempDir work;
  const CheckpointStore store(home.path());
  std::vector<std::thread> turns;
  for (int s = 0; s < 4; ++s) {
    turns.emplace_back([&, s] {
      const auto folder = work / ("w" + std::to_string(s));
      fs::create_directory(folder);
      for (int f = 0; f < 10; ++f) write_bytes(folder / std::to_string(f), "shared content\n");  // one blob for all
      const auto transcript = work / ("t" + std::to_string(s) + ".jsonl");
      std::ofstream(transcript) << json{{"id", "u"}, {"type", "user"}, {"content", "go"}}.dump() << "\n";
      TurnRecorder recorder(store, "session-" + std::to_string(s), transcript, folder);
      for (int f = 0; f < 10; ++f) write_bytes(folder / std::to_string(f), "changed by " + std::to_string(s) + "\n");
    });
  }
  for (auto& turn : turns) turn.join();
  for (int s = 0; s < 4; ++s) {
    const auto list = store.list("session-" + std::to_string(s));
    ASSERT_EQ(list.size(), 1u);
    ASSERT_EQ(list[0].files.size(), 10u);
    // The shared blob serves as every session's before state, while each after blob holds only
    // that thread's text.
    EXPECT_EQ(store.blob(*list[0].files[0].before), "shared content\n");
    EXPECT_EQ(store.blob(*list[0].files[0].after), "changed by " + std::to_string(s) + "\n");
  }
  // A session id that climbs out of the store directory lists nothing.
  EXPECT_TRUE(store.list("../escape").empty());
}

// Turns that change the tree the way commands do (nothing announced), users
// editing between and after turns, and a rewind: the whole tree is compared
// with what it must be, bytes and modes, ignored files included.
TEST_F(CheckpointsApiTest, RewindPutsTheWholeTreeBackExceptWhatTheUserChanged) {
  using Tree = testing::TreeImage;
  using Edit = std::function<void(const fs::path&)>;
  // One scenario: the setup, then the turns recorded in order, then optional user edits after turn
  // one and after the last turn. It also names the turn to rewind to, the conflicts the response
  // must report, and a function that builds the expected tree.
  struct Case {
    const char* name;
    Edit setup;
    std::vector<Edit> turns;     // the agent's turns, in order
    Edit between;                // the user, after the first turn
    Edit after;                  // the user, after the last turn
    std::size_t rewind_to = 0;   // turn index
    std::vector<std::string> conflicts;
    // The tree expected after the rewind, from the tree before the first turn and the one before the rewind.
    std::function<Tree(const Tree& start, const Tree& before_rewind)> expected;
  };
  const auto chmod = [](const fs::path& file, unsigned mode) { fs::permissions(file, static_cast<fs::perms>(mode)); };
  const auto start_tree = [](const Tree& start, const Tree&) { return start; };
  // The expected tree is the start tree, except that the named paths keep exactly what they were
  // before the rewind; a path absent then is erased. These are the paths the rewind must not
  // touch.
  const auto keep_paths = [](std::vector<std::string> paths) {
    return [paths](const Tree& start, const Tree& before_rewind) {
      Tree expected = start;
      for (const auto& path : paths) {
        if (before_rewind.count(path)) expected[path] = before_rewind.at(path);
        else expected.erase(path);
      }
      return expected;
    };
  };
  const Case cases[] = {
      {"a command creates, deletes, modifies, renames and chmods; ignored files stay as they are",
       [&](const fs::path& root) {
         // out/ and *.log are ignored through .gitignore, and node_modules is never announced. The
         // case expects these three paths to be left as the turn made them.
         write_bytes(root / ".gitignore", "out/\n*.log\n");
         write_bytes(root / "a.txt", "alpha\n");
         write_bytes(root / "c.txt", "c\n");
         write_bytes(root / "run.sh", "#!/bin/sh\n");
         chmod(root / "run.sh", 0644);
         fs::create_directories(root / "dir");
         write_bytes(root / "dir/e.txt", "e\n");
         fs::create_directories(root / "out");
         write_bytes(root / "out/keep.txt", "o\n");
         fs::create_directories(root / "node_modules/m");
         write_bytes(root / "node_modules/m/index.js", "m\n");
       },
       {[&](const fs::path& root) {
         // The turn announces nothing, so every change here (delete, create, modify, chmod, rename
         // across directories) must be found by comparing the tree.
         fs::remove(root / "a.txt");
         write_bytes(root / "b.txt", "new\n");
         write_bytes(root / "c.txt", "c changed\n");
         chmod(root / "run.sh", 0755);
         fs::create_directories(root / "dir2");
         fs::rename(root / "dir/e.txt", root / "dir2/e.txt");
         write_bytes(root / "out/keep.txt", "rebuilt\n");
         write_bytes(root / "build.log", "log\n");
         write_bytes(root / "node_modules/m/index.js", "upgraded\n");
       }},
       nullptr, nullptr, 0, {},
       keep_paths({"out/keep.txt", "build.log", "node_modules/m/index.js"})},
      {"a file a command deleted and a later turn wrote comes back with its first content",
       [&](const fs::path& root) { write_bytes(root / "a.txt", "original\n"); },
       {[&](const fs::path& root) { fs::remove(root / "a.txt"); },
        [&](const fs::path& root) { write_bytes(root / "a.txt", "rewritten\n"); }},
       nullptr, nullptr, 0, {}, start_tree},
      {"rewinding only the later turn leaves the file deleted",
       [&](const fs::path& root) { write_bytes(root / "a.txt", "original\n"); },
       {[&](const fs::path& root) { fs::remove(root / "a.txt"); },
        [&](const fs::path& root) { write_bytes(root / "a.txt", "rewritten\n"); }},
       nullptr, nullptr, 1, {},
       [](const Tree& start, const Tree&) {
         // Rewinding only the second turn undoes the rewrite and goes back to the state after turn
         // one, where a.txt was deleted.
         Tree expected = start;
         expected.erase("a.txt");
         return expected;
       }},
      {"an edit between turns is kept and reported; the agent's later change to it is undone",
       [&](const fs::path& root) {
         write_bytes(root / "a.txt", "v0\n");
         write_bytes(root / "b.txt", "b0\n");
       },
       {[&](const fs::path& root) {
          write_bytes(root / "a.txt", "agent one\n");
          write_bytes(root / "b.txt", "agent b\n");
        },
        [&](const fs::path& root) { write_bytes(root / "a.txt", "agent two\n"); }},
       [&](const fs::path& root) { write_bytes(root / "a.txt", "the user's\n"); }, nullptr, 0, {"a.txt"},
       [](const Tree& start, const Tree&) {
         // Rewinding to turn one keeps the user's text, which is the state before turn two, and
         // reports it. b.txt has no user edit, so it returns to b0.
         Tree expected = start;
         expected["a.txt"].bytes = "the user's\n";
         return expected;
       }},
      {"a chmod between turns is the user's too",
       [&](const fs::path& root) {
         write_bytes(root / "tool.sh", "echo\n");
         chmod(root / "tool.sh", 0644);
       },
       {[&](const fs::path& root) { write_bytes(root / "tool.sh", "echo one\n"); },
        [&](const fs::path& root) { write_bytes(root / "tool.sh", "echo two\n"); }},
       [&](const fs::path& root) { chmod(root / "tool.sh", 0700); }, nullptr, 0, {"tool.sh"},
       [](const Tree& start, const Tree&) {
         Tree expected = start;
         // The user's chmod between turns makes tool.sh theirs. The expected file is the one
         // before turn two: turn one's bytes with mode 0700.
         expected["tool.sh"] = {"echo one\n", 0700};
         return expected;
       }},
      {"after the last turn: a file the user edited stays and is reported; one the agent created and the user deleted stays gone",
       [&](const fs::path& root) {
         write_bytes(root / "a.txt", "v0\n");
         write_bytes(root / "c.txt", "c0\n");
       },
       {[&](const fs::path& root) {
         write_bytes(root / "a.txt", "agent\n");
         write_bytes(root / "n.txt", "created\n");
         write_bytes(root / "c.txt", "agent c\n");
       }},
       nullptr,
       [&](const fs::path& root) {
         // n.txt did not exist at the start and is deleted again, so the start tree already
         // expects it gone. c.txt has no user edit and returns to c0.
         fs::remove(root / "n.txt");
         write_bytes(root / "a.txt", "user\n");
       },
       0, {"a.txt"}, keep_paths({"a.txt"})},
  };
  // User ids keep counting across cases, so no two turns share an id.
  int turn_number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir folder;
    const auto root = folder.path();
    const auto created = body(api.call("POST", "/api/sessions", json{{"workDir", root.string()}}.dump()));
    const std::string id = created["sessionId"];
    const auto path = api.services->sessions.find(id)->transcript_path;
    c.setup(root);
    const auto start = testing::image_of(root);
    std::vector<std::string> turn_ids;
    for (std::size_t t = 0; t < c.turns.size(); ++t) {
      // `between` runs before the second turn's recorder, so its change falls between two recorded
      // turns.
      if (t == 1 && c.between) c.between(root);
      const std::string user_id = "u" + std::to_string(++turn_number);
      std::ofstream(path, std::ios::app) << json{{"id", user_id}, {"type", "user"}, {"content", "turn"}}.dump() << "\n";
      turn_ids.push_back(user_id);
      {
        // The recorder scope encloses exactly the turn's changes and no hook is called, as when a
        // command edits the tree.
        TurnRecorder recorder(api.services->checkpoints, id, path, root);
        c.turns[t](root);
      }
      std::ofstream(path, std::ios::app)
          << json{{"id", "a" + user_id}, {"type", "assistant"}, {"content", json::array({{{"type", "text"}, {"text", "ok"}}})}}.dump()
          << "\n";
    }
    // `after` runs once every turn and assistant reply is written, just before the tree is
    // captured for the rewind.
    if (c.after) c.after(root);
    const auto before_rewind = testing::image_of(root);
    const auto response = api.call("POST", "/api/sessions/" + id + "/rewind",
                                   json{{"targetUserMessageId", turn_ids.at(c.rewind_to)}}.dump());
    ASSERT_EQ(response.status, 200) << response.body;
    const auto answer = body(response);
    json conflicts = json::array();
    for (const auto& name : c.conflicts) conflicts.push_back((root / name).string());
    EXPECT_EQ(answer["code"]["conflicts"], conflicts) << answer.dump();
    EXPECT_EQ(answer["code"]["failed"], json::array());
    // differences returns "" when both images match in paths, bytes and modes.
    EXPECT_EQ(testing::differences(c.expected(start, before_rewind), testing::image_of(root)), "");
  }
}

}  // namespace
}  // namespace vesper::checkpoints
