/*
 * Turns a parsed Request into a Response without touching sockets. screen() rewrites the path to
 * its canonical form, checks Host, answers CORS preflights and asks the access policy. handle()
 * and upgrade() both run screen() first. handle() then sends API paths to the router and others to
 * the static files, while upgrade() extracts a channel name from "/ws/" paths. answers_at_once()
 * runs a cheaper subset of the same checks to pick out requests that need no slow work.
 */
#include "http/request_pipeline.h"

#include "http/url.h"

namespace vesper::http {
namespace {

bool is_preflight(const Request& request) {
  // A plain OPTIONS request without Access-Control-Request-Method is not a preflight and goes
  // through the normal access decision.
  return request.method == "OPTIONS" && !request.header("access-control-request-method").empty();
}

bool is_api_path(const std::string& path) {
  // rfind(prefix, 0) == 0 is a starts-with test: "/api" and "/api/x" are API paths, "/apix" is
  // not.
  return path == "/health" || path == "/api" || path.rfind("/api/", 0) == 0 || path == "/proxy" ||
         path.rfind("/proxy/", 0) == 0;
}

}  // namespace

Response RequestPipeline::refusal(AccessDecision decision) {
  if (decision == AccessDecision::misdirected) {
    return error_response(421, "This server is not reachable under that host name", "MISDIRECTED_REQUEST");
  }
  if (decision == AccessDecision::forbidden_origin) {
    return error_response(403, "Requests from this origin are not allowed", "FORBIDDEN_ORIGIN");
  }
  // Every decision other than misdirected and forbidden_origin ends here as 401 with a Bearer
  // challenge.
  Response response = error_response(401, "Unauthorized: a valid H5 access token is required", "UNAUTHORIZED");
  response.set_header("WWW-Authenticate", "Bearer");
  return response;
}

void RequestPipeline::add_cors_headers(const Request& request, Response& response) const {
  // Vary is set on every response, including those that get no grant, because the answer depends
  // on the Origin header.
  response.set_header("Vary", "Origin");
  // Same-origin pages need no CORS; other allowed origins (the desktop's
  // custom scheme, the public address behind a proxy) get an explicit grant.
  if (!request.has_header("origin") || !access_.origin_allowed(request)) return;
  response.set_header("Access-Control-Allow-Origin", request.header("origin"));
  response.set_header("Access-Control-Allow-Credentials", "true");
}

std::optional<Response> RequestPipeline::screen(Request& request) const {
  auto path = canonical_path(request.path);
  if (!path) return error_response(404, "Not found: " + request.path, "NOT_FOUND");
  // A path with no canonical form is refused with 404 before any Host check; all later checks and
  // routing see the rewritten path.
  request.path = std::move(*path);
  if (!access_.host_allowed(request)) return refusal(AccessDecision::misdirected);
  if (is_preflight(request)) {
    if (!access_.origin_allowed(request)) return refusal(AccessDecision::forbidden_origin);
    Response response = no_content();
    response.set_header("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS");
    response.set_header("Access-Control-Allow-Headers", "Content-Type, Authorization");
    response.set_header("Access-Control-Max-Age", "600");
    return response;
  }
  if (AccessDecision decision = access_.decide(request); decision != AccessDecision::allow) return refusal(decision);
  return std::nullopt;
}

bool RequestPipeline::answers_at_once(Request& request) const {
  auto path = canonical_path(request.path);
  if (!path) return true;
  request.path = std::move(*path);
  // "/health" and preflights count as immediate whatever the access decision would be; everything
  // else is immediate only when refused.
  if (request.path == "/health" || is_preflight(request)) return true;
  return access_.decide(request) != AccessDecision::allow;
}

Response RequestPipeline::handle(Request& request) const {
  Response response;
  if (auto refused = screen(request)) {
    response = std::move(*refused);
  } else if (is_api_path(request.path)) {
    response = router_.dispatch(request);
    // Only API responses get no-store here; static responses set their own Cache-Control in
    // StaticFiles.
    response.set_header("Cache-Control", "no-store");
  } else {
    response = static_files_.serve(request);
  }
  // Refusals get CORS headers too, so a page from an allowed origin can read the error.
  add_cors_headers(request, response);
  return response;
}

UpgradeDecision RequestPipeline::upgrade(Request& request) const {
  UpgradeDecision decision;
  decision.refusal = screen(request);
  if (decision.refusal) return decision;
  if (request.path.rfind("/ws/", 0) != 0) {
    decision.refusal = error_response(404, "Not found: " + request.path, "NOT_FOUND");
    return decision;
  }
  // Channels may contain "/" ("adapters/telegram"); segments are already canonical.
  const auto segments = decoded_segments(request.path.substr(4));
  // A tail that fails to decode yields an empty channel, not a refusal; "/ws/adapters/telegram"
  // gives "adapters/telegram".
  for (const std::string& segment : segments.value_or(std::vector<std::string>{})) {
    decision.channel += (decision.channel.empty() ? "" : "/") + segment;
  }
  return decision;
}

}  // namespace vesper::http
