#pragma once
// Ends leftover sidecar processes by executable name, the way an installer
// needs them gone: every process of this user whose executable's base name
// is one of the given names is killed (SIGKILL) together with all of its
// descendants. The calling process itself is never touched.
//
// Threading: any thread. Reads /proc.

#include <string>
#include <sys/types.h>
#include <vector>

namespace zelvo::platform {

// The names the shell's sidecar runs under, in sweep order.
const std::vector<std::string>& sidecar_executable_names();

// Kills the matching processes with their descendants; returns the pids it
// signalled. Failures (a process that vanished, no permission) are ignored.
std::vector<pid_t> sweep_processes_named(const std::vector<std::string>& executable_names);

}  // namespace zelvo::platform
