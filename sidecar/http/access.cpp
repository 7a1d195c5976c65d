#include "http/access.h"

#include <strings.h>

#include "storage/h5_access_store.h"

namespace vesper::http {

bool AccessPolicy::is_open_path(const std::string& path) {
  if (path == "/health") return true;
  // The model proxy spends the user's provider credential: never open.
  for (const char* prefix : {"/api", "/ws", "/proxy"}) {
    const std::string base(prefix);
    if (path == base || path.rfind(base + "/", 0) == 0) return false;
  }
  return true;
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

bool AccessPolicy::host_allowed(const Request& request) const {
  // HTTP/1.0 clients may leave Host out; a browser never does, so no page
  // can use its absence to get in, but only local tools are expected to.
  if (!request.has_header("host")) return request.peer_is_loopback;
  const auto authority = parse_authority(request.header("host"));
  return authority && names_.names_this_server(authority->host, request, [this] { return h5_.settings().public_base_url; });
}

bool AccessPolicy::origin_allowed(const Request& request) const {
  if (!request.has_header("origin")) return true;
  const std::string origin = request.header("origin");
  if (origin == kDesktopOrigin) return true;
  const storage::H5Settings settings = h5_.settings();
  // Behind a reverse proxy the page's origin is the public address.
  if (settings.public_base_url && origin == origin_of(*settings.public_base_url)) return true;
  // A page this server itself served: its own address and port. Never
  // "whatever the Host header says", which a rebinding page controls.
  const auto parsed = parse_origin(origin);
  return parsed && (parsed->scheme == "http" || parsed->scheme == "https") && parsed->port() == request.local_port &&
         names_.names_this_server(parsed->authority.host, request, [&settings] { return settings.public_base_url; });
}

bool AccessPolicy::is_local_peer(const Request& request) {
  // A proxy on this machine connects from loopback on behalf of remote
  // clients; any forwarding header, even an empty one, marks such a relay.
  return request.peer_is_loopback && !request.has_header("x-forwarded-for") && !request.has_header("forwarded") &&
         !request.has_header("x-real-ip");
}

AccessDecision AccessPolicy::decide(const Request& request) const {
  if (!host_allowed(request)) return AccessDecision::misdirected;
  if (is_open_path(request.path)) return AccessDecision::allow;
  if (!origin_allowed(request)) return AccessDecision::forbidden_origin;
  if (is_local_peer(request)) return AccessDecision::allow;
  const std::string token = presented_token(request);
  if (!token.empty() && h5_.verify(token)) return AccessDecision::allow;
  return AccessDecision::unauthorized;
}

}  // namespace vesper::http
