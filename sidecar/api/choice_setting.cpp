/*
 * Serves one choice preference over HTTP. GET answers stored_choice, which falls back when the key
 * is missing or holds a text outside the allowed list. PUT checks the body's field against the
 * same list before writing it under stored_key.
 */
#include "api/choice_setting.h"

#include <algorithm>

#include "api/request_values.h"

namespace vesper::api {

using nlohmann::json;

std::string stored_choice(const Services& services, const ChoiceSetting& setting) {
  const json stored = services.preferences.read();
  // A hand-edited file with an unknown value reads as the default.
  const std::string text = services.preferences.reader(stored)[setting.stored_key].string_or(setting.fallback);
  return std::find(setting.allowed.begin(), setting.allowed.end(), text) != setting.allowed.end() ? text : setting.fallback;
}

void add_choice_setting_routes(http::Router& router, Services& services, const ChoiceSetting& setting) {
  // The lambdas copy setting, so the routes keep their own copy after the caller's ChoiceSetting
  // goes away. services is captured by reference and must outlive the router.
  router.add("GET", setting.path, [&services, setting](http::Request&) {
    return http::json_response(200, {{setting.field, stored_choice(services, setting)}});
  });

  router.add("PUT", setting.path, [&services, setting](http::Request& request) {
    const std::string value = required_string(http::parse_json_object(request), setting.field);
    if (std::find(setting.allowed.begin(), setting.allowed.end(), value) == setting.allowed.end()) {
      throw http::HttpError{400, "Unknown " + setting.field + ": " + value, "BAD_REQUEST"};
    }
    // The value is checked before update runs, so a rejected request leaves the file untouched.
    services.preferences.update([&](json& stored) { stored[setting.stored_key] = value; });
    return http::json_response(200, {{setting.field, value}});
  });
}

}  // namespace vesper::api
