#pragma once
// Everything between a parsed request and its response: CORS, access,
// routing to the API or to the static front end. Pure: no sockets. Any thread.

#include "http/access.h"
#include "http/http_message.h"
#include "http/router.h"
#include "http/static_files.h"

namespace vesper::http {

class RequestPipeline {
 public:
  RequestPipeline(const Router& router, const StaticFiles& static_files, const AccessPolicy& access)
      : router_(router), static_files_(static_files), access_(access) {}

  Response handle(Request& request) const;
  // For a WebSocket upgrade: nullopt when it may proceed, else the refusal.
  std::optional<Response> refuse_upgrade(const Request& request) const;

 private:
  void add_cors_headers(const Request& request, Response& response) const;
  static Response refusal(AccessDecision decision);

  const Router& router_;
  const StaticFiles& static_files_;
  const AccessPolicy& access_;
};

}  // namespace vesper::http
