// The agent loop's own cost per tool call: the time from a tool's result
// being reported to the next model request, on an in-process model that
// answers at once (one Read call per round), so nothing but the loop is
// measured. The baseline, measured in the same run, is serialising that
// request to JSON text, which any client must do to send it at all.
//
// Two conversations: a fresh one, and one with a long history (150 earlier
// turns with tool calls, ~0.45 MB of transcript, ~110k tokens: most of a
// context window), since each request is rebuilt from the whole history.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <unistd.h>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "conversation.h"
#include "conversation_hub.h"
#include "model.h"
#include "stop_latency.h"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using namespace vesper::agent;

constexpr int kToolCalls = 40;  // the loop allows 50 rounds a turn
constexpr int kEarlierTurns = 150;

struct Timeline {
  std::mutex mutex;
  std::condition_variable done_changed;
  std::vector<Clock::time_point> requests;
  std::vector<Clock::time_point> results;
  std::vector<double> serialise_us;
  bool done = false;
};

class InstantModel final : public Model {
 public:
  explicit InstantModel(Timeline& timeline) : timeline_(timeline) {}
  ModelResult respond(const ModelRequest& request, ModelOutput& output, TurnControl&) override {
    const auto start = Clock::now();
    const auto text = request.system + request.messages.dump() + request.tools.dump();
    const auto serialised = Clock::now();
    {
      std::lock_guard lock(timeline_.mutex);
      timeline_.requests.push_back(start);
      timeline_.serialise_us.push_back(std::chrono::duration<double, std::micro>(serialised - start).count());
    }
    if (text.empty() || request.round >= kToolCalls) {
      output.text("done");
      return {};
    }
    const auto id = "toolu_" + std::to_string(request.round);
    output.tool_use_start(id, "Read");
    output.tool_use_end(json{{"file_path", "a.txt"}}, {});
    return {true, std::nullopt};
  }
  std::string name(const std::string&) const override { return "instant"; }

 private:
  Timeline& timeline_;
};

class TimingSink final : public FrameSink {
 public:
  explicit TimingSink(Timeline& timeline) : timeline_(timeline) {}
  void send_frame(const json& frame) override {
    const auto type = frame.value("type", "");
    if (type != "tool_result" && type != "message_complete" && type != "error") return;
    std::lock_guard lock(timeline_.mutex);
    if (type == "tool_result") timeline_.results.push_back(Clock::now());
    else {
      timeline_.done = true;
      timeline_.done_changed.notify_all();
    }
  }

 private:
  Timeline& timeline_;
};

void write_long_history(const fs::path& transcript) {
  fs::create_directories(transcript.parent_path());
  std::ofstream out(transcript);
  const std::string prose(400, 'x');
  auto line = [&out](json record) { out << record.dump() << '\n'; };
  for (int turn = 0; turn < kEarlierTurns; ++turn) {
    const auto n = std::to_string(turn);
    line({{"id", "u" + n}, {"type", "user"}, {"content", "question " + n + " " + prose}});
    const json call{{"type", "tool_use"}, {"id", "t" + n}, {"name", "Read"}, {"input", {{"file_path", "a.txt"}}}};
    line({{"id", "a" + n}, {"type", "assistant"}, {"content", json::array({call})}});
    const json result{{"type", "tool_result"}, {"tool_use_id", "t" + n}, {"content", std::string(2000, 'r')}};
    line({{"id", "r" + n}, {"type", "user"}, {"content", json::array({result})}});
    const json answer{{"type", "text"}, {"text", "answer " + prose}};
    line({{"id", "b" + n}, {"type", "assistant"}, {"content", json::array({answer})}});
  }
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(p * double(values.size())))];
}

void run(const char* label, bool long_history) {
  const auto root = fs::temp_directory_path() / ("loop-bench-" + std::to_string(::getpid()));
  fs::remove_all(root);
  const auto work_dir = root / "work";
  fs::create_directories(work_dir);
  std::ofstream(work_dir / "a.txt") << "alpha\n";
  const auto transcript = root / "home" / "projects" / "bench.jsonl";
  if (long_history) write_long_history(transcript);

  Timeline timeline;
  InstantModel model(timeline);
  SessionContext context{"bench", work_dir, transcript, true, {}};
  context.hooks.default_permission_mode = [] { return std::string("bypassPermissions"); };
  Conversation conversation(context, model, root / "home");
  conversation.add_sink(std::make_shared<TimingSink>(timeline));
  conversation.submit(UserTurn{"read a.txt many times", json::array()});
  {
    std::unique_lock lock(timeline.mutex);
    timeline.done_changed.wait_for(lock, std::chrono::minutes(5), [&] { return timeline.done; });
  }
  conversation.shutdown();

  std::vector<double> overhead_us;
  for (std::size_t i = 0; i < timeline.results.size() && i + 1 < timeline.requests.size(); ++i)
    overhead_us.push_back(std::chrono::duration<double, std::micro>(timeline.requests[i + 1] - timeline.results[i]).count());
  const double median = percentile(overhead_us, 0.5);
  const double baseline = percentile(timeline.serialise_us, 0.5);
  std::printf("%-28s tool calls %3zu  overhead median %9.1f us  p95 %9.1f us  | baseline (serialise request) median %9.1f us  ratio %.2f\n",
              label, overhead_us.size(), median, percentile(overhead_us, 0.95), baseline,
              baseline > 0 ? median / baseline : 0.0);
  fs::remove_all(root);
}

}  // namespace

int main() {
  run("fresh conversation", false);
  run("long history (600 records)", true);
  run_stop_latency();
  return 0;
}
