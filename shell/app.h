#pragma once
// The spine of the shell: managed states, the setup hook, the run-event
// handler with hide-on-close and the exit steps, and show_main_window.
// The sidecars are reached through SidecarHooks, the one seam between the
// application's lifecycle and the agent server / adapter supervisors.
//
// Threading: main thread only (the framework calls every hook there).

#include <functional>
#include <optional>
#include <string>

#include "shell/framework/application.h"
#include "shell/framework/state_registry.h"
#include "shell/window.h"

namespace zelvo {

struct SidecarHooks {
  // Setup hook steps 3-4: lock the server state, start the server, store the
  // outcome. Answers an error only when start-up must stop (poisoned lock).
  std::function<std::optional<std::string>(framework::StateRegistry&)> start_server;
  std::function<void(framework::StateRegistry&)> stop_server;
  std::function<void(framework::StateRegistry&)> start_adapters;
  std::function<void(framework::StateRegistry&)> stop_adapters;

  // The supervisors of shell/server.
  static SidecarHooks real();
};

// Shows, unminimizes and focuses the window "main", ignoring each step's failure.
void show_main_window(framework::Runtime& runtime);

class ShellApp {
 public:
  ShellApp(framework::StateRegistry& states, SidecarHooks sidecars, std::string tray_icon_path = {});

  // The four managed states, in their fixed order.
  static void register_states(framework::StateRegistry& states);

  bool setup(framework::Runtime& runtime, std::string* error);
  void on_run_event(framework::Runtime& runtime, framework::RunEvent& event);
  void on_second_instance(framework::Runtime& runtime);

  bool should_hide_on_close(const std::string& label) const;
  // Skipped when the exit state is missing or poisoned.
  void set_exit_flag(bool exiting);
  // Exit flag, window state, server, adapters, in that order.
  void run_exit_steps(framework::Runtime& runtime);
  // Update / app-mode restart preparation and its cancellation.
  void stop_sidecars();
  // After the event loop has ended: hangs up the open terminals and waits
  // until none of their threads uses the managed states or the event emitter,
  // which are destroyed next.
  void close_terminals();

  framework::StateRegistry& states() { return states_; }

 private:
  framework::StateRegistry& states_;
  SidecarHooks sidecars_;
  std::string tray_icon_path_;
  std::unique_ptr<framework::Tray> tray_;
  WindowStateSaver window_state_;
};

}  // namespace zelvo
