// The cloud account (sign-in, sign-out, status) and the projects sessions
// are grouped under, with the local project that keeps the app usable
// without a cloud account.

#include "api/request_values.h"
#include "api/routes.h"
#include "util/time_format.h"

namespace vesper::api {

using nlohmann::json;

namespace {

// Sessions on this computer that belong to no cloud project. The page
// shows it under its own translated name.
constexpr const char* kLocalProjectKey = "local";

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

json local_project() {
  return {{"key", kLocalProjectKey}, {"name", "This computer"}, {"kind", "own"}, {"tenantName", ""}, {"ownerName", ""}};
}

bool has_local_sessions(Services& services) {
  for (const storage::SessionRecord& record : services.sessions.list({})) {
    if (record.zelvo_project_key == kLocalProjectKey) return true;
  }
  return false;
}

// Signed out, the local project is the only one and nobody is asked to sign
// in. Signed in, the cloud's projects come first and the local project stays
// while sessions use it (or when the cloud lists nothing to choose).
http::Response projects_answer(Services& services, bool refresh) {
  const cloud::ProjectsAnswer cloud = services.cloud.projects(refresh);
  json projects = cloud.projects;
  if (!cloud.signed_in || projects.empty() || has_local_sessions(services)) projects.push_back(local_project());
  return http::json_response(200, {{"projects", projects},
                                   {"needsLogin", cloud.needs_login},
                                   {"errors", cloud.errors},
                                   {"fetchedAt", cloud.fetched_at.empty() ? util::iso8601_now() : cloud.fetched_at}});
}

int status_for(const std::string& code) {
  if (code == "ROUTE_TIMEOUT") return 504;
  if (code == "CLOUD_ERROR") return 502;
  // A refused sign-in is not a refused request to this server: 401 is kept for
  // the access token, so the page never mistakes one for the other.
  return 400;
}

}  // namespace

void add_zelvo_routes(http::Router& router, Services& services) {
  router.add("GET", "/api/zelvo/status", [&services](http::Request&) {
    return http::json_response(200, services.cloud.status());
  });

  router.add("POST", "/api/zelvo/login", [&services](http::Request& request) {
    const json body = http::parse_json_object(request);
    cloud::SignInRequest sign_in;
    sign_in.account = trimmed(required_string(body, "account"));
    sign_in.password = required_string(body, "password");
    sign_in.cloud_base = trimmed(optional_string(body, "cloudBase"));
    if (const std::string environment = optional_string(body, "environment"); !environment.empty()) {
      sign_in.environment = environment;
    }
    if (sign_in.account.empty() || sign_in.password.empty()) {
      throw http::HttpError{400, "Enter the account and the password.", "BAD_REQUEST"};
    }
    const auto result = services.cloud.sign_in(sign_in);
    std::fill(sign_in.password.begin(), sign_in.password.end(), '\0');
    if (!result.ok()) throw http::HttpError{status_for(result.error->code), result.error->message, result.error->code};
    return http::json_response(200, result.value);
  });

  router.add("POST", "/api/zelvo/logout", [&services](http::Request&) {
    services.cloud.sign_out();
    return http::json_response(200, services.cloud.status());
  });

  router.add("GET", "/api/zelvo/projects", [&services](http::Request&) { return projects_answer(services, false); });
  router.add("POST", "/api/zelvo/projects/refresh",
             [&services](http::Request&) { return projects_answer(services, true); });
}

}  // namespace vesper::api
