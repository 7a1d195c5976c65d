// The global permission mode new sessions start with.

#include <algorithm>

#include "api/request_values.h"
#include "api/routes.h"

namespace vesper::api {

using nlohmann::json;

const char* const kPermissionModes[] = {"default", "acceptEdits", "plan", "bypassPermissions", "dontAsk"};

void add_permission_routes(http::Router& router, Services& services) {
  router.add("GET", "/api/permissions/mode",
             [&services](http::Request&) { return http::json_response(200, {{"mode", services.permission_mode()}}); });

  router.add("PUT", "/api/permissions/mode", [&services](http::Request& request) {
    const std::string mode = required_string(http::parse_json_object(request), "mode");
    if (std::find(std::begin(kPermissionModes), std::end(kPermissionModes), mode) == std::end(kPermissionModes)) {
      throw http::HttpError{400, "Unknown permission mode: " + mode, "BAD_REQUEST"};
    }
    services.preferences.update([&](json& stored) { stored["permissionMode"] = mode; });
    return http::json_response(200, {{"mode", mode}});
  });
}

}  // namespace vesper::api
