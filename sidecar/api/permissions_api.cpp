// The global permission mode new sessions start with.

#include "api/choice_setting.h"
#include "api/routes.h"

namespace vesper::api {

const ChoiceSetting kPermissionModeSetting{
    "/api/permissions/mode", "mode", "permissionMode", {"default", "acceptEdits", "plan", "bypassPermissions", "dontAsk"},
    "default"};

void add_permission_routes(http::Router& router, Services& services) {
  add_choice_setting_routes(router, services, kPermissionModeSetting);
}

}  // namespace vesper::api
