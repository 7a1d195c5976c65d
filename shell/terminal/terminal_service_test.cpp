/*
 * Integration tests that run real /bin/sh shells in pseudo-terminals through the service's public
 * commands. RecordingEmitter keeps every event under a mutex and lets tests wait with a deadline.
 * The fixture gives each run a temporary root with its own HOME, a host whose variables come from
 * a map, and a fixed child environment. TearDown kills any session left open and waits for the
 * threads. The tests cover output order and seq, sizes, exit and kill reporting, flow control,
 * batching and cutting of floods, interrupts, queued input, shutdown, error texts, the start
 * directory and the program choice.
 */
#include "shell/terminal/terminal_service.h"

#include "shell/terminal/session_threads.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

namespace zelvo::terminal {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// Every wait is bounded, so a broken service fails a test instead of hanging it.
constexpr auto kDeadline = 10s;

// Records every event; waits always have a deadline.
class RecordingEmitter : public framework::EventEmitter {
 public:
  void emit(const std::string& event, const json& payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(event, payload);
    // notify_all wakes every waiter; each one re-checks its own condition.
    changed_.notify_all();
  }

  // All output of a session so far, in "seq" order.
  std::string output_of(std::uint32_t id) {
    std::lock_guard lock(mutex_);
    return output_locked(id);
  }

  // seq 0 means every output event, since seqs start at 1.
  bool wait_for_output(std::uint32_t id, const std::string& needle) { return wait_for_output_after(id, 0, needle); }

  // Output of events after `seq` only.
  std::string output_after(std::uint32_t id, std::uint64_t seq) {
    std::lock_guard lock(mutex_);
    return output_locked(id, seq);
  }

  bool wait_for_output_after(std::uint32_t id, std::uint64_t seq, const std::string& needle) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kDeadline,
                             [&] { return output_locked(id, seq).find(needle) != std::string::npos; });
  }

  // Answers 0 when the session has sent no output yet.
  std::uint64_t last_seq(std::uint32_t id) {
    std::lock_guard lock(mutex_);
    std::uint64_t last = 0;
    for (const auto& [event, payload] : events_) {
      if (event == "terminal-output" && payload["session_id"] == id) last = std::max<std::uint64_t>(last, payload["seq"]);
    }
    return last;
  }

  std::optional<json> wait_for_exit(std::uint32_t id) {
    std::unique_lock lock(mutex_);
    // The wait's result is not used: the exits are counted again, and an empty list after the
    // deadline answers nullopt.
    changed_.wait_for(lock, kDeadline, [&] { return !exits_locked(id).empty(); });
    auto exits = exits_locked(id);
    if (exits.empty()) return std::nullopt;
    return exits.front();
  }

  std::vector<json> exits_of(std::uint32_t id) {
    std::lock_guard lock(mutex_);
    return exits_locked(id);
  }

  std::vector<std::pair<std::string, json>> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  // Keyed by seq, so events recorded out of order are joined in seq order; only events with seq
  // above after_seq are included.
  std::string output_locked(std::uint32_t id, std::uint64_t after_seq = 0) const {
    std::map<std::uint64_t, std::string> by_seq;
    for (const auto& [event, payload] : events_) {
      if (event == "terminal-output" && payload["session_id"] == id && payload["seq"] > after_seq) {
        by_seq[payload["seq"]] = payload["data"];
      }
    }
    std::string text;
    for (const auto& [seq, data] : by_seq) text += data;
    return text;
  }
  std::vector<json> exits_locked(std::uint32_t id) const {
    std::vector<json> exits;
    for (const auto& [event, payload] : events_) {
      if (event == "terminal-exit" && payload["session_id"] == id) exits.push_back(payload);
    }
    return exits;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, json>> events_;
};

// Alive and not a zombie waiting for whoever adopted it.
bool is_running(pid_t pid) {
  // The stat line reads "pid (name) state ...". The state letter sits two characters after the
  // last ')', and rfind copes with a name that itself contains ')'. A missing file means the
  // process is gone.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  std::size_t name_end = line.rfind(')');
  return name_end != std::string::npos && line.size() > name_end + 2 && line[name_end + 2] != 'Z';
}

class TerminalServiceTest : public testing::Test {
 protected:
  void SetUp() override {
    // The root is named after the process id so concurrent runs don't share files, and leftovers
    // from an earlier run are removed first.
    root_ = fs::temp_directory_path() / ("zelvo-terminal-service-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    home_ = root_ / "home";
    fs::create_directories(home_);
    // SHELL is fixed so that the default program is always "/bin/sh".
    variables_ = {{"HOME", home_.string()}, {"SHELL", "/bin/sh"}};
    host_ = TerminalHost::system();
    // Only variables come from the map; current_directory stays the real process's until a test
    // replaces it.
    host_.variable = [this](const std::string& name) -> std::optional<std::string> {
      auto it = variables_.find(name);
      if (it == variables_.end()) return std::nullopt;
      return it->second;
    };
    host_.child_environment = [] {
      // The "dumb" TERM shows that spawn overrides it. The PS1 of "$ " gives tests a prompt to
      // look for.
      return server::Environment{{"PATH", "/usr/bin:/bin"}, {"LANG", "C.UTF-8"}, {"TERM", "dumb"}, {"PS1", "$ "}};
    };
  }

  void TearDown() override {
    std::vector<std::uint32_t> open;
    if (auto terminals = state_.lock()) {
      // Ids are collected under the lock and killed after it is released, because terminal_kill
      // takes the same lock.
      for (const auto& [id, session] : terminals->sessions) open.push_back(id);
    }
    for (auto id : open) terminal_kill(state_, id);
    std::shared_ptr<SessionThreads> threads;
    if (auto terminals = state_.lock()) threads = terminals->threads;
    if (threads) {
      // Waiting here keeps session threads from outliving the fixture's state and emitter.
      EXPECT_TRUE(threads->wait_until_idle(kDeadline)) << "session threads still running";
    }
    fs::remove_all(root_);
  }

  framework::CommandResult spawn(std::uint16_t cols = 80, std::uint16_t rows = 24,
                                 std::optional<std::string> cwd = std::nullopt) {
    // The config file does not exist until a test stores a path, so the stored shell reads as
    // absent.
    return terminal_spawn(state_, events_, config_file(), TerminalSpawnRequest{cols, rows, std::move(cwd)}, host_);
  }

  std::uint32_t spawn_ok(std::uint16_t cols = 80, std::uint16_t rows = 24) {
    auto result = spawn(cols, rows);
    EXPECT_TRUE(result.ok) << result.error;
    return result.ok ? result.value["session_id"].get<std::uint32_t>() : 0;
  }

  // A session whose page acknowledges output (flow control on).
  std::uint32_t spawn_flow_controlled() {
    // Flow control is on, with scrollback left at 0.
    auto result = terminal_spawn(state_, events_, config_file(), TerminalSpawnRequest{80, 24, std::nullopt, true}, host_);
    EXPECT_TRUE(result.ok) << result.error;
    return result.ok ? result.value["session_id"].get<std::uint32_t>() : 0;
  }

  void type(std::uint32_t id, const std::string& text) {
    auto result = terminal_write(state_, id, text);
    ASSERT_TRUE(result.ok) << result.error;
  }

  bool has_session(std::uint32_t id) {
    auto terminals = state_.lock();
    return terminals && terminals->sessions.count(id) > 0;
  }

  fs::path config_file() const { return root_ / "config" / "terminal-config.json"; }

  void write_agent_settings(const std::string& content) {
    fs::create_directories(home_ / ".zelvoagent");
    std::ofstream(home_ / ".zelvoagent" / "settings.json") << content;
  }

  fs::path root_;
  fs::path home_;
  std::map<std::string, std::string> variables_;
  TerminalHost host_;
  RecordingEmitter events_;
  TerminalStateHandle state_;
};

TEST_F(TerminalServiceTest, TypedInputRunsAndItsOutputArrivesInOrder) {
  auto result = spawn();
  ASSERT_TRUE(result.ok) << result.error;
  // The first session gets id 1, and with no cwd given it starts in HOME.
  EXPECT_EQ(result.value, (json{{"session_id", 1}, {"shell", "/bin/sh"}, {"cwd", home_.string()}}));

  // The arithmetic is expanded by the shell, so "out-42" can only come from the command running,
  // never from the echo of what was typed.
  type(1, "echo \"out-$((6*7))\" \"$TERM/$COLORTERM\" \"$(pwd)\"\n");
  EXPECT_TRUE(events_.wait_for_output(1, "out-42 xterm-256color/truecolor " + home_.string())) << events_.output_of(1);

  std::uint64_t expected_seq = 1;
  // Output seqs must run 1, 2, 3... with no gaps, and each payload must have exactly three
  // members.
  for (const auto& [event, payload] : events_.events()) {
    if (event != "terminal-output") continue;
    EXPECT_EQ(payload["seq"], expected_seq++);
    EXPECT_EQ(payload.size(), 3u) << payload.dump();
  }
}

TEST_F(TerminalServiceTest, SizesBelowTheMinimumAreRaisedAndResizeIsSeen) {
  // 10 by 3 is raised to 20 cols and 8 rows; stty size prints rows first.
  std::uint32_t id = spawn_ok(10, 3);
  type(id, "stty size\n");
  EXPECT_TRUE(events_.wait_for_output(id, "8 20")) << events_.output_of(id);

  ASSERT_TRUE(terminal_resize(state_, id, 132, 40).ok);
  type(id, "stty size\n");
  EXPECT_TRUE(events_.wait_for_output(id, "40 132")) << events_.output_of(id);

  ASSERT_TRUE(terminal_resize(state_, id, 0, 0).ok);
  // The "rows=" prefix keeps the earlier "8 20" from satisfying this wait.
  type(id, "echo rows=$(stty size)\n");
  EXPECT_TRUE(events_.wait_for_output(id, "rows=8 20")) << events_.output_of(id);
}

TEST_F(TerminalServiceTest, ShellThatExitsReportsItsCodeOnceAndIsForgotten) {
  std::uint32_t first = spawn_ok();
  EXPECT_EQ(first, 1u);
  // "last-words" is printed right before exit, so finding it checks that output drained before the
  // exit event.
  type(first, "printf 'last-%s\\n' words; exit 3\n");
  auto exit = events_.wait_for_exit(first);
  ASSERT_TRUE(exit) << events_.output_of(first);
  // A normal exit gives code 3 and a null signal.
  EXPECT_EQ(*exit, (json{{"session_id", first}, {"code", 3}, {"signal", nullptr}}));
  EXPECT_NE(events_.output_of(first).find("last-words"), std::string::npos) << "output drained before the exit";
  EXPECT_FALSE(has_session(first));

  // Commands for an ended session fail like those for an unknown id, while kill still succeeds.
  EXPECT_EQ(terminal_write(state_, first, "x").error, "terminal session is not running");
  EXPECT_EQ(terminal_resize(state_, first, 80, 24).error, "terminal session is not running");
  EXPECT_TRUE(terminal_kill(state_, first).ok);

  EXPECT_EQ(spawn_ok(), 2u) << "ids are never reused";
  type(2, "exit\n");
  auto second_exit = events_.wait_for_exit(2);
  ASSERT_TRUE(second_exit);
  EXPECT_EQ((*second_exit)["code"], 0);
  EXPECT_EQ((*second_exit)["signal"], nullptr);
}

TEST_F(TerminalServiceTest, KillEndsTheShellWithOneExitEvent) {
  std::uint32_t id = spawn_ok();
  type(id, "echo ready\n");
  ASSERT_TRUE(events_.wait_for_output(id, "ready"));

  ASSERT_TRUE(terminal_kill(state_, id).ok);
  EXPECT_FALSE(has_session(id));
  EXPECT_EQ(terminal_write(state_, id, "echo again\n").error, "terminal session is not running");
  EXPECT_TRUE(terminal_kill(state_, id).ok) << "killing a gone session succeeds";

  auto exit = events_.wait_for_exit(id);
  ASSERT_TRUE(exit);
  // A shell ended by SIGKILL reports code 128 + 9 = 137 and the signal's name.
  EXPECT_EQ(*exit, (json{{"session_id", id}, {"code", 128 + SIGKILL}, {"signal", "SIGKILL"}}));
  std::shared_ptr<SessionThreads> threads = state_.lock()->threads;
  // Only once the threads are idle can a second exit event be ruled out.
  ASSERT_TRUE(threads->wait_until_idle(kDeadline));
  EXPECT_EQ(events_.exits_of(id).size(), 1u);
}

TEST_F(TerminalServiceTest, KillDuringAFloodOfOutputStillEnds) {
  std::uint32_t id = spawn_ok();
  type(id, "yes flood-line\n");
  // Waiting for two lines proves the flood is running before the kill.
  ASSERT_TRUE(events_.wait_for_output(id, "flood-line\r\nflood-line\r\n"));
  ASSERT_TRUE(terminal_kill(state_, id).ok);
  auto exit = events_.wait_for_exit(id);
  ASSERT_TRUE(exit);
  EXPECT_EQ((*exit)["signal"], "SIGKILL");
  EXPECT_TRUE(state_.lock()->threads->wait_until_idle(kDeadline));
}

// With flow control the reader sends one window of output and then waits for
// the page; acknowledgements let more through, and a session held up this way
// still ends when it is killed.
TEST_F(TerminalServiceTest, FlowControlHoldsOutputUntilThePageAcknowledgesIt) {
  std::uint32_t id = spawn_flow_controlled();
  // Waits until a full window is in flight after `acknowledged`, gives any
  // event that should not come a moment, and answers the last seq.
  auto full_window_after = [&](std::uint64_t acknowledged) {
    // The window is full when either its event count or its byte count is reached.
    auto full = [&] {
      return events_.last_seq(id) - acknowledged >= kPageFlowWindow.events ||
             events_.output_after(id, acknowledged).size() >= kPageFlowWindow.bytes;
    };
    auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (!full() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(full()) << "the window never filled";
    // The pause gives any event that should not come time to arrive.
    std::this_thread::sleep_for(300ms);
    EXPECT_LE(events_.last_seq(id) - acknowledged, kPageFlowWindow.events);
    // The bound allows at most one more event's worth of bytes past the window, since the event
    // that fills it may overshoot.
    EXPECT_LT(events_.output_after(id, acknowledged).size(), kPageFlowWindow.bytes + kMaxEventBytes)
        << "the reader went on past a full window";
    return events_.last_seq(id);
  };

  type(id, "yes flood-line\n");
  std::uint64_t held = full_window_after(0);
  ASSERT_TRUE(terminal_ack(state_, id, held).ok);
  std::uint64_t after_ack = full_window_after(held);
  EXPECT_GT(after_ack, held);
  // Acknowledging seq 1 after `held` must not reopen the window.
  ASSERT_TRUE(terminal_ack(state_, id, 1).ok) << "an older acknowledgement changes nothing";
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(events_.last_seq(id), after_ack);

  ASSERT_TRUE(terminal_kill(state_, id).ok);
  auto exit = events_.wait_for_exit(id);
  ASSERT_TRUE(exit);
  EXPECT_EQ((*exit)["signal"], "SIGKILL");
  EXPECT_TRUE(state_.lock()->threads->wait_until_idle(kDeadline));
  // Acknowledgements for a removed session are ignored and still answer success.
  EXPECT_TRUE(terminal_ack(state_, id, 100).ok) << "acknowledging a gone session succeeds";
}

// A program that writes line by line (seq to a terminal flushes each line)
// reaches the page in few large events, whole and in order.
TEST_F(TerminalServiceTest, FloodOfSmallWritesArrivesWholeInLargeEvents) {
  std::uint32_t id = spawn_ok();
  constexpr int kLines = 200000;
  // The marker is computed by the shell, so the echoed command line cannot match "flood-23".
  type(id, "seq 1 " + std::to_string(kLines) + "; echo flood-$((20+3))\n");
  ASSERT_TRUE(events_.wait_for_output(id, "flood-23\r\n"));

  std::string expected;
  for (int n = 1; n <= kLines; ++n) expected += std::to_string(n) + "\r\n";
  std::string output = events_.output_of(id);
  // The typed command "seq 1 200000" cannot match this, so `from` is the first output line.
  std::size_t from = output.find("1\r\n2\r\n3\r\n");
  ASSERT_NE(from, std::string::npos) << output.substr(0, 200);
  EXPECT_TRUE(output.compare(from, expected.size(), expected) == 0) << "lost, changed or reordered output";

  const std::uint64_t events = events_.last_seq(id);
  // Sent as read (a few lines per event) this would be hundreds of events.
  EXPECT_LE(events, expected.size() / (16u << 10)) << events << " events for " << expected.size() << " bytes";
}

// A page that says how many lines its widget keeps falls behind a program
// flooding the terminal: what would scroll out of its reach unseen is dropped
// before it is sent, and what arrives still ends in every line the page can
// show, whole and in order. On the alternate screen nothing is dropped.
TEST_F(TerminalServiceTest, AFloodThePageFallsBehindOnIsCutToWhatStaysInReach) {
  constexpr std::uint32_t kScrollback = 100;
  // 100 scrollback lines plus two screens of 24 plus one gives 149 lines in reach.
  constexpr int kReachable = kScrollback + 2 * 24 + 1;
  auto numbers = [](int from, int to) {
    std::string text;
    for (int n = from; n <= to; ++n) text += std::to_string(n) + "\r\n";
    return text;
  };
  // Runs `command` in a new session whose page acknowledges what arrived every 50 ms; answers its output.
  auto run_behind_a_slow_page = [&](const std::string& command, const std::string& marker) {
    auto spawned = terminal_spawn(state_, events_, config_file(),
                                  TerminalSpawnRequest{80, 24, std::nullopt, true, kScrollback}, host_);
    EXPECT_TRUE(spawned.ok) << spawned.error;
    auto id = spawned.value["session_id"].get<std::uint32_t>();
    type(id, command + "\n");
    auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (events_.output_of(id).find(marker) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(50ms);
      EXPECT_TRUE(terminal_ack(state_, id, events_.last_seq(id)).ok);
    }
    return events_.output_of(id);
  };

  constexpr int kLines = 300000;
  // Waits for the prompt after the marker: a copy of the last screen may show the marker first.
  std::string cut =
      run_behind_a_slow_page("seq 1 " + std::to_string(kLines) + "; echo flood-$((20+3))", "flood-23\r\n$ ");
  // rfind picks the last marker, since copies of earlier screens may show it too.
  std::size_t done = cut.rfind("flood-23\r\n");
  ASSERT_NE(done, std::string::npos);
  // The marker's line is the last of the lines in reach.
  EXPECT_TRUE(cut.substr(0, done).ends_with(numbers(kLines - kReachable + 2, kLines)))
      << "the reachable lines are not all there";
  // All 300,000 numbers take 2,288,895 bytes, so less than about 572 KB must have arrived.
  EXPECT_LT(cut.size(), numbers(1, kLines).size() / 4) << "little or nothing was dropped";
  // Every line that arrived is whole (while the flood went on, the page was shown copies of its last screen).
  std::size_t from = cut.find("flood-$((20+3))\r\n");  // the typed command, echoed
  ASSERT_NE(from, std::string::npos);
  from = cut.find("\r\n", from) + 2;
  // Every line between the command's echo and the marker must be digits only, after removing a
  // leading prompt and skipping copies of the marker.
  for (std::size_t end; (end = cut.find("\r\n", from)) != std::string::npos && from < done; from = end + 2) {
    std::string line = cut.substr(from, end - from);
    if (line.starts_with("$ ")) line.erase(0, 2);  // the prompt, printed after the typed command's echo
    if (line == "flood-23") continue;  // in a copy of the last screen
    ASSERT_FALSE(line.empty() || line.find_first_not_of("0123456789") != std::string::npos) << "a broken line: " << line;
  }

  constexpr int kAlternateLines = 60000;
  std::string whole = run_behind_a_slow_page(
      "printf '\\033[?1049h'; seq 1 " + std::to_string(kAlternateLines) + "; printf '\\033[?1049l'; echo alt-$((1+1))",
      "alt-2\r\n$ ");
  EXPECT_NE(whole.find(numbers(1, kAlternateLines)), std::string::npos) << "output on the alternate screen was dropped";
}

// Ctrl-C answers which output events it discards, and output read before it
// is not sent any more; the prompt that follows is. Keys that do not
// interrupt discard nothing.
TEST_F(TerminalServiceTest, InterruptDiscardsUndrawnOutputAndKeepsWhatFollows) {
  std::uint32_t id = spawn_flow_controlled();
  // A plain key is not an interrupt, so the answer is null. The Ctrl-U that follows erases the
  // stray "x" before the next command.
  EXPECT_EQ(terminal_write(state_, id, "x").value, nullptr);
  type(id, "\x15");  // erase the line
  type(id, "yes flood-line\n");
  ASSERT_TRUE(events_.wait_for_output(id, "flood-line\r\nflood-line\r\n"));
  const std::uint64_t seen = events_.last_seq(id);

  auto interrupted = terminal_write(state_, id, "\x03");
  ASSERT_TRUE(interrupted.ok) << interrupted.error;
  const std::uint64_t mark = interrupted.value.at("discardThrough").get<std::uint64_t>();
  // The mark covers at least every event already recorded before the interrupt.
  EXPECT_GE(mark, seen);

  // The page acknowledges what it draws after the interrupt (what the
  // program wrote before the signal landed, then the prompt).
  auto drawn_until = [&](const std::string& needle) {
    auto give_up = std::chrono::steady_clock::now() + kDeadline;
    while (events_.output_after(id, mark).find(needle) == std::string::npos) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      terminal_ack(state_, id, events_.last_seq(id));
      std::this_thread::sleep_for(10ms);
    }
    return true;
  };
  ASSERT_TRUE(drawn_until("$ ")) << "a fresh prompt: " << json(events_.output_after(id, mark).substr(0, 400)).dump();
  type(id, "echo after-$((1+1))\n");
  ASSERT_TRUE(drawn_until("after-2\r\n")) << events_.output_after(id, mark).substr(0, 400);

  // With -isig the terminal no longer sends a signal for Ctrl-C, so the byte is ordinary input and
  // discards nothing.
  type(id, "stty -isig\n");
  type(id, "echo raw-$((2+2))\n");
  ASSERT_TRUE(drawn_until("raw-4\r\n"));
  EXPECT_EQ(terminal_write(state_, id, "\x03").value, nullptr) << "Ctrl-C is plain input without signals";
}

TEST_F(TerminalServiceTest, KillAlsoEndsWhatTheShellStarted) {
  std::uint32_t id = spawn_ok();
  const fs::path pid_file = root_ / "background.pid";
  // The empty quotes keep "started" out of the echoed command, so only the command's own output
  // matches.
  type(id, "sleep 30 & echo $! > '" + pid_file.string() + "'; echo start\"\"ed\n");
  ASSERT_TRUE(events_.wait_for_output(id, "started"));
  pid_t background = 0;
  std::ifstream(pid_file) >> background;
  ASSERT_GT(background, 0);

  ASSERT_TRUE(terminal_kill(state_, id).ok);
  ASSERT_TRUE(events_.wait_for_exit(id));
  auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (is_running(background) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  // The background job must die with the shell, not just the shell itself.
  EXPECT_FALSE(is_running(background)) << "background job " << background << " survived the kill";
  ::kill(background, SIGKILL);
}

TEST_F(TerminalServiceTest, APasteIntoAProgramThatDoesNotReadNeitherBlocksNorHoldsUpCtrlC) {
  std::uint32_t id = spawn_ok();
  type(id, "echo busy; sleep 600\n");
  ASSERT_TRUE(events_.wait_for_output(id, "busy\r\n"));

  // Far more than the terminal holds: the write answers at once (this test
  // would hang otherwise) and the session's own thread feeds it.
  std::string paste;
  while (paste.size() < (2u << 20)) paste += "echo PASTED-$((40+2))\n";
  type(id, paste);
  // One byte over kMaxPendingInput is refused with the exact text.
  EXPECT_EQ(terminal_write(state_, id, std::string(kMaxPendingInput + 1, 'x')).error,
            "write terminal input: the program is not reading its input (too much is waiting)");

  // Ctrl-C reaches the program past the backlog and the unread paste is
  // thrown away, as typing it at a real terminal does.
  type(id, "\x03");
  type(id, "echo after-$((1+1))\n");
  ASSERT_TRUE(events_.wait_for_output(id, "after-2\r\n")) << events_.output_of(id).substr(0, 400);
  // The paste echoes as "PASTED-$((40+2))", so "42" appears only if a pasted line actually ran.
  EXPECT_EQ(events_.output_of(id).find("PASTED-42"), std::string::npos) << "pasted lines ran after the interrupt";
}

TEST_F(TerminalServiceTest, InputQueuedBehindABusyProgramArrivesWholeAndInOrder) {
  std::uint32_t id = spawn_ok();
  const fs::path received = root_ / "received.txt";
  // `cat` reads slowly at first (after the sleep), so the input backs up.
  type(id, "sleep 1; cat > '" + received.string() + "'\n");
  std::string expected;
  for (int part = 0; part < 64; ++part) {
    // 64 lines of about 4 KB each, with a fill letter that changes per part so reordering is
    // visible.
    std::string line = "part-" + std::to_string(part) + "-" + std::string(4000, static_cast<char>('a' + part % 26)) + "\n";
    expected += line;
    type(id, line);
  }
  // Ctrl-D ends cat's input, and the shell then runs the next command.
  type(id, "\x04");  // end of input for cat
  type(id, "echo done-$((2+3))\n");
  ASSERT_TRUE(events_.wait_for_output(id, "done-5"));
  std::ifstream in(received, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content.size(), expected.size());
  EXPECT_TRUE(content == expected) << "input arrived changed or out of order";
}

// Quitting with terminals open: every thread of every session is gone before
// the state and the event emitter they use are destroyed (run this test in an
// AddressSanitizer build to see a late thread caught touching freed memory).
TEST_F(TerminalServiceTest, ClosingAllSessionsLeavesNoThreadBehind) {
  // Heap-allocated so both can be destroyed right after close_all_sessions. Under
  // AddressSanitizer, a thread that outlives them would be caught.
  auto state = std::make_unique<TerminalStateHandle>();
  auto events = std::make_unique<RecordingEmitter>();
  auto start = [&](const std::string& command) {
    auto result = terminal_spawn(*state, *events, config_file(), TerminalSpawnRequest{80, 24, std::nullopt}, host_);
    EXPECT_TRUE(result.ok) << result.error;
    std::uint32_t id = result.ok ? result.value["session_id"].get<std::uint32_t>() : 0;
    EXPECT_TRUE(terminal_write(*state, id, command).ok);
    return id;
  };
  std::uint32_t streaming[] = {start("yes stream-one\n"), start("yes stream-two\n"),
                               // A shell that ignores the hang-up must be ended too.
                               start("trap '' HUP; while :; do echo stream-three; done\n")};
  for (std::uint32_t id : streaming) {
    ASSERT_TRUE(events->wait_for_output(id, "stream-")) << "session " << id;
  }

  // A 3 s grace, which may be used twice, bounds the shutdown.
  EXPECT_TRUE(close_all_sessions(*state, 3s));
  EXPECT_TRUE(state->lock()->sessions.empty());
  events.reset();
  state.reset();
}

TEST_F(TerminalServiceTest, UnknownSessionsAnswerNotRunning) {
  EXPECT_EQ(terminal_write(state_, 99, "x").error, "terminal session is not running");
  EXPECT_EQ(terminal_resize(state_, 99, 80, 24).error, "terminal session is not running");
  // Killing an unknown id succeeds, as with a session that has already gone.
  EXPECT_TRUE(terminal_kill(state_, 99).ok);
}

TEST_F(TerminalServiceTest, PoisonedStateIsUnavailable) {
  try {
    auto terminals = state_.lock();
    // The guard is destroyed while the exception unwinds, which poisons the state for good.
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  const std::string unavailable = "terminal state is unavailable";
  EXPECT_EQ(terminal_write(state_, 1, "x").error, unavailable);
  EXPECT_EQ(terminal_resize(state_, 1, 80, 24).error, unavailable);
  EXPECT_EQ(terminal_kill(state_, 1).error, unavailable);
  // The shell for this spawn was already started when the state lock failed, so it has to be
  // reaped.
  EXPECT_EQ(spawn().error, unavailable);
  // The shell started for the refused spawn was killed and reaped again.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
}

TEST_F(TerminalServiceTest, StartDirectory) {
  const fs::path work = root_ / "work dir";
  fs::create_directories(work);
  const fs::path file = root_ / "plain.txt";
  std::ofstream(file) << "x";
  const fs::path config_dir = root_ / "agent-config";
  fs::create_directories(config_dir);

  struct Case {
    const char* name;
    std::optional<std::string> cwd;
    std::map<std::string, std::string> variables;
    std::string expected;  // the start directory, or the error
    bool fails = false;
  };
  const std::map<std::string, std::string> home_only = {{"HOME", home_.string()}};
  const Case cases[] = {
      {"given, blank around it", " " + work.string() + " ", home_only, work.string()},
      {"blank is absent", "   ", home_only, home_.string()},
      {"absent uses HOME", std::nullopt, home_only, home_.string()},
      {"config dir before HOME", std::nullopt, {{"ZELVOAGENT_CONFIG_DIR", config_dir.string()}, {"HOME", home_.string()}}, config_dir.string()},
      {"USERPROFILE without HOME", std::nullopt, {{"USERPROFILE", work.string()}}, work.string()},
      {"nothing set: current directory", std::nullopt, {}, fs::current_path().string()},
      {"a file", file.string(), home_only, "terminal cwd does not exist: " + file.string(), true},
      {"missing folder", (root_ / "missing").string(), home_only, "terminal cwd does not exist: " + (root_ / "missing").string(), true},
  };
  for (const auto& c : cases) {
    // Each case replaces every variable, so SHELL is restored to keep the program fixed.
    variables_ = c.variables;
    variables_["SHELL"] = "/bin/sh";
    auto result = spawn(80, 24, c.cwd);
    if (c.fails) {
      EXPECT_FALSE(result.ok) << c.name;
      EXPECT_EQ(result.error, c.expected) << c.name;
      continue;
    }
    ASSERT_TRUE(result.ok) << c.name << ": " << result.error;
    EXPECT_EQ(result.value["cwd"], c.expected) << c.name;
    std::uint32_t id = result.value["session_id"];
    type(id, "echo \"[$(pwd)]\"\n");
    // The shell's answer is compared with the canonical form of the expected directory.
    EXPECT_TRUE(events_.wait_for_output(id, "[" + fs::canonical(c.expected).string() + "]")) << c.name;
    terminal_kill(state_, id);
  }

  host_.current_directory = []() -> fs::path {
    throw fs::filesystem_error("getcwd", std::make_error_code(std::errc::no_such_file_or_directory));
  };
  variables_ = home_only;
  // The current directory is always resolved, so its failure fails the spawn even with HOME set.
  EXPECT_EQ(spawn().error, "resolve current directory: No such file or directory") << "even with HOME set";
}

TEST_F(TerminalServiceTest, ProgramFollowsTheStoredShellAndTheAgentSettings) {
  const fs::path custom = root_ / "my shell";
  // The script prints $0 before handing over to /bin/sh, which shows that the stored path was the
  // program run.
  std::ofstream(custom) << "#!/bin/sh\necho \"started-as [$0]\"\nexec /bin/sh\n";
  fs::permissions(custom, fs::perms::owner_all);
  ASSERT_TRUE(set_terminal_bash_path(config_file(), custom.string()).ok);

  // "system" is no special value, so the default applies, which is the stored path here.
  write_agent_settings(R"({"desktopTerminal":{"startupShell":"system"}})");
  auto stored = spawn();
  ASSERT_TRUE(stored.ok) << stored.error;
  EXPECT_EQ(stored.value["shell"], custom.string());
  EXPECT_TRUE(events_.wait_for_output(stored.value["session_id"], "started-as [" + custom.string() + "]"));

  fs::remove(custom);
  // With the stored file gone, the default falls back to $SHELL.
  auto fallback = spawn();
  ASSERT_TRUE(fallback.ok) << fallback.error;
  EXPECT_EQ(fallback.value["shell"], "/bin/sh");

  write_agent_settings(R"({"desktopTerminal":{"startupShell":"custom","customShellPath":" "}})");
  EXPECT_EQ(spawn().error, "custom terminal shell path is empty");

  // "Custom" does not match "custom", so the empty path is never read and the default starts.
  write_agent_settings(R"({"desktopTerminal":{"startupShell":"Custom","customShellPath":""}})");
  EXPECT_TRUE(spawn().ok);

  write_agent_settings(R"({"desktopTerminal":{"startupShell":"custom","customShellPath":"/no/such/shell"}})");
  auto missing = spawn();
  // A missing custom program fails only at spawn time, with the pseudo-terminal's own error text.
  EXPECT_EQ(missing.error, "spawn terminal shell: cannot run \"/no/such/shell\": No such file or directory");

  write_agent_settings(R"({"desktopTerminal":{"startupShell":"system"}})");
  std::size_t sessions = state_.lock()->sessions.size();
  // Three sessions succeeded: the stored shell, the fallback and the "Custom" spawn.
  EXPECT_EQ(sessions, 3u) << "failed spawns leave no session";
  EXPECT_EQ(spawn_ok(), 4u) << "failed spawns hand out no id";
}

TEST_F(TerminalServiceTest, NonUtf8OutputBecomesReplacementCharacters) {
  std::uint32_t id = spawn_ok();
  // Three octal bytes form one valid UTF-8 sequence and pass through. The lone \377 is never valid
  // in UTF-8 and must arrive as EF BF BD, the encoding of U+FFFD.
  type(id, "printf '[\\344\\270\\255|\\377]\\n'\n");
  EXPECT_TRUE(events_.wait_for_output(id, "[\xE4\xB8\xAD|\xEF\xBF\xBD]")) << events_.output_of(id);
}

}  // namespace
}  // namespace zelvo::terminal
