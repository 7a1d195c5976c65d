#pragma once
// Supervisor of the local agent server: picks a free port, stages the MCP
// tools, makes sure `uv` is there, launches "vesper-sidecar server ..." with
// the child environment, and waits until it accepts connections.
//
// Entry points for the shell:
//   setup hook   begin_local_server_start(server_state, ServerStartOptions::detect())
//   command      when_server_start_settled(server_state, ...) then get_server_url(server_state)
//   exit path    stop_local_server(&server_state)
//
// Threading: the start runs on its own thread, so nothing blocks the main
// loop (and the window's first paint) for up to the readiness window; until
// it settles, the state reports it as pending and callers of
// when_server_start_settled wait for the outcome. The output task of the
// started server runs on its own reader thread.

#include <atomic>
#include <chrono>
#include <functional>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "shell/framework/managed_state.h"
#include "shell/server/server_state.h"
#include "shell/tools/mcp_tools.h"
#include "shell/tools/uv_installer.h"

namespace zelvo::server {

struct ServerStartOptions {
  // The folder of the shell's executable, which holds "vesper-sidecar";
  // nullopt: the running executable's folder.
  std::optional<std::filesystem::path> exe_dir;
  // The framework's resource directory; nullopt: unavailable.
  std::optional<std::filesystem::path> resource_dir;
  tools::McpStagingLocations staging;
  tools::UvInstallerOptions uv;
  std::chrono::milliseconds readiness_window{std::chrono::seconds(10)};

  // The running application's folders and the build's settings.
  static ServerStartOptions detect();
};

// Starts the server; the failure text is what get_server_url later reports.
// Setting `cancelled` ends the readiness wait early (the server is killed).
std::variant<RunningServer, std::string> start_local_server(const ServerStartOptions& options,
                                                           const std::atomic<bool>* cancelled = nullptr);

// The setup hook's part, off the main thread: marks a start as pending and
// runs start_local_server on a worker that records the outcome as
// start_and_record_local_server does, then runs the waiters. A poisoned lock
// answers "server state lock poisoned" and starts nothing.
std::optional<std::string> begin_local_server_start(framework::ManagedState<ServerState>& state,
                                                    ServerStartOptions options);

// Runs `then` once no start is pending: at once (on this thread) when none
// is, else on the start's thread right after its outcome is recorded.
void when_server_start_settled(framework::ManagedState<ServerState>& state, std::function<void()> then);

// The setup hook's part: locks the state (poisoned: returns
// "server state lock poisoned"), starts the server while holding the lock and
// stores the outcome, logging a failure. Returns nullopt unless poisoned.
std::optional<std::string> start_and_record_local_server(framework::ManagedState<ServerState>& state,
                                                         const ServerStartOptions& options);

// Stores a start outcome as the setup hook does.
void record_server_start(ServerState& state, std::variant<RunningServer, std::string> outcome);

struct ServerUrlError {
  std::string message;
};

// The command: the running server's URL, else the stored failure text, else
// "desktop server did not start"; "desktop server state is unavailable" when poisoned.
std::variant<std::string, ServerUrlError> get_server_url(framework::ManagedState<ServerState>& state);

// Takes the running server out of the state and kills it; a pending start is
// cancelled and waited for (its server, if any, is killed too). Null state
// (not registered) or a poisoned lock: nothing. Leaves last_error as it is.
void stop_local_server(framework::ManagedState<ServerState>* state);

// The directory of web files the server serves to browsers: the first
// candidate holding "index.html", else R/_up_/dist (E/../Resources/_up_/dist
// when there is no resource directory R).
std::filesystem::path choose_h5_dist_dir(const std::optional<std::filesystem::path>& resource_dir,
                                         const std::filesystem::path& exe_dir);

}  // namespace zelvo::server
