/*
 * Turns a provider id and model id into a ModelRoute: the offline scripted model, a service
 * connection with its context window, or an unavailable error. resolve and active_connection both
 * go through route_for. route_for picks the target provider and may substitute the global current
 * model. For the default provider it then prefers the settings file's env block whenever that
 * block names a non-proxy base URL. Otherwise the route comes from a saved provider's record or
 * from official_route, which needs a sign-in and, for real requests, a token.
 */
#include "providers/connection_resolver.h"

#include "common/json_reader.h"
#include "providers/agent_env.h"

namespace vesper::providers {

using nlohmann::json;

namespace {

bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// "vesper-lite-4-5", "lite" -> "lite"; "" for names of no family.
std::string family_of(const std::string& model) {
  // Only 'vesper-' names and the bare family names qualify, so 'gpt-lite' has no family. The first
  // of lite, pro and max found anywhere in the name wins, so 'vesper-pro-lite' counts as lite and
  // 'vesper-max-4' as max.
  if (!starts_with(model, "vesper-") && model != "lite" && model != "pro" && model != "max") return {};
  for (const char* family : {"lite", "pro", "max"}) {
    if (model.find(family) != std::string::npos) return family;
  }
  return {};
}

// An empty model means the main slot. A model equal to any slot passes as it is, a family name
// maps to its slot, and anything else passes unchanged. For example, with lite slot 'm-small',
// 'vesper-lite-4-5' becomes 'm-small' and 'custom-x' stays as it is.
std::string mapped_model(const ModelMapping& mapping, const std::string& model) {
  if (model.empty()) return mapping.main;
  for (const std::string* slot : {&mapping.main, &mapping.lite, &mapping.pro, &mapping.max}) {
    if (*slot == model) return model;
  }
  const std::string family = family_of(model);
  if (family == "lite") return mapping.lite;
  if (family == "pro") return mapping.pro;
  if (family == "max") return mapping.max;
  return model;
}

// Missing and placeholder values both yield empty, so a masked or form-default value is never
// sent.
std::string credential(const std::map<std::string, std::string>& env, const char* key) {
  const auto found = env.find(key);
  return found == env.end() || is_placeholder_credential(found->second) ? std::string{} : found->second;
}

// The env block's strings (anything else in it is ignored).
std::map<std::string, std::string> env_strings(const json& settings) {
  std::map<std::string, std::string> env;
  // A non-object settings or env value yields an empty map, and non-string values such as numbers
  // are skipped.
  if (!settings.is_object() || !settings.contains("env") || !settings["env"].is_object()) return env;
  for (const auto& [key, value] : settings["env"].items()) {
    if (value.is_string()) env[key] = value.get<std::string>();
  }
  return env;
}

// An empty string counts as absent, so a blank variable falls back just like a missing one.
std::string env_value(const std::map<std::string, std::string>& env, const char* key, const std::string& fallback = {}) {
  const auto found = env.find(key);
  return found == env.end() || found->second.empty() ? fallback : found->second;
}

// Precedence: an exact per-model entry, then the provider-wide auto-compact size, then
// known_context_window.
std::int64_t window_from(const std::map<std::string, long long>& windows, std::optional<long long> fallback, const std::string& model) {
  if (const auto found = windows.find(model); found != windows.end()) return found->second;
  return fallback ? *fallback : known_context_window(model);
}

ModelRoute service_route(models::Connection connection, std::int64_t window) {
  ModelRoute route;
  route.kind = ModelRoute::Kind::service;
  // The model is copied before the connection is moved into the route; swapping these two lines
  // would read a moved-from string.
  route.model = connection.model;
  route.connection = std::move(connection);
  route.context_window = window;
  return route;
}

// The kind stays at its default, offline, with the default window.
ModelRoute offline_route() {
  ModelRoute route;
  route.model = std::string(agent::kScriptedModelId);
  return route;
}

ModelRoute unavailable(const std::string& message) {
  ModelRoute route;
  route.kind = ModelRoute::Kind::unavailable;
  route.error = {"CLI_AUTH_REQUIRED", message};
  return route;
}

ModelRoute provider_route(const Provider& provider, const std::string& requested) {
  models::Connection connection = provider_connection(provider, requested);
  const std::int64_t window = window_from(provider.context_windows, provider.auto_compact_window, connection.model);
  return service_route(std::move(connection), window);
}

// The agent settings file's own description of the default provider.
ModelRoute env_route(const std::map<std::string, std::string>& env, const std::string& requested) {
  // Credentials pass through credential(), so placeholders count as missing. The slots chain: main
  // falls back to the requested id, and lite, pro and max fall back to main. A file with only
  // HOLLIN_MODEL=m therefore sends every family name to m.
  models::Connection connection;
  connection.base_url = env_value(env, "HOLLIN_BASE_URL");
  connection.api_key = credential(env, "HOLLIN_API_KEY");
  connection.auth_token = credential(env, "HOLLIN_AUTH_TOKEN");
  ModelMapping mapping;
  mapping.main = env_value(env, "HOLLIN_MODEL", requested);
  mapping.lite = env_value(env, "HOLLIN_DEFAULT_LITE_MODEL", mapping.main);
  mapping.pro = env_value(env, "HOLLIN_DEFAULT_PRO_MODEL", mapping.main);
  mapping.max = env_value(env, "HOLLIN_DEFAULT_MAX_MODEL", mapping.main);
  connection.model = mapped_model(mapping, requested);

  std::map<std::string, long long> windows;
  // Entries that are not positive integers are dropped, and an unparsable or non-object value
  // yields no per-model windows.
  auto parsed = zelvo::json::parse(env_value(env, "VESPER_CODE_MODEL_CONTEXT_WINDOWS", "{}"));
  if (parsed.ok() && parsed.value.is_object()) {
    for (const auto& [model, tokens] : parsed.value.items()) {
      if (tokens.is_number_integer() && tokens.get<long long>() > 0) windows[model] = tokens.get<long long>();
    }
  }
  std::optional<long long> fallback;
  try {
    // Text that stoll cannot parse throws and is ignored, and sizes of zero or below give no
    // fallback. For example, '150000' gives 150000 and 'abc' gives none.
    const long long tokens = std::stoll(env_value(env, "VESPER_CODE_AUTO_COMPACT_WINDOW", "0"));
    if (tokens > 0) fallback = tokens;
  } catch (const std::exception&) {
  }
  const std::int64_t window = window_from(windows, fallback, connection.model);
  return service_route(std::move(connection), window);
}

}  // namespace

// An unparsable api_format falls back to hollin. Because credentials are filtered after the
// strategy lays them out, a provider whose key is the form placeholder gets no key.
models::Connection provider_connection(const Provider& provider, const std::string& model) {
  models::Connection connection;
  connection.format = models::parse_api_format(provider.api_format).value_or(models::ApiFormat::hollin);
  connection.base_url = provider.base_url;
  const auto credentials = credential_env(provider.auth_strategy, provider_credential(provider));
  connection.api_key = credential(credentials, "HOLLIN_API_KEY");
  connection.auth_token = credential(credentials, "HOLLIN_AUTH_TOKEN");
  connection.model = mapped_model(provider.models, model);
  return connection;
}

// If the file's main model is 'm', a stored 'x' that is no slot, family or offline id yields 'm',
// while a stored 'vesper-pro-2' stays because family names always map. With no HOLLIN_MODEL in the
// file, the stored choice is returned as it is.
std::string effective_current_model(const json& agent_settings, const std::string& stored, const std::string& default_main) {
  const auto env = env_strings(agent_settings);
  const std::string main = env_value(env, "HOLLIN_MODEL");
  if (main.empty()) return stored;
  // The saved choice was "the main model": the file says which one that is now.
  if (stored.empty() || stored == default_main) return main;
  if (stored == agent::kScriptedModelId || !family_of(stored).empty()) return stored;
  for (const char* slot : {"HOLLIN_MODEL", "HOLLIN_DEFAULT_LITE_MODEL", "HOLLIN_DEFAULT_PRO_MODEL", "HOLLIN_DEFAULT_MAX_MODEL"}) {
    if (env_value(env, slot) == stored) return stored;
  }
  return main;
}

// These are prefix matches, so any id beginning with one of these strings gets that size.
std::int64_t known_context_window(const std::string& model) {
  if (starts_with(model, "vesper-max")) return 1'000'000;
  if (starts_with(model, "gpt-4.1")) return 1'047'576;
  if (starts_with(model, "gpt-5")) return 400'000;
  return agent::Model::kDefaultContextWindow;
}

ConnectionResolver::ConnectionResolver(const ProviderStore& store, OfficialSignIn& sign_in, const OfficialAccounts& accounts,
                                       std::function<std::string()> current_model)
    : store_(store), sign_in_(sign_in), accounts_(accounts), current_model_(std::move(current_model)) {}

// Only the vendor service falls back to offline when nobody is signed in; the other service
// reports an error.
ModelRoute ConnectionResolver::official_route(bool vendor, const std::string& requested, Purpose purpose) const {
  const OfficialService service = vendor ? OfficialService::vendor : OfficialService::chatgpt;
  // Nothing configured: the offline model keeps the app useful.
  if (!accounts_.signed_in(service)) {
    if (vendor) return offline_route();
    return unavailable("Sign in with ChatGPT under Settings → Providers to use GPT models.");
  }
  models::Connection connection;
  connection.format = vendor ? models::ApiFormat::hollin : models::ApiFormat::openai_responses;
  connection.base_url = sign_in_.settings(service).api_base_url;
  // A requested id outside the service's prefix becomes that service's default; for example,
  // 'gpt-5' sent to the vendor becomes kVendorDefaultModel.
  const bool fits = vendor ? starts_with(requested, "vesper-") : starts_with(requested, "gpt-");
  connection.model = fits ? requested : vendor ? kVendorDefaultModel : kChatGptDefaultModel;
  // Only real requests fetch a token, which may involve network refresh. Describe routes carry no
  // auth token.
  if (purpose == Purpose::request) {
    const auto token = sign_in_.access_token(service);
    if (!token)
      return unavailable(vendor ? "Your Vesper sign-in has expired. Sign in again under Settings → Providers."
                                : "Your ChatGPT sign-in has expired. Sign in again under Settings → Providers.");
    connection.auth_token = *token;
  }
  const std::int64_t window = known_context_window(connection.model);
  return service_route(std::move(connection), window);
}

ModelRoute ConnectionResolver::resolve(const std::optional<std::string>& provider_id, const std::string& model_id,
                                       Purpose purpose) const {
  // The scripted id ends routing before any provider lookup, whatever provider the session names.
  if (model_id == agent::kScriptedModelId) return offline_route();
  return route_for(provider_id, model_id, purpose, ModelChoice::current_when_blank);
}

ModelRoute ConnectionResolver::route_for(const std::optional<std::string>& provider_id, std::string model, Purpose purpose,
                                         ModelChoice choice) const {
  const auto active = store_.active_id();
  std::optional<std::string> target = active;
  bool follows_default = true;
  if (provider_id) {
    // An empty id means no saved provider. When a default is active, the route goes to the vendor
    // service and no longer follows the default.
    const std::optional<std::string> chosen = provider_id->empty() ? std::nullopt : provider_id;
    if (chosen != active) {
      // The official GPT id needs no store lookup, while other ids must exist in the store.
      if (!chosen || *chosen == kOpenAiOfficialId || store_.find(*chosen)) {
        target = chosen;
        follows_default = false;
      } else {
        // The chosen provider was deleted: the default one answers, with its own model.
        model.clear();
      }
    }
  }
  const json settings = store_.agent_settings();
  // A blank model is the global choice only for the default provider; a
  // provider the session chose starts from its own main model.
  if (follows_default && model.empty() && choice == ModelChoice::current_when_blank) {
    const auto default_provider = store_.active_provider();
    // The substituted model may itself be the offline id, so it is checked again.
    model = effective_current_model(settings, current_model_(), default_provider ? default_provider->models.main : std::string());
    if (model == agent::kScriptedModelId) return offline_route();
  }
  // A local proxy URL or a blank one falls through to the stored record, so the default provider
  // is called directly in its own format.
  if (follows_default) {
    const auto env = env_strings(settings);
    const std::string base = env_value(env, "HOLLIN_BASE_URL");
    if (!base.empty() && !is_local_proxy_url(base)) return env_route(env, model);
  }
  // Without a target, the vendor service answers, and it goes offline when nobody is signed in.
  if (!target) return official_route(true, model, purpose);
  if (*target == kOpenAiOfficialId) return official_route(false, model, purpose);
  if (const auto provider = store_.find(*target)) return provider_route(*provider, model);
  // A target id with no stored record falls back to the vendor service.
  return official_route(true, model, purpose);
}

std::optional<models::Connection> ConnectionResolver::active_connection() const {
  // The caller names its model; "" stands for the provider's main one.
  const ModelRoute route = route_for(std::nullopt, "", Purpose::request, ModelChoice::as_given);
  // Offline and unavailable routes both map to nullopt.
  if (route.kind != ModelRoute::Kind::service) return std::nullopt;
  return route.connection;
}

}  // namespace vesper::providers
