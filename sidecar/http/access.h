#pragma once
// Who may use the server. Loopback peers (not relaying through a proxy) are served; any other peer must
// present the current H5 token (bearer header, or the `token` query where a
// header cannot be sent) while H5 access is on. "/health" and the static
// front end are open to all. Requests from a web page of a foreign origin are
// refused so that other sites cannot drive the API from the user's browser.

#include <string>

#include "http/http_message.h"

namespace vesper::storage {
class H5AccessStore;
}

namespace vesper::http {

inline constexpr const char* kDesktopOrigin = "zelvo://localhost";

// "scheme://host[:port]" of an absolute URL, or "".
std::string origin_of(const std::string& url);

enum class AccessDecision { allow, unauthorized, forbidden_origin };

class AccessPolicy {
 public:
  explicit AccessPolicy(const storage::H5AccessStore& h5) : h5_(h5) {}

  AccessDecision decide(const Request& request) const;
  bool origin_allowed(const Request& request) const;
  // The token the request presents, or "" (never logged).
  static std::string presented_token(const Request& request);
  static bool is_open_path(const std::string& path);
  // A loopback peer that is not relaying for someone else.
  static bool is_local_peer(const Request& request);

 private:
  const storage::H5AccessStore& h5_;
};

}  // namespace vesper::http
