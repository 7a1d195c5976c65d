/*
 * Drives the command table through a real Dispatcher backed by a fake runtime, checking argument
 * validation, app-mode and terminal settings written to a temporary configuration folder,
 * server-URL answers, the exit flag and the notification bridge's async answers. Members are built
 * in declaration order, so app_ binds to states_ before the constructor body sets the environment,
 * registers the states, attaches the runtime to the handle and registers the commands.
 */
#include "shell/commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "shell/framework/fake/fake_runtime.h"
#include "shell/server/server_state.h"
#include "shell/testing/temp_dir.h"

namespace zelvo {
namespace {

using nlohmann::json;

class Commands : public ::testing::Test {
 protected:
  // app_ is constructed before states are registered; this works because ShellApp keeps the
  // registry by reference and looks states up on use.
  Commands() : app_(states_, SidecarHooks{}) {
    env_.set("ZELVOAGENT_CONFIG_DIR", dir_.path().string());
    // Removing the portable variable keeps the mode on ZELVOAGENT_CONFIG_DIR, which
    // AppModeCommandsReadTheEnvironment expects as the "environment" source.
    env_.unset("TAVLO_APP_PORTABLE_DIR");
    ShellApp::register_states(states_);
    window_ = &runtime_.add_window("main");
    handle_.attach(&runtime_);
    register_commands(dispatcher_, app_, handle_);
  }

  // dispatch_now answers synchronously, so it is used for commands that return a result directly.
  framework::CommandResult call(const std::string& name, const json& args = json::object()) {
    return dispatcher_.dispatch_now(name, args);
  }

  // Waits for a command that answers from another thread.
  framework::CommandResult call_async(const std::string& name, const json& args = json::object()) {
    // The callback may fire on a worker thread; the mutex and condition variable hand the result
    // back, and after 10 seconds without an answer a "no answer" failure is returned.
    std::mutex mutex;
    std::condition_variable answered;
    std::optional<framework::CommandResult> result;
    dispatcher_.dispatch(name, args, "main", [&](framework::CommandResult r) {
      std::lock_guard lock(mutex);
      result = std::move(r);
      answered.notify_all();
    });
    std::unique_lock lock(mutex);
    answered.wait_for(lock, std::chrono::seconds(10), [&] { return result.has_value(); });
    return result.value_or(framework::CommandResult::failure("no answer"));
  }

  testing::TempDir dir_;
  testing::ScopedEnv env_;
  framework::StateRegistry states_;
  ShellApp app_;
  framework::fake::FakeRuntime runtime_;
  framework::fake::FakeWindow* window_;
  framework::AppHandle handle_;
  framework::Dispatcher dispatcher_;
};

TEST_F(Commands, TheTableHasTheNineteenCommands) {
  for (const char* name :
       {"get_server_url", "restart_adapters_sidecar", "prepare_for_update_install", "prepare_for_app_mode_restart",
        "cancel_update_install", "terminal_spawn", "terminal_write", "terminal_resize", "terminal_kill",
        "get_terminal_bash_path", "set_terminal_bash_path", "macos_notification_permission_state",
        "macos_request_notification_permission", "macos_send_notification", "open_windows_notification_settings",
        "get_app_mode", "set_app_mode", "set_app_zoom", "detect_portable_dir"}) {
    EXPECT_TRUE(dispatcher_.has(name)) << name;
  }
}

TEST_F(Commands, SetAppZoomChecksItsArgumentBeforeZooming) {
  // A missing key, a string and null are each rejected with an error naming zoomFactor, and the
  // window receives no call.
  for (const json& args : {json::object(), json{{"zoomFactor", "1.2"}}, json{{"zoomFactor", nullptr}}}) {
    auto result = call("set_app_zoom", args);
    EXPECT_FALSE(result.ok) << args;
    EXPECT_NE(result.error.find("zoomFactor"), std::string::npos) << result.error;
  }
  EXPECT_TRUE(window_->calls.empty());
  EXPECT_TRUE(call("set_app_zoom", {{"zoomFactor", 3}}).ok);
  EXPECT_DOUBLE_EQ(window_->zoom, 2.0);
}

TEST_F(Commands, TerminalArgumentsAreRangeChecked) {
  struct Case {
    const char* name;
    json args;
    const char* bad_key;
  };
  // Each case breaks one key: 70000 exceeds u16's 65535, -1 and 4294967296 (2^32) fall outside
  // u32, -5 is a negative scrollback, data 5 and path 1 have the wrong type, and missing keys are
  // absent. The error must name the key in backticks.
  const Case cases[] = {
      {"terminal_resize", {{"sessionId", 1}, {"cols", 70000}, {"rows", 24}}, "cols"},
      {"terminal_resize", {{"sessionId", -1}, {"cols", 80}, {"rows", 24}}, "sessionId"},
      {"terminal_spawn", {{"cols", 80}}, "rows"},
      {"terminal_spawn", {{"cols", 80}, {"rows", 24}, {"scrollback", -5}}, "scrollback"},
      {"terminal_write", {{"sessionId", 4294967296LL}, {"data", "x"}}, "sessionId"},
      {"terminal_write", {{"sessionId", 1}, {"data", 5}}, "data"},
      {"terminal_kill", json::object(), "sessionId"},
      {"set_terminal_bash_path", {{"path", 1}}, "path"},
  };
  for (const auto& c : cases) {
    auto result = call(c.name, c.args);
    EXPECT_FALSE(result.ok) << c.name;
    EXPECT_NE(result.error.find(std::string("`") + c.bad_key + "`"), std::string::npos) << c.name << ": " << result.error;
  }
}

TEST_F(Commands, AppModeCommandsReadTheEnvironment) {
  auto mode = call("get_app_mode");
  ASSERT_TRUE(mode.ok);
  EXPECT_EQ(mode.value["activeConfigDir"], dir_.path().string());
  EXPECT_EQ(mode.value["configDirSource"], "environment");
  // "portableDir" missing behaves like null.
  ASSERT_TRUE(call("set_app_mode", {{"mode", "default"}}).ok);
  EXPECT_TRUE(std::filesystem::exists(dir_ / "app-mode.json"));
  // Without "mode" the call fails even though portableDir is given as null.
  EXPECT_FALSE(call("set_app_mode", {{"portableDir", nullptr}}).ok);
  EXPECT_TRUE(call("detect_portable_dir").value.contains("hasData"));
}

TEST_F(Commands, GetServerUrlAnswersFromTheServerState) {
  // With no start outcome recorded, the default error is reported; once last_error is set, that
  // text is answered instead.
  auto missing = call("get_server_url");
  EXPECT_EQ(missing.error, "desktop server did not start");
  states_.get<server::ServerState>()->lock()->last_error = "spawn failed";
  EXPECT_EQ(call("get_server_url").error, "spawn failed");

  // A fresh registry with no states makes get_server_url fail with StateNotManaged.
  framework::StateRegistry unmanaged_states;
  ShellApp unmanaged(unmanaged_states, {});
  framework::Dispatcher dispatcher;
  register_commands(dispatcher, unmanaged, handle_);
  auto rejected = dispatcher.dispatch_now("get_server_url", json::object());
  EXPECT_NE(rejected.error.find("state not managed"), std::string::npos) << rejected.error;
}

TEST_F(Commands, TerminalSettingsLiveInTheConfigurationDirectory) {
  // With no terminal-config.json yet, the bash path reads as null.
  EXPECT_EQ(call("get_terminal_bash_path").value, nullptr);
  ASSERT_TRUE(call("set_terminal_bash_path", {{"path", "/bin/bash"}}).ok);
  EXPECT_TRUE(std::filesystem::exists(dir_ / "terminal-config.json"));
  EXPECT_EQ(call("get_terminal_bash_path").value, "/bin/bash");
}

TEST_F(Commands, CancelUpdateInstallLowersTheExitFlag) {
  app_.set_exit_flag(true);
  ASSERT_TRUE(call("cancel_update_install").ok);
  EXPECT_TRUE(app_.should_hide_on_close("main"));
}

TEST_F(Commands, NotificationBridgeAnswersUnsupported) {
  EXPECT_EQ(call_async("macos_notification_permission_state").value, "unsupported");
  EXPECT_EQ(call_async("macos_request_notification_permission").value, "unsupported");
  // A null body counts as absent and is accepted.
  EXPECT_EQ(call_async("macos_send_notification", {{"title", "t"}, {"body", nullptr}}).value, false);
  EXPECT_FALSE(call_async("macos_send_notification", {{"body", "b"}}).ok) << "title is required";
}

}  // namespace
}  // namespace zelvo
