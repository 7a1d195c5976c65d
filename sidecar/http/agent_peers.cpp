#include "http/agent_peers.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>

namespace vesper::http {
namespace {

std::mutex& lister_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::function<std::vector<pid_t>()>& lister() {
  static std::function<std::vector<pid_t>()> held;
  return held;
}

unsigned port_of(const std::string& address) {
  const auto colon = address.rfind(':');
  return colon == std::string::npos ? 0 : unsigned(std::strtoul(address.c_str() + colon + 1, nullptr, 16));
}

// The inode of the socket whose local port is `from` and remote port `to`.
std::optional<std::string> socket_inode(unsigned from, unsigned to) {
  for (const char* table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode)) continue;
      if (port_of(local) == from && port_of(remote) == to && inode != "0") return inode;
    }
  }
  return std::nullopt;
}

bool holds_socket(pid_t pid, const std::string& link) {
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  DIR* descriptors = ::opendir(folder.c_str());
  if (!descriptors) return false;
  bool found = false;
  char target[64];
  while (const dirent* item = ::readdir(descriptors)) {
    if (item->d_name[0] == '.') continue;
    const auto length = ::readlinkat(::dirfd(descriptors), item->d_name, target, sizeof target - 1);
    if (length > 0 && std::string(target, std::size_t(length)) == link) {
      found = true;
      break;
    }
  }
  ::closedir(descriptors);
  return found;
}

}  // namespace

void set_agent_process_lister(std::function<std::vector<pid_t>()> lister_function) {
  std::lock_guard lock(lister_mutex());
  lister() = std::move(lister_function);
}

bool loopback_peer_is_agent(unsigned short peer_port, unsigned short server_port) {
  // Not this process: its own model clients may use the relay, and its web
  // requests are refused before they reach its own ports.
  std::vector<pid_t> candidates;
  {
    std::lock_guard lock(lister_mutex());
    if (lister()) candidates = lister()();
  }
  // With no command running there is nothing to look up in the kernel's tables.
  if (candidates.empty()) return false;
  const auto inode = socket_inode(peer_port, server_port);
  if (!inode) return false;
  const std::string link = "socket:[" + *inode + "]";
  for (const pid_t pid : candidates) {
    if (holds_socket(pid, link)) return true;
  }
  return false;
}

}  // namespace vesper::http
