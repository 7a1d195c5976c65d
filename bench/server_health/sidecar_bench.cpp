// Agent server benchmark: start-to-listen time, idle and peak memory,
// "/health" latency under concurrent load, "/health" latency while twenty
// slow requests (large session lists, Git context, large settings writes)
// are in flight against the same server idle, and socket frames per second
// for many sessions streaming scripted turns at once. Latency is also
// measured against a minimal HTTP responder in this process (the baseline),
// and the ratios printed. It prints figures and never fails on a time.
//
// usage: vesper-sidecar-bench PATH/TO/vesper-sidecar

#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iostream>
#include <numeric>
#include <thread>

#include "git/process_runner.h"
#include "net/beast.h"
#include "storage/session_store.h"
#include "testing/child_process.h"
#include "testing/wire_client.h"
#include "util/random.h"

using namespace std::chrono;
using namespace vesper;
using namespace vesper::net;
using nlohmann::json;

namespace {

constexpr int kStartRuns = 10;
constexpr int kLoadClients = 16;
// Requests begun before the deadline still finish, so a run lasts slightly longer than this.
constexpr auto kLoadDuration = seconds(3);
constexpr int kStreamingSessions = 24;
constexpr int kSlowRequests = 20;
// With kTranscriptLines this sets the stored history: 150 files of 400 lines, each line with 300
// characters of content, over 18 MB in all.
constexpr int kListedSessions = 150;
constexpr int kTranscriptLines = 400;
constexpr auto kProbeDuration = seconds(4);

// Reads the kB figure after "key:" in /proc/<pid>/status; std::stol skips the spaces and stops at
// " kB", so "VmRSS:   12288 kB" gives 12288, and a missing key or unreadable file gives -1.
long proc_status_kb(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  }
  return -1;
}

// Samples in milliseconds plus the wall time they span, so print_latency derives requests per
// second as samples divided by seconds.
struct Latencies {
  std::vector<double> ms;
  double seconds = 0;
  // Sorts ms in place, so it mutates the samples and needs a non-const object; an empty set
  // reports 0.
  double percentile(double p) {
    if (ms.empty()) return 0;
    std::sort(ms.begin(), ms.end());
    // The index is p times the count, clamped to the last sample: with 200 samples p=0.5 picks
    // index 100 and p=0.99 picks 198.
    return ms[std::min(ms.size() - 1, std::size_t(p * double(ms.size())))];
  }
};

// kLoadClients keep-alive connections, each sending GETs back to back.
Latencies load(unsigned short port, const std::string& target) {
  std::mutex mutex;
  Latencies all;
  std::vector<std::thread> clients;
  const auto end = steady_clock::now() + kLoadDuration;
  const auto start = steady_clock::now();
  for (int c = 0; c < kLoadClients; ++c) {
    // Each client keeps one connection for the whole run, so samples measure warm keep-alive
    // requests, not connection setup; the shared locals outlive the threads because every thread
    // is joined before returning.
    clients.emplace_back([&] {
      asio::io_context ioc;
      tcp::socket socket(ioc);
      socket.connect({asio::ip::make_address("127.0.0.1"), port});
      std::vector<double> mine;
      // Kept across iterations because a read may take in bytes past the current response that
      // belong to the next one.
      beast::flat_buffer buffer;
      while (steady_clock::now() < end) {
        bhttp::request<bhttp::empty_body> request(bhttp::verb::get, target, 11);
        request.set(bhttp::field::host, "127.0.0.1");
        const auto t0 = steady_clock::now();
        bhttp::write(socket, request);
        bhttp::response<bhttp::string_body> response;
        bhttp::read(socket, buffer, response);
        mine.push_back(duration<double, std::milli>(steady_clock::now() - t0).count());
      }
      // Merged once per thread after its loop, so the lock never sits inside the timed section.
      std::lock_guard lock(mutex);
      all.ms.insert(all.ms.end(), mine.begin(), mine.end());
    });
  }
  for (auto& client : clients) client.join();
  // Taken after all joins, so it includes requests that finished past end.
  all.seconds = duration<double>(steady_clock::now() - start).count();
  return all;
}

// The baseline: the smallest keep-alive HTTP responder, one thread per connection.
class BaselineServer {
 public:
  // Port 0 lets the system pick a free port, which port() reads back.
  BaselineServer() : acceptor_(ioc_, {asio::ip::make_address("127.0.0.1"), 0}) {
    thread_ = std::thread([this] {
      for (;;) {
        tcp::socket socket(ioc_);
        beast::error_code ec;
        acceptor_.accept(socket, ec);
        if (ec) return;
        // Each connection gets a detached thread that answers until a read or write fails, so one
        // client never holds up accepting the next.
        std::thread([s = std::move(socket)]() mutable {
          beast::flat_buffer buffer;
          beast::error_code io;
          for (;;) {
            bhttp::request<bhttp::string_body> request;
            bhttp::read(s, buffer, request, io);
            if (io) return;
            // The same 200 reply for any target or method, so the baseline costs only parsing and
            // writing.
            bhttp::response<bhttp::string_body> response(bhttp::status::ok, 11);
            response.set(bhttp::field::content_type, "application/json");
            response.body() = R"({"status":"ok"})";
            // Content-Length tells the keep-alive client where this response ends.
            response.prepare_payload();
            bhttp::write(s, response, io);
            if (io) return;
          }
        }).detach();
      }
    });
  }
  // The accept thread ends on its first accept error and is detached, not joined, so destruction
  // does not wait for it.
  ~BaselineServer() {
    beast::error_code ec;
    acceptor_.close(ec);
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    thread_.detach();
  }
  unsigned short port() const { return acceptor_.local_endpoint().port(); }

 private:
  asio::io_context ioc_;
  tcp::acceptor acceptor_;
  std::thread thread_;
};

// One client asking "/health" back to back on a keep-alive connection.
Latencies probe_health(unsigned short port) {
  // One client on one connection, so each sample is a single request waiting behind whatever else
  // the server is doing.
  Latencies result;
  asio::io_context ioc;
  tcp::socket socket(ioc);
  socket.connect({asio::ip::make_address("127.0.0.1"), port});
  beast::flat_buffer buffer;
  const auto start = steady_clock::now();
  while (steady_clock::now() - start < kProbeDuration) {
    bhttp::request<bhttp::empty_body> request(bhttp::verb::get, "/health", 11);
    request.set(bhttp::field::host, "127.0.0.1");
    const auto t0 = steady_clock::now();
    bhttp::write(socket, request);
    bhttp::response<bhttp::string_body> response;
    bhttp::read(socket, buffer, response);
    result.ms.push_back(duration<double, std::milli>(steady_clock::now() - t0).count());
  }
  result.seconds = duration<double>(steady_clock::now() - start).count();
  return result;
}

// Failures are only reported, so setup continues; the printed name is the first argument, which is
// "-c" for the commit call.
void git_in(const std::filesystem::path& repo, const std::vector<std::string>& args) {
  std::vector<std::string> argv{"git"};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto result = git::run_process(argv, repo);
  if (!result.ok()) std::cerr << "git " << args.front() << " failed: " << result.err << "\n";
}

// Many sessions with long transcripts, a Git repository with branches, and
// a large settings document: what makes the slow requests slow.
struct SlowFixture {
  std::filesystem::path repo;
  std::string settings_body;

  SlowFixture(const std::filesystem::path& dir, unsigned short port) : repo(dir / "repo") {
    std::filesystem::create_directories(repo);
    git_in(repo, {"init", "-q", "-b", "main"});
    // Identity given with -c lets the empty commit succeed without any global git configuration.
    git_in(repo, {"-c", "user.name=b", "-c", "user.email=b@example.com", "commit", "-q", "--allow-empty", "-m", "x"});
    for (int i = 0; i < 30; ++i) git_in(repo, {"branch", "feature-" + std::to_string(i)});

    std::string transcript;
    // One transcript shared by every session file, alternating user and assistant lines; 400 lines
    // with 300 characters of content each make every file over 120 KB.
    for (int line = 0; line < kTranscriptLines; ++line) {
      transcript += json{{"type", line % 2 ? "assistant" : "user"},
                         {"id", "m" + std::to_string(line)},
                         {"content", std::string(300, 'w')}}
                        .dump() +
                    "\n";
    }
    // Each session is created through the running server first, then its transcript is written
    // under dir/home, the ZELVOAGENT_CONFIG_DIR main gives the server, grouped by the repository's
    // project key.
    for (int i = 0; i < kListedSessions; ++i) {
      auto created = testing::http_call("127.0.0.1", port, "POST", "/api/sessions", json{{"workDir", repo.string()}}.dump());
      const std::string id = created.json()["sessionId"];
      const auto file = dir / "home" / "projects" / storage::project_key_for(repo.string()) / (id + ".jsonl");
      std::filesystem::create_directories(file.parent_path());
      std::ofstream(file) << transcript;
    }
    // About 2 MiB of settings, reused by every PUT in SlowLoad.
    settings_body = json{{"notes", std::string(2 * 1024 * 1024, 'n')}}.dump();
  }
};

// kSlowRequests clients, each sending one slow request after another.
class SlowLoad {
 public:
  // Traffic starts in the constructor; fixture is captured by reference and must outlive this
  // object.
  SlowLoad(unsigned short port, const SlowFixture& fixture) {
    for (int c = 0; c < kSlowRequests; ++c) {
      clients_.emplace_back([this, port, &fixture, c] {
        for (int round = 0; !stop_; ++round) {
          // Offsetting by client number spreads the three kinds: in round 0 clients 0, 1 and 2
          // send a list, a repository-context and a settings write, client 3 starts over, and each
          // client moves on one kind per round.
          switch ((c + round) % 3) {
            case 0:
              testing::http_call("127.0.0.1", port, "GET", "/api/sessions");
              break;
            case 1:
              testing::http_call("127.0.0.1", port, "GET", "/api/sessions/repository-context?workDir=" + fixture.repo.string());
              break;
            default:
              testing::http_call("127.0.0.1", port, "PUT", "/api/settings/user", fixture.settings_body);
          }
          // Counted once the call returns, whatever its status.
          ++completed_;
        }
      });
    }
  }
  // stop_ is checked only between rounds, so the join waits for every request already in flight.
  ~SlowLoad() {
    stop_ = true;
    for (auto& client : clients_) client.join();
  }
  long completed() const { return completed_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<long> completed_{0};
  std::vector<std::thread> clients_;
};

void print_latency(const char* name, Latencies& l) {
  std::cout << "  " << name << ": " << l.ms.size() / l.seconds << " req/s, p50 " << l.percentile(0.5) << " ms, p99 "
            << l.percentile(0.99) << " ms\n";
}

}  // namespace

int main(int argc, char** argv) {
  // Exit code 2 marks a usage error; timings never change the exit code.
  if (argc != 2) {
    std::cerr << "usage: vesper-sidecar-bench PATH/TO/vesper-sidecar\n";
    return 2;
  }
  const std::string binary = argv[1];
  const auto dir = std::filesystem::temp_directory_path() / ("vesper-bench-" + util::random_token(6));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "script.json") << R"({"turns":[{"steps":[{"type":"text","chunkSize":4,"text":")"
                                     << std::string(2000, 'x') << R"("}]}]})";
  // Points the server at this run's config home and scripted model file; SlowFixture writes
  // transcripts under the same home.
  const std::map<std::string, std::string> env{{"ZELVOAGENT_CONFIG_DIR", (dir / "home").string()},
                                               {"VESPER_SCRIPTED_MODEL", (dir / "script.json").string()}};

  std::vector<double> start_ms;
  // Each run spawns a new process on a new port, timed until the port accepts connections, and
  // stops it before the next run.
  for (int run = 0; run < kStartRuns; ++run) {
    const unsigned short port = testing::free_port();
    const auto t0 = steady_clock::now();
    testing::ChildProcess server({binary, "server", "--app-root", dir.string(), "--host", "127.0.0.1", "--port", std::to_string(port)},
                                 env, dir / "start.log");
    testing::wait_for_port(port, seconds(10));
    start_ms.push_back(duration<double, std::milli>(steady_clock::now() - t0).count());
    server.stop(SIGTERM, seconds(5));
  }
  // With ten runs the median is index 5, the upper of the two middle values.
  std::sort(start_ms.begin(), start_ms.end());
  std::cout << "vesper-sidecar benchmark\n  start to listening: median " << start_ms[start_ms.size() / 2] << " ms, max "
            << start_ms.back() << " ms (budget 50 ms)\n";

  // One long-lived server serves every later phase, so the peak memory read at the end covers them
  // all.
  const unsigned short port = testing::free_port();
  testing::ChildProcess server({binary, "server", "--app-root", dir.string(), "--host", "127.0.0.1", "--port", std::to_string(port)},
                               env, dir / "server.log");
  testing::wait_for_port(port, seconds(10));
  std::this_thread::sleep_for(milliseconds(300));
  const pid_t pid = server.pid();
  // VmRSS is in kB, so dividing by 1024 gives MB.
  std::cout << "  idle resident memory: " << proc_status_kb(pid, "VmRSS") / 1024.0 << " MB (budget 15 MB)\n";

  BaselineServer baseline;
  // Sidecar and baseline are loaded one after the other, so they never compete for cores.
  Latencies ours = load(port, "/health");
  Latencies base = load(baseline.port(), "/health");
  print_latency("/health, vesper-sidecar", ours);
  print_latency("/health, baseline responder", base);
  // The 1e-9 floor avoids dividing by zero when percentile returns 0 for an empty sample set.
  std::cout << "  p50 latency ratio (sidecar / baseline): " << ours.percentile(0.5) / std::max(1e-9, base.percentile(0.5))
            << "\n";

  {
    // Both probes run with the fixture's data in place, so they differ only in the concurrent slow
    // traffic.
    SlowFixture fixture(dir, port);
    Latencies idle = probe_health(port);
    Latencies loaded;
    long slow_done = 0;
    {
      // The scope ends by stopping and joining every slow client before the results are printed.
      SlowLoad slow(port, fixture);
      std::this_thread::sleep_for(milliseconds(500));  // let all twenty get under way
      loaded = probe_health(port);
      // Read before destruction, so requests finishing during shutdown are not counted.
      slow_done = slow.completed();
    }
    print_latency("/health alone", idle);
    print_latency("/health with 20 slow requests in flight", loaded);
    std::cout << "  slow requests completed meanwhile: " << slow_done << "\n";
    std::cout << "  p50 ratio (loaded / idle): " << loaded.percentile(0.5) / std::max(1e-9, idle.percentile(0.5))
              << ", p99 ratio (loaded / idle): " << loaded.percentile(0.99) / std::max(1e-9, idle.percentile(0.99))
              << " (target at most 5)\n";
  }

  std::vector<std::string> ids;
  // Sessions exist before timing starts, so the streaming figure excludes their creation.
  for (int i = 0; i < kStreamingSessions; ++i) {
    auto created = testing::http_call("127.0.0.1", port, "POST", "/api/sessions", json{{"workDir", dir.string()}}.dump());
    ids.push_back(created.json()["sessionId"]);
  }
  std::atomic<long> frames{0};
  const auto t0 = steady_clock::now();
  std::vector<std::thread> sessions;
  for (const std::string& id : ids) {
    sessions.emplace_back([&, id] {
      testing::WsClient socket("127.0.0.1", port, "/ws/" + id);
      // The first frame after connecting is read and not counted.
      socket.read();
      socket.send({{"type", "user_message"}, {"content", "go"}, {"attachments", json::array()}});
      frames += long(socket.read_until("message_complete").size());
    });
  }
  for (auto& thread : sessions) thread.join();
  // Spans from before the first connection to the last completion, so frames per second includes
  // connection setup.
  const double elapsed = duration<double>(steady_clock::now() - t0).count();
  std::cout << "  streaming: " << kStreamingSessions << " sessions, " << frames << " frames in " << elapsed << " s = "
            << double(frames) / elapsed << " frames/s\n";
  // VmHWM is the resident-memory high-water mark over the server's life, covering every phase
  // above.
  std::cout << "  peak resident memory: " << proc_status_kb(pid, "VmHWM") / 1024.0 << " MB\n";
  server.stop(SIGTERM, seconds(5));
  std::filesystem::remove_all(dir);
  return 0;
}
