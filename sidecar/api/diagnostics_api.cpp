// Diagnostic events reported by the front end, kept in a bounded log.

#include <algorithm>

#include "api/request_values.h"
#include "api/routes.h"

namespace vesper::api {

using nlohmann::json;

void add_diagnostics_routes(http::Router& router, Services& services) {
  router.add("POST", "/api/diagnostics/events", [&services](http::Request& request) {
    json body = http::parse_json_object(request);
    const std::string type = required_string(body, "type");
    json event = {{"type", type},
                  {"severity", body.value("severity", json("info")).is_string() ? body.value("severity", "info") : "info"},
                  {"summary", body.contains("summary") && body["summary"].is_string() ? body["summary"] : json("")}};
    if (body.contains("details")) event["details"] = body["details"];
    if (body.contains("sessionId") && body["sessionId"].is_string()) event["sessionId"] = body["sessionId"];
    return http::json_response(201, {{"event", services.diagnostics.append(event)}});
  });

  router.add("GET", "/api/diagnostics/events", [&services](http::Request& request) {
    const std::size_t limit = std::min<std::size_t>(query_count(request, "limit", 100), 1000);
    return http::json_response(200, {{"events", services.diagnostics.recent(limit)}});
  });

  router.add("GET", "/api/diagnostics/status",
             [&services](http::Request&) { return http::json_response(200, services.diagnostics.status()); });

  router.add("DELETE", "/api/diagnostics", [&services](http::Request&) {
    services.diagnostics.clear();
    return http::json_response(200, {{"ok", true}});
  });
}

}  // namespace vesper::api
