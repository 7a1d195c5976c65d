#include "shell/server/local_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "shell/platform/directories.h"
#include "shell/server/child_environment.h"
#include "shell/server/sidecar_launch.h"
#include "shell/server/sidecar_output.h"

namespace zelvo::server {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Clients are given the loopback address while the server binds every interface; readiness is also
// checked on loopback.
constexpr const char* kAdvertisedHost = "127.0.0.1";
constexpr const char* kServerBindHost = "0.0.0.0";
constexpr auto kConnectAttempt = std::chrono::milliseconds(200);
constexpr auto kRetryPause = std::chrono::milliseconds(150);
constexpr const char* kLogsMarker = "\n\nRecent server logs:\n";
constexpr const char* kCancelledStart = "desktop server start was cancelled";
constexpr const char* kNoOutput = "No server stdout/stderr was captured before the timeout.";

// Holds a descriptor for the length of a scope.
struct Socket {
  // Each early return in the functions below releases its descriptor through this destructor.
  int fd = -1;
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
};

std::string errno_text() { return std::strerror(errno); }

// Lets the OS pick a free port on all interfaces, then releases it for the server.
std::variant<int, std::string> probe_free_port() {
  // Binding port 0 lets the OS choose a port. The socket is closed when the function returns,
  // which frees that port number for the server to bind.
  Socket listener{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  if (listener.fd < 0) return "bind local port: " + errno_text();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = 0;
  if (::bind(listener.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return "bind local port: " + errno_text();
  }
  socklen_t length = sizeof address;
  if (::getsockname(listener.fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return "read local port: " + errno_text();
  }
  return static_cast<int>(ntohs(address.sin_port));
}

bool try_connect(const sockaddr_in& address, std::chrono::milliseconds timeout) {
  Socket connection{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
  if (connection.fd < 0) return false;
  // A loopback connect can finish at once. Otherwise EINPROGRESS means it is still pending and
  // will complete or fail later.
  if (::connect(connection.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
  if (errno != EINPROGRESS) return false;
  pollfd pending{connection.fd, POLLOUT, 0};
  if (::poll(&pending, 1, static_cast<int>(timeout.count())) != 1) return false;
  int error = 0;
  socklen_t length = sizeof error;
  // Writability is also reported for a failed connect, so SO_ERROR decides; zero means the
  // connection was accepted.
  return ::getsockopt(connection.fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

// Counts what the starting server does (a line, its exit). The readiness
// wait's pause ends early on news, so it never sleeps through the moment the
// server starts listening (it prints a line when it does).
class ServerActivity {
 public:
  void note() {
    {
      std::lock_guard lock(mutex_);
      ++count_;
    }
    changed_.notify_all();
  }
  std::uint64_t count() {
    std::lock_guard lock(mutex_);
    return count_;
  }
  void wait_for_news(std::uint64_t seen, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // The predicate compares with the count taken before the connect attempt. A note that arrived
    // during the attempt therefore ends the pause at once instead of being missed.
    changed_.wait_for(lock, limit, [&] { return count_ != seen; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t count_ = 0;
};

enum class Readiness { Listening, TimedOut, Cancelled };

Readiness wait_until_listening(const sockaddr_in& address, std::chrono::milliseconds window, ServerActivity& activity,
                               const std::atomic<bool>* cancelled) {
  const auto deadline = Clock::now() + window;
  // Each pass makes one connect attempt of up to 200 ms, then pauses up to 150 ms. The deadline is
  // checked only here, so the loop can run past the window by about one pass.
  while (Clock::now() < deadline) {
    // Cancellation is checked once per pass, so it is seen within one attempt plus one pause.
    if (cancelled && *cancelled) return Readiness::Cancelled;
    const std::uint64_t seen = activity.count();
    if (try_connect(address, kConnectAttempt)) return Readiness::Listening;
    activity.wait_for_news(seen, kRetryPause);
  }
  return Readiness::TimedOut;
}

std::string failure_with_logs(const std::string& message, const ServerOutputLog& log) {
  std::string joined;
  for (const auto& entry : log.entries()) {
    if (!joined.empty()) joined += "\n";
    joined += entry;
  }
  // Empty or whitespace-only output is replaced by kNoOutput, so the text after kLogsMarker is
  // never blank.
  if (joined.find_first_not_of(" \t\r\n\v\f") == std::string::npos) joined = kNoOutput;
  return message + kLogsMarker + joined;
}

// Variables the server gets on top of the child environment.
Environment server_environment(const std::optional<fs::path>& uv, const std::optional<fs::path>& tools_dir,
                               const fs::path& h5_dir) {
  Environment environment = build_child_environment();
  // The uv binary's folder goes first on PATH under the POSIX rule. A bare file name has an empty
  // parent and adds nothing.
  if (uv && !uv->parent_path().empty()) {
    prepend_search_path(environment, uv->parent_path().string(), kPosixSearchPath);
  }
  if (tools_dir) set_variable(environment, "ZELVO_MCP_TOOLS_DIR", tools_dir->string());
  if (auto config_dir = config_dir_override()) {
    std::error_code error;
    // A failure to create the folder is only logged; the override is still applied and the start
    // goes on.
    fs::create_directories(override_cache_dir(*config_dir), error);
    if (error) write_console_line(ConsoleStream::Stderr, "[desktop] failed to create Cache dir: " + error.message());
    apply_config_dir_override(environment, *config_dir);
  }
  // These two are set last, so they replace any inherited values with the same names.
  set_variable(environment, "VESPER_H5_AUTO_PUBLIC_URL", "1");
  set_variable(environment, "VESPER_H5_DIST_DIR", h5_dir.string());
  return environment;
}

}  // namespace

ServerStartOptions ServerStartOptions::detect() {
  // exe_dir stays nullopt, so start_local_server uses the running executable's folder.
  // readiness_window keeps its default.
  ServerStartOptions options;
  options.resource_dir = platform::resource_dir();
  options.staging = tools::McpStagingLocations::detect();
  options.uv = tools::UvInstallerOptions::detect();
  return options;
}

fs::path choose_h5_dist_dir(const std::optional<fs::path>& resource_dir, const fs::path& exe_dir) {
  std::vector<fs::path> candidates;
  if (resource_dir) {
    candidates.push_back(*resource_dir / "_up_" / "dist");
    candidates.push_back(*resource_dir / "dist");
  }
  candidates.push_back(exe_dir / ".." / "Resources" / "_up_" / "dist");
  candidates.push_back(exe_dir / ".." / "Resources" / "dist");
  // Development layout: build/bin beside the front end's web/dist.
  candidates.push_back(exe_dir / ".." / ".." / "web" / "dist");
  // Bundled resource layouts are tried before the development layout, and the first folder holding
  // a regular "index.html" wins.
  for (const auto& candidate : candidates) {
    std::error_code error;
    // The error_code overload turns a failed check into false instead of throwing, so an
    // unreadable candidate is simply skipped.
    if (fs::is_regular_file(candidate / "index.html", error)) return candidate;
  }
  return resource_dir ? *resource_dir / "_up_" / "dist" : exe_dir / ".." / "Resources" / "_up_" / "dist";
}

std::variant<RunningServer, std::string> start_local_server(const ServerStartOptions& options,
                                                           const std::atomic<bool>* cancelled) {
  auto probed = probe_free_port();
  if (auto* error = std::get_if<std::string>(&probed)) return *error;
  const int port = std::get<int>(probed);
  const std::string url = std::string("http://") + kAdvertisedHost + ":" + std::to_string(port);

  std::string error;
  std::optional<fs::path> exe_dir = options.exe_dir ? options.exe_dir : current_exe_dir(&error);
  if (!exe_dir) return error;
  const std::string app_root = exe_dir->string();
  const fs::path h5_dir = choose_h5_dist_dir(options.resource_dir, *exe_dir);

  // Both run before the spawn and their results only shape the environment. A missing uv or tools
  // folder leaves the matching variable unset and does not stop the start.
  const auto tools_dir = tools::stage_mcp_tools(options.staging);
  const auto uv = tools::ensure_uv(options.uv);

  platform::SpawnRequest request;
  request.program = sidecar_path(*exe_dir).string();
  request.environment = server_environment(uv, tools_dir, h5_dir);
  request.arguments = {"server", "--app-root", app_root, "--host", kServerBindHost, "--port", std::to_string(port)};

  // This is the last cancellation check before a process exists; after it, a cancel has to kill
  // the child.
  if (cancelled && *cancelled) return std::string(kCancelledStart);
  // Both are copied into the spawn callback. The header says output runs on the child's reader
  // thread, so shared ownership keeps them alive beyond this frame.
  auto log = std::make_shared<ServerOutputLog>();
  auto activity = std::make_shared<ServerActivity>();
  auto output_task = make_output_task("[vesper-server] ", ConsoleStream::Stderr, log);
  auto spawned = platform::ChildProcess::spawn(request, [output_task, activity](const platform::ProcessEvent& event) {
    // The output task handles the event before the note wakes the readiness wait for another
    // connect attempt.
    output_task(event);
    activity->note();
  });
  if (auto* spawn_error = std::get_if<std::string>(&spawned)) return "spawn server sidecar: " + *spawn_error;
  auto child = std::get<std::shared_ptr<platform::ChildProcess>>(spawned);

  const std::string address_text = std::string(kAdvertisedHost) + ":" + std::to_string(port);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  std::string failure;
  if (::inet_pton(AF_INET, kAdvertisedHost, &address.sin_addr) != 1) {
    failure = "parse server address: invalid socket address syntax";
  } else {
    switch (wait_until_listening(address, options.readiness_window, *activity, cancelled)) {
      case Readiness::Listening:
        break;
      case Readiness::Cancelled:
        // A cancelled start reports only kCancelledStart, with no logs.
        child->kill();
        return std::string(kCancelledStart);
      case Readiness::TimedOut: {
        // duration_cast truncates, so a 10000 ms window reads "10 seconds" and 1500 ms would read
        // "1 seconds".
        auto seconds = std::chrono::duration_cast<std::chrono::seconds>(options.readiness_window).count();
        failure = "desktop server did not start listening on " + address_text + " within " +
                  std::to_string(seconds) + " seconds";
      }
    }
  }
  if (!failure.empty()) {
    // Read the log first so the text never ends with the exit our own kill causes.
    std::string text = failure_with_logs(failure, *log);
    child->kill();
    return text;
  }
  // The child moves into the result, and from here the caller is responsible for killing it.
  return RunningServer{url, std::move(child)};
}

void record_server_start(ServerState& state, std::variant<RunningServer, std::string> outcome) {
  if (auto* running = std::get_if<RunningServer>(&outcome)) {
    // Success clears any earlier failure and failure clears the running server, so at most one of
    // the two is set after each call.
    state.running = std::move(*running);
    state.last_error.reset();
    return;
  }
  auto& failure = std::get<std::string>(outcome);
  write_console_line(ConsoleStream::Stderr, "[desktop] failed to start local server: " + failure);
  state.running.reset();
  state.last_error = std::move(failure);
}

std::optional<std::string> start_and_record_local_server(framework::ManagedState<ServerState>& state,
                                                         const ServerStartOptions& options) {
  // The lock is held for the whole start, up to the readiness window, so every other user of the
  // state waits meanwhile.
  auto guard = state.lock();
  if (!guard) return "server state lock poisoned";
  record_server_start(*guard, start_local_server(options));
  return std::nullopt;
}

std::variant<std::string, ServerUrlError> get_server_url(framework::ManagedState<ServerState>& state) {
  auto guard = state.lock();
  if (!guard) return ServerUrlError{"desktop server state is unavailable"};
  if (guard->running) return guard->running->url;
  if (guard->last_error) return ServerUrlError{*guard->last_error};
  return ServerUrlError{"desktop server did not start"};
}

void stop_local_server(framework::ManagedState<ServerState>* state) {
  if (!state) return;
  std::optional<RunningServer> running;
  std::shared_ptr<PendingServerStart> start;
  {
    auto guard = state->lock();
    if (!guard) return;
    // cancelled is set under the same lock the worker takes before recording. Either the worker
    // has already recorded, and its server is taken here, or it will see the flag and kill its own
    // server.
    running = std::exchange(guard->running, std::nullopt);
    start = std::exchange(guard->start, nullptr);
    if (start) start->cancelled = true;
  }
  // Killing and joining happen outside the lock because the worker needs the lock to finish. A
  // waiter running on the worker thread that calls this skips the join, since a thread cannot join
  // itself.
  if (running && running->child) running->child->kill();
  // The worker sees the flag within one connection attempt, kills what it
  // started and answers its waiters.
  if (start && start->worker.joinable() && start->worker.get_id() != std::this_thread::get_id()) start->worker.join();
}

std::optional<std::string> begin_local_server_start(framework::ManagedState<ServerState>& state,
                                                    ServerStartOptions options) {
  auto guard = state.lock();
  if (!guard) return "server state lock poisoned";
  auto start = std::make_shared<PendingServerStart>();
  guard->start = start;
  // state is captured by reference and must outlive the worker; stop_local_server joins the worker
  // to wait for it.
  start->worker = std::thread([&state, start, options = std::move(options)] {
    // The start runs without the state lock, so get_server_url and when_server_start_settled stay
    // responsive while it runs.
    auto outcome = start_local_server(options, &start->cancelled);
    std::vector<std::function<void()>> waiters;
    {
      auto settled = state.lock();
      // If the state is poisoned or the start was cancelled, nothing is recorded, and a server
      // that did start is killed on the next line.
      if (settled && !start->cancelled) record_server_start(*settled, std::move(outcome));
      else if (auto* running = std::get_if<RunningServer>(&outcome)) running->child->kill();
      // Poisoned: the waiters are answered all the same; they find the state unavailable.
      start->settled = true;
      // settled is set and the waiters are taken under the same lock that
      // when_server_start_settled checks. Each waiter is therefore either queued before this point
      // and run below, or run at once there, never lost or run twice.
      waiters = std::exchange(start->waiters, {});
    }
    // Waiters run after the lock is released because they may lock the state again, as the tests'
    // waiters do through get_server_url.
    for (auto& waiter : waiters) waiter();
  });
  return std::nullopt;
}

void when_server_start_settled(framework::ManagedState<ServerState>& state, std::function<void()> then) {
  {
    auto guard = state.lock();
    // A poisoned state, no start, or a settled start all fall through and run then at once.
    if (guard && guard->start && !guard->start->settled) {
      guard->start->waiters.push_back(std::move(then));
      return;
    }
  }
  // Runs outside the lock for the same reason the worker's waiters do.
  then();
}

}  // namespace zelvo::server
