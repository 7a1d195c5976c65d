// User settings ("settings.json" in the agent home). A PUT changes only the
// keys it carries; a key set to null is removed. Members this server does not
// manage (written by hand or by other tools) are kept as they are.

#include "api/routes.h"

namespace vesper::api {

using nlohmann::json;

namespace {

enum class Kind { string, boolean, object };

struct KnownSetting {
  const char* key;
  Kind kind;
};

constexpr KnownSetting kKnownSettings[] = {
    {"theme", Kind::string},          {"alwaysThinkingEnabled", Kind::boolean},
    {"skipWebFetchPreflight", Kind::boolean}, {"desktopNotificationsEnabled", Kind::boolean},
    {"desktopTerminal", Kind::object}, {"webSearch", Kind::object},
    {"updateProxy", Kind::object},    {"network", Kind::object},
    {"language", Kind::string},
};

bool has_kind(const json& value, Kind kind) {
  switch (kind) {
    case Kind::string: return value.is_string();
    case Kind::boolean: return value.is_boolean();
    case Kind::object: return value.is_object();
  }
  return false;
}

// Checks every key before anything is written, so a bad PUT changes nothing.
void validate_patch(const json& patch) {
  for (const auto& [key, value] : patch.items()) {
    const KnownSetting* known = nullptr;
    for (const KnownSetting& setting : kKnownSettings) {
      if (key == setting.key) known = &setting;
    }
    if (!known) throw http::HttpError{400, "Unknown setting: " + key, "BAD_REQUEST"};
    if (!value.is_null() && !has_kind(value, known->kind)) {
      throw http::HttpError{400, "Setting " + key + " has the wrong type", "BAD_REQUEST"};
    }
  }
}

}  // namespace

void add_settings_routes(http::Router& router, Services& services) {
  router.add("GET", "/api/settings/user",
             [&services](http::Request&) { return http::json_response(200, services.user_settings.read()); });

  router.add("PUT", "/api/settings/user", [&services](http::Request& request) {
    const json patch = http::parse_json_object(request);
    validate_patch(patch);
    const json updated = services.user_settings.update([&](json& settings) {
      for (const auto& [key, value] : patch.items()) {
        if (value.is_null()) {
          settings.erase(key);
        } else {
          settings[key] = value;
        }
      }
    });
    return http::json_response(200, updated);
  });
}

}  // namespace vesper::api
