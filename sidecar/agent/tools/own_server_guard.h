// Whether an address the agent's web tools are about to reach is this server
// itself. The server serves loopback peers as its desktop client, so a
// request the agent makes to it would read keys and settings with the
// user's rights; such requests are refused before they are sent.
//
// Threading: any thread.
#pragma once

#include <sys/socket.h>

#include <string>

namespace vesper::agent::tools {

// A port this server listens on, at a loopback, unspecified ("0.0.0.0", "::")
// or local interface address (IPv4-mapped forms included).
bool reaches_this_server(const sockaddr* address);

// The same for every address `host` resolves to ("localhost", "127.1",
// "2130706433", "[::1]" and names whose answers point here). A host that
// does not resolve is left for the request to fail on.
bool host_reaches_this_server(const std::string& host, unsigned short port);

}  // namespace vesper::agent::tools
