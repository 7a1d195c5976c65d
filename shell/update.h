#pragma once
// Getting out of the way of an installer or an app-mode restart: the exit
// flag goes up (closing the main window then really closes it), the agent
// server and the adapters are stopped, leftover sidecar processes of this
// user are swept, and a short pause lets the OS release files and ports.
//
// Entry points are the three commands; each answers null and never fails.
// A null state pointer stands for a state that is not registered.
//
// Threading: main thread; the pause blocks it. The state locks are taken one
// after the other, never two at once.

#include <chrono>
#include <string>
#include <vector>

#include "shell/app_exit_state.h"
#include "shell/framework/managed_state.h"
#include "shell/server/adapters.h"
#include "shell/server/server_state.h"

namespace zelvo {

struct SidecarStates {
  framework::ManagedState<AppExitState>* exit_state = nullptr;
  framework::ManagedState<server::ServerState>* server_state = nullptr;
  framework::ManagedState<server::AdapterState>* adapter_state = nullptr;
};

inline constexpr std::chrono::milliseconds kUpdateSettleDelay{750};
inline constexpr std::chrono::milliseconds kRestartSettleDelay{300};

void prepare_for_update_install(const SidecarStates& states);
void prepare_for_app_mode_restart(const SidecarStates& states);
void cancel_update_install(framework::ManagedState<AppExitState>* exit_state);

// The steps behind both prepare commands, with the executable names to sweep
// and the pause as parameters.
void prepare_sidecars_for_shutdown(const SidecarStates& states, const std::vector<std::string>& sweep_names,
                                   std::chrono::milliseconds settle_delay);

// Writes the exit flag; skipped when the state is missing or poisoned.
void set_exit_flag(framework::ManagedState<AppExitState>* exit_state, bool exiting);

}  // namespace zelvo
