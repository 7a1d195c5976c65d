// Model list, current model and effort level.

#include <algorithm>
#include <cmath>

#include "api/choice_setting.h"
#include "api/model_catalog.h"
#include "api/request_values.h"
#include "api/routes.h"
#include "providers/connection_resolver.h"
#include "agent/text_language.h"

namespace vesper::api {

using nlohmann::json;
using providers::OfficialService;
using providers::Provider;

namespace {

json entry(const std::string& id, const std::string& name, const std::string& description, const std::string& context) {
  return {{"id", id}, {"name", name}, {"description", description}, {"context", context}};
}

// The offline model is the server's own, so its texts follow the language of the server's texts.
json offline_models(const Services& services) {
  if (agent::text_language(services.user_settings.read()) == agent::TextLanguage::chinese)
    return json::array({entry(kOfflineModelId, "离线模型（脚本）", "内置离线模型；在设置中添加服务商即可使用真实模型", "")});
  return json::array({entry(kOfflineModelId, "Offline (scripted)",
                            "Built-in offline model; add a provider in Settings to use a real model", "")});
}

json offline_provider(const Services& services) {
  return {{"name", agent::text_language(services.user_settings.read()) == agent::TextLanguage::chinese ? "离线" : "Offline"}};
}

json vendor_models() {
  return json::array({entry("vesper-max-4-7", "Max 4.7", "Most capable for ambitious work", "1m"),
                      entry("vesper-pro-4-6", "Pro 4.6", "Most efficient for everyday tasks", "200k"),
                      entry("vesper-lite-4-5", "Lite 4.5", "Fastest for quick answers", "200k")});
}

json chatgpt_models() {
  return json::array({entry("gpt-5.3-codex", "GPT-5.3 Codex", "Best for coding and agentic work", ""),
                      entry("gpt-5.4", "GPT-5.4", "Strong general-purpose model", ""),
                      entry("gpt-5.5", "GPT-5.5", "Latest general-purpose model", ""),
                      entry("gpt-5.4-mini", "GPT-5.4 Mini", "Fastest for quick tasks", "")});
}

// One entry per distinct mapped id; its description names every slot using it.
json provider_models(const Provider& provider) {
  json list = json::array();
  const std::pair<const std::string*, const char*> slots[] = {{&provider.models.main, "Main Model"},
                                                              {&provider.models.lite, "Lite Model"},
                                                              {&provider.models.pro, "Pro Model"},
                                                              {&provider.models.max, "Max Model"}};
  for (const std::string& id : provider.model_ids()) {
    std::string description;
    for (const auto& [slot_id, label] : slots) {
      if (*slot_id == id) description += (description.empty() ? "" : " · ") + std::string(label);
    }
    const auto window = provider.context_windows.find(id);
    list.push_back(entry(id, id, description, window == provider.context_windows.end() ? "" : context_label(window->second)));
  }
  return list;
}

json find_in(const json& list, const std::string& id) {
  for (const json& model : list) {
    if (model["id"] == id) return model;
  }
  return nullptr;
}

std::string stored_model_id(const Services& services) {
  const json stored = services.preferences.read();
  return services.preferences.reader(stored)["modelId"].string_or("");
}

}  // namespace

std::string context_label(long long tokens) {
  if (tokens <= 0) return "";
  if (tokens >= 1'000'000) {
    const double millions = std::round(static_cast<double>(tokens) / 100'000.0) / 10.0;
    char text[32];
    std::snprintf(text, sizeof text, "%g", millions);
    return std::string(text) + "m";
  }
  return std::to_string((tokens + 500) / 1000) + "k";
}

json active_model_list(const Services& services) {
  const auto active = services.providers.active_id();
  if (!active) {
    if (services.official.signed_in(OfficialService::vendor))
      return {{"models", vendor_models()}, {"provider", {{"name", "Vesper Official"}}}};
    return {{"models", offline_models(services)}, {"provider", offline_provider(services)}};
  }
  if (*active == providers::kOpenAiOfficialId) {
    // Signed out, the list is empty and the picker shows its built-in GPT list.
    const bool signed_in = services.official.signed_in(OfficialService::chatgpt);
    return {{"models", signed_in ? chatgpt_models() : json::array()}, {"provider", {{"name", "ChatGPT Official"}}}};
  }
  if (const auto provider = services.providers.find(*active))
    return {{"models", provider_models(*provider)}, {"provider", {{"name", provider->name}}}};
  return {{"models", offline_models(services)}, {"provider", nullptr}};
}

json find_model(const Services& services, const std::string& id) {
  json found = find_in(active_model_list(services)["models"], id);
  for (const json& list : {offline_models(services), vendor_models(), chatgpt_models()}) {
    if (found.is_null()) found = find_in(list, id);
  }
  for (const Provider& provider : services.providers.list()) {
    if (found.is_null()) found = find_in(provider_models(provider), id);
  }
  return found;
}

json current_model(const Services& services) {
  const std::string stored = stored_model_id(services);
  const auto default_provider = services.providers.active_provider();
  const std::string id = providers::effective_current_model(services.providers.agent_settings(), stored,
                                                            default_provider ? default_provider->models.main : std::string());
  json model = find_model(services, id);
  if (!model.is_null()) return model;
  // A model the agent settings file names that no list knows (edited by hand).
  if (!id.empty() && id != stored) return entry(id, id, "Set in the agent settings file", "");
  const json list = active_model_list(services)["models"];
  if (!list.empty()) return list[0];
  const auto active = services.providers.active_id();
  return find_model(services, active == providers::kOpenAiOfficialId ? kChatGptDefaultModel : kOfflineModelId);
}

std::string default_model_for(const Services& services, const std::optional<std::string>& provider_id) {
  if (!provider_id) return kVendorDefaultModel;
  if (*provider_id == providers::kOpenAiOfficialId) return kChatGptDefaultModel;
  const auto provider = services.providers.find(*provider_id);
  return provider ? provider->models.main : std::string(kOfflineModelId);
}

void add_model_routes(http::Router& router, Services& services) {
  router.add("GET", "/api/models", [&services](http::Request&) { return http::json_response(200, active_model_list(services)); });

  router.add("GET", "/api/models/current",
             [&services](http::Request&) { return http::json_response(200, {{"model", current_model(services)}}); });

  router.add("PUT", "/api/models/current", [&services](http::Request& request) {
    const std::string id = required_string(http::parse_json_object(request), "modelId");
    const json model = find_model(services, id);
    if (model.is_null()) throw http::HttpError{400, "Unknown model: " + id, "BAD_REQUEST"};
    services.preferences.update([&](json& stored) { stored["modelId"] = id; });
    return http::json_response(200, {{"model", model}});
  });

  add_choice_setting_routes(router, services,
                            {"/api/effort", "level", "effortLevel", {"low", "medium", "high", "max"}, "medium"});
}

}  // namespace vesper::api
