// Model relay benchmark: a real vesper-sidecar whose model proxy answers
// through the fake model service (OpenAI chat format), against calling the
// same fake service directly. Prints the time to the first streamed token
// (median of runs, and the overhead), the relay rate of a 20,000-token
// answer (tokens per second and the ratio to the direct rate; target
// ≥ 0.9), the server's CPU time per relayed token, and the server's resident
// memory during that stream (start, peak, end; flat is the target). It
// prints figures and never fails on a time.
//
// usage: vesper-model-relay-bench PATH/TO/vesper-sidecar

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <sstream>
#include <thread>

#include "models/http_stream.h"
#include "models/sse_parser.h"
#include "testing/child_process.h"
#include "testing/fake_model_service.h"

using namespace std::chrono;
using namespace vesper;
using nlohmann::json;

namespace {

constexpr int kFirstTokenRuns = 21;
constexpr int kRelayRuns = 5;
constexpr int kLongAnswerTokens = 20'000;

long rss_kb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// The process's CPU time so far (user + system), from /proc: a figure the
// other load on a shared machine does not move the way it moves rates.
double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Fields after the command name, which is in parentheses and may hold spaces.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  unsigned long long user = 0, system = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) user = std::stoull(field);
    if (i == 15) system = std::stoull(field);
  }
  return double(user + system) / double(sysconf(_SC_CLK_TCK));
}

struct Timing {
  double first_token_ms = -1;
  double total_ms = 0;
  int tokens = 0;
};

// Streams one answer; a token is a text delta (a chat chunk with content, or
// a Messages text_delta).
Timing stream(const std::string& url, const json& body) {
  Timing timing;
  models::StreamingPost post;
  post.url = url;
  post.headers = {"Content-Type: application/json", "x-api-key: proxy-managed"};
  post.body = body.dump();
  models::SseParser parser;
  const auto start = steady_clock::now();
  const auto on_event = [&](const models::SseEvent& event) {
    const bool token = event.data.find("\"text_delta\"") != std::string::npos ||
                       (event.data.find("\"content\":\"") != std::string::npos &&
                        event.data.find("\"content\":\"\"") == std::string::npos);
    if (!token) return;
    if (timing.tokens++ == 0) timing.first_token_ms = duration<double, std::milli>(steady_clock::now() - start).count();
  };
  const auto outcome = models::post_streaming(
      post, [&](std::string_view bytes) { return parser.feed(bytes, on_event); }, [] { return false; });
  parser.finish(on_event);
  timing.total_ms = duration<double, std::milli>(steady_clock::now() - start).count();
  if (outcome.status != 200) std::cerr << "  request to " << url << " answered " << outcome.status << '\n';
  return timing;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

json chat_request(const std::string& text) {
  return {{"model", "fake-model"}, {"stream", true}, {"messages", json::array({{{"role", "user"}, {"content", text}}})}};
}

json messages_request(const std::string& text) {
  return {{"model", "fake-model"},
          {"max_tokens", 32000},
          {"stream", true},
          {"messages", json::array({{{"role", "user"}, {"content", text}}})}};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: vesper-model-relay-bench PATH/TO/vesper-sidecar\n";
    return 2;
  }
  testing::FakeModelService fake;
  const auto dir = std::filesystem::temp_directory_path() / ("model-relay-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir / "home");
  const unsigned short port = testing::free_port();
  testing::ChildProcess server(
      {argv[1], "server", "--app-root", dir.string(), "--host", "127.0.0.1", "--port", std::to_string(port)},
      {{"ZELVOAGENT_CONFIG_DIR", (dir / "home").string()},
       {"VESPER_MODEL_PROXY_TARGET", "openai_chat " + fake.base() + "/v1 fake-model"}},
      dir / "server.log");
  if (!testing::wait_for_port(port, seconds(10))) {
    std::cerr << "the server did not start:\n" << server.output();
    return 1;
  }
  const std::string direct_url = fake.base() + "/v1/chat/completions";
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(port) + "/proxy/v1/messages";

  std::cout << std::fixed << std::setprecision(2) << "model relay (proxy in a real vesper-sidecar → fake service, OpenAI chat)\n";
  // Warm both paths (connections, first allocations), then alternate.
  stream(direct_url, chat_request("warm up"));
  stream(proxy_url, messages_request("warm up"));
  std::vector<double> direct_first, proxy_first;
  for (int i = 0; i < kFirstTokenRuns; ++i) {
    direct_first.push_back(stream(direct_url, chat_request("stream 5 tokens")).first_token_ms);
    proxy_first.push_back(stream(proxy_url, messages_request("stream 5 tokens")).first_token_ms);
  }
  const double direct_ttft = median(direct_first), proxy_ttft = median(proxy_first);
  std::cout << "  first token: direct " << direct_ttft << " ms, through the server " << proxy_ttft
            << " ms (median of " << kFirstTokenRuns << "), overhead " << proxy_ttft - direct_ttft
            << " ms (target ≤ 10 ms)\n";

  const std::string long_prompt = "stream " + std::to_string(kLongAnswerTokens) + " tokens";
  // Each relayed answer is compared with the direct one just before it, so a
  // change in the machine's other load between runs moves both sides.
  std::vector<double> direct_rates, proxy_rates, ratios;
  long rss_start = rss_kb(server.pid()), rss_peak = rss_start, rss_end = rss_start;
  double server_cpu = 0;
  for (int i = 0; i < kRelayRuns; ++i) {
    const Timing direct = stream(direct_url, chat_request(long_prompt));
    direct_rates.push_back(direct.tokens / (direct.total_ms / 1000));
    std::atomic<bool> streaming{true};
    std::thread sampler([&] {
      while (streaming) {
        rss_peak = std::max(rss_peak, rss_kb(server.pid()));
        std::this_thread::sleep_for(milliseconds(10));
      }
    });
    const double cpu_before = cpu_seconds(server.pid());
    const Timing relayed = stream(proxy_url, messages_request(long_prompt));
    server_cpu += cpu_seconds(server.pid()) - cpu_before;
    streaming = false;
    sampler.join();
    rss_end = rss_kb(server.pid());
    proxy_rates.push_back(relayed.tokens / (relayed.total_ms / 1000));
    ratios.push_back(proxy_rates.back() / direct_rates.back());
    if (relayed.tokens != kLongAnswerTokens || direct.tokens != kLongAnswerTokens) {
      std::cerr << "  token counts: direct " << direct.tokens << ", relayed " << relayed.tokens << '\n';
    }
  }
  const double direct_rate = median(direct_rates), proxy_rate = median(proxy_rates);
  std::cout << "  relay of a " << kLongAnswerTokens << "-token answer: direct " << std::setprecision(0) << direct_rate
            << " tokens/s, through the server " << proxy_rate << " tokens/s, ratio " << std::setprecision(2)
            << median(ratios) << " (target ≥ 0.90; medians of " << kRelayRuns
            << " pairs of runs, the ratio's over the pairs' own ratios)\n";
  std::cout << "  server CPU time per relayed token: " << std::setprecision(1)
            << server_cpu * 1e6 / (double(kRelayRuns) * kLongAnswerTokens) << " µs (user + system, mean of "
            << kRelayRuns << " answers)\n"
            << std::setprecision(2);
  std::cout << "  server memory during the streams: start " << rss_start / 1024.0 << " MiB, peak " << rss_peak / 1024.0
            << " MiB, end " << rss_end / 1024.0 << " MiB (growth " << (rss_peak - rss_start) / 1024.0 << " MiB)\n";
  server.stop(SIGTERM, seconds(5));
  std::filesystem::remove_all(dir);
  return 0;
}
