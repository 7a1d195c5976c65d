// Terminal output throughput: 64 MiB of mixed ASCII and multi-byte UTF-8 text
// written through a pseudo-terminal, counted at the event sink of a real
// terminal session, as a ratio to a bare reader of the same pseudo-terminal
// output measured in the same run. Prints figures; never fails on a time.
//
// Usage: terminal_throughput_bench [runs]   (default 5; medians are compared)
//        terminal_throughput_bench --bare <program> [args...]
//          reads one program's output through a bare pty reader and prints
//          "bytes=<n> seconds=<s>": the baseline of the terminal panel benchmark.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "shell/platform/pty.h"
#include "shell/terminal/session_threads.h"
#include "shell/terminal/terminal_service.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using zelvo::terminal::TerminalHost;

// 64 << 20 is 67,108,864 bytes. write_payload checks the count before each line, so the file comes
// out slightly larger: the next multiple of the line length at or above this.
constexpr std::size_t kPayloadBytes = 64u << 20;
// The median session rate divided by the median bare rate is compared with this and printed as
// "ok" or "BELOW". The exit status never depends on it.
constexpr double kBudget = 0.8;

class CountingSink : public zelvo::framework::EventEmitter {
 public:
  void emit(const std::string& event, const nlohmann::json& payload) override {
    std::lock_guard lock(mutex_);
    if (event == zelvo::terminal::kTerminalOutputEvent) {
      // This counts the size of each output event's "data" string. nlohmann's get_ref throws if
      // "data" is not a string.
      bytes_ += payload["data"].get_ref<const std::string&>().size();
    } else if (event == zelvo::terminal::kTerminalExitEvent) {
      exited_ = true;
      changed_.notify_all();
    }
  }
  std::size_t wait_for_exit() {
    std::unique_lock lock(mutex_);
    // The wait is capped at two minutes. After that the count so far is returned even if no exit
    // event came, and the timing in terminal_session then includes the wait.
    changed_.wait_for(lock, std::chrono::minutes(2), [this] { return exited_; });
    return bytes_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t bytes_ = 0;
  bool exited_ = false;
};

struct Run {
  double seconds;
  std::size_t bytes;
};

fs::path write_payload(const fs::path& dir) {
  const std::string line = "build step 42: compiled 1234 files, wörter überall, 终端输出测试, ✓ done\n";
  fs::path file = dir / "payload.txt";
  std::ofstream out(file, std::ios::binary);
  // The size is checked before each write, so the last line is always complete and the payload
  // never ends mid-character.
  for (std::size_t written = 0; written < kPayloadBytes; written += line.size()) out << line;
  return file;
}

Run bare_reader(const std::string& program, const std::vector<std::string>& args) {
  // The clock starts before the pty is opened and the program spawned, as in terminal_session, so
  // setup costs count on both sides.
  auto start = Clock::now();
  auto master = zelvo::platform::PtyMaster::open({24, 80});
  auto process = master.spawn({program, args, "", {{"PATH", "/usr/bin:/bin"}}});
  auto output = master.clone_reader();
  std::vector<char> buffer(zelvo::terminal::kTerminalReadChunk);
  std::size_t bytes = 0;
  while (std::size_t count = output.read(buffer.data(), buffer.size())) bytes += count;
  process.wait();
  return {std::chrono::duration<double>(Clock::now() - start).count(), bytes};
}

Run terminal_session(const fs::path& dir) {
  zelvo::terminal::TerminalStateHandle state;
  CountingSink sink;
  TerminalHost host = TerminalHost::system();
  // The child gets only PATH, the same environment the bare reader's program gets.
  host.child_environment = [] { return zelvo::server::Environment{{"PATH", "/usr/bin:/bin"}}; };
  auto start = Clock::now();
  // The config file named here is the one main filled through set_terminal_bash_path, so the
  // session's shell is the print-payload script.
  auto result = zelvo::terminal::terminal_spawn(state, sink, dir / "terminal-config.json", {80, 24, dir.string()}, host);
  if (!result.ok) {
    std::fprintf(stderr, "terminal_spawn failed: %s\n", result.error.c_str());
    std::exit(2);
  }
  std::size_t bytes = sink.wait_for_exit();
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // `state` and `sink` are locals that the session's threads use. This waits up to ten seconds for
  // those threads to end before both are destroyed on return. A timeout is ignored.
  state.lock()->threads->wait_until_idle(std::chrono::seconds(10));
  return {seconds, bytes};
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  // For an even count this picks the upper middle value: with 4 values it picks the third
  // smallest. main always has at least one run, so `values` is never empty here.
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // `--bare` with no program falls through to the runs count. There atoi gives 0, which is clamped
  // to 1 run.
  if (argc > 2 && std::string(argv[1]) == "--bare") {
    Run bare = bare_reader(argv[2], std::vector<std::string>(argv + 3, argv + argc));
    std::printf("bytes=%zu seconds=%.6f\n", bare.bytes, bare.seconds);
    return 0;
  }
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  // The process id in the name keeps concurrent runs from sharing or removing each other's
  // directory.
  fs::path dir = fs::temp_directory_path() / ("zelvo-terminal-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::path payload = write_payload(dir);
  // The session's shell is a stored program that prints the payload.
  fs::path shell = dir / "print-payload";
  std::ofstream(shell) << "#!/bin/sh\nexec /bin/cat '" << payload.string() << "'\n";
  // owner_all sets read, write and execute for the owner only, which makes the script runnable as
  // a shell.
  fs::permissions(shell, fs::perms::owner_all);
  if (!zelvo::terminal::set_terminal_bash_path(dir / "terminal-config.json", shell.string()).ok) return 2;
  // No settings file may override the stored program.
  ::setenv("ZELVOAGENT_CONFIG_DIR", dir.string().c_str(), 1);

  std::vector<double> bare_rates, session_rates;
  for (int i = 0; i < runs; ++i) {
    Run bare = bare_reader("/bin/cat", {payload.string()});
    Run session = terminal_session(dir);
    // Rates are in decimal megabytes per second (1e6), while the payload size is in MiB.
    bare_rates.push_back(static_cast<double>(bare.bytes) / bare.seconds / 1e6);
    session_rates.push_back(static_cast<double>(session.bytes) / session.seconds / 1e6);
    std::printf("  run %d: bare reader %.1f MB/s (%zu bytes), terminal session %.1f MB/s (%zu bytes)\n", i + 1,
                bare_rates.back(), bare.bytes, session_rates.back(), session.bytes);
  }
  // This is a ratio of the two medians, not a median of per-run ratios.
  double ratio = median(session_rates) / median(bare_rates);
  std::printf("Terminal output throughput (64 MiB through a pty, %d runs, medians):\n", runs);
  std::printf("  bare pty reader   %8.1f MB/s\n  terminal session  %8.1f MB/s\n", median(bare_rates),
              median(session_rates));
  std::printf("  ratio session / bare: %.2f (budget >= %.1f: %s)\n", ratio, kBudget, ratio >= kBudget ? "ok" : "BELOW");
  fs::remove_all(dir);
  return 0;
}
