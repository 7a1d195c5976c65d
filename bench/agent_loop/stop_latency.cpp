// How long "stop_generation" takes to end a turn while the model service is
// streaming: from Conversation::stop (what the socket's stop frame calls) to
// the turn's "message_complete", with the answer coming over loopback HTTP
// from the fake model service (which holds the stream open after its first
// text). The target is 100 ms. Baseline, measured in the same run: the same
// stop while an in-process model waits, which is the loop's own stop path
// without a network request to abort.
#include "stop_latency.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

#include "conversation.h"
#include "models/connection.h"
#include "testing/fake_model_service.h"
#include "turn_control.h"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using namespace vesper::agent;

constexpr int kTrials = 30;

// The wire client, as the model router calls it for a saved provider.
class ServiceModel final : public Model {
 public:
  explicit ServiceModel(vesper::models::Connection connection) : connection_(std::move(connection)) {}
  ModelResult respond(const ModelRequest& request, ModelOutput& output, TurnControl& control) override {
    return vesper::models::stream_message(connection_, request, output, control);
  }
  std::string name(const std::string&) const override { return connection_.model; }

 private:
  vesper::models::Connection connection_;
};

// Streams a first piece of text, then waits (like a model thinking) until stopped.
class WaitingModel final : public Model {
 public:
  ModelResult respond(const ModelRequest&, ModelOutput& output, TurnControl& control) override {
    output.text("partial answer");
    control.sleep_for(std::chrono::minutes(1));
    return {};
  }
  std::string name(const std::string&) const override { return "waiting"; }
};

class TurnWatch final : public FrameSink {
 public:
  void send_frame(const json& frame) override {
    const auto type = frame.value("type", "");
    std::lock_guard lock(mutex_);
    // A turn streams several pieces; count each turn once.
    if (type == "content_delta" && !streaming_) {
      streaming_ = true;
      ++streamed_;
    }
    if (type == "message_complete" || type == "error") {
      streaming_ = false;
      ++ends_;
      ended_at_ = Clock::now();
    }
    changed_.notify_all();
  }
  // Waits until `count` turns have streamed text / ended; false on time-out.
  bool wait_streaming(int count) { return wait([&] { return streamed_ >= count; }); }
  bool wait_ended(int count) { return wait([&] { return ends_ >= count; }); }
  Clock::time_point ended_at() {
    std::lock_guard lock(mutex_);
    return ended_at_;
  }

 private:
  template <typename Ready>
  bool wait(Ready ready) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), ready);
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  bool streaming_ = false;
  int streamed_ = 0;
  int ends_ = 0;
  Clock::time_point ended_at_;
};

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(p * double(values.size())))];
}

// Median and p95 stop latency in milliseconds over kTrials turns.
std::pair<double, double> measure(Model& model, vesper::testing::FakeModelService* service) {
  const auto root = fs::temp_directory_path() / ("stop-bench-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "work");
  SessionContext context{"bench", root / "work", root / "home" / "projects" / "bench.jsonl", true, {}};
  context.hooks.default_permission_mode = [] { return std::string("bypassPermissions"); };
  std::vector<double> latencies;
  {
    Conversation conversation(context, model, root / "home");
    auto watch = std::make_shared<TurnWatch>();
    conversation.add_sink(watch);
    for (int trial = 1; trial <= kTrials; ++trial) {
      if (service) {
        vesper::testing::FakeReply reply;
        reply.blocks.push_back(vesper::testing::FakeBlock::text_block("partial answer"));
        reply.hang = true;
        service->push(reply);
      }
      conversation.submit(UserTurn{"write a long answer", json::array()});
      if (!watch->wait_streaming(trial)) break;
      const auto stopped_at = Clock::now();
      conversation.stop();
      if (!watch->wait_ended(trial)) break;
      latencies.push_back(std::chrono::duration<double, std::milli>(watch->ended_at() - stopped_at).count());
      while (conversation.busy()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    conversation.shutdown();
  }
  fs::remove_all(root);
  if (latencies.size() < static_cast<std::size_t>(kTrials)) std::printf("  (only %zu of %d trials ended)\n", latencies.size(), kTrials);
  return {percentile(latencies, 0.5), percentile(latencies, 0.95)};
}

}  // namespace

void run_stop_latency() {
  vesper::testing::FakeModelService service;
  vesper::models::Connection connection;
  connection.base_url = service.base() + "/hollin";
  connection.api_key = "bench-key";
  connection.model = "bench-model";
  ServiceModel streaming(connection);
  WaitingModel waiting;
  const auto [service_median, service_p95] = measure(streaming, &service);
  const auto [local_median, local_p95] = measure(waiting, nullptr);
  std::printf("%-28s trials %3d  stop→end median %7.1f ms  p95 %7.1f ms (target 100 ms)  | baseline (in-process model) median %7.2f ms  p95 %7.2f ms  ratio %.1f\n",
              "stop while streaming", kTrials, service_median, service_p95, local_median, local_p95,
              local_median > 0 ? service_median / local_median : 0.0);
}
