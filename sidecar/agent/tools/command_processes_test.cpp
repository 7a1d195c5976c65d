// Every way a command can leave home, ended by every way a command ends.
// Runs twice: with a cgroup per command where the system allows it, and with
// VESPER_PROCESS_SCOPE=sweep (the /proc sweep under a child subreaper).
#include <signal.h>

#include <fstream>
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
using vesper::testing::eventually;
using vesper::testing::process_state;

// Each writes the pid of a process that would sleep for 105 s, having left
// the command's process group (or its session, or its parent) on the way.
struct Escape {
  const char* name;
  const char* command;  // {pid} is the pid file
};
const Escape kEscapes[] = {
    {"timeout", "timeout 60 sh -c 'echo $$ > {pid}; exec sleep 105' &"},
    {"setsid", "setsid sh -c 'echo $$ > {pid}; exec sleep 105' &"},
    {"nohup", "nohup sh -c 'echo $$ > {pid}; exec sleep 105' > /dev/null 2>&1 &"},
    {"double fork", "( (sh -c 'echo $$ > {pid}; exec sleep 105' &) & )"},
    {"double fork in a new session", "(setsid sh -c 'echo $$ > {pid}; exec sleep 105' &)"},
    {"job control group", "bash -c 'set -m; sh -c \"echo \\$\\$ > {pid}; exec sleep 105\" & '"},
    {"environment cleared",
     "(env -i /bin/sh -c 'echo $$ > {pid}; exec sleep 105' &)"},
};

std::string with_pid_file(std::string command, const std::string& file) {
  for (auto at = command.find("{pid}"); at != std::string::npos; at = command.find("{pid}")) {
    command.replace(at, 5, file);
  }
  return command;
}

bool written(const fs::path& file) {
  std::error_code error;
  return fs::file_size(file, error) > 0 && !error;
}

// The command, then a wait until the escaped process has written its pid (so
// the end that follows always finds it running), then `then`.
std::string holding(const Escape& escape, const fs::path& pid_file, const std::string& then) {
  return with_pid_file(escape.command, pid_file.string()) + "\nwhile [ ! -s '" + pid_file.string() +
         "' ]; do sleep 0.01; done; " + then;
}

class CommandProcessesTest : public ToolTest {
 protected:
  CommandProcessesTest() { open_session(); }
  void open_session() {
    session = std::make_unique<ToolSession>(scratch.path() / "background", [](const json&) {});
    context.session = session.get();
  }
  // The escaped process runs, then after `end` it is gone: killed and reaped.
  void expect_ended(const Escape& escape, const std::string& how, const std::function<void(const fs::path&)>& end) {
    SCOPED_TRACE(std::string(escape.name) + ", " + how);
    const fs::path pid_file = work / ("escape-" + std::to_string(counter++) + ".pid");
    end(pid_file);
    ASSERT_TRUE(eventually([&] { return written(pid_file); })) << "the escaping process never started";
    std::string pid;
    std::ifstream(pid_file) >> pid;
    EXPECT_TRUE(eventually([&] { return process_state(pid) == "gone"; })) << "pid " << pid << " is " << process_state(pid);
  }

  std::unique_ptr<ToolSession> session;
  int counter = 0;
};

TEST_F(CommandProcessesTest, NothingACommandStartsOutlivesItsEnd) {
  for (const auto& escape : kEscapes) {
    expect_ended(escape, "finished", [&](const fs::path& pid_file) {
      const auto outcome = run("Bash", {{"command", holding(escape, pid_file, "echo done")}});
      EXPECT_FALSE(outcome.is_error) << outcome.content;
    });
    expect_ended(escape, "timed out", [&](const fs::path& pid_file) {
      const auto outcome = run("Bash", {{"command", holding(escape, pid_file, "sleep 100")}, {"timeout", 1500}});
      EXPECT_NE(outcome.content.get<std::string>().find("timed out"), std::string::npos) << outcome.content;
    });
    expect_ended(escape, "stopped", [&](const fs::path& pid_file) {
      TurnControl control;
      context.budget = ToolBudget{&control};
      std::thread turn([&] { run("Bash", {{"command", holding(escape, pid_file, "sleep 100")}}); });
      EXPECT_TRUE(eventually([&] { return written(pid_file); }));
      control.stop();
      turn.join();
      context.budget = ToolBudget{};
    });
  }
}

TEST_F(CommandProcessesTest, NothingABackgroundCommandStartsOutlivesKillShellItsEndOrItsSession) {
  for (const auto& escape : kEscapes) {
    expect_ended(escape, "killed", [&](const fs::path& pid_file) {
      const auto started = run("Bash", {{"command", holding(escape, pid_file, "sleep 100")}, {"run_in_background", true}});
      ASSERT_FALSE(started.is_error) << started.content;
      EXPECT_TRUE(eventually([&] { return written(pid_file); }));
      EXPECT_FALSE(run("KillShell", {{"shell_id", (*started.structured)["backgroundTaskId"]}}).is_error);
    });
    expect_ended(escape, "ended on its own", [&](const fs::path& pid_file) {
      const auto started = run("Bash", {{"command", holding(escape, pid_file, "true")}, {"run_in_background", true}});
      EXPECT_FALSE(started.is_error) << started.content;
    });
    expect_ended(escape, "session deleted", [&](const fs::path& pid_file) {
      run("Bash", {{"command", holding(escape, pid_file, "sleep 100")}, {"run_in_background", true}});
      EXPECT_TRUE(eventually([&] { return written(pid_file); }));
      open_session();
    });
  }
}

}  // namespace
}  // namespace vesper::agent
