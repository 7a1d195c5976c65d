/*
 * Drives the desktop shell's lifetime around a StateRegistry shared with the server, adapter,
 * terminal and exit code. register_states adds the four states the other methods look up, and each
 * lookup tolerates a missing state. setup creates the tray, restores the window, and starts the
 * server and then the adapters through the optional SidecarHooks. on_run_event sends exit events
 * to run_exit_steps, saves geometry when the main window moves or resizes, and turns a close of
 * the main window into hiding it until the exit flag is set.
 */
#include "shell/app.h"

#include "shell/app_exit_state.h"
#include "common/desktop_log.h"
#include "shell/server/adapters.h"
#include "shell/server/local_server.h"
#include "shell/server/server_state.h"
#include "shell/terminal/terminal_service.h"
#include "shell/terminal/terminal_state.h"
#include "shell/tray.h"
#include "shell/update.h"
#include "shell/window.h"

namespace zelvo {

SidecarHooks SidecarHooks::real() {
  SidecarHooks hooks;
  // The server starts on its own thread so the window paints meanwhile; the
  // adapters follow once its address is known.
  hooks.start_server = [](framework::StateRegistry& states) -> std::optional<std::string> {
    auto* state = states.get<server::ServerState>();
    if (!state) return std::string("server state is not managed");
    return server::begin_local_server_start(*state, server::ServerStartOptions::detect());
  };
  hooks.stop_server = [](framework::StateRegistry& states) { server::stop_local_server(states.get<server::ServerState>()); };
  hooks.start_adapters = [](framework::StateRegistry& states) {
    auto* server_state = states.get<server::ServerState>();
    auto* adapter_state = states.get<server::AdapterState>();
    // Without server state, the adapters start at once with a null server; otherwise
    // start_adapters runs from the settled callback, which captures both state pointers.
    if (!server_state) return server::start_adapters(nullptr, adapter_state, {});
    server::when_server_start_settled(*server_state, [server_state, adapter_state] {
      server::start_adapters(server_state, adapter_state, {});
    });
  };
  hooks.stop_adapters = [](framework::StateRegistry& states) { server::stop_adapters(states.get<server::AdapterState>()); };
  return hooks;
}

// Showing, unminimizing and focusing together bring back a window that was hidden on close or
// minimized; a missing main window is ignored.
void show_main_window(framework::Runtime& runtime) {
  framework::Window* window = runtime.window(kMainWindowLabel);
  if (!window) return;
  window->show();
  window->unminimize();
  window->set_focus();
}

ShellApp::ShellApp(framework::StateRegistry& states, SidecarHooks sidecars, std::string tray_icon_path)
    : states_(states), sidecars_(std::move(sidecars)), tray_icon_path_(std::move(tray_icon_path)) {}

void ShellApp::register_states(framework::StateRegistry& states) {
  states.manage<server::ServerState>();
  states.manage<server::AdapterState>();
  states.manage<terminal::TerminalState>();
  states.manage<AppExitState>();
}

// A failed tray or server start returns false, with the message copied into error when one is
// given. Adapters start only after the server start began without a fatal error, and a hook that
// is not set is skipped.
bool ShellApp::setup(framework::Runtime& runtime, std::string* error) {
  std::string tray_error;
  tray_ = create_tray(*this, runtime, tray_icon_path_, &tray_error);
  if (!tray_) {
    if (error) *error = tray_error;
    return false;
  }
  restore_window_state(runtime);
  if (sidecars_.start_server) {
    if (auto fatal = sidecars_.start_server(states_)) {
      if (error) *error = *fatal;
      return false;
    }
  }
  if (sidecars_.start_adapters) sidecars_.start_adapters(states_);
  return true;
}

// Only the main window hides. When the exit state is absent or its lock fails, the window still
// hides, so a close goes through only once the exit flag is set.
bool ShellApp::should_hide_on_close(const std::string& label) const {
  if (label != kMainWindowLabel) return false;
  auto* state = states_.get<AppExitState>();
  if (!state) return true;
  auto guard = state->lock();
  if (!guard) return true;
  return !guard->exiting;
}

void ShellApp::set_exit_flag(bool exiting) { ::zelvo::set_exit_flag(states_.get<AppExitState>(), exiting); }

void ShellApp::stop_sidecars() {
  if (sidecars_.stop_server) sidecars_.stop_server(states_);
  if (sidecars_.stop_adapters) sidecars_.stop_adapters(states_);
}

void ShellApp::close_terminals() {
  constexpr std::chrono::seconds kHangUpGrace{2};
  auto* terminals = states_.get<terminal::TerminalState>();
  // Sessions get two seconds to end after hang-up; a timeout is only logged.
  if (terminals && !terminal::close_all_sessions(*terminals, kHangUpGrace)) {
    log_line("terminal sessions did not end in time");
  }
}

// The flag is set first so that any close request during shutdown closes the window instead of
// hiding it, and window state is saved before the sidecars stop. ExitRequested and Exit both run
// these steps.
void ShellApp::run_exit_steps(framework::Runtime& runtime) {
  set_exit_flag(true);
  window_state_.save_now(runtime);
  stop_sidecars();
}

void ShellApp::on_run_event(framework::Runtime& runtime, framework::RunEvent& event) {
  using framework::RunEventKind;
  switch (event.kind) {
    case RunEventKind::ExitRequested:
    case RunEventKind::Exit:
      run_exit_steps(runtime);
      break;
    case RunEventKind::WindowMoved:
    case RunEventKind::WindowResized:
      if (event.window_label == kMainWindowLabel) window_state_.geometry_changed(runtime);
      break;
    case RunEventKind::WindowCloseRequested:
      if (should_hide_on_close(event.window_label)) {
        event.prevent = true;
        window_state_.save_now(runtime);
        if (framework::Window* window = runtime.window(event.window_label)) window->hide();
      }
      break;
  }
}

void ShellApp::on_second_instance(framework::Runtime& runtime) { show_main_window(runtime); }

}  // namespace zelvo
