#pragma once
// The managed state of the agent server: the server started in this run, or
// the text of its start failure.
//
// Threading: lives in a framework::ManagedState; read and write under its lock.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/platform/process.h"

namespace zelvo::server {

struct RunningServer {
  std::string url;  // "http://127.0.0.1:<port>", no trailing slash
  std::shared_ptr<platform::ChildProcess> child;
};

// A start that runs on its own thread, so the window paints while the
// server comes up. Whoever needs its outcome waits for it to settle.
struct PendingServerStart {
  PendingServerStart() = default;
  PendingServerStart(const PendingServerStart&) = delete;
  PendingServerStart& operator=(const PendingServerStart&) = delete;
  ~PendingServerStart() {
    if (!worker.joinable()) return;
    if (worker.get_id() == std::this_thread::get_id()) worker.detach();
    else worker.join();
  }

  std::thread worker;
  std::atomic<bool> cancelled{false};
  // Under the ServerState lock:
  bool settled = false;
  std::vector<std::function<void()>> waiters;  // run once the outcome is recorded
};

struct ServerState {
  std::optional<RunningServer> running;
  std::optional<std::string> last_error;  // none after a successful start
  std::shared_ptr<PendingServerStart> start;  // the start in progress, if any
};

}  // namespace zelvo::server
