// What a turn checkpoint costs on a large work folder: 100,000 tracked files
// (plus an ignored dependency folder), a turn whose command changes 10 of
// them. The checkpoint's part of a turn is the look at the tree when the turn
// starts plus the one when it ends (each change hashed and kept); it is
// printed beside the turn's own work, the real Bash tool running the command.
//
// Measured both ways the tree can be followed: through the file index's
// change journal (inotify), and by the fallback walk that compares every
// file's size, times, inode and mode with the last snapshot. Two more runs
// show what the cost follows: 10x the changed files, and a tree 10x smaller.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/checkpoints/turn_recorder.h"
#include "agent/checkpoints/work_tree.h"
#include "storage/file_index.h"
#include "tools.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;
using vesper::checkpoints::CheckpointStore;
using vesper::checkpoints::TurnRecorder;
using vesper::checkpoints::WorkTrees;

constexpr int kRounds = 7;
constexpr int kFilesPerFolder = 1000;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void write_file(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

// `folders` folders of 1000 small source-like files, and 1000 files in node_modules.
void make_tree(const fs::path& root, int folders) {
  for (int d = 0; d < folders; ++d) {
    const auto folder = root / ("pkg" + std::to_string(d));
    fs::create_directories(folder);
    for (int f = 0; f < kFilesPerFolder; ++f)
      write_file(folder / ("file" + std::to_string(f) + ".txt"),
                 "// module " + std::to_string(d) + "/" + std::to_string(f) + "\nexport const value = " +
                     std::to_string(f) + ";\n");
  }
  fs::create_directories(root / "node_modules/dep");
  for (int f = 0; f < kFilesPerFolder; ++f) write_file(root / "node_modules/dep" / (std::to_string(f) + ".js"), "x\n");
  write_file(root / ".gitignore", "*.log\n");
}

struct TurnFigures {
  double first_look_ms = 0;
  double turn_ms = 0;        // the command itself
  double checkpoint_ms = 0;  // start look + end look and record
};

// Turns of one session: each runs a Bash command changing `changed` files,
// spread over the tree, different ones each round.
TurnFigures measure(const fs::path& work, const fs::path& home, int folders, int changed) {
  const CheckpointStore store(home);
  const auto transcript = home / "transcript.jsonl";
  fs::create_directories(home);
  int message = 0;
  const auto user_turn = [&] {
    std::ofstream(transcript, std::ios::app)
        << json{{"id", "u" + std::to_string(++message)}, {"type", "user"}, {"content", "change"}}.dump() << "\n";
  };
  TurnFigures figures;
  {
    user_turn();
    const auto start = Clock::now();
    TurnRecorder first(store, "bench", transcript, work);
    figures.first_look_ms = ms_since(start);
  }
  std::vector<double> turns;
  std::vector<double> checkpoints;
  for (int round = 0; round < kRounds; ++round) {
    std::string command;
    for (int i = 0; i < changed; ++i) {
      const int folder = (i * 37 + round) % folders;
      const int file = (i * 101 + round * 13) % kFilesPerFolder;
      command += "printf 'round " + std::to_string(round) + "\\n' >> pkg" + std::to_string(folder) + "/file" +
                 std::to_string(file) + ".txt; ";
    }
    user_turn();
    const auto turn_start = Clock::now();
    auto recorder = std::make_unique<TurnRecorder>(store, "bench", transcript, work);
    const double started_ms = ms_since(turn_start);
    vesper::agent::ToolContext context;
    context.work_dir = work;
    const auto command_start = Clock::now();
    const auto outcome = vesper::agent::run_tool("Bash", json{{"command", command}}, context);
    turns.push_back(ms_since(command_start));
    if (outcome.is_error) std::fprintf(stderr, "the command failed: %s\n", outcome.content.dump().c_str());
    const auto end_start = Clock::now();
    recorder->progress();  // what the loop does after every tool call
    recorder.reset();
    checkpoints.push_back(started_ms + ms_since(end_start));
  }
  const auto recorded = store.list("bench");
  if (recorded.empty() || recorded.back().files.size() != static_cast<std::size_t>(changed))
    std::fprintf(stderr, "the last checkpoint holds %zu files, expected %d\n",
                 recorded.empty() ? std::size_t{0} : recorded.back().files.size(), changed);
  figures.turn_ms = median(turns);
  figures.checkpoint_ms = median(checkpoints);
  return figures;
}

}  // namespace

int main() {
  char pattern[] = "/tmp/vesper-checkpoint-bench-XXXXXX";
  const char* made = ::mkdtemp(pattern);
  if (!made) return 1;
  const fs::path base(made);
  const fs::path large = base / "large";
  const fs::path small = base / "small";
  make_tree(large, 100);
  make_tree(small, 10);

  vesper::storage::FileIndex index;
  auto& trees = WorkTrees::shared();

  trees.use_file_index(&index);
  const auto by_index = measure(large, base / "home-index", 100, 10);
  const auto by_index_100 = measure(large, base / "home-index-100", 100, 100);
  const auto small_tree = measure(small, base / "home-small", 10, 10);
  trees.use_file_index(nullptr);
  const auto by_walk = measure(large, base / "home-walk", 100, 10);

  std::printf("tree: %d tracked files in 100 folders, %d ignored (node_modules); median of %d turns\n",
              100 * kFilesPerFolder, kFilesPerFolder, kRounds);
  std::printf("first look at the tree (once per folder and process; every file hashed and kept):\n");
  std::printf("  through the file index %10.1f ms\n", by_index.first_look_ms);
  std::printf("  by the fallback walk   %10.1f ms\n", by_walk.first_look_ms);
  std::printf("per turn, 10 files changed by a command:\n");
  std::printf("  the turn's own command (Bash tool)         %8.1f ms\n", by_index.turn_ms);
  std::printf("  checkpoint through the file index          %8.1f ms   (target: under 100 ms)\n",
              by_index.checkpoint_ms);
  std::printf("  checkpoint by the fallback walk            %8.1f ms\n", by_walk.checkpoint_ms);
  std::printf("what the index's cost follows:\n");
  std::printf("  100 files changed, 100,000-file tree       %8.1f ms   (%.1fx the 10-file turn)\n",
              by_index_100.checkpoint_ms, by_index_100.checkpoint_ms / by_index.checkpoint_ms);
  std::printf("  10 files changed, 10,000-file tree         %8.1f ms   (%.2fx the 100,000-file tree)\n",
              small_tree.checkpoint_ms, small_tree.checkpoint_ms / by_index.checkpoint_ms);

  std::error_code error;
  fs::remove_all(base, error);
  return 0;
}
