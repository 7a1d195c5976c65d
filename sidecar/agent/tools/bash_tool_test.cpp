/*
 * Drives the Bash, BashOutput and KillShell tools through a ToolSession whose background folder
 * sits in scratch space, recording each frame the session emits. The cases check merged output,
 * exit codes, the carry-over of cd, and head-and-tail trimming of long output. They also check
 * that a timeout, a stop and a normal end each kill a sleeping grandchild, that background jobs
 * notify and can be read, and that deleting the session kills its jobs. Processes are followed
 * through PID files the commands write, with eventually polling until a condition holds.
 */
#include <fstream>
#include <mutex>
#include <thread>

#include "testing/child_process.h"
#include "tool_session.h"
#include "tool_test_support.h"
#include "turn_control.h"

namespace vesper::agent {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using testing::ToolTest;

// Alive means present and not a zombie waiting to be reaped.
bool process_alive(const std::string& pid) {
  // process_state gives "gone" for a missing process and otherwise a state letter, with "Z" for a
  // zombie.
  const auto state = vesper::testing::process_state(pid);
  return state != "gone" && state != "Z";
}

using vesper::testing::eventually;

class BashToolTest : public ToolTest {
 protected:
  BashToolTest() {
    // Frames are collected under the mutex because background jobs report from outside the test's
    // thread.
    session = std::make_unique<ToolSession>(scratch.path() / "background", [this](const json& frame) {
      std::lock_guard lock(mutex);
      frames.push_back(frame);
    });
    context.session = session.get();
    context.tool_use_id = "toolu_1";
  }
  std::string read_pid(const std::string& file) {
    std::string pid;
    // Polls until the command has written a non-empty PID into the file in the working folder.
    eventually([&] { return (std::ifstream(work / file) >> pid) && !pid.empty(); });
    return pid;
  }
  std::vector<json> notifications() {
    std::lock_guard lock(mutex);
    return frames;
  }

  std::mutex mutex;
  std::vector<json> frames;
  std::unique_ptr<ToolSession> session;
};

TEST_F(BashToolTest, OutputExitCodesAndTheWorkingFolderCarryOver) {
  fs::create_directories(work / "sub dir");
  // The cases run in order and share the session, so each one starts in the folder the one before
  // left.
  struct Case {
    const char* command;
    const char* expected;
    bool is_error;
  } cases[] = {
      {"echo out; echo err >&2", "out\nerr", false},
      {"exit 3", "Exit code 3", true},
      {"true", "(No output)", false},
      {"echo \"$1\"", "", false},  // nothing of the wrapper leaks into the command
      {"cd 'sub dir' && echo moved", "moved\n(The working folder is now ", false},
      {"pwd", "/sub dir", false},                // the cd stuck
      {"cd /nonexistent-place && pwd", "No such file", true},
      {"pwd", "/sub dir", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const auto outcome = run("Bash", {{"command", c.command}});
    EXPECT_EQ(outcome.is_error, c.is_error) << outcome.content;
    const auto text = outcome.content.get<std::string>();
    if (std::string(c.expected).empty()) {
      EXPECT_EQ(text, "(No output)");
    } else {
      EXPECT_NE(text.find(c.expected), std::string::npos) << text;
    }
  }
  // Without a session every command starts in the working folder.
  context.session = nullptr;
  EXPECT_EQ(text_of("Bash", {{"command", "pwd"}}), work.string());
}

TEST_F(BashToolTest, LongOutputKeepsItsStartAndEnd) {
  // Prints about 200000 bytes of 'a' between the first and last lines, far more than the 30000
  // bytes kept.
  const auto text = text_of("Bash", {{"command", "echo first; head -c 200000 /dev/zero | tr '\\0' a; echo; echo last"}});
  EXPECT_EQ(text.substr(0, 6), "first\n");
  EXPECT_NE(text.find("of output left out"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 4), "last");
  // Head, tail and note together stay under 40000 bytes.
  EXPECT_LT(text.size(), 40000u);
}

TEST_F(BashToolTest, TimeOutStopAndTheCommandsEndKillTheWholeGroup) {
  // A grandchild that would sleep for minutes, in each way a command can end.
  const auto outcome = run("Bash", {{"command", "sleep 300 & echo $! > t.pid; wait"}, {"timeout", 300}});
  EXPECT_TRUE(outcome.is_error);
  EXPECT_NE(outcome.content.get<std::string>().find("timed out after 300 ms"), std::string::npos);
  EXPECT_TRUE(eventually([&] { return !process_alive(read_pid("t.pid")); }));

  TurnControl control;
  context.budget = ToolBudget{&control};
  ToolOutcome stopped;
  // run blocks until the command ends, so it runs on its own thread while the test stops the turn.
  std::thread turn([&] { stopped = run("Bash", {{"command", "(sleep 300 & echo $! > s.pid; wait)"}}); });
  const auto pid = read_pid("s.pid");
  ASSERT_TRUE(process_alive(pid));
  control.stop();
  turn.join();
  EXPECT_NE(stopped.content.get<std::string>().find("Command was stopped."), std::string::npos);
  EXPECT_TRUE(eventually([&] { return !process_alive(pid); }));

  context.budget = ToolBudget{};
  const auto started = std::chrono::steady_clock::now();
  // The shell exits at once with sleep still running. The call must return within seconds, and the
  // sleeper must still die.
  text_of("Bash", {{"command", "sleep 300 > /dev/null & echo $! > left.pid"}});
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_TRUE(eventually([&] { return !process_alive(read_pid("left.pid")); }));
}

TEST_F(BashToolTest, BackgroundCommandsReportReadAndStop) {
  const auto started = run("Bash", {{"command", "echo one; sleep 0.2; echo two"}, {"description", "count"},
                                    {"run_in_background", true}});
  ASSERT_FALSE(started.is_error) << started.content;
  const std::string id = (*started.structured)["backgroundTaskId"];
  // Expects one task_started frame and one task_notification frame for the finished command.
  ASSERT_TRUE(eventually([&] { return notifications().size() == 2; }));
  const auto frames = notifications();
  EXPECT_EQ(frames[0]["subtype"], "task_started");
  EXPECT_EQ(frames[0]["data"]["task_id"], id);
  EXPECT_EQ(frames[0]["data"]["tool_use_id"], "toolu_1");
  EXPECT_EQ(frames[0]["data"]["task_type"], "local_bash");
  EXPECT_EQ(frames[1]["subtype"], "task_notification");
  EXPECT_EQ(frames[1]["data"]["status"], "completed");
  EXPECT_EQ(frames[1]["data"]["summary"], "Background command \"count\" completed (exit code 0)");
  EXPECT_EQ(text_of("BashOutput", {{"bash_id", id}}), "Status: completed (exit code 0)\none\ntwo\n");
  // Each read returns only what was written after the previous read.
  EXPECT_EQ(text_of("BashOutput", {{"bash_id", id}}), "Status: completed (exit code 0)\n(No new output)");
  // The finished job is handed over once by take_finished.
  EXPECT_EQ(session->take_finished().size(), 1u);

  const auto sleeper = run("Bash", {{"command", "sleep 300 & echo $! > bg.pid; wait"}, {"run_in_background", true}});
  const std::string sleeper_id = (*sleeper.structured)["backgroundTaskId"];
  const auto pid = read_pid("bg.pid");
  EXPECT_EQ(text_of("KillShell", {{"shell_id", sleeper_id}}), "Stopped the background command " + sleeper_id + ".");
  EXPECT_TRUE(eventually([&] { return !process_alive(pid); }));
  // Starting and killing the sleeper adds a started frame and a stopped frame, making four.
  ASSERT_TRUE(eventually([&] { return notifications().size() == 4; }));
  EXPECT_EQ(notifications()[3]["data"]["status"], "stopped");
  // A second kill finds the job no longer running.
  EXPECT_NE(error_of("KillShell", {{"shell_id", sleeper_id}}).find("is not running"), std::string::npos);
  EXPECT_NE(error_of("BashOutput", {{"bash_id", "bash_99"}}).find("No background command"), std::string::npos);
}

TEST_F(BashToolTest, DeletingTheSessionKillsItsBackgroundCommands) {
  run("Bash", {{"command", "sleep 300 & echo $! > gone.pid; wait"}, {"run_in_background", true}});
  const auto pid = read_pid("gone.pid");
  ASSERT_TRUE(process_alive(pid));
  // Destroying the session must take its background commands with it.
  session.reset();
  EXPECT_TRUE(eventually([&] { return !process_alive(pid); }));
  context.session = nullptr;
  // Without a session, a background run is refused.
  EXPECT_NE(error_of("Bash", {{"command", "true"}, {"run_in_background", true}}).find("not available"), std::string::npos);
}

}  // namespace
}  // namespace vesper::agent
