// Grep and Glob over a generated tree of 100,000 files, against ripgrep and
// find on the same tree, run alternately; prints medians and ratios, never
// fails on a time. Usage: tools_bench [files] (default 100000).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Reads BENCH_RUNS on every call. A missing, non-numeric, zero or negative value gives 5, so the
// timing loop always runs at least once and median() never gets an empty list.
int runs() {
  const char* value = std::getenv("BENCH_RUNS");
  return value && std::atoi(value) > 0 ? std::atoi(value) : 5;
}

// 100 folders × 10 sub-folders × N files; one file in 97 holds the needle.
void generate(const fs::path& root, int files) {
  // Spreads the files over 1000 folders: 100000 gives 100 per folder. Because per_folder rounds
  // down, the tree holds at most 1000 × per_folder files; for example, 1500 requested gives 1 per
  // folder and 1000 files.
  const int per_folder = std::max(1, files / 1000);
  int made = 0;
  for (int a = 0; a < 100 && made < files; ++a) {
    for (int b = 0; b < 10 && made < files; ++b) {
      const auto folder = root / ("pkg" + std::to_string(a)) / ("mod" + std::to_string(b));
      fs::create_directories(folder);
      for (int c = 0; c < per_folder && made < files; ++c, ++made) {
        const bool source = made % 10 < 7;
        std::ofstream out(folder / ("file" + std::to_string(c) + (source ? ".c" : ".txt")));
        out << "/* generated file " << made << " */\n";
        // Twenty filler lines give every file about the same size, with content that never matches
        // the needle pattern.
        for (int line = 0; line < 20; ++line) out << "int value_" << line << " = " << (made * 31 + line) % 1000 << ";\n";
        // Files 0, 97, 194 and so on get the needle line; 100000 files hold 1031 matches.
        if (made % 97 == 0) out << "// needle_" << made << " here\n";
      }
    }
  }
  // Written after every data file, so main takes its presence as the sign of a finished tree. An
  // interrupted generation leaves no .gitignore and is redone.
  std::ofstream(root / ".gitignore") << "*.tmp\n";
}

// Uses the monotonic clock, so system clock changes cannot skew a run.
double seconds(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Sorts a copy; with an even count it returns the upper of the two middle values.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void shell(const std::string& command) {
  // Only a failure to start the shell is reported. A nonzero exit, such as rg finding nothing,
  // passes silently.
  if (std::system(command.c_str()) == -1) std::cerr << "could not run: " << command << "\n";
}

// One output row: our tool call and the external command it is timed against, each with its label.
struct Pair {
  const char* name;
  std::function<void()> ours;
  const char* baseline_name;
  std::function<void()> baseline;
};

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 100000;
  // The folder name carries the file count, so trees of different sizes are kept apart and reused
  // across runs.
  const fs::path root = fs::temp_directory_path() / ("zelvo-tools-bench-" + std::to_string(files));
  if (!fs::exists(root / ".gitignore")) {
    std::cout << "generating " << files << " files in " << root << " ..." << std::endl;
    // Clears any partial tree left by an interrupted run before generating again.
    fs::remove_all(root);
    const double took = seconds([&] { generate(root, files); });
    std::cout << "generated in " << took << " s" << std::endl;
  }
  // command -v exits 0 only when rg is on PATH.
  const bool have_rg = std::system("command -v rg >/dev/null 2>&1") == 0;
  if (!have_rg) std::cout << "ripgrep is not installed (scripts/install-deps.sh installs it); Grep runs built-in only\n";

  vesper::agent::ToolContext context;
  context.work_dir = root;
  context.budget = vesper::agent::ToolBudget{nullptr, 100'000'000, std::chrono::minutes(10)};
  // Adds up the size of every tool result so each output is consumed; main returns 1 only if it
  // stays 0.
  std::size_t sink = 0;
  // Copies name, input and engine into the closure, but shares context and sink by reference, so
  // every run uses the same work folder and budget.
  const auto tool = [&](const char* name, json input, const char* engine) {
    // Sets VESPER_GREP_ENGINE on every call, because the rows switch between builtin and auto
    // within one process. Tool errors are printed but do not stop the benchmark.
    return [&, name, input, engine] {
      ::setenv("VESPER_GREP_ENGINE", engine, 1);
      const auto outcome = vesper::agent::run_tool(name, input, context);
      if (outcome.is_error) std::cerr << name << " failed: " << outcome.content << "\n";
      sink += outcome.content.dump().size();
    };
  };
  // Single quotes keep spaces in the temporary folder's path from splitting the shell commands.
  const std::string quoted = "'" + root.string() + "'";
  std::vector<Pair> pairs{
      {"Glob **/*.c", tool("Glob", {{"pattern", "**/*.c"}}, "auto"), "find -name '*.c'",
       [&] { shell("find " + quoted + " -type f -name '*.c' > /dev/null"); }},
      {"Grep files, built-in", tool("Grep", {{"pattern", "needle_[0-9]+"}}, "builtin"), "rg -l",
       [&] { shell("rg -l 'needle_[0-9]+' " + quoted + " > /dev/null"); }},
  };
  // These rows all use rg as their baseline, so they are added only when it is installed.
  if (have_rg) {
    pairs.push_back({"Grep files, via ripgrep", tool("Grep", {{"pattern", "needle_[0-9]+"}}, "auto"), "rg -l",
                     [&] { shell("rg -l 'needle_[0-9]+' " + quoted + " > /dev/null"); }});
    pairs.push_back({"Grep glob *.txt, via ripgrep", tool("Grep", {{"pattern", "needle_[0-9]+"}, {"glob", "*.txt"}}, "auto"),
                     "rg -l -g", [&] { shell("rg -l -g '*.txt' 'needle_[0-9]+' " + quoted + " > /dev/null"); }});
    pairs.push_back({"Grep content, via ripgrep",
                     tool("Grep", {{"pattern", "needle_[0-9]+"}, {"output_mode", "content"}, {"head_limit", 100000}}, "auto"),
                     "rg -n", [&] { shell("rg -n 'needle_[0-9]+' " + quoted + " > /dev/null"); }});
    pairs.push_back({"Grep content, built-in",
                     tool("Grep", {{"pattern", "needle_[0-9]+"}, {"output_mode", "content"}, {"head_limit", 100000}}, "builtin"),
                     "rg -n", [&] { shell("rg -n 'needle_[0-9]+' " + quoted + " > /dev/null"); }});
  } else {
    // Without rg, the built-in Grep row at index 1 has no baseline, so it is replaced by one timed
    // against grep -rlE.
    pairs.erase(pairs.begin() + 1);
    pairs.push_back({"Grep files, built-in", tool("Grep", {{"pattern", "needle_[0-9]+"}}, "builtin"), "grep -rlE",
                     [&] { shell("grep -rlE 'needle_[0-9]+' " + quoted + " > /dev/null"); }});
  }

  std::printf("\n%d files, %d runs each, alternating, warm file cache (one untimed run each first)\n\n", files, runs());
  std::printf("%-28s %10s   %-18s %10s   %s\n", "tool", "median s", "baseline", "median s", "ratio");
  for (auto& pair : pairs) {
    // An untimed warm-up of both sides fills the file cache, so the first timed run is not charged
    // for disk reads.
    pair.ours();
    pair.baseline();
    std::vector<double> ours;
    std::vector<double> baseline;
    // Running ours and the baseline alternately in each iteration spreads any drift in machine
    // load over both columns.
    for (int i = 0; i < runs(); ++i) {
      ours.push_back(seconds(pair.ours));
      baseline.push_back(seconds(pair.baseline));
    }
    const double a = median(ours);
    const double b = median(baseline);
    // A ratio above 1 means our tool was slower: 0.30 s against 0.10 s prints 3.00x.
    std::printf("%-28s %10.3f   %-18s %10.3f   %.2fx\n", pair.name, a, pair.baseline_name, b, a / b);
  }
  ::unsetenv("VESPER_GREP_ENGINE");
  // The exit status depends only on whether any output was collected, never on the timings.
  return sink == 0 ? 1 : 0;
}
