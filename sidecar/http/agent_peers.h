#pragma once
// Whether a loopback connection was opened by the agent's own processes: the
// commands its tools run (not this server itself: its web requests are refused
// before they reach its own ports). Loopback peers are served
// as the desktop client; a command that `curl`s the server must not be, or
// it would read keys and change settings with the user's rights.
//
// The socket's owner is found through the kernel's tables: the client side
// of the connection in /proc/net/tcp{,6} gives its inode, and the processes
// the agent runtime lists are searched for a descriptor of that socket.
//
// Threading: any thread.

#include <sys/types.h>

#include <functional>
#include <vector>

namespace vesper::http {

// The processes of the agent's running commands; set once by the agent runtime.
void set_agent_process_lister(std::function<std::vector<pid_t>()> lister);

// True when the client socket (`peer_port` connected to `server_port` over
// loopback) belongs to a process the lister names.
bool loopback_peer_is_agent(unsigned short peer_port, unsigned short server_port);

}  // namespace vesper::http
