// Testing a provider configuration: one real minimal request to the service
// (connectivity) and, for the translated formats, one through this server's
// own /proxy route (the translation pipeline). Test texts carry what the
// service answered, never the key.

#include <chrono>

#include "api/routes.h"
#include "models/connection.h"
#include "providers/connection_resolver.h"
#include "providers/agent_env.h"
#include "providers/provider_record.h"

namespace vesper::api {

using nlohmann::json;
using providers::Provider;

namespace {

json line(const models::ProbeResult& probe) {
  json out = {{"success", probe.success}, {"latencyMs", probe.latency_ms}};
  if (!probe.success) out["error"] = probe.error;
  return out;
}

// The form's test body ({baseUrl, apiKey?, modelId, apiFormat, authStrategy})
// as a provider record update.
json as_provider_body(const json& body) {
  json out = json::object();
  for (const char* key : {"baseUrl", "apiKey", "authStrategy", "apiFormat"}) {
    if (body.contains(key)) out[key] = body[key];
  }
  if (body.contains("modelId")) out["models"] = {{"main", body["modelId"]}};
  return out;
}

json test_result(Services& services, const Provider& provider) {
  const models::Connection connection = providers::provider_connection(provider, provider.models.main);
  json result = {{"connectivity", line(models::probe_connection(connection))}};
  // The proxy route serves the default provider, so it can vouch only for that one.
  const auto active = services.providers.active_provider();
  if (provider.is_proxy_format() && services.info.port != 0 && active && active->id == provider.id) {
    models::Connection through_proxy;
    through_proxy.base_url = providers::proxy_base_url(services.info.port);
    through_proxy.model = provider.models.main;
    result["proxy"] = line(models::probe_connection(through_proxy));
  }
  return result;
}

template <class Action>
auto checked(Action&& action) {
  try {
    return action();
  } catch (const providers::InvalidProvider& error) {
    throw http::HttpError{400, error.what(), "BAD_REQUEST"};
  }
}

}  // namespace

void add_provider_test_routes(http::Router& router, Services& services) {
  router.add("POST", "/api/providers/test", [&services](http::Request& request) {
    json body = as_provider_body(http::parse_json_object(request));
    body["name"] = "Connection test";
    Provider provider;
    checked([&] { providers::apply_provider_body(body, provider, true); });
    return http::json_response(200, {{"result", test_result(services, provider)}});
  });

  router.add("POST", "/api/providers/{id}/test", [&services](http::Request& request) {
    auto provider = services.providers.find(request.params["id"]);
    if (!provider) throw http::HttpError{404, "Provider not found: " + request.params["id"], "NOT_FOUND"};
    // From the edit form: unsaved changes, with the stored key. A changed
    // base URL goes without it, as a save would: the key is sent only where
    // it was saved for.
    json body = as_provider_body(http::parse_json_object(request));
    body.erase("apiKey");
    checked([&] { providers::apply_provider_body(body, *provider, false); });
    return http::json_response(200, {{"result", test_result(services, *provider)}});
  });
}

}  // namespace vesper::api
