// User settings ("settings.json" in the agent home). A PUT changes only the
// keys it carries; a key set to null is removed. Members this server does not
// manage (written by hand or by other tools) are kept as they are. The
// secrets among them (search-service keys, proxy passwords) follow the rule
// of every stored secret: masked for remote clients, kept when the mask
// comes back (see providers/stored_secret.h).

#include "api/request_values.h"
#include "api/routes.h"

namespace vesper::api {

using nlohmann::json;
using providers::SecretView;

namespace {

struct SecretSetting {
  const char* pointer;
  bool inside_url;  // the password of an address, not the whole value
};

// The search services' addresses are fixed, so their keys need no address check.
const SecretSetting kSecretSettings[] = {
    {"/webSearch/tavilyApiKey", false},
    {"/webSearch/braveApiKey", false},
    {"/network/proxy/url", true},
    {"/updateProxy/url", true},
};

std::optional<std::string> string_at(const json& settings, const json::json_pointer& pointer) {
  if (!settings.contains(pointer) || !settings.at(pointer).is_string()) return std::nullopt;
  return settings.at(pointer).get<std::string>();
}

json shown_settings(json settings, SecretView view) {
  for (const SecretSetting& secret : kSecretSettings) {
    const json::json_pointer pointer(secret.pointer);
    const auto value = string_at(settings, pointer);
    if (!value) continue;
    settings[pointer] = secret.inside_url ? providers::shown_url(*value, view) : providers::shown_secret(*value, view);
  }
  return settings;
}

// The patch with each masked secret replaced by the stored one.
void restore_secrets(json& patch, const json& stored) {
  for (const SecretSetting& secret : kSecretSettings) {
    const json::json_pointer pointer(secret.pointer);
    const auto incoming = string_at(patch, pointer);
    if (!incoming) continue;
    const std::string was = string_at(stored, pointer).value_or("");
    patch[pointer] = secret.inside_url ? providers::written_url(*incoming, was) : providers::written_secret(incoming, was, false);
  }
}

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
    {"language", Kind::string},       {"cloudSignInPromptDismissed", Kind::boolean},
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
  router.add("GET", "/api/settings/user", [&services](http::Request& request) {
    return http::json_response(200, shown_settings(services.user_settings.read(), secret_view(request)));
  });

  router.add("PUT", "/api/settings/user", [&services](http::Request& request) {
    json patch = http::parse_json_object(request);
    validate_patch(patch);
    const json updated = services.user_settings.update([&](json& settings) {
      restore_secrets(patch, settings);
      for (const auto& [key, value] : patch.items()) {
        if (value.is_null()) {
          settings.erase(key);
        } else {
          settings[key] = value;
        }
      }
    });
    return http::json_response(200, shown_settings(updated, secret_view(request)));
  });
}

}  // namespace vesper::api
