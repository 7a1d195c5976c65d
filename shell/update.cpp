/*
 * Runs the shutdown steps shared by an update install and an app-mode restart; the two differ only
 * in their pause. The exit flag is raised first, the server and adapters are stopped, processes
 * with sidecar names are swept, and then the thread sleeps. Cancelling only lowers the flag again.
 */
#include "shell/update.h"

#include <thread>

#include "shell/platform/process_sweep.h"
#include "shell/server/local_server.h"

namespace zelvo {

void set_exit_flag(framework::ManagedState<AppExitState>* exit_state, bool exiting) {
  if (!exit_state) return;
  // lock() gives an empty guard for a poisoned state, and the write is then skipped.
  if (auto guard = exit_state->lock()) guard->exiting = exiting;
}

void prepare_sidecars_for_shutdown(const SidecarStates& states, const std::vector<std::string>& sweep_names,
                                   std::chrono::milliseconds settle_delay) {
  set_exit_flag(states.exit_state, true);
  server::stop_local_server(states.server_state);
  server::stop_adapters(states.adapter_state);
  // Catches sidecar processes that no state tracks, such as those left by another instance.
  platform::sweep_processes_named(sweep_names);
  // Blocks the calling thread for the whole delay.
  std::this_thread::sleep_for(settle_delay);
}

void prepare_for_update_install(const SidecarStates& states) {
  prepare_sidecars_for_shutdown(states, platform::sidecar_executable_names(), kUpdateSettleDelay);
}

void prepare_for_app_mode_restart(const SidecarStates& states) {
  prepare_sidecars_for_shutdown(states, platform::sidecar_executable_names(), kRestartSettleDelay);
}

// Only lowers the flag. Stopped servers and adapters are not restarted.
void cancel_update_install(framework::ManagedState<AppExitState>* exit_state) { set_exit_flag(exit_state, false); }

}  // namespace zelvo
