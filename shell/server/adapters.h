#pragma once
// The chat-platform bridges: one "vesper-sidecar adapters ..." process per
// platform, pointed at the agent server's WebSocket address.
//
// Entry points for the shell:
//   setup hook   start_adapters(&server_state, &adapter_state, AdapterStartOptions{})
//   command      restart_adapters_sidecar(...)   (always answers null)
//   exit path    stop_adapters(&adapter_state)
// A null state pointer stands for a state that is not registered.
//
// Threading: main thread. Never holds the server and adapter locks together.

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shell/framework/managed_state.h"
#include "shell/platform/process.h"
#include "shell/server/server_state.h"

namespace zelvo::server {

struct AdapterPlatform {
  std::string_view name;
  std::string_view flag;
};

// Start order.
inline constexpr std::array<AdapterPlatform, 4> kAdapterPlatforms{{
    {"feishu", "--feishu"},
    {"telegram", "--telegram"},
    {"wechat", "--wechat"},
    {"dingtalk", "--dingtalk"},
}};

inline constexpr const char* kDefaultAdapterServerUrl = "http://127.0.0.1:3456";

struct AdapterProcess {
  std::string platform;
  std::shared_ptr<platform::ChildProcess> child;
};

struct AdapterState {
  std::vector<AdapterProcess> processes;
};

struct AdapterStartOptions {
  // The folder of the shell's executable; nullopt: the running executable's folder.
  std::optional<std::filesystem::path> exe_dir;
};

struct AdapterLaunch {
  std::string platform;
  platform::SpawnRequest request;
};

// Spawns the launches in order, each with its output task. On the first
// failure ("spawn <platform> adapter sidecar: <cause>") the processes already
// started are killed, so none is left unreachable.
std::variant<std::vector<AdapterProcess>, std::string> spawn_adapter_processes(
    const std::vector<AdapterLaunch>& launches);

// "http://" → "ws://", "https://" → "wss://", anything else unchanged.
std::string to_websocket_url(const std::string& url);

// Starts all four processes and records them. A failure is logged as one
// "[desktop] failed to start adapter sidecar: " line; the processes this
// call already started are then stopped, so none is left unreachable; the
// same holds when the state is missing or poisoned.
void start_adapters(framework::ManagedState<ServerState>* server_state,
                    framework::ManagedState<AdapterState>* adapter_state, const AdapterStartOptions& options);

// Takes every process out of the state and kills each, in start order.
void stop_adapters(framework::ManagedState<AdapterState>* adapter_state);

// The command: stop, then start.
void restart_adapters_sidecar(framework::ManagedState<ServerState>* server_state,
                              framework::ManagedState<AdapterState>* adapter_state,
                              const AdapterStartOptions& options);

}  // namespace zelvo::server
