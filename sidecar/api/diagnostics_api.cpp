// Diagnostic events reported by the front end, kept in a bounded log.

#include <algorithm>

#include "api/request_values.h"
#include "api/routes.h"
#include "common/json_reader.h"

namespace vesper::api {

using nlohmann::json;

void add_diagnostics_routes(http::Router& router, Services& services) {
  router.add("POST", "/api/diagnostics/events", [&services](http::Request& request) {
    const json body = http::parse_json_object(request);
    const zelvo::json::JsonReader fields(body);
    json event = {{"type", fields["type"].string()},
                  {"severity", fields["severity"].string_or("info")},
                  {"summary", fields["summary"].string_or("")}};
    if (fields["details"].present()) event["details"] = fields["details"].raw();
    if (auto session = fields["sessionId"].optional_string()) event["sessionId"] = *session;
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
