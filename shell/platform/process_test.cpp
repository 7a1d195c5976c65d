/*
 * Tests ChildProcess, run_to_completion and find_program by starting real programs (/bin/sh,
 * sleep, grep, ls) and checking what comes back. Output lines go to a Recorder through the handler
 * given at spawn, so each test first waits for the child to end and only then reads the collected
 * lines. Process lifetime is checked from outside: kill(pid, 0) together with the state field of
 * /proc/<pid>/stat.
 */
#include "shell/platform/proc_files.h"
#include "shell/platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

namespace zelvo::platform {
namespace {

using namespace std::chrono_literals;

// Collects a child's events for inspection after it ends.
struct Recorder {
  std::mutex mutex;
  std::vector<ProcessEvent> events;
  // The lambda captures `this`, so the Recorder must outlive every event the child can still
  // deliver. The mutex covers the handler running on a thread other than the test's.
  ProcessEventHandler handler() {
    return [this](const ProcessEvent& event) {
      std::lock_guard lock(mutex);
      events.push_back(event);
    };
  }
  std::vector<std::string> lines(ProcessEvent::Kind kind) {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const auto& event : events) {
      if (event.kind == kind) out.push_back(event.line);
    }
    return out;
  }
};

// On a start failure the error is logged as a non-fatal failure, and std::get then throws
// bad_variant_access, which ends the test.
std::shared_ptr<ChildProcess> spawn_ok(const SpawnRequest& request, ProcessEventHandler handler) {
  auto result = ChildProcess::spawn(request, std::move(handler));
  if (auto* error = std::get_if<std::string>(&result)) ADD_FAILURE() << *error;
  return std::get<std::shared_ptr<ChildProcess>>(result);
}

bool process_exists(pid_t pid) { return ::kill(pid, 0) == 0; }

// Polls every 20ms until the deadline. A process counts as gone when kill(0) fails or /proc shows
// state Z. For "812 (a) b) Z 1 ..." the rfind finds the last ')', and the character two places
// after it is the state, "Z".
bool wait_until_gone(pid_t pid, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    // A zombie of someone else's still answers kill(0); /proc tells its state.
    const std::string text = read_proc_file("/proc/" + std::to_string(pid) + "/stat").value_or("");
    auto close = text.rfind(')');
    if (!process_exists(pid) || (close != std::string::npos && text.substr(close + 2, 1) == "Z")) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

TEST(ChildProcess, DeliversBothStreamsAsLinesThenOneTerminationEvent) {
  Recorder recorder;
  // Expects "out2  \r\n" to arrive as "out2" with trailing blanks and CR removed, and the
  // unterminated "tail" to still arrive as a line when the stream ends. The stderr byte that is
  // not valid UTF-8 must come back as the bytes in the expectation below.
  auto child = spawn_ok({"/bin/sh", {"-c", "printf 'out1\\nout2  \\r\\n'; printf 'err\\377\\n' >&2; printf tail; exit 3"}},
                        recorder.handler());
  auto status = child->wait_for_exit(10s);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 3);
  EXPECT_FALSE(status->signal);
  EXPECT_EQ(recorder.lines(ProcessEvent::Kind::StdoutLine), (std::vector<std::string>{"out1", "out2", "tail"}));
  EXPECT_EQ(recorder.lines(ProcessEvent::Kind::StderrLine), (std::vector<std::string>{"err\xEF\xBF\xBD"}));
  // The lock is held while `events` is read directly, as the handler does when it appends.
  std::lock_guard lock(recorder.mutex);
  ASSERT_FALSE(recorder.events.empty());
  EXPECT_EQ(recorder.events.back().kind, ProcessEvent::Kind::Terminated);
  EXPECT_EQ(std::count_if(recorder.events.begin(), recorder.events.end(),
                          [](const auto& e) { return e.kind == ProcessEvent::Kind::Terminated; }),
            1);
}

TEST(ChildProcess, PassesArgumentsAndExactlyTheGivenEnvironment) {
  Recorder recorder;
  // "sh" becomes $0 and "two words" stays one argument, $1. HOME prints "unset" because the given
  // list replaces the whole environment, and "x=y" shows that a value may hold '='.
  SpawnRequest request("/bin/sh", {"-c", "echo \"$1|$ONLY|${HOME-unset}\"", "sh", "two words"});
  request.environment = std::vector<std::pair<std::string, std::string>>{{"ONLY", "x=y"}};
  auto child = spawn_ok(request, recorder.handler());
  ASSERT_TRUE(child->wait_for_exit(10s));
  EXPECT_EQ(recorder.lines(ProcessEvent::Kind::StdoutLine), (std::vector<std::string>{"two words|x=y|unset"}));
}

TEST(ChildProcess, ReportsStartFailuresWithoutAnEvent) {
  struct Case {
    SpawnRequest request;
    std::string expected_start;
  };
  // The lookup is limited to a directory that does not exist, so the name cannot be found.
  SpawnRequest not_on_path("no-such-program-here", {});
  not_on_path.search_path = "/nonexistent";
  const Case cases[] = {
      {{"/nonexistent/vesper-sidecar", {}}, "/nonexistent/vesper-sidecar: No such file or directory"},
      {{"/", {}}, "/: Permission denied"},
      {not_on_path, "no-such-program-here: not found"},
  };
  for (const auto& c : cases) {
    bool called = false;
    auto result = ChildProcess::spawn(c.request, [&](const ProcessEvent&) { called = true; });
    ASSERT_TRUE(std::holds_alternative<std::string>(result)) << c.request.program;
    // rfind(prefix, 0) == 0 is a starts-with test, so the OS reason may be followed by more text.
    EXPECT_EQ(std::get<std::string>(result).rfind(c.expected_start, 0), 0u) << std::get<std::string>(result);
    EXPECT_FALSE(called);
  }
}

TEST(ChildProcess, KillEndsTheChildAndItsProcessGroup) {
  Recorder recorder;
  // The grandchild holds the pipes open; the kill must still end both and
  // the termination event must still arrive.
  auto child = spawn_ok({"/bin/sh", {"-c", "sleep 300 & echo $!; wait"}}, recorder.handler());
  pid_t grandchild = 0;
  // Up to 200 tries of 10ms, about 2s, for the pid line to arrive.
  for (int i = 0; i < 200 && grandchild == 0; ++i) {
    auto lines = recorder.lines(ProcessEvent::Kind::StdoutLine);
    if (!lines.empty()) grandchild = std::stoi(lines[0]);
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(child->kill());
  auto status = child->wait_for_exit(10s);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal, SIGKILL);
  EXPECT_FALSE(status->code);
  EXPECT_TRUE(wait_until_gone(grandchild, 5s));
  EXPECT_FALSE(child->kill()) << "a reaped child must not be signalled again";
}

TEST(ChildProcess, ChildDiesWithTheProcessThatSpawnedIt) {
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  // A forked process starts the sidecar and sends its pid back through the pipe (-1 when the spawn
  // failed). It then exits at once, so only the child's own death link can end the sidecar.
  pid_t shell = ::fork();
  ASSERT_GE(shell, 0);
  if (shell == 0) {
    auto result = ChildProcess::spawn({"/bin/sleep", {"300"}}, nullptr);
    pid_t pid = std::holds_alternative<std::string>(result) ? -1 : std::get<0>(result)->pid();
    [[maybe_unused]] auto n = ::write(report[1], &pid, sizeof pid);
    ::_exit(0);  // abrupt: no kill, no clean-up
  }
  ::close(report[1]);
  pid_t sidecar = -1;
  ASSERT_EQ(::read(report[0], &sidecar, sizeof sidecar), static_cast<ssize_t>(sizeof sidecar));
  ::close(report[0]);
  ASSERT_GT(sidecar, 0);
  ::waitpid(shell, nullptr, 0);
  // After its parent is gone the sidecar may stay as a zombie of its new parent, which
  // wait_until_gone counts as gone.
  EXPECT_TRUE(wait_until_gone(sidecar, 5s));
}

TEST(ChildProcess, ChildSeesNoInheritedDescriptorsBeyondItsStreams) {
  int opened = ::open("/dev/null", O_RDONLY);
  // F_DUPFD takes the lowest free descriptor at or above 50 and leaves it without FD_CLOEXEC, so
  // only the spawn itself can keep it from the child.
  int leaked = ::fcntl(opened, F_DUPFD, 50);  // deliberately without FD_CLOEXEC
  ::close(opened);
  ASSERT_GE(leaked, 50);
  Recorder recorder;
  auto child = spawn_ok({"/bin/sh", {"-c", "ls /proc/self/fd"}}, recorder.handler());
  ASSERT_TRUE(child->wait_for_exit(10s));
  ::close(leaked);
  // 0, 1, 2 and the descriptor ls opens to read the directory.
  auto lines = recorder.lines(ProcessEvent::Kind::StdoutLine);
  for (const auto& fd : lines) EXPECT_NE(fd, std::to_string(leaked));
  EXPECT_LE(lines.size(), 4u);
}

TEST(ChildProcess, ChildStartsWithDefaultSignalsWhateverTheShellSet) {
  // The shell ignores and blocks signals for its own reasons; a program it
  // starts must not inherit either.
  struct sigaction ignore {}, previous_action {};
  // SIGTERM is ignored and SIGUSR1 blocked in the test's thread only for the spawn. Both are
  // restored once the child has ended.
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGTERM, &ignore, &previous_action);
  sigset_t blocked, previous_mask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  ::pthread_sigmask(SIG_BLOCK, &blocked, &previous_mask);

  Recorder recorder;
  // grep prints the child's own SigBlk and SigIgn lines, each a hex mask after a tab.
  auto child = spawn_ok({"/bin/grep", {"-E", "^Sig(Ign|Blk)", "/proc/self/status"}}, recorder.handler());
  ASSERT_TRUE(child->wait_for_exit(10s));
  ::sigaction(SIGTERM, &previous_action, nullptr);
  ::pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
  // Only the standard signals (1-31) count: the C library keeps a few real-time
  // signals for itself, and whatever started the tests may have set those.
  const auto lines = recorder.lines(ProcessEvent::Kind::StdoutLine);
  ASSERT_EQ(lines.size(), 2u);
  for (const std::string& line : lines) {
    const auto mask = std::stoull(line.substr(line.find('\t') + 1), nullptr, 16);
    // Bit n-1 stands for signal n, so 0x7fffffff covers signals 1 to 31.
    EXPECT_EQ(mask & 0x7fffffffULL, 0u) << line;
  }
}

TEST(ChildProcess, ChildOutlivesTheThreadThatSpawnedIt) {
  // Start-up work runs on short-lived threads; their children must stay until killed.
  std::shared_ptr<ChildProcess> child;
  // The join ends the spawning thread before any check runs.
  std::thread([&child] { child = spawn_ok({"/bin/sleep", {"300"}}, nullptr); }).join();
  ASSERT_TRUE(child);
  // An empty result after 300ms means the child is still running.
  EXPECT_FALSE(child->wait_for_exit(300ms)) << "the child ended with its spawning thread";
  EXPECT_TRUE(child->kill());
  ASSERT_TRUE(child->wait_for_exit(10s));
}

TEST(RunToCompletion, ReturnsTheExitStatus) {
  auto ok = run_to_completion({"/bin/sh", {"-c", "echo ignored; exit 0"}});
  ASSERT_TRUE(std::holds_alternative<ExitStatus>(ok));
  EXPECT_TRUE(std::get<ExitStatus>(ok).success());
  SpawnRequest on_path("sh", {"-c", "exit 2"});
  // The bare name "sh" must be found through this search path.
  on_path.search_path = "/usr/bin:/bin";
  auto failed = run_to_completion(on_path);
  ASSERT_TRUE(std::holds_alternative<ExitStatus>(failed));
  EXPECT_EQ(std::get<ExitStatus>(failed).code, 2);
}

TEST(FindProgram, TakesTheFirstExecutableRegularFile) {
  // The pid in the directory name keeps concurrent test runs apart.
  auto dir = std::filesystem::temp_directory_path() / ("find-program-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "a");
  std::filesystem::create_directories(dir / "b");
  std::filesystem::create_directories(dir / "c" / "tool");  // a directory of that name is skipped
  std::ofstream(dir / "a" / "tool") << "not executable";
  std::ofstream(dir / "b" / "tool") << "#!/bin/sh\n";
  std::filesystem::permissions(dir / "b" / "tool", std::filesystem::perms::owner_all);
  // In search order, c/tool is a directory and a/tool has no execute bit, so b/tool is the first
  // that qualifies.
  std::string path = (dir / "c").string() + ":" + (dir / "a").string() + ":" + (dir / "b").string();
  EXPECT_EQ(find_program("tool", path), dir / "b" / "tool");
  // With only the directory whose file is not executable, no match gives an empty result.
  EXPECT_FALSE(find_program("tool", (dir / "a").string()));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zelvo::platform
