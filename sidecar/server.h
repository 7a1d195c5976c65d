#pragma once
// `server` mode: wires storage, the API, static files, sockets and the
// listener, and runs until SIGTERM or SIGINT.

#include "cli.h"

namespace vesper {

// Returns the process exit code.
int run_server(const CommandLine& command);

}  // namespace vesper
