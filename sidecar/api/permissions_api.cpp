// The global permission mode new sessions start with, and the user's approval
// of a project's shared settings file (its allow rules wait for it).

#include "api/choice_setting.h"
#include "api/request_values.h"
#include "api/routes.h"
#include "api/session_lookup.h"
#include "storage/project_trust.h"

namespace vesper::api {

namespace {

using nlohmann::json;

json review_json(const storage::ProjectSettingsReview& review) {
  return json{{"file", review.file.string()},
              {"exists", review.exists},
              {"sha256", review.exists ? json(review.sha256) : json(nullptr)},
              {"allow", review.allow},
              {"deny", review.deny},
              {"approved", review.approved},
              {"needsApproval", !review.approved && !review.allow.empty()}};
}

}  // namespace

const ChoiceSetting kPermissionModeSetting{
    "/api/permissions/mode", "mode", "permissionMode", {"default", "acceptEdits", "plan", "bypassPermissions", "dontAsk"},
    "default"};

void add_permission_routes(http::Router& router, Services& services) {
  add_choice_setting_routes(router, services, kPermissionModeSetting);

  router.add("GET", "/api/sessions/{id}/project-settings", [&services](http::Request& request) {
    const auto record = require_session(services, request);
    return http::json_response(200, review_json(storage::review_project_settings(services.agent_home,
                                                                                             record.work_dir)));
  });

  // The digest is the one the user was shown: a file changed since is not approved.
  router.add("POST", "/api/sessions/{id}/project-settings/approve", [&services](http::Request& request) {
    const auto record = require_session(services, request);
    const auto sha256 = required_string(http::parse_json_object(request), "sha256");
    if (!storage::approve_project_settings(services.agent_home, record.work_dir, sha256)) {
      return http::error_response(409, "The project's settings file has changed; review it again before trusting it.",
                                  "SETTINGS_CHANGED");
    }
    return http::json_response(200, review_json(storage::review_project_settings(services.agent_home,
                                                                                             record.work_dir)));
  });
}

}  // namespace vesper::api
