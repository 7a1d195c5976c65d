#pragma once
// Which host names and web origins stand for this server. A request whose
// Host header names something else reached us through a name an attacker
// controls (DNS rebinding), and a page of another origin must not drive the
// API from the user's browser. Any thread.

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/http_message.h"

namespace vesper::http {

struct Authority {
  std::string host;  // lower case, no brackets, no trailing dot
  std::optional<unsigned short> port;
};

// "example.com", "Example.COM.:80", "[::1]:3456"; nullopt when malformed.
std::optional<Authority> parse_authority(std::string_view text);

struct WebOrigin {
  std::string scheme;  // lower case
  Authority authority;
  unsigned short port() const;  // the explicit port, else the scheme's default
};

// A serialised origin, "scheme://host[:port]" and nothing more; nullopt otherwise ("null" included).
std::optional<WebOrigin> parse_origin(std::string_view text);

// "localhost", "*.localhost", 127.0.0.0/8 and ::1 (also IPv4-mapped).
bool is_loopback_host(const std::string& host);

// The canonical text of an IP literal (IPv4-mapped IPv6 as plain IPv4), or "" when `host` is a name.
std::string normalized_ip(const std::string& host);

class ServerNames {
 public:
  // True when `host` (from parse_authority) names this server as the client
  // reached it: a loopback name for loopback peers; the address the
  // connection came in on, another address of this machine, this machine's
  // name, or the public base address's host for anyone. The public address
  // is asked for only when the cheaper answers did not settle it.
  bool names_this_server(const std::string& host, const Request& request,
                         const std::function<std::optional<std::string>()>& public_base_url) const;

 private:
  bool is_own_address(const std::string& ip) const;

  mutable std::mutex mutex_;
  mutable std::vector<std::string> addresses_;
  mutable std::chrono::steady_clock::time_point refreshed_{};
};

}  // namespace vesper::http
