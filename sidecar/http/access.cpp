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

std::string origin_of(const std::string& url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return {};
  return url.substr(0, url.find('/', scheme_end + 3));
}

bool AccessPolicy::origin_allowed(const Request& request) const {
  const std::string origin = request.header("origin");
  if (origin.empty() || origin == kDesktopOrigin) return true;
  const std::string host = request.header("host");
  if (!host.empty() && (origin == "http://" + host || origin == "https://" + host)) return true;
  // Behind a reverse proxy the page's origin is the public address.
  const storage::H5Settings settings = h5_.settings();
  if (settings.public_base_url && origin == origin_of(*settings.public_base_url)) return true;
  for (const std::string& allowed : settings.allowed_origins) {
    if (origin == allowed) return true;
  }
  return false;
}

bool AccessPolicy::is_local_peer(const Request& request) {
  // A proxy on this machine connects from loopback on behalf of remote clients.
  return request.peer_is_loopback && request.header("x-forwarded-for").empty() && request.header("forwarded").empty() &&
         request.header("x-real-ip").empty();
}

AccessDecision AccessPolicy::decide(const Request& request) const {
  if (is_open_path(request.path)) return AccessDecision::allow;
  if (!origin_allowed(request)) return AccessDecision::forbidden_origin;
  if (is_local_peer(request)) return AccessDecision::allow;
  const std::string token = presented_token(request);
  if (!token.empty() && h5_.verify(token)) return AccessDecision::allow;
  return AccessDecision::unauthorized;
}

}  // namespace vesper::http
