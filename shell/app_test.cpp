/*
 * Tests ShellApp's lifecycle against a fake runtime: the order of setup steps, hide-on-close as
 * governed by the exit flag, the exit steps, the debounced saving of the main window's geometry
 * and the second-instance path. The fixture points ZELVOAGENT_CONFIG_DIR at a temporary folder,
 * registers the managed states and adds a fake "main" window. Recording hooks append to a journal,
 * so tests compare the order in which sidecars are reached. Whether window-state.json exists, and
 * what it holds, serves as the evidence of a save.
 */
#include "shell/app.h"

#include <gtest/gtest.h>

#include "shell/app_exit_state.h"
#include "shell/framework/fake/fake_runtime.h"
#include "shell/server/server_state.h"
#include "shell/testing/temp_dir.h"
#include "shell/window.h"

namespace zelvo {
namespace {

namespace fs = std::filesystem;
using framework::RunEvent;
using framework::RunEventKind;
using framework::fake::FakeRuntime;
using framework::fake::FakeWindow;

// Records the order in which the lifecycle reaches the sidecars.
class AppLifecycle : public ::testing::Test {
 protected:
  // The environment variable is set first so every window-state.json read or write lands in the
  // temporary folder; states are registered here because ShellApp only receives the registry and
  // looks its states up later.
  AppLifecycle() {
    env_.set("ZELVOAGENT_CONFIG_DIR", dir_.path().string());
    ShellApp::register_states(states_);
    main_ = &runtime_.add_window("main");
  }

  SidecarHooks recording_hooks() {
    SidecarHooks hooks;
    // Besides logging the call, start_server notes whether the state file exists at that moment,
    // and returning server_fatal_ lets a test make setup fail at the server step.
    hooks.start_server = [this](framework::StateRegistry&) -> std::optional<std::string> {
      journal_.push_back("start server");
      journal_.push_back(fs::exists(dir_ / "window-state.json") ? "(state)" : "(no state)");
      return server_fatal_;
    };
    hooks.stop_server = [this](framework::StateRegistry&) { journal_.push_back("stop server"); };
    hooks.start_adapters = [this](framework::StateRegistry&) { journal_.push_back("start adapters"); };
    hooks.stop_adapters = [this](framework::StateRegistry&) { journal_.push_back("stop adapters"); };
    return hooks;
  }

  testing::TempDir dir_;
  testing::ScopedEnv env_;
  framework::StateRegistry states_;
  FakeRuntime runtime_;
  FakeWindow* main_;
  std::vector<std::string> journal_;
  // Empty by default, so start_server reports success; APoisonedServerStateStopsStartUp sets it to
  // emulate a poisoned server lock.
  std::optional<std::string> server_fatal_;
};

TEST_F(AppLifecycle, SetupCreatesTrayRestoresGeometryThenStartsServerAndAdapters) {
  testing::write_text(dir_ / "window-state.json", R"({"x":10,"y":10,"width":1200,"height":800,"maximized":false})");
  ShellApp app(states_, recording_hooks());
  std::string error;
  ASSERT_TRUE(app.setup(runtime_, &error)) << error;
  EXPECT_NE(runtime_.tray, nullptr);
  // 1200 is the width from the JSON written above, so the saved geometry reached the window during
  // setup.
  EXPECT_EQ(main_->size.width, 1200u) << "geometry restored before the server starts";
  EXPECT_EQ(journal_, (std::vector<std::string>{"start server", "(state)", "start adapters"}));
}

TEST_F(AppLifecycle, SetupFailsWhenTheTrayCannotBeCreatedBeforeStartingAnything) {
  // With the tray failing, an empty journal shows the tray is created before either sidecar is
  // started.
  runtime_.tray_failure = "no tray host";
  ShellApp app(states_, recording_hooks());
  std::string error;
  EXPECT_FALSE(app.setup(runtime_, &error));
  EXPECT_EQ(error, "no tray host");
  EXPECT_TRUE(journal_.empty());
}

TEST_F(AppLifecycle, APoisonedServerStateStopsStartUp) {
  server_fatal_ = "server state lock poisoned";
  ShellApp app(states_, recording_hooks());
  std::string error;
  EXPECT_FALSE(app.setup(runtime_, &error));
  EXPECT_EQ(error, "server state lock poisoned");
}

TEST_F(AppLifecycle, ClosingMainHidesItAndSavesWhileNoExitIsInProgress) {
  ShellApp app(states_, recording_hooks());
  RunEvent close{RunEventKind::WindowCloseRequested, "main"};
  app.on_run_event(runtime_, close);
  EXPECT_TRUE(close.prevent);
  EXPECT_FALSE(main_->visible);
  EXPECT_TRUE(fs::exists(dir_ / "window-state.json"));
  EXPECT_TRUE(journal_.empty()) << "sidecars keep running";

  // Only "main" hides on close; a close of any other label goes ahead unprevented.
  RunEvent other{RunEventKind::WindowCloseRequested, "settings"};
  app.on_run_event(runtime_, other);
  EXPECT_FALSE(other.prevent);
}

TEST_F(AppLifecycle, HideOnCloseFollowsTheExitFlag) {
  ShellApp app(states_, recording_hooks());
  EXPECT_TRUE(app.should_hide_on_close("main"));
  // The label comparison is case-sensitive.
  EXPECT_FALSE(app.should_hide_on_close("Main"));
  app.set_exit_flag(true);
  EXPECT_FALSE(app.should_hide_on_close("main"));
  RunEvent close{RunEventKind::WindowCloseRequested, "main"};
  app.on_run_event(runtime_, close);
  EXPECT_FALSE(close.prevent);
  app.set_exit_flag(false);
  EXPECT_TRUE(app.should_hide_on_close("main"));
}

// Both a registry without AppExitState and a poisoned exit state fall back to hiding rather than
// letting the close go through.
TEST_F(AppLifecycle, HideOnCloseWhenTheExitStateIsMissingOrPoisoned) {
  framework::StateRegistry empty;
  ShellApp without_state(empty, {});
  EXPECT_TRUE(without_state.should_hide_on_close("main"));
  without_state.set_exit_flag(true);  // skipped, nothing to write

  auto& exit_state = *states_.get<AppExitState>();
  // Throwing while the guard is held poisons the state as the exception unwinds; the write of true
  // must then not be taken as the flag.
  try {
    auto guard = exit_state.lock();
    guard->exiting = true;
    throw std::runtime_error("holder fails");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(exit_state.poisoned());
  ShellApp app(states_, recording_hooks());
  EXPECT_TRUE(app.should_hide_on_close("main"));
}

// ExitRequested and Exit each run the stop steps, so the journal lists the server-then-adapters
// pair twice.
TEST_F(AppLifecycle, ExitEventsRaiseTheFlagSaveAndStopSidecarsEachTime) {
  ShellApp app(states_, recording_hooks());
  RunEvent requested{RunEventKind::ExitRequested, ""};
  app.on_run_event(runtime_, requested);
  EXPECT_FALSE(requested.prevent);
  EXPECT_TRUE(states_.get<AppExitState>()->lock()->exiting);
  EXPECT_TRUE(fs::exists(dir_ / "window-state.json"));
  RunEvent exit{RunEventKind::Exit, ""};
  app.on_run_event(runtime_, exit);
  EXPECT_EQ(journal_, (std::vector<std::string>{"stop server", "stop adapters", "stop server", "stop adapters"}));
}

TEST_F(AppLifecycle, MovesAndResizesOfMainAreWrittenOnceWhenADragPauses) {
  ShellApp app(states_, recording_hooks());
  RunEvent other{RunEventKind::WindowMoved, "other"};
  app.on_run_event(runtime_, other);
  EXPECT_TRUE(runtime_.timers.empty()) << "other windows are not stored";

  // Forty events alternate resized (even steps) and moved (odd steps); each shifts x by 10 and
  // widens by 2. They share one pending timer, so no file appears until the timers run.
  for (int step = 0; step < 40; ++step) {
    main_->position.x += 10;
    main_->size.width += 2;
    RunEvent event{step % 2 ? RunEventKind::WindowMoved : RunEventKind::WindowResized, "main"};
    app.on_run_event(runtime_, event);
  }
  EXPECT_FALSE(fs::exists(dir_ / "window-state.json")) << "no write per event";
  ASSERT_EQ(runtime_.timers.size(), 1u);
  EXPECT_EQ(runtime_.timers.front().first, kWindowStateSaveDelay);
  runtime_.run_timers();
  // After the loop, x has grown by 400 and width by 80, and only that final geometry is written.
  EXPECT_EQ(testing::read_text(dir_ / "window-state.json"),
            serialize_window_state({main_->position.x, main_->position.y, main_->size.width, main_->size.height, false}));

  // The next burst schedules again; a geometry already written is not written twice.
  fs::remove(dir_ / "window-state.json");
  RunEvent again{RunEventKind::WindowMoved, "main"};
  app.on_run_event(runtime_, again);
  EXPECT_EQ(runtime_.run_timers(), 1u);
  RunEvent close{RunEventKind::WindowCloseRequested, "main"};
  app.on_run_event(runtime_, close);
  EXPECT_FALSE(fs::exists(dir_ / "window-state.json"));
}

TEST_F(AppLifecycle, QuittingWhileHiddenKeepsTheGeometryStoredAtHiding) {
  ShellApp app(states_, recording_hooks());
  // The close hides the window and stores x = 300 at once; the stored text uses the serializer's
  // spacing ("x": 300), unlike the compact JSON the first test writes.
  main_->position = {300, 200};
  RunEvent close{RunEventKind::WindowCloseRequested, "main"};
  app.on_run_event(runtime_, close);
  const std::string stored = testing::read_text(dir_ / "window-state.json");
  EXPECT_NE(stored.find("\"x\": 300"), std::string::npos);

  // What a hidden window reports is not its frame; it must not be stored.
  main_->position = {0, 0};
  main_->size = {1000, 700};
  RunEvent moved{RunEventKind::WindowMoved, "main"};
  app.on_run_event(runtime_, moved);
  runtime_.run_timers();
  RunEvent requested{RunEventKind::ExitRequested, ""};
  app.on_run_event(runtime_, requested);
  EXPECT_EQ(testing::read_text(dir_ / "window-state.json"), stored);
}

TEST_F(AppLifecycle, ASecondInstanceBringsTheWindowBack) {
  ShellApp app(states_, recording_hooks());
  main_->visible = false;
  // "show" fails, yet unminimize and set_focus are still called in that order.
  main_->failing = {"show"};  // each step's failure is ignored
  app.on_second_instance(runtime_);
  EXPECT_EQ(main_->calls, (std::vector<std::string>{"show", "unminimize", "set_focus"}));
  // A runtime with no "main" window makes show_main_window a no-op.
  FakeRuntime no_windows;
  show_main_window(no_windows);  // nothing to do, nothing fails
}

TEST(ManagedStates, AreRegisteredOnce) {
  framework::StateRegistry states;
  ShellApp::register_states(states);
  // A second register_states call leaves an existing ServerState untouched, so the value written
  // here survives.
  states.get<server::ServerState>()->lock()->last_error = "kept";
  ShellApp::register_states(states);
  EXPECT_EQ(states.get<server::ServerState>()->lock()->last_error, "kept");
  EXPECT_NE(states.get<AppExitState>(), nullptr);
}

}  // namespace
}  // namespace zelvo
