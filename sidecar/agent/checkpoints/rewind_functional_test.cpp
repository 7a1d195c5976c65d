// Rewinds over a real work folder against the real vesper-sidecar binary: the
// offline model runs real Bash and Write calls, the user edits files between
// turns, the server is killed in the middle of a turn. After every rewind the
// whole tree is compared with what it must be, bytes and modes.

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>

#include "agent/checkpoints/tree_image_testing.h"
#include "testing/api_harness.h"
#include "testing/child_process.h"
#include "testing/wire_client.h"

namespace vesper {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::ChildProcess;
using testing::TreeImage;
using testing::WsClient;

// A Bash tool call step for the scripted model, with the command run as given.
json bash(const std::string& command) {
  return {{"type", "tool_use"}, {"name", "Bash"}, {"input", {{"command", command}}}};
}

json write(const std::string& path, const std::string& content) {
  return {{"type", "tool_use"}, {"name", "Write"}, {"input", {{"file_path", path}, {"content", content}}}};
}

// A scripted turn picked when the prompt matches `match`: its tool steps, then a closing "Done."
// text.
json turn(const std::string& match, std::vector<json> steps) {
  steps.push_back({{"type", "text"}, {"text", "Done."}});
  return {{"match", match}, {"steps", steps}};
}

class RewindFunctionalTest : public ::testing::Test {
 protected:
  // The script file is written before start() because its path is handed to the server in
  // VESPER_SCRIPTED_MODEL. Its last entry, with no match, echoes the prompt.
  void SetUp() override {
    fs::create_directories(work);
    // "command changes" deletes, creates, appends, changes a mode, moves a file and writes two
    // ignored files. "write back" recreates the deleted a.txt. "slow" changes three files and then
    // waits 60 seconds.
    json turns = json::array({
        turn("command changes", {bash("rm a.txt && printf 'new\\n' > b.txt && printf 'c changed\\n' >> c.txt && "
                                      "chmod 755 run.sh && mv dir/e.txt e-moved.txt && "
                                      "printf 'rebuilt\\n' > out/keep.txt && printf 'log\\n' > build.log")}),
        turn("write back", {write((work / "a.txt").string(), "written by the agent\n")}),
        turn("append", {bash("printf 'agent line\\n' >> c.txt && chmod 600 notes.txt")}),
        // Killed while the model "thinks" after its command ran.
        {{"match", "slow"}, {"steps", {bash("printf 'slow\\n' >> c.txt && printf 'slow\\n' > notes.txt && rm run.sh"),
                                       {{"type", "delay"}, {"ms", 60000}},
                                       {{"type", "text"}, {"text", "late"}}}}},
        {{"steps", {{{"type", "text"}, {"text", "You said: {prompt}"}}}}},
    });
    testing::write_text(script, json{{"turns", turns}}.dump());
    start();
    // Bypass mode lets the Bash and Write steps run without a permission prompt.
    ASSERT_EQ(call("PUT", "/api/permissions/mode", R"({"mode":"bypassPermissions"})").status, 200);
    auto created = call("POST", "/api/sessions", json{{"workDir", work.string()}}.dump());
    ASSERT_EQ(created.status, 201) << created.body;
    session = created.json()["sessionId"];

    // The work files are written after the session exists but before any prompt. The .gitignore
    // keeps out/ and build.log out of the checkpoints.
    testing::write_text(work / ".gitignore", "out/\n*.log\n");
    testing::write_text(work / "a.txt", "alpha\n");
    testing::write_text(work / "c.txt", "c\n");
    testing::write_text(work / "notes.txt", "notes\n");
    testing::write_text(work / "run.sh", "#!/bin/sh\necho run\n");
    // Explicit 0644 modes make the later chmod 755 and chmod 600 real changes whatever the umask.
    fs::permissions(work / "run.sh", static_cast<fs::perms>(0644));
    fs::permissions(work / "notes.txt", static_cast<fs::perms>(0644));
    testing::write_text(work / "dir/e.txt", "e\n");
    testing::write_text(work / "out/keep.txt", "built\n");
    testing::write_text(work / "node_modules/m/index.js", "module\n");
  }

  void start() {
    port = testing::free_port();
    // The config and web dist folders live under the temporary root, and the server's output goes
    // to server.log there.
    server = std::make_unique<ChildProcess>(
        std::vector<std::string>{VESPER_SIDECAR_BINARY, "server", "--app-root", root.path().string(), "--host",
                                 "127.0.0.1", "--port", std::to_string(port)},
        std::map<std::string, std::string>{{"ZELVOAGENT_CONFIG_DIR", (root / "home").string()},
                                           {"VESPER_H5_DIST_DIR", (root / "dist").string()},
                                           {"VESPER_SCRIPTED_MODEL", script.string()}},
        root / "server.log");
    // Fails the test, showing the server's output, if the port does not open within 5 seconds.
    ASSERT_TRUE(testing::wait_for_port(port, 5s)) << server->output();
  }

  testing::WireResponse call(const std::string& method, const std::string& target, const std::string& body = {}) {
    return testing::http_call("127.0.0.1", port, method, target, body);
  }

  // Sends a prompt and waits for the turn to end; returns the frames.
  std::vector<json> prompt(const std::string& text, const std::string& until = "message_complete") {
    // A new client for each prompt replaces the previous one; it waits for "connected" before
    // sending.
    socket = std::make_unique<WsClient>("127.0.0.1", port, "/ws/" + session);
    socket->read_until("connected");
    socket->send({{"type", "user_message"}, {"content", text}});
    // Returns the frames up to the first of type `until`; the crash test stops at tool_result
    // while the slow turn is still in its delay.
    return socket->read_until(until);
  }

  json checkpoints() { return call("GET", "/api/sessions/" + session + "/turn-checkpoints").json()["checkpoints"]; }

  json rewind(long index) {
    // The client is dropped before the rewind request; a non-200 status fails the test, but the
    // body is still parsed and returned.
    socket.reset();
    const auto response = call("POST", "/api/sessions/" + session + "/rewind", json{{"userMessageIndex", index}}.dump());
    EXPECT_EQ(response.status, 200) << response.body;
    return response.json();
  }

  // Absolute path strings, the form the checkpoint API lists files in.
  std::string at(const std::string& name) const { return (work / name).string(); }

  testing::TempDir root;
  fs::path work = root / "work";
  fs::path script = root / "script.json";
  unsigned short port = 0;
  std::unique_ptr<ChildProcess> server;
  std::unique_ptr<WsClient> socket;
  std::string session;
};

// Ignored files keep what the turns left; every tracked file goes back.
TreeImage with_ignored_from(TreeImage expected, const TreeImage& now) {
  // The three ignored paths take whatever the tree now holds, or are dropped when absent, so only
  // tracked files are compared with `expected`.
  for (const auto* path : {"out/keep.txt", "build.log", "node_modules/m/index.js"}) {
    if (now.count(path))
      expected[path] = now.at(path);
    else
      expected.erase(path);
  }
  return expected;
}

// The first turn's list holds both ends of the move and leaves out the ignored out/keep.txt and
// build.log; its counts are 3 insertions and 2 deletions.
TEST_F(RewindFunctionalTest, CommandChangesAreListedAndARewindPutsTheTreeBack) {
  const auto start_tree = testing::image_of(work);
  prompt("command changes");
  prompt("write back");

  const auto list = checkpoints();
  ASSERT_EQ(list.size(), 2u) << list.dump();
  EXPECT_EQ(list[0]["code"]["filesChanged"],
            json::array({at("a.txt"), at("b.txt"), at("c.txt"), at("dir/e.txt"), at("e-moved.txt"), at("run.sh")}));
  EXPECT_EQ(list[0]["code"]["available"], true);
  EXPECT_EQ(list[0]["code"]["insertions"], 3);  // b.txt, the line added to c.txt, e-moved.txt
  EXPECT_EQ(list[0]["code"]["deletions"], 2);   // a.txt, dir/e.txt
  EXPECT_EQ(list[1]["code"]["filesChanged"], json::array({at("a.txt")}));
  const auto diff = call("GET", "/api/sessions/" + session +
                                    "/turn-checkpoints/diff?userMessageIndex=0&path=run.sh").json();
  EXPECT_EQ(diff["state"], "ok") << diff.dump();
  EXPECT_NE(diff["diff"].get<std::string>().find("old mode 100644\nnew mode 100755\n"), std::string::npos) << diff.dump();

  // Rewinding to turn 0 walks a.txt back through both turns: the second turn's written content
  // leads to absent, and absent leads to "alpha\n".
  const auto answer = rewind(0);
  EXPECT_EQ(answer["code"]["conflicts"], json::array()) << answer.dump();
  EXPECT_EQ(answer["code"]["failed"], json::array());
  const auto now = testing::image_of(work);
  EXPECT_EQ(testing::differences(with_ignored_from(start_tree, now), now), "");
  // out/keep.txt was rewritten by the turn but is ignored, so it keeps "rebuilt\n".
  EXPECT_EQ(now.at("out/keep.txt").bytes, "rebuilt\n") << "ignored files are not the checkpoint's";
}

TEST_F(RewindFunctionalTest, AUsersEditBetweenTurnsIsKeptAndReported) {
  const auto start_tree = testing::image_of(work);
  prompt("command changes");
  // This edit becomes the before state of the second turn's change to c.txt, since the recorder's
  // full scan at the start of that turn counts it as the user's.
  testing::write_text(work / "c.txt", "the user's version\n");
  prompt("append");
  ASSERT_EQ(testing::image_of(work).at("notes.txt").mode, 0600u);

  // Walking c.txt back, the second turn leads to the user's version, which matches neither end of
  // the first turn's change. That is a conflict, and the user's version stays. notes.txt was only
  // chmod 600, so it is set back to 0644.
  const auto answer = rewind(0);
  EXPECT_EQ(answer["code"]["conflicts"], json::array({at("c.txt")})) << answer.dump();
  auto expected = start_tree;
  expected["c.txt"].bytes = "the user's version\n";
  const auto now = testing::image_of(work);
  EXPECT_EQ(testing::differences(with_ignored_from(expected, now), now), "");
}

// A turn cut short by kill -9: what its command changed is in the
// checkpoint, and a rewind after a restart keeps what the user edited since.
TEST_F(RewindFunctionalTest, AfterACrashMidTurnARewindKeepsTheUsersLaterEdit) {
  prompt("command changes");
  const auto before_slow = testing::image_of(work);
  // Returns once the slow command's result arrives, while the turn waits in its 60-second delay.
  const auto frames = prompt("slow", "tool_result");
  ASSERT_EQ(frames.back()["isError"], false) << frames.back().dump();
  // kill -9 ends the server mid-turn, so the recorder's settle never runs.
  server->stop(SIGKILL, 5s);
  socket.reset();
  // Edited while the server is down, so no turn records this edit.
  testing::write_text(work / "notes.txt", "the user's notes after the crash\n");
  start();

  const auto list = checkpoints();
  ASSERT_EQ(list.size(), 2u) << list.dump();
  // The interrupted turn's checkpoint survives the restart with all three files its command
  // touched.
  EXPECT_EQ(list[1]["code"]["filesChanged"], json::array({at("c.txt"), at("notes.txt"), at("run.sh")}));

  // Rewinding to turn 1 keeps the first turn's changes. c.txt and run.sh go back to how they were
  // before the slow turn, and notes.txt is a conflict.
  const auto answer = rewind(1);
  EXPECT_EQ(answer["code"]["conflicts"], json::array({at("notes.txt")})) << answer.dump();
  auto expected = before_slow;
  expected["notes.txt"].bytes = "the user's notes after the crash\n";
  const auto now = testing::image_of(work);
  EXPECT_EQ(testing::differences(with_ignored_from(expected, now), now), "");
}

}  // namespace
}  // namespace vesper
