#include "http/request_pipeline.h"

namespace vesper::http {

Response RequestPipeline::refusal(AccessDecision decision) {
  if (decision == AccessDecision::forbidden_origin) {
    return error_response(403, "Requests from this origin are not allowed", "FORBIDDEN_ORIGIN");
  }
  Response response = error_response(401, "Unauthorized: a valid H5 access token is required", "UNAUTHORIZED");
  response.set_header("WWW-Authenticate", "Bearer");
  return response;
}

void RequestPipeline::add_cors_headers(const Request& request, Response& response) const {
  const std::string origin = request.header("origin");
  response.set_header("Vary", "Origin");
  // Same-origin pages need no CORS; other allowed origins (the desktop's
  // custom scheme, configured H5 origins) get an explicit grant.
  if (origin.empty() || !access_.origin_allowed(request)) return;
  response.set_header("Access-Control-Allow-Origin", origin);
  response.set_header("Access-Control-Allow-Credentials", "true");
}

Response RequestPipeline::handle(Request& request) const {
  Response response;
  if (request.method == "OPTIONS" && !request.header("access-control-request-method").empty()) {
    if (!access_.origin_allowed(request)) {
      response = refusal(AccessDecision::forbidden_origin);
    } else {
      response = no_content();
      response.set_header("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS");
      response.set_header("Access-Control-Allow-Headers", "Content-Type, Authorization");
      response.set_header("Access-Control-Max-Age", "600");
    }
  } else if (AccessDecision decision = access_.decide(request); decision != AccessDecision::allow) {
    response = refusal(decision);
  } else if (request.path == "/health" || request.path == "/api" || request.path.rfind("/api/", 0) == 0) {
    response = router_.dispatch(request);
    response.set_header("Cache-Control", "no-store");
  } else {
    response = static_files_.serve(request);
  }
  add_cors_headers(request, response);
  return response;
}

std::optional<Response> RequestPipeline::refuse_upgrade(const Request& request) const {
  AccessDecision decision = access_.decide(request);
  if (decision == AccessDecision::allow) return std::nullopt;
  return refusal(decision);
}

}  // namespace vesper::http
