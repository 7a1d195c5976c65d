// Model list, current model and effort level.

#include <algorithm>

#include "api/choice_setting.h"
#include "api/model_catalog.h"
#include "api/request_values.h"
#include "api/routes.h"

namespace vesper::api {

using nlohmann::json;

json available_models() {
  return json::array({{{"id", kOfflineModelId},
                       {"name", "Offline (scripted)"},
                       {"description", "Built-in offline model; add a provider in Settings to use a real model"},
                       {"context", ""}}});
}

json find_model(const std::string& id) {
  for (const json& model : available_models()) {
    if (model["id"] == id) return model;
  }
  return nullptr;
}

namespace {

std::string stored_string(const Services& services, const char* key, const std::string& fallback) {
  const json stored = services.preferences.read();
  return services.preferences.reader(stored)[key].string_or(fallback);
}

}  // namespace

void add_model_routes(http::Router& router, Services& services) {
  router.add("GET", "/api/models", [](http::Request&) {
    return http::json_response(200, {{"models", available_models()}, {"provider", {{"name", "Offline"}}}});
  });

  router.add("GET", "/api/models/current", [&services](http::Request&) {
    json model = find_model(stored_string(services, "modelId", kOfflineModelId));
    if (model.is_null()) model = find_model(kOfflineModelId);
    return http::json_response(200, {{"model", model}});
  });

  router.add("PUT", "/api/models/current", [&services](http::Request& request) {
    const std::string id = required_string(http::parse_json_object(request), "modelId");
    const json model = find_model(id);
    if (model.is_null()) throw http::HttpError{400, "Unknown model: " + id, "BAD_REQUEST"};
    services.preferences.update([&](json& stored) { stored["modelId"] = id; });
    return http::json_response(200, {{"model", model}});
  });

  add_choice_setting_routes(router, services,
                            {"/api/effort", "level", "effortLevel", {"low", "medium", "high", "max"}, "medium"});
}

}  // namespace vesper::api
