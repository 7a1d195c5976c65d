/*
 * Launches one sidecar process per entry in kAdapterPlatforms and keeps their handles in the
 * adapter state so that they can be killed later. start_adapters resolves the executable folder
 * and reads the server URL under the server lock. It then turns that URL into a WebSocket address,
 * builds one environment and passes all launches to spawn_adapter_processes, which kills what it
 * has already started on the first failure. The handles are moved into the adapter state under its
 * lock. stop_adapters swaps them out under the lock and kills them after releasing it; restart
 * runs stop, then start.
 */
#include "shell/server/adapters.h"

#include <variant>

#include "shell/server/child_environment.h"
#include "shell/server/sidecar_launch.h"
#include "shell/server/sidecar_output.h"

namespace zelvo::server {
namespace {

void log_start_failure(const std::string& text) {
  write_console_line(ConsoleStream::Stderr, "[desktop] failed to start adapter sidecar: " + text);
}

// Falls back to the default address when the state is null, when its guard is empty (poisoned), or
// when no server is running; the lock is released before returning.
std::string current_server_url(framework::ManagedState<ServerState>* server_state) {
  if (server_state) {
    auto guard = server_state->lock();
    if (guard && guard->running) return guard->running->url;
  }
  return kDefaultAdapterServerUrl;
}

// Entries with a null child are skipped.
void kill_all(const std::vector<AdapterProcess>& processes) {
  for (const auto& process : processes) {
    if (process.child) process.child->kill();
  }
}

}  // namespace

std::variant<std::vector<AdapterProcess>, std::string> spawn_adapter_processes(
    const std::vector<AdapterLaunch>& launches) {
  std::vector<AdapterProcess> started;
  for (const auto& launch : launches) {
    // Each child's output is prefixed with its platform name; spawn yields either a process handle
    // or an error string.
    auto spawned = platform::ChildProcess::spawn(
        launch.request, make_output_task("[vesper-adapters:" + launch.platform + "] ", ConsoleStream::Stdout, nullptr));
    // Kills the ones started so far and skips the remaining launches.
    if (auto* spawn_error = std::get_if<std::string>(&spawned)) {
      kill_all(started);
      return "spawn " + launch.platform + " adapter sidecar: " + *spawn_error;
    }
    started.push_back({launch.platform, std::get<std::shared_ptr<platform::ChildProcess>>(std::move(spawned))});
  }
  return started;
}

std::string to_websocket_url(const std::string& url) {
  if (url.starts_with("http://")) return "ws://" + url.substr(7);
  if (url.starts_with("https://")) return "wss://" + url.substr(8);
  return url;
}

void start_adapters(framework::ManagedState<ServerState>* server_state,
                    framework::ManagedState<AdapterState>* adapter_state, const AdapterStartOptions& options) {
  std::string error;
  // An explicit folder wins; otherwise current_exe_dir is asked and writes its reason into error
  // on failure.
  std::optional<std::filesystem::path> exe_dir = options.exe_dir ? options.exe_dir : current_exe_dir(&error);
  if (!exe_dir) return log_start_failure(error);
  const std::string app_root = exe_dir->string();
  // The server lock is taken and released inside current_server_url, before the adapter lock
  // below, so the two are never held together.
  const std::string websocket_url = to_websocket_url(current_server_url(server_state));

  // Built once and then copied into every launch.
  Environment environment = build_child_environment();
  set_variable(environment, "ADAPTER_SERVER_URL", websocket_url);
  if (auto config_dir = config_dir_override()) apply_config_dir_override(environment, *config_dir);

  std::vector<AdapterLaunch> launches;
  for (const auto& platform : kAdapterPlatforms) {
    // Arguments are "adapters --app-root <folder> <flag>".
    AdapterLaunch launch{std::string(platform.name),
                         {sidecar_path(*exe_dir).string(), {"adapters", "--app-root", app_root, std::string(platform.flag)}}};
    launch.request.environment = environment;
    launches.push_back(std::move(launch));
  }
  auto spawned = spawn_adapter_processes(launches);
  if (auto* failure = std::get_if<std::string>(&spawned)) return log_start_failure(*failure);
  auto& started = std::get<std::vector<AdapterProcess>>(spawned);

  if (adapter_state) {
    // An empty guard means the state is poisoned; control then falls through to killing the
    // processes.
    if (auto guard = adapter_state->lock()) {
      // Handles still listed are released, not killed: restart empties the list first.
      guard->processes = std::move(started);
      return;
    }
  }
  // Nowhere to record them, so nothing could stop them later.
  kill_all(started);
}

void stop_adapters(framework::ManagedState<AdapterState>* adapter_state) {
  if (!adapter_state) return;
  std::vector<AdapterProcess> taken;
  {
    auto guard = adapter_state->lock();
    if (!guard) return;
    // The list is emptied under the lock, and the kills run after the lock is released.
    taken = std::exchange(guard->processes, {});
  }
  kill_all(taken);
}

void restart_adapters_sidecar(framework::ManagedState<ServerState>* server_state,
                              framework::ManagedState<AdapterState>* adapter_state,
                              const AdapterStartOptions& options) {
  // Stopping first empties the list that start then assigns into.
  stop_adapters(adapter_state);
  start_adapters(server_state, adapter_state, options);
}

}  // namespace zelvo::server
