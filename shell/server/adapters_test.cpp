/*
 * Tests the adapter lifecycle against a SidecarFolder whose launches report each start's pid,
 * arguments and environment. Each test starts, restarts or stops adapters against its own server
 * and adapter states. It then checks the recorded launches and whether their processes are gone.
 * TearDown stops whatever the adapter state still lists, so no process outlives a test.
 */
#include "shell/server/adapters.h"

#include <gtest/gtest.h>

#include <set>

#include "shell/server/child_environment.h"
#include "shell/server/testing/sidecar_fixture.h"

namespace zelvo::server {
namespace {

using namespace std::chrono_literals;
using testing::SidecarFolder;

// Returns a set, so a size check also proves the pids are distinct.
std::set<int> pids_of(const std::vector<nlohmann::json>& launches) {
  std::set<int> pids;
  for (const auto& launch : launches) pids.insert(launch["pid"].get<int>());
  return pids;
}

std::vector<std::string> recorded_platforms(framework::ManagedState<AdapterState>& state) {
  std::vector<std::string> names;
  auto guard = state.lock();
  for (const auto& process : guard->processes) names.push_back(process.platform);
  return names;
}

class Adapters : public ::testing::Test {
 protected:
  void TearDown() override { stop_adapters(&adapters_); }

  SidecarFolder folder_;
  framework::ManagedState<ServerState> server_;
  framework::ManagedState<AdapterState> adapters_;
};

TEST_F(Adapters, EachPlatformGetsItsFlagAndTheServersWebSocketAddress) {
  server_.lock()->running = RunningServer{"http://127.0.0.1:52000", nullptr};
  start_adapters(&server_, &adapters_, {folder_.exe_dir()});

  auto launches = folder_.wait_for_launches(4, 5s);
  ASSERT_EQ(launches.size(), 4u);
  // A multiset, because launches may be reported in any order; the recorded state, checked below,
  // keeps start order.
  std::multiset<std::string> flags;
  for (const auto& launch : launches) {
    ASSERT_EQ(launch["args"].size(), 4u);
    EXPECT_EQ(launch["args"][0], "adapters");
    EXPECT_EQ(launch["args"][1], "--app-root");
    EXPECT_EQ(launch["args"][2], folder_.exe_dir().string());
    flags.insert(launch["args"][3].get<std::string>());
    EXPECT_EQ(launch["env"]["ADAPTER_SERVER_URL"], "ws://127.0.0.1:52000");
    EXPECT_TRUE(locale_names_utf8(launch["env"]["LC_ALL"].get<std::string>()));
  }
  EXPECT_EQ(flags, (std::multiset<std::string>{"--dingtalk", "--feishu", "--telegram", "--wechat"}));
  EXPECT_EQ(recorded_platforms(adapters_), (std::vector<std::string>{"feishu", "telegram", "wechat", "dingtalk"}));
}

TEST_F(Adapters, WithoutARunningServerTheyUseTheDefaultAddress) {
  // The server has not started, so the default http address on port 3456 is expected, converted to
  // ws.
  server_.lock()->last_error = "desktop server did not start listening";
  zelvo::testing::ScopedEnv scoped_env;
  // The config folder override also shows up in children as XDG_CACHE_HOME under that folder.
  scoped_env.set("ZELVOAGENT_CONFIG_DIR", "/tmp/portable-config");
  start_adapters(&server_, &adapters_, {folder_.exe_dir()});
  auto launches = folder_.wait_for_launches(4, 5s);
  ASSERT_EQ(launches.size(), 4u);
  for (const auto& launch : launches) {
    EXPECT_EQ(launch["env"]["ADAPTER_SERVER_URL"], "ws://127.0.0.1:3456");
    EXPECT_EQ(launch["env"]["XDG_CACHE_HOME"], "/tmp/portable-config/Cache");
  }
  stop_adapters(&adapters_);
  // A null server state also falls back to the default; by now eight launches exist, and the
  // newest one is checked.
  start_adapters(nullptr, &adapters_, {folder_.exe_dir()});
  EXPECT_EQ(folder_.wait_for_launches(8, 5s).back()["env"]["ADAPTER_SERVER_URL"], "ws://127.0.0.1:3456");
}

TEST_F(Adapters, RestartReplacesAllFourAndStopLeavesNone) {
  start_adapters(&server_, &adapters_, {folder_.exe_dir()});
  auto first = pids_of(folder_.wait_for_launches(4, 5s));
  ASSERT_EQ(first.size(), 4u);

  // The first four must be gone, and the state must list exactly the four new pids.
  restart_adapters_sidecar(&server_, &adapters_, {folder_.exe_dir()});
  auto all = pids_of(folder_.wait_for_launches(8, 5s));
  ASSERT_EQ(all.size(), 8u);
  for (int pid : first) EXPECT_TRUE(testing::process_gone(pid, 5s)) << pid;
  std::set<int> recorded;
  {
    auto guard = adapters_.lock();
    for (const auto& process : guard->processes) recorded.insert(process.child->pid());
  }
  std::set<int> second;
  for (int pid : all) {
    if (!first.count(pid)) second.insert(pid);
  }
  EXPECT_EQ(recorded, second);

  stop_adapters(&adapters_);
  for (int pid : second) EXPECT_TRUE(testing::process_gone(pid, 5s)) << pid;
  EXPECT_TRUE(adapters_.lock()->processes.empty());
}

TEST_F(Adapters, MissingSidecarStartsNothing) {
  // Without the sidecar, the very first launch fails, so the error names the first platform and
  // nothing is recorded.
  std::filesystem::remove(folder_.exe_dir() / "vesper-sidecar");
  ::testing::internal::CaptureStderr();
  start_adapters(&server_, &adapters_, {folder_.exe_dir()});
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[desktop] failed to start adapter sidecar: spawn feishu adapter sidecar: "), std::string::npos)
      << log;
  EXPECT_TRUE(adapters_.lock()->processes.empty());
}

TEST_F(Adapters, FailurePartWayStopsTheProcessesAlreadyStarted) {
  const std::string sidecar = (folder_.exe_dir() / "vesper-sidecar").string();
  // The third launch points at a missing path, so two processes start before the failure, and the
  // fourth is never attempted.
  std::vector<AdapterLaunch> launches{{"feishu", {sidecar, {"adapters", "--feishu"}}},
                                      {"telegram", {sidecar, {"adapters", "--telegram"}}},
                                      {"wechat", {(folder_.root() / "missing").string(), {}}},
                                      {"dingtalk", {sidecar, {"adapters", "--dingtalk"}}}};
  auto outcome = spawn_adapter_processes(launches);
  ASSERT_TRUE(std::holds_alternative<std::string>(outcome));
  EXPECT_TRUE(std::get<std::string>(outcome).starts_with("spawn wechat adapter sidecar: ")) << std::get<1>(outcome);
  // feishu and telegram were running (the failure names wechat); now nothing is.
  EXPECT_TRUE(testing::no_process_left_in(folder_.exe_dir(), 5s));
  // In these hand-made launches the flag is args[1].
  for (const auto& launch : folder_.launches()) EXPECT_NE(launch["args"][1], "--dingtalk");
}

TEST_F(Adapters, PoisonedStateLeavesNoProcessBehind) {
  // Leaving the scope by exception while holding the guard poisons the state.
  try {
    auto guard = adapters_.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  // Start cannot record into the poisoned state, so it must kill every process it started.
  start_adapters(&server_, &adapters_, {folder_.exe_dir()});
  EXPECT_TRUE(testing::no_process_left_in(folder_.exe_dir(), 5s));
  stop_adapters(&adapters_);  // poisoned: nothing to do, no crash
}

// Only the scheme changes; an address that is already ws passes through unchanged.
TEST(ToWebsocketUrl, MapsTheScheme) {
  EXPECT_EQ(to_websocket_url("http://127.0.0.1:52000"), "ws://127.0.0.1:52000");
  EXPECT_EQ(to_websocket_url("https://example.test"), "wss://example.test");
  EXPECT_EQ(to_websocket_url("ws://already"), "ws://already");
}

}  // namespace
}  // namespace zelvo::server
