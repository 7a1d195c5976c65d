/*
 * Exercises the pseudo-terminal layer end to end by running /bin/sh under a fresh master and
 * checking what comes back. start() opens a master, spawns the command, gives a cloned reader to
 * an OutputCapture thread and takes the writer. Each test can then write input and wait on the
 * collected output, always with a bounded deadline. wait_with_deadline runs the blocking wait as
 * an async task and kills the process through a killer taken beforehand if it overruns, so a stuck
 * child becomes a failure rather than a hang. Tests cover size and resize, bounded reads, exit
 * codes and signals, environment isolation, search paths, spawn errors, and draining while a
 * background child holds the terminal open.
 */
#include "shell/platform/pty.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

namespace zelvo::platform {
namespace {

using namespace std::chrono_literals;
// Upper bound shared by every wait in these tests: for text, for end of stream and for process
// exit.
constexpr auto kDeadline = 10s;

// The whole environment handed to children; PATH here is what bare program names are resolved
// against.
std::vector<std::pair<std::string, std::string>> base_environment() {
  return {{"PATH", "/usr/bin:/bin"}, {"TERM", "dumb"}, {"LANG", "C.UTF-8"}};
}

// Runs the script as sh -c with the base environment; the third field, the working directory,
// stays empty unless a test sets it.
PtyCommand shell_command(const std::string& script) {
  return PtyCommand{"/bin/sh", {"-c", script}, "", base_environment()};
}

// Collects a pseudo-terminal's output on its own thread so that every wait in
// a test has a deadline; stop() in the destructor ends the reader for sure.
class OutputCapture {
 public:
  // The stop handle is taken before output is moved into the thread, because after the move this
  // object no longer holds the output.
  explicit OutputCapture(PtyOutput output) : stop_(output.stop_handle()) {
    // The reader loops until read returns 0 at end of stream. A read error is kept as text so that
    // failure messages show it. Either way, ended_ is then set and waiters are woken.
    reader_ = std::thread([this, out = std::move(output)]() mutable {
      char buffer[4096];
      try {
        while (std::size_t count = out.read(buffer, sizeof buffer)) append(std::string(buffer, count));
      } catch (const PtyError& error) {
        append("<read error: " + std::string(error.what()) + ">");
      }
      std::lock_guard lock(mutex_);
      ended_ = true;
      changed_.notify_all();
    });
  }
  // Stopping first makes a blocked read return; joining without it could wait forever while some
  // process still holds the terminal open.
  ~OutputCapture() {
    stop_.stop();
    reader_.join();
  }

  // Returns false after kDeadline without a match; the predicate is checked at once and again
  // after each append, so text that is already there returns immediately.
  bool wait_for_text(const std::string& needle) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kDeadline, [&] { return text_.find(needle) != std::string::npos; });
  }
  bool wait_for_end() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kDeadline, [&] { return ended_; });
  }
  std::string text() {
    std::lock_guard lock(mutex_);
    return text_;
  }
  void stop() { stop_.stop(); }

 private:
  // Notifies while holding the lock so waiters re-check text_ and ended_ against a consistent
  // state.
  void append(const std::string& chunk) {
    std::lock_guard lock(mutex_);
    text_ += chunk;
    changed_.notify_all();
  }

  PtyOutput::StopHandle stop_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string text_;
  bool ended_ = false;
  // Declared last so it is constructed after the mutex, condition variable, text and flag it uses,
  // since the thread may touch them as soon as it starts.
  std::thread reader_;
};

// Waits for the process with a deadline; a process that outlives it is killed
// so the test fails instead of hanging.
PtyExitStatus wait_with_deadline(PtyProcess& process) {
  // The killer is obtained before the wait starts so the process can still be killed while the
  // async task is blocked in wait(); after the kill, wait returns and get() yields the status.
  PtyKiller killer = process.killer();
  auto status = std::async(std::launch::async, [&process] { return process.wait(); });
  if (status.wait_for(kDeadline) != std::future_status::ready) {
    ADD_FAILURE() << "process " << process.pid() << " did not end in time";
    killer.kill();
  }
  return status.get();
}

// Members are destroyed in reverse order, so the capture's destructor stops and joins its reader
// before the process and master go away.
struct Session {
  PtyMaster master;
  PtyProcess process;
  std::unique_ptr<OutputCapture> output;
  PtyInput input;
};

// Opens the master at the given size (24 rows by 80 columns by default), spawns on it, then clones
// the reader for capture and takes the writer.
Session start(PtyCommand command, PtySize size = {24, 80}) {
  PtyMaster master = PtyMaster::open(size);
  PtyProcess process = master.spawn(command);
  auto output = std::make_unique<OutputCapture>(master.clone_reader());
  PtyInput input = master.take_writer();
  return Session{std::move(master), std::move(process), std::move(output), std::move(input)};
}

TEST(Pty, ProgramSeesTheRequestedSizeAndItsOutputArrives) {
  // stty size prints rows then columns, so a 33 by 101 terminal shows up as "33 101".
  Session s = start(shell_command("stty size; printf 'hello\\n'"), {33, 101});
  EXPECT_TRUE(s.output->wait_for_text("hello")) << s.output->text();
  EXPECT_NE(s.output->text().find("33 101"), std::string::npos) << s.output->text();
  EXPECT_EQ(wait_with_deadline(s.process).code, 0u);
  EXPECT_TRUE(s.output->wait_for_end());
  // The master still reports the size it was opened with.
  EXPECT_EQ(s.master.size().rows, 33);
  EXPECT_EQ(s.master.size().cols, 101);
}

// A bounded read gives up on a quiet terminal (nullopt), hands over output
// that arrives within its time, and still reports the end of the stream (0).
TEST(Pty, ReadWithinATimeDistinguishesQuietFromEnded) {
  PtyMaster master = PtyMaster::open({24, 80});
  PtyProcess process = master.spawn(shell_command("read line; printf 'got-%s\\n' \"$line\""));
  PtyOutput output = master.clone_reader();
  PtyInput input = master.take_writer();
  char buffer[256];
  // The shell is blocked in read with no input yet, so a 50 ms read times out and returns nullopt
  // rather than 0.
  EXPECT_EQ(output.read_within(buffer, sizeof buffer, 50ms), std::nullopt) << "nothing was written yet";

  input.write_all("go\n", 3);
  std::string text;
  auto deadline = std::chrono::steady_clock::now() + kDeadline;
  std::optional<std::size_t> count;
  // Reads in 100 ms slices until the reply appears; the terminal turns the printed "\n" into
  // "\r\n", which is why the needle contains a CR.
  while (text.find("got-go\r\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    count = output.read_within(buffer, sizeof buffer, 100ms);
    if (count && *count > 0) text.append(buffer, *count);
  }
  EXPECT_NE(text.find("got-go\r\n"), std::string::npos) << text;

  EXPECT_EQ(wait_with_deadline(process).code, 0u);
  // After exit, keeps reading until a read returns 0 (end) or nullopt (a quiet second); only 0
  // passes the check below.
  do {
    count = output.read_within(buffer, sizeof buffer, 1000ms);
  } while (count && *count > 0);
  EXPECT_EQ(count, std::optional<std::size_t>(0)) << "the end of the stream, not a time-out";
}

TEST(Pty, InputIsEchoedAndResizeIsSeenByTheProgram) {
  // With no arguments, sh reads its commands from the terminal.
  Session s = start(PtyCommand{"/bin/sh", {}, "", base_environment()}, {24, 80});
  // 21 is the byte count of the command including its line feed. The echo of the typed line
  // contains "$((", so seeing "round-21" proves that the shell evaluated it.
  s.input.write_all("echo round-$((20+1))\n", 21);
  EXPECT_TRUE(s.output->wait_for_text("round-21")) << s.output->text();

  // The shell is already running, so stty below must see the new size rather than the one given at
  // spawn.
  s.master.resize({40, 132});
  const std::string query = "stty size\n";
  s.input.write_all(query.data(), query.size());
  EXPECT_TRUE(s.output->wait_for_text("40 132")) << s.output->text();

  s.input.write_all("exit 0\n", 7);
  EXPECT_EQ(wait_with_deadline(s.process).code, 0u);
  EXPECT_TRUE(s.output->wait_for_end());
}

TEST(Pty, ExitCodeAndSignalAreReported) {
  Session exits = start(shell_command("exit 3"));
  PtyExitStatus status = wait_with_deadline(exits.process);
  EXPECT_EQ(status.code, 3u);
  EXPECT_FALSE(status.signal.has_value());

  // The shell sends TERM to itself before sleep can run; the code is reported as 128 plus the
  // signal number.
  Session killed = start(shell_command("kill -TERM $$; sleep 5"));
  status = wait_with_deadline(killed.process);
  EXPECT_EQ(status.signal, std::optional<std::string>("SIGTERM"));
  EXPECT_EQ(status.code, 128u + SIGTERM);
}

TEST(Pty, KillEndsTheProgramAndIsHarmlessOnceItHasEnded) {
  Session s = start(shell_command("echo ready; sleep 30"));
  ASSERT_TRUE(s.output->wait_for_text("ready"));
  // Killing only after "ready" ensures the shell actually started; 137 is 128 + 9 for SIGKILL.
  PtyKiller killer = s.process.killer();
  killer.kill();
  PtyExitStatus status = wait_with_deadline(s.process);
  EXPECT_EQ(status.signal, std::optional<std::string>("SIGKILL"));
  EXPECT_EQ(status.code, 137u);
  // A second kill on a process that has already been reaped must not throw.
  EXPECT_NO_THROW(killer.kill());
  EXPECT_TRUE(s.output->wait_for_end());
}

// Set in the test process; the child printing "unset" for it shows that its environment is
// replaced rather than inherited.
TEST(Pty, EnvironmentAndWorkingDirectoryAreExactlyTheGivenOnes) {
  ::setenv("ZELVO_PTY_TEST_LEAK", "leaked", 1);
  auto dir = std::filesystem::temp_directory_path();
  PtyCommand command = shell_command("printf '[%s|%s|%s]\\n' \"$GREETING\" \"${ZELVO_PTY_TEST_LEAK-unset}\" \"$(pwd)\"");
  command.environment.emplace_back("GREETING", "hi there");
  command.cwd = dir.string();
  Session s = start(command);
  EXPECT_TRUE(s.output->wait_for_text("[hi there|unset|" + dir.string() + "]")) << s.output->text();
  wait_with_deadline(s.process);
  ::unsetenv("ZELVO_PTY_TEST_LEAK");
}

// "sh" has no slash, so it is found through the PATH of the given environment.
TEST(Pty, BareProgramNamesAreFoundOnTheGivenSearchPath) {
  Session s = start(PtyCommand{"sh", {"-c", "echo found"}, "", base_environment()});
  EXPECT_TRUE(s.output->wait_for_text("found")) << s.output->text();
  EXPECT_EQ(wait_with_deadline(s.process).code, 0u);
}

// Each case gets its own master, and the error text only has to contain the expected reason.
TEST(Pty, SpawnFailuresCarryTheChildsReason) {
  auto dir = std::filesystem::temp_directory_path() / ("zelvo-pty-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto not_executable = dir / "plain.txt";
  std::ofstream(not_executable) << "not a program\n";

  struct Case {
    PtyCommand command;
    std::string expected;
  };
  const Case cases[] = {
      {{"/nonexistent/shell", {}, "", base_environment()}, "cannot run \"/nonexistent/shell\": No such file or directory"},
      {{"no-such-program-zelvo", {}, "", base_environment()}, "cannot run \"no-such-program-zelvo\": No such file or directory"},
      {{not_executable.string(), {}, "", base_environment()}, "Permission denied"},
      {{"/bin/sh", {}, (dir / "missing").string(), base_environment()}, "cannot enter directory \"" + (dir / "missing").string() + "\": No such file or directory"},
      {{"", {}, "", base_environment()}, "no program given"},
  };
  for (const auto& c : cases) {
    PtyMaster master = PtyMaster::open({24, 80});
    try {
      master.spawn(c.command);
      ADD_FAILURE() << "spawn of \"" << c.command.program << "\" succeeded";
    } catch (const PtyError& error) {
      EXPECT_NE(std::string(error.what()).find(c.expected), std::string::npos) << error.what();
    }
  }
  std::filesystem::remove_all(dir);
}

// The background sleep keeps the terminal open, so end of stream never comes on its own; stop()
// must end the reader yet keep the output queued before it.
TEST(Pty, StopDrainsQueuedOutputWhenABackgroundProgramKeepsTheTerminalOpen) {
  auto pid_file = std::filesystem::temp_directory_path() / ("zelvo-pty-bg-" + std::to_string(::getpid()));
  Session s = start(shell_command("sleep 30 & echo $! > '" + pid_file.string() + "'; echo last words"));
  EXPECT_EQ(wait_with_deadline(s.process).code, 0u);
  s.output->stop();
  EXPECT_TRUE(s.output->wait_for_end());
  EXPECT_NE(s.output->text().find("last words"), std::string::npos) << s.output->text();
  pid_t background = 0;
  std::ifstream(pid_file) >> background;
  // A failed read leaves 0, and kill with pid 0 would signal the whole process group, hence the
  // guard.
  if (background > 0) ::kill(background, SIGKILL);
  std::filesystem::remove(pid_file);
}

TEST(Pty, SignalNames) {
  EXPECT_EQ(signal_name(SIGKILL), "SIGKILL");
  EXPECT_EQ(signal_name(SIGHUP), "SIGHUP");
  EXPECT_EQ(signal_name(SIGSEGV), "SIGSEGV");
}

}  // namespace
}  // namespace zelvo::platform
