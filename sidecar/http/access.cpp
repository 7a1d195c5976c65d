#include "http/access.h"

#include <strings.h>

#include "storage/h5_access_store.h"

namespace vesper::http {

bool AccessPolicy::is_open_path(const std::string& path) {
  if (path == "/health") return true;
  return path != "/api" && path.rfind("/api/", 0) != 0 && path != "/ws" && path.rfind("/ws/", 0) != 0;
}

std::string AccessPolicy::presented_token(const Request& request) {
  const std::string authorization = request.header("authorization");
  if (authorization.size() > 7 && strncasecmp(authorization.c_str(), "Bearer ", 7) == 0) {
    std::string token = authorization.substr(7);
    while (!token.empty() && token.back() == ' ') token.pop_back();
    return token;
  }
  // Sockets and plain <img> loads cannot carry a header.
  if (request.path.rfind("/ws/", 0) == 0 || request.path == "/api/filesystem/file") {
    return request.query_value("token");
  }
  return {};
}

bool AccessPolicy::origin_allowed(const Request& request) const {
  const std::string origin = request.header("origin");
  if (origin.empty() || origin == kDesktopOrigin) return true;
  const std::string host = request.header("host");
  if (!host.empty() && (origin == "http://" + host || origin == "https://" + host)) return true;
  for (const std::string& allowed : h5_.settings().allowed_origins) {
    if (origin == allowed) return true;
  }
  return false;
}

AccessDecision AccessPolicy::decide(const Request& request) const {
  if (is_open_path(request.path)) return AccessDecision::allow;
  if (!origin_allowed(request)) return AccessDecision::forbidden_origin;
  if (request.peer_is_loopback) return AccessDecision::allow;
  const std::string token = presented_token(request);
  if (!token.empty() && h5_.verify(token)) return AccessDecision::allow;
  return AccessDecision::unauthorized;
}

}  // namespace vesper::http
