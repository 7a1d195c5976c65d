#include "own_server_guard.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cstring>
#include <memory>

#include "http/own_listeners.h"

namespace vesper::agent::tools {
namespace {

// The IPv4 address inside an IPv4-mapped IPv6 address.
bool mapped_ipv4(const in6_addr& address, in_addr& out) {
  if (!IN6_IS_ADDR_V4MAPPED(&address)) return false;
  std::memcpy(&out, address.s6_addr + 12, 4);
  return true;
}

bool is_interface_address(const sockaddr* address) {
  ifaddrs* list = nullptr;
  // If the interfaces cannot be listed, the address is not counted as local.
  if (::getifaddrs(&list) != 0) return false;
  // The unique_ptr frees the list on every return path.
  const std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owned(list, &::freeifaddrs);
  for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    const sockaddr* own = entry->ifa_addr;
    // Entries with no address are skipped, and families must match before addresses are compared.
    if (!own || own->sa_family != address->sa_family) continue;
    if (own->sa_family == AF_INET &&
        reinterpret_cast<const sockaddr_in*>(own)->sin_addr.s_addr ==
            reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr) {
      return true;
    }
    if (own->sa_family == AF_INET6 &&
        IN6_ARE_ADDR_EQUAL(&reinterpret_cast<const sockaddr_in6*>(own)->sin6_addr,
                           &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr)) {
      return true;
    }
  }
  return false;
}

bool ipv4_is_this_machine(const in_addr& address) {
  const std::uint32_t host_order = ntohl(address.s_addr);
  if ((host_order >> 24) == 127 || host_order == INADDR_ANY) return true;
  sockaddr_in as_socket{};
  as_socket.sin_family = AF_INET;
  as_socket.sin_addr = address;
  return is_interface_address(reinterpret_cast<const sockaddr*>(&as_socket));
}

}  // namespace

bool reaches_this_server(const sockaddr* address) {
  if (!address) return false;
  if (address->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    // The cheap port check comes first, so other ports never trigger the interface scan.
    return http::is_own_listening_port(ntohs(v4->sin_port)) && ipv4_is_this_machine(v4->sin_addr);
  }
  if (address->sa_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    if (!http::is_own_listening_port(ntohs(v6->sin6_port))) return false;
    if (in_addr v4{}; mapped_ipv4(v6->sin6_addr, v4)) return ipv4_is_this_machine(v4);
    return IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr) || IN6_IS_ADDR_UNSPECIFIED(&v6->sin6_addr) ||
           is_interface_address(address);
  }
  return false;
}

bool host_reaches_this_server(const std::string& host, unsigned short port) {
  if (!http::is_own_listening_port(port)) return false;
  std::string name = host;
  // "[::1]" becomes "::1"; the size test leaves "[]" as it is.
  if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  addrinfo hints{};
  // SOCK_STREAM keeps getaddrinfo to one answer per address instead of one per socket type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* answers = nullptr;
  // A name that does not resolve returns false.
  if (::getaddrinfo(name.c_str(), std::to_string(port).c_str(), &hints, &answers) != 0) return false;
  const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(answers, &::freeaddrinfo);
  for (const addrinfo* answer = answers; answer; answer = answer->ai_next) {
    if (reaches_this_server(answer->ai_addr)) return true;
  }
  return false;
}

}  // namespace vesper::agent::tools
