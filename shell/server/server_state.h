#pragma once
// The managed state of the agent server: the server started in this run, or
// the text of its start failure.
//
// Threading: lives in a framework::ManagedState; read and write under its lock.

#include <memory>
#include <optional>
#include <string>

#include "shell/platform/process.h"

namespace zelvo::server {

struct RunningServer {
  std::string url;  // "http://127.0.0.1:<port>", no trailing slash
  std::shared_ptr<platform::ChildProcess> child;
};

struct ServerState {
  std::optional<RunningServer> running;
  std::optional<std::string> last_error;  // none after a successful start
};

}  // namespace zelvo::server
