#pragma once
// `adapters` mode: keeps a WebSocket connection to the agent server named by
// ADAPTER_SERVER_URL, reconnecting with back-off, until SIGTERM/SIGINT. The
// chat platforms themselves are not reachable from here, so no platform I/O
// happens.

#include "adapters/server_address.h"
#include "cli.h"

namespace vesper::adapters {

int run_adapters(const CommandLine& command);

}  // namespace vesper::adapters
