#pragma once
// Who may use the server. Every request must name this server in its Host
// header (else 421), and a web page may call only from an origin this server
// serves (else 403). Loopback peers (not relaying through a proxy) are then
// served; any other peer must present the current H5 token (bearer header, or
// the `token` query where a header cannot be sent) while H5 access is on.
// "/health" and the static front end need no token.

#include <string>

#include "http/http_message.h"
#include "http/server_names.h"

namespace vesper::storage {
class H5AccessStore;
}

namespace vesper::http {

inline constexpr const char* kDesktopOrigin = "zelvo://localhost";

// "scheme://host[:port]" of an absolute URL, or "".
std::string origin_of(const std::string& url);

enum class AccessDecision { allow, unauthorized, forbidden_origin, misdirected };

class AccessPolicy {
 public:
  explicit AccessPolicy(const storage::H5AccessStore& h5) : h5_(h5) {}

  // Expects the canonical path (see RequestPipeline).
  AccessDecision decide(const Request& request) const;
  // The Host header names this server as the client reached it.
  bool host_allowed(const Request& request) const;
  // No Origin header, or one this server trusts.
  bool origin_allowed(const Request& request) const;
  // The token the request presents, or "" (never logged).
  static std::string presented_token(const Request& request);
  static bool is_open_path(const std::string& path);
  // A loopback peer that is not relaying for someone else.
  static bool is_local_peer(const Request& request);

 private:
  const storage::H5AccessStore& h5_;
  ServerNames names_;
};

}  // namespace vesper::http
