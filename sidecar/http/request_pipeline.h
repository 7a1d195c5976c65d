#pragma once
// Everything between a parsed request and its response: the canonical path,
// Host and access checks, CORS, routing to the API, the socket channels or
// the static front end. Pure: no sockets. Any thread.

#include <optional>
#include <string>

#include "http/access.h"
#include "http/http_message.h"
#include "http/router.h"
#include "http/static_files.h"

namespace vesper::http {

// A WebSocket upgrade either proceeds to `channel` or is answered with `refusal`.
struct UpgradeDecision {
  std::string channel;  // the decoded rest of "/ws/{channel}"
  std::optional<Response> refusal;
};

class RequestPipeline {
 public:
  RequestPipeline(const Router& router, const StaticFiles& static_files, const AccessPolicy& access)
      : router_(router), static_files_(static_files), access_(access) {}

  Response handle(Request& request) const;
  UpgradeDecision upgrade(Request& request) const;

  // Requests that are answered at once without touching the disk or
  // running anything slow, so the network threads may answer them directly:
  // "/health", CORS preflights and anything refused by the checks. Rewrites
  // the path to its canonical spelling.
  bool answers_at_once(Request& request) const;

 private:
  // Rewrites request.path to the canonical spelling and runs the checks
  // every request shares; the refusal, if any.
  std::optional<Response> screen(Request& request) const;
  void add_cors_headers(const Request& request, Response& response) const;
  static Response refusal(AccessDecision decision);

  const Router& router_;
  const StaticFiles& static_files_;
  const AccessPolicy& access_;
};

}  // namespace vesper::http
