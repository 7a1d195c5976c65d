// Activity statistics over many transcripts: how much a repeated answer
// costs once the per-transcript cache is warm, against reading every
// transcript again (see bench/README.md). Figures only, never a failure.
//
//   activity_stats_bench [path/to/vesper-sidecar]
//
// Builds 2,000 sessions with 200,000 transcript lines in the server's own
// format under a temporary agent home, then measures in-process (the
// statistics code alone) and, given the server binary, over HTTP against a
// real server on loopback.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <ctime>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "storage/activity_stats.h"
#include "testing/child_process.h"
#include "testing/wire_client.h"
#include "util/random.h"
#include "util/time_format.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Sessions are spread over kProjects folders by s % kProjects, so each of the 40 project folders
// holds 50 transcripts.
constexpr int kSessions = 2000;
// Each session has one session line, then 14 turns of seven lines (count goes 1, 8, …, 99), then
// one padding line to reach 100.
constexpr int kLinesPerSession = 100;  // 200,000 lines in all
constexpr int kProjects = 40;
// Gives the number of timed answers per case; main also passes it to over_http as the count of
// turns already appended, so that the HTTP phase grows other sessions.
constexpr int kRuns = 7;

const char* const kModels[] = {"vesper-sonnet-4-5", "vesper-haiku-4-5", "vesper-opus-4-1"};
const char* const kTools[] = {"Read", "Grep", "Glob", "Edit", "Bash"};

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The vector is taken by value, so sorting leaves the caller's samples untouched; with an even
// count this returns the upper middle value, e.g. 4 values give index 2.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::string stamp(std::time_t when) { return vesper::util::iso8601(std::chrono::system_clock::from_time_t(when)); }

// One record per line: the transcripts are JSON Lines.
std::string line(const json& record) { return record.dump() + "\n"; }

// One turn as the agent writes it: the user's message, the assistant's blocks
// one per line (thinking, text, a tool call), the tool's result, a closing
// text and the turn's usage. Seven lines.
std::string turn(std::mt19937& random, std::time_t when, const std::string& model) {
  // The same id appears in the tool_use block and in the tool_result that answers it, which is how
  // the two are paired.
  const std::string tool_id = "toolu_" + vesper::util::random_token(12);
  // All three assistant lines of the first reply share this id: one message whose blocks are
  // written on separate lines.
  const std::string first = vesper::util::random_uuid();
  const std::string second = vesper::util::random_uuid();
  const char* tool = kTools[random() % std::size(kTools)];
  const std::string file = "src/module_" + std::to_string(random() % 400) + ".ts";
  std::string result_text;
  // Twelve generated lines give every tool result the same bulk, so a transcript's size does not
  // depend on the random choices.
  for (int i = 0; i < 12; ++i) result_text += "export function helper" + std::to_string(i) + "(value: number) { return value * " + std::to_string(i) + "; }\n";
  std::string out;
  out += line({{"id", vesper::util::random_uuid()}, {"type", "user"}, {"timestamp", stamp(when)},
               {"content", "The test in " + file + " fails after the refactor; please find out why and fix it without changing the public API."}});
  out += line({{"id", first}, {"type", "assistant"}, {"model", model}, {"timestamp", stamp(when + 2)},
               {"content", json::array({{{"type", "thinking"}, {"thinking", "The failure mentions an undefined helper; I should read " + file + " first and check its exports."}}})}});
  out += line({{"id", first}, {"type", "assistant"}, {"model", model}, {"timestamp", stamp(when + 3)},
               {"content", json::array({{{"type", "text"}, {"text", "Let me look at the module and its test first."}}})}});
  out += line({{"id", first}, {"type", "assistant"}, {"model", model}, {"timestamp", stamp(when + 3)},
               {"content", json::array({{{"type", "tool_use"}, {"id", tool_id}, {"name", tool}, {"input", {{"file_path", "/work/app/" + file}}}}})}});
  out += line({{"id", vesper::util::random_uuid()}, {"type", "user"}, {"timestamp", stamp(when + 4)},
               {"content", json::array({{{"type", "tool_result"}, {"tool_use_id", tool_id}, {"content", result_text}, {"is_error", false}}})}});
  out += line({{"id", second}, {"type", "assistant"}, {"model", model}, {"timestamp", stamp(when + 9)},
               {"content", json::array({{{"type", "text"}, {"text", "The helper was renamed; I updated the import and the test passes again."}}})}});
  // The usage line carries no id; its token counts are drawn from fixed ranges, e.g. input_tokens
  // from 1200 to 5199.
  out += line({{"type", "usage"}, {"model", model}, {"timestamp", stamp(when + 9)},
               {"usage", {{"input_tokens", 1200 + random() % 4000}, {"output_tokens", 80 + random() % 900},
                          {"cache_read_input_tokens", random() % 20000}, {"cache_creation_input_tokens", random() % 3000}}}});
  return out;
}

struct Fixture {
  fs::path home;
  std::vector<fs::path> transcripts;
  std::size_t lines = 0;
  std::uintmax_t bytes = 0;
};

Fixture build_fixture(const fs::path& home) {
  Fixture fixture;
  fixture.home = home;
  // A fixed seed makes the tool, file, model and time choices repeat from run to run; the ids come
  // from util::random and do not use this generator.
  std::mt19937 random(42);
  const std::time_t now = std::time(nullptr);
  for (int s = 0; s < kSessions; ++s) {
    const std::string project = "-work-project-" + std::to_string(s % kProjects);
    const std::string id = vesper::util::random_uuid();
    const fs::path file = home / "projects" / project / (id + ".jsonl");
    fs::create_directories(file.parent_path());
    // Sessions spread over the past year.
    std::time_t when = now - static_cast<std::time_t>(random() % (365 * 86400));
    const std::string model = kModels[random() % std::size(kModels)];
    std::string text = line({{"type", "session"}, {"id", id}, {"title", "Fix the failing test"},
                             {"workDir", "/work/project-" + std::to_string(s % kProjects)}, {"createdAt", stamp(when)}});
    std::size_t count = 1;
    while (count + 7 <= kLinesPerSession) {
      text += turn(random, when, model);
      count += 7;
      // Moves the next turn 60 to 659 seconds later; within one turn the stamps run from when to
      // when + 9.
      when += 60 + random() % 600;
    }
    // Pad to exactly kLinesPerSession with further user notes.
    for (; count < kLinesPerSession; ++count)
      text += line({{"id", vesper::util::random_uuid()}, {"type", "user"}, {"timestamp", stamp(when)}, {"content", "Thanks, that works."}});
    // The temporary stream is flushed and closed at the end of this statement, before the next
    // session is built.
    std::ofstream(file, std::ios::binary) << text;
    fixture.transcripts.push_back(file);
    fixture.lines += count;
    fixture.bytes += text.size();
  }
  return fixture;
}

// Appends one seven-line turn stamped now. Seeding from n makes each appended turn's random
// choices differ from the others.
void append_turn(const fs::path& file, int n) {
  std::mt19937 random(1000 + n);
  std::ofstream(file, std::ios::binary | std::ios::app) << turn(random, std::time(nullptr), kModels[0]);
}

const vesper::storage::ActivityRange kAll{"all", ""};

// Prints the label left-aligned in 58 columns and the time right-aligned in 10 columns with two
// decimals.
void report(const std::string& what, double ms) {
  std::cout << "  " << std::left << std::setw(58) << what << std::right << std::fixed << std::setprecision(2) << std::setw(10) << ms << " ms\n";
}

// The statistics code alone: a fresh cache (every transcript parsed) against
// a warm one after one more turn in one session.
double in_process(const Fixture& fixture) {
  std::vector<double> full;
  for (int run = 0; run < 3; ++run) {
    // Each run builds a new ActivityStats, so every transcript is parsed again rather than
    // answered from a cache.
    vesper::storage::ActivityStats cold(fixture.home / "projects");
    const auto start = Clock::now();
    cold.compute(kAll);
    full.push_back(ms_since(start));
  }
  vesper::storage::ActivityStats warm(fixture.home / "projects");
  // This untimed call fills the cache, so every timed call after it starts warm.
  warm.compute(kAll);
  std::vector<double> unchanged, grown;
  for (int run = 0; run < kRuns; ++run) {
    auto start = Clock::now();
    warm.compute(kAll);
    unchanged.push_back(ms_since(start));
    // The turn is appended after the unchanged answer is timed, so only the grown answer sees a
    // change. The indices run*97 % 2000 give 0, 97, …, 582: a different session in each run.
    append_turn(fixture.transcripts[run * 97 % fixture.transcripts.size()], run);
    start = Clock::now();
    warm.compute(kAll);
    grown.push_back(ms_since(start));
  }
  // Reflects only the last compute call, that is, the answer after the seventh appended turn.
  const auto reads = warm.last_reads();
  std::cout << "In process (storage::ActivityStats):\n";
  report("full parse, fresh cache (median of 3)", median(full));
  report("repeated answer, nothing changed (median of " + std::to_string(kRuns) + ")", median(unchanged));
  report("answer after one more turn in one session (median of " + std::to_string(kRuns) + ")", median(grown));
  std::cout << "    last incremental answer read " << reads.full_reads << " transcript(s) whole and " << reads.appended_reads
            << " from where it stopped\n";
  // The ratio compares the median fresh parse with the median grown answer, e.g. 400 ms / 10 ms
  // prints 40.0x.
  std::cout << "  ratio full parse / incremental answer: " << std::setprecision(1) << median(full) / median(grown)
            << "x (target >= 20x)\n";
  return median(full) / median(grown);
}

// The same over HTTP against the real server: its first answer parses every
// transcript; later ones come from its cache.
void over_http(const Fixture& fixture, const std::string& binary, int appended_before) {
  const unsigned short port = vesper::testing::free_port();
  vesper::testing::ChildProcess server(
      {binary, "server", "--app-root", fixture.home.string(), "--host", "127.0.0.1", "--port", std::to_string(port)},
      {{"ZELVOAGENT_CONFIG_DIR", fixture.home.string()}}, fixture.home / "bench-server.log");
  if (!vesper::testing::wait_for_port(port, std::chrono::seconds(10))) {
    std::cout << "the server did not start; see " << (fixture.home / "bench-server.log") << "\n";
    return;
  }
  // Each timing covers a whole request, connection included. A non-200 status is reported, but its
  // time is still counted.
  const auto ask = [port] {
    const auto start = Clock::now();
    const auto response = vesper::testing::http_call("127.0.0.1", port, "GET", "/api/activity-stats");
    const double ms = ms_since(start);
    if (response.status != 200) std::cout << "  unexpected status " << response.status << "\n";
    return ms;
  };
  // This first answer is timed as it is, since the new server's cache is empty and it must parse
  // every transcript.
  const double first = ask();
  std::vector<double> unchanged, grown;
  for (int run = 0; run < kRuns; ++run) {
    unchanged.push_back(ask());
    // Offsetting by appended_before gives indices 623, 712, …, 1157, so none of the sessions grown
    // in process is grown again. Seeds from 100 keep these turns apart from the in-process ones.
    append_turn(fixture.transcripts[(run + appended_before) * 89 % fixture.transcripts.size()], 100 + run);
    grown.push_back(ask());
  }
  server.stop(SIGTERM, std::chrono::seconds(5));
  std::cout << "Over HTTP (GET /api/activity-stats, real vesper-sidecar):\n";
  report("first answer (parses every transcript)", first);
  report("repeated answer, nothing changed (median of " + std::to_string(kRuns) + ")", median(unchanged));
  report("answer after one more turn in one session (median of " + std::to_string(kRuns) + ")", median(grown));
  std::cout << "  ratio first answer / incremental answer: " << std::setprecision(1) << first / median(grown)
            << "x (target >= 20x)\n";
}

}  // namespace

int main(int argc, char** argv) {
  // A random suffix keeps separate runs from sharing or deleting each other's fixture.
  const fs::path home = fs::temp_directory_path() / ("vesper-activity-bench-" + vesper::util::random_token(6));
  const auto start = Clock::now();
  const Fixture fixture = build_fixture(home);
  // Integer division floors the size to whole megabytes.
  std::cout << "activity statistics benchmark: " << fixture.transcripts.size() << " sessions, " << fixture.lines
            << " transcript lines, " << fixture.bytes / (1024 * 1024) << " MB (built in " << std::setprecision(1) << std::fixed
            << ms_since(start) / 1000 << " s)\n";
  in_process(fixture);
  // The HTTP phase runs only when a server binary path is given. It sees transcripts already grown
  // by the in-process phase.
  if (argc > 1) over_http(fixture, argv[1], kRuns);
  std::error_code ec;
  // The error_code overload keeps a failed cleanup from throwing, so the benchmark exits 0 either
  // way.
  fs::remove_all(home, ec);
  return 0;
}
