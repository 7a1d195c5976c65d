// "/health" (open to everyone, probed before any token is known) and "/api/status".

#include <chrono>

#include "api/routes.h"

namespace vesper::api {

using nlohmann::json;

void add_health_routes(http::Router& router, Services& services) {
  // /health reads no state and answers the same fixed body every time.
  router.add("GET", "/health", [](http::Request&) { return http::json_response(200, {{"status", "ok"}}); });

  router.add("GET", "/api/status", [&services](http::Request&) {
    // Uptime is measured on the steady clock, so wall-clock changes do not shift it. duration_cast
    // truncates it to whole seconds.
    const auto uptime = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                                         services.info.started);
    return http::json_response(200, {{"status", "ok"},
                                     {"version", kVersion},
                                     {"uptimeSeconds", uptime.count()},
                                     {"port", services.info.port},
                                     {"sessionCount", services.sessions.count()},
                                     {"h5AccessEnabled", services.h5.settings().enabled},
                                     {"permissionMode", services.permission_mode()}});
  });
}

}  // namespace vesper::api
