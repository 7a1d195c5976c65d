// Saved providers, presets, the default provider, the agent settings file and
// the official sign-in status. Credentials go to loopback clients (the
// desktop) as stored; remote (H5) clients see them masked, and a masked value
// written back keeps what is stored.

#include "api/model_catalog.h"
#include "api/routes.h"
#include "common/json_reader.h"
#include "api/request_values.h"
#include "providers/presets.h"

namespace vesper::api {

using nlohmann::json;
using providers::InvalidProvider;
using providers::OfficialService;
using providers::SecretView;

namespace {

// Turns the store's refusal into a 400 with its text.
template <class Action>
auto checked(Action&& action) {
  // The wrapper returns whatever the action returns, so one template serves both create, which
  // yields a provider, and update, which yields an optional. Only InvalidProvider is turned into a
  // 400; any other exception passes through unchanged.
  try {
    return action();
  } catch (const InvalidProvider& error) {
    throw http::HttpError{400, error.what(), "BAD_REQUEST"};
  }
}

// Returns the error rather than throwing it, so callers write `throw unknown_provider(id)` and the
// message names the id that was asked for.
http::HttpError unknown_provider(const std::string& id) { return {404, "Provider not found: " + id, "NOT_FOUND"}; }

// Takes the settings by value, so masking changes only the reply and never what the store keeps.
// Only the two credential variables are passed through shown_secret, and only when they are
// strings. A missing env, or one that is not an object, is returned untouched.
json shown_settings(json settings, SecretView view) {
  if (!settings.contains("env") || !settings["env"].is_object()) return settings;
  for (const char* key : {"HOLLIN_API_KEY", "HOLLIN_AUTH_TOKEN"}) {
    json& env = settings["env"];
    if (env.contains(key) && env[key].is_string()) env[key] = providers::shown_secret(env[key].get<std::string>(), view);
  }
  return settings;
}

// An official sign-in's tokens go to its token endpoint and its model
// service; settings that move either of them sign that service out rather
// than send its tokens to the new address.
void sign_out_where_moved(Services& services, const json& before, const json& after) {
  // Each service is checked on its own, so moving one service's addresses signs out only that
  // service and leaves the other signed in.
  for (const auto service : {OfficialService::vendor, OfficialService::chatgpt}) {
    const auto was = providers::oauth_settings(service, before);
    const auto now = providers::oauth_settings(service, after);
    // A change to either address is enough to sign out. Whether two spellings of an address count
    // as equal is left to same_address.
    if (!providers::same_address(was.token_url, now.token_url) || !providers::same_address(was.api_base_url, now.api_base_url))
      services.official.remove(service);
  }
}

// A body without env passes. Otherwise env must be an object of strings: {"env":[]} is refused,
// and so is {"env":{"A":1}}, with "env.A must be a string". This runs before anything is written,
// so a refused body stores nothing.
void check_settings(const json& settings) {
  if (!settings.contains("env")) return;
  if (!settings["env"].is_object()) throw http::HttpError{400, "env must be an object", "BAD_REQUEST"};
  for (const auto& [key, value] : settings["env"].items()) {
    if (!value.is_string()) throw http::HttpError{400, "env." + key + " must be a string", "BAD_REQUEST"};
  }
}

// Makes `id` the default and points the current model at its first model,
// as the provider screen does after activating.
json activate(Services& services, const std::optional<std::string>& id) {
  // A null id selects the official service. A false return from the store becomes a 404. The
  // server's port goes along so the store can write env entries that point at this server.
  if (!services.providers.activate(id, services.info.port)) throw unknown_provider(*id);
  // The current model is replaced only after activation has succeeded, so an unknown id leaves the
  // model preference as it was.
  const std::string model = default_model_for(services, id);
  services.preferences.update([&](json& stored) { stored["modelId"] = model; });
  return {{"ok", true}, {"activeId", id ? json(*id) : json(nullptr)}};
}

// Escapes the characters that could open or close a tag or end a quoted attribute, because sign-in
// error text comes from outside. For example, `a<b & "c"` becomes `a&lt;b &amp; &quot;c&quot;`.
std::string html_escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// What the browser tab shows after the sign-in server sent it back here.
http::Response sign_in_page(int status, const std::string& title, const std::string& text) {
  // The page is sent with no-store so the browser does not keep a copy of the sign-in result.
  http::Response response;
  response.status = status;
  response.set_header("Content-Type", "text/html; charset=utf-8");
  response.set_header("Cache-Control", "no-store");
  response.body = "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + html_escaped(title) +
                  "</title></head><body style=\"font-family:sans-serif;margin:3em\"><h1>" + html_escaped(title) + "</h1><p>" +
                  html_escaped(text) + "</p></body></html>";
  return response;
}

}  // namespace

// Every handler captures services by reference, so the Services object must outlive the router.
void add_provider_routes(http::Router& router, Services& services) {
  router.add("GET", "/api/providers", [&services](http::Request& request) {
    json list = json::array();
    // secret_view is chosen per request, so the same stored list reaches each client either as
    // stored or masked.
    for (const auto& provider : services.providers.list()) list.push_back(provider_json(provider, secret_view(request)));
    const auto active = services.providers.active_id();
    // activeId is null when no saved provider is the default, which means the official service is
    // in use.
    return http::json_response(200, {{"providers", list}, {"activeId", active ? json(*active) : json(nullptr)}});
  });

  router.add("GET", "/api/providers/presets", [](http::Request&) {
    json list = json::array();
    for (const auto& preset : providers::presets()) list.push_back(providers::preset_json(preset));
    return http::json_response(200, {{"presets", list}});
  });

  router.add("POST", "/api/providers", [&services](http::Request& request) {
    const json body = http::parse_json_object(request);
    // The created provider is answered with 201. The port is passed so the store can write the
    // env, for example a /proxy base URL for a translated format.
    const auto provider = checked([&] { return services.providers.create(body, services.info.port); });
    return http::json_response(201, {{"provider", provider_json(provider, secret_view(request))}});
  });

  router.add("PUT", "/api/providers/{id}", [&services](http::Request& request) {
    const std::string id = request.params["id"];
    const json body = http::parse_json_object(request);
    const auto provider = checked([&] { return services.providers.update(id, body, services.info.port); });
    // An empty optional from the store means no provider has this id. Refusals of the body itself
    // have already become 400s inside checked.
    if (!provider) throw unknown_provider(id);
    return http::json_response(200, {{"provider", provider_json(*provider, secret_view(request))}});
  });

  router.add("DELETE", "/api/providers/{id}", [&services](http::Request& request) {
    const std::string id = request.params["id"];
    // All three outcomes are handled. Deleting the default is refused with 409, so another
    // provider, or the official service, must be activated first.
    switch (services.providers.remove(id, services.info.port)) {
      case providers::RemoveOutcome::not_found: throw unknown_provider(id);
      case providers::RemoveOutcome::is_active:
        throw http::HttpError{409, "This provider is the default. Make another provider the default before deleting it.", "CONFLICT"};
      case providers::RemoveOutcome::removed: break;
    }
    return http::json_response(200, {{"ok", true}});
  });

  router.add("POST", "/api/providers/{id}/activate",
             [&services](http::Request& request) { return http::json_response(200, activate(services, request.params["id"])); });
  // Activating nothing makes the official service the default; the reply carries activeId null.
  router.add("POST", "/api/providers/official",
             [&services](http::Request&) { return http::json_response(200, activate(services, std::nullopt)); });

  router.add("GET", "/api/providers/settings", [&services](http::Request& request) {
    return http::json_response(200, shown_settings(services.providers.agent_settings(), secret_view(request)));
  });

  router.add("PUT", "/api/providers/settings", [&services](http::Request& request) {
    json settings = http::parse_json_object(request);
    check_settings(settings);
    // The settings are read before the write so the sign-in addresses can be compared afterwards.
    const json before = services.providers.agent_settings();
    services.providers.write_agent_settings(std::move(settings));
    // The settings are read back from the store instead of reusing the request body. The body has
    // been moved from, and what was kept may differ from what was sent: a mask written back keeps
    // the stored credential.
    json stored = services.providers.agent_settings();
    sign_out_where_moved(services, before, stored);
    return http::json_response(200, shown_settings(std::move(stored), secret_view(request)));
  });

  router.add("GET", "/api/providers/auth-status", [&services](http::Request&) {
    const auto active = services.providers.active_id();
    return http::json_response(200, {{"activeId", active ? json(*active) : json(nullptr)},
                                     {"vendor", services.official.status(OfficialService::vendor)},
                                     {"chatgpt", services.official.status(OfficialService::chatgpt)}});
  });

  // Both official services get the same four routes, told apart only by the path prefix.
  for (const auto& route : {std::pair{std::string("/api/tavlo-oauth"), OfficialService::vendor},
                            std::pair{std::string("/api/tavlo-openai-oauth"), OfficialService::chatgpt}}) {
    const std::string& path = route.first;
    const OfficialService service = route.second;  // plain variables: clang 14 cannot capture structured bindings
    router.add("GET", path, [&services, service](http::Request&) { return http::json_response(200, services.official.status(service)); });
    router.add("DELETE", path, [&services, service](http::Request&) {
      services.official.remove(service);
      return http::json_response(200, services.official.status(service));
    });
    router.add("POST", path + "/start", [&services, service](http::Request& request) {
      const json body = http::parse_json_object(request);
      // serverPort must be an integer between 1 and 65535, so the cast to unsigned short cannot
      // wrap.
      const auto port = static_cast<unsigned short>(zelvo::json::JsonReader(body)["serverPort"].integer(1, 65535));
      // The browser comes back to this server on this machine, whatever
      // address the page used to reach it (a reverse proxy, another port).
      const unsigned short own_port = services.info.port ? services.info.port : port;
      try {
        // The reply carries the address the browser should open. A SignInError here becomes a 400
        // with code SIGN_IN_FAILED.
        return http::json_response(200, {{"authorizeUrl", services.sign_in.start(service, own_port)}});
      } catch (const providers::SignInError& error) {
        throw http::HttpError{400, error.what(), "SIGN_IN_FAILED"};
      }
    });
  }
  for (const auto service : {OfficialService::vendor, OfficialService::chatgpt}) {
    // There is one callback route per service. The handler reads state, code and error from the
    // query and leaves matching them to sign_in.finish.
    router.add("GET", providers::callback_path(service), [&services](http::Request& request) {
      try {
        // The browser tab gets an HTML page, not JSON: status 200 on success, or 400 with the
        // escaped error text on failure.
        services.sign_in.finish(request.query_value("state"), request.query_value("code"), request.query_value("error"));
        return sign_in_page(200, "Signed in", "You are signed in. You can close this tab and return to Zelvo Agent.");
      } catch (const providers::SignInError& error) {
        return sign_in_page(400, "Sign-in failed", error.what());
      }
    });
  }
}

}  // namespace vesper::api
