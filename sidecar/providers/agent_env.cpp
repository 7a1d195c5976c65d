/*
 * Builds and rewrites the managed variables in the env block of the agent settings file.
 * provider_env assembles them in a fixed order: the preset's defaults, the window settings, either
 * the local proxy URL or the provider's base URL and credential, and finally the four model slots.
 * replace_managed_env removes every key that is_managed_env_key recognises (the fixed list or any
 * preset default) and then writes the new set. A provider switch therefore leaves no stale managed
 * keys, and user keys survive. is_local_proxy_url accepts the URL shape that proxy_base_url
 * produces.
 */
#include "providers/agent_env.h"

#include <algorithm>
#include <cctype>

namespace vesper::providers {

using nlohmann::json;

namespace {

// The fixed part of the managed set. is_managed_env_key also counts every key that any preset's
// default_env names, and it matches case-insensitively, so 'hollin_model' counts too.
constexpr const char* kManagedKeys[] = {
    "HOLLIN_BASE_URL",
    "HOLLIN_API_KEY",
    "HOLLIN_AUTH_TOKEN",
    "HOLLIN_MODEL",
    "HOLLIN_DEFAULT_LITE_MODEL",
    "HOLLIN_DEFAULT_LITE_MODEL_DESCRIPTION",
    "HOLLIN_DEFAULT_LITE_MODEL_NAME",
    "HOLLIN_DEFAULT_LITE_MODEL_SUPPORTED_CAPABILITIES",
    "HOLLIN_DEFAULT_PRO_MODEL",
    "HOLLIN_DEFAULT_PRO_MODEL_DESCRIPTION",
    "HOLLIN_DEFAULT_PRO_MODEL_NAME",
    "HOLLIN_DEFAULT_PRO_MODEL_SUPPORTED_CAPABILITIES",
    "HOLLIN_DEFAULT_MAX_MODEL",
    "HOLLIN_DEFAULT_MAX_MODEL_DESCRIPTION",
    "HOLLIN_DEFAULT_MAX_MODEL_NAME",
    "HOLLIN_DEFAULT_MAX_MODEL_SUPPORTED_CAPABILITIES",
    "HOLLIN_SMALL_FAST_MODEL",
    "TAVLO_OPENAI_OAUTH_PROVIDER",
    "VESPER_CODE_AUTO_COMPACT_WINDOW",
    "VESPER_CODE_MODEL_CONTEXT_WINDOWS",
    "VESPER_CODE_SUBAGENT_MODEL",
    "OPENAI_CODEX_OAUTH_FILE",
};

// The length check comes first so std::equal never reads past b. Each char is cast to unsigned
// char because toupper on a negative char is undefined.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

// Returns empty both when there is no preset and when the preset does not set the key, so callers
// cannot tell an unset default from an empty one.
std::string default_env_value(const Preset* preset, const char* key) {
  if (!preset) return {};
  const auto found = preset->default_env.find(key);
  return found == preset->default_env.end() ? std::string{} : found->second;
}

}  // namespace

// The masked display value, the form's placeholder and the proxy marker count as no credential,
// just like an empty string.
bool is_placeholder_credential(const std::string& value) {
  return value.empty() || value == kMaskedSecret || value == kKeyPlaceholder || value == kProxyManagedKey;
}

// Scans the fixed list, then every preset's defaults, on each call.
bool is_managed_env_key(std::string_view key) {
  for (const char* managed : kManagedKeys) {
    if (equal_ignoring_case(key, managed)) return true;
  }
  for (const Preset& preset : presets()) {
    for (const auto& [name, value] : preset.default_env) {
      if (equal_ignoring_case(key, name)) return true;
    }
  }
  return false;
}

// The provider's own key wins, even if it is a placeholder. Otherwise the preset's
// HOLLIN_AUTH_TOKEN default is preferred over its HOLLIN_API_KEY default.
std::string provider_credential(const Provider& provider) {
  if (!provider.api_key.empty()) return provider.api_key;
  const Preset* preset = find_preset(provider.preset_id);
  if (std::string token = default_env_value(preset, "HOLLIN_AUTH_TOKEN"); !token.empty()) return token;
  if (std::string key = default_env_value(preset, "HOLLIN_API_KEY"); !key.empty()) return key;
  return {};
}

// With credential 'k': 'api_key' gives {HOLLIN_API_KEY: k}, 'dual_same_token' sets both variables
// to k, and any other strategy, including an empty one, gives {HOLLIN_AUTH_TOKEN: k}.
std::map<std::string, std::string> credential_env(const std::string& strategy, const std::string& credential) {
  // dual_dummy ignores the credential and fills both variables with a fixed value.
  if (strategy == "dual_dummy") return {{"HOLLIN_API_KEY", "dummy"}, {"HOLLIN_AUTH_TOKEN", "dummy"}};
  // This strategy always writes HOLLIN_API_KEY as an empty string, even with no credential, so the
  // key variable is blank rather than absent.
  if (strategy == "auth_token_empty_api_key") {
    std::map<std::string, std::string> env{{"HOLLIN_API_KEY", ""}};
    if (!credential.empty()) env["HOLLIN_AUTH_TOKEN"] = credential;
    return env;
  }
  // The remaining strategies produce nothing for an empty credential, so the file gets no
  // credential variable.
  if (credential.empty()) return {};
  if (strategy == "api_key") return {{"HOLLIN_API_KEY", credential}};
  if (strategy == "dual_same_token") return {{"HOLLIN_API_KEY", credential}, {"HOLLIN_AUTH_TOKEN", credential}};
  return {{"HOLLIN_AUTH_TOKEN", credential}};
}

std::map<std::string, std::string> provider_env(const Provider& provider, const std::string& proxy_url) {
  std::map<std::string, std::string> env;
  if (const Preset* preset = find_preset(provider.preset_id)) {
    for (const auto& [key, value] : preset->default_env) {
      // Preset credential defaults are skipped here and arrive only through provider_credential
      // and credential_env, which apply the auth strategy.
      if (key != "HOLLIN_API_KEY" && key != "HOLLIN_AUTH_TOKEN") env[key] = value;
    }
  }
  if (provider.auto_compact_window) env["VESPER_CODE_AUTO_COMPACT_WINDOW"] = std::to_string(*provider.auto_compact_window);
  // Stored as JSON object text, which env_route in the resolver parses back.
  if (!provider.context_windows.empty()) env["VESPER_CODE_MODEL_CONTEXT_WINDOWS"] = json(provider.context_windows).dump();
  if (provider.is_proxy_format()) {
    env["HOLLIN_BASE_URL"] = proxy_url;
    // Proxy formats get the marker instead of a real credential. When this value is read back,
    // is_placeholder_credential treats it as none.
    env["HOLLIN_API_KEY"] = kProxyManagedKey;
  } else {
    env["HOLLIN_BASE_URL"] = provider.base_url;
    for (auto& [key, value] : credential_env(provider.auth_strategy, provider_credential(provider))) env[key] = value;
  }
  // The slots are written last, so they override any preset default of the same name, even when a
  // slot is empty.
  env["HOLLIN_MODEL"] = provider.models.main;
  env["HOLLIN_DEFAULT_LITE_MODEL"] = provider.models.lite;
  env["HOLLIN_DEFAULT_PRO_MODEL"] = provider.models.pro;
  env["HOLLIN_DEFAULT_MAX_MODEL"] = provider.models.max;
  return env;
}

// A non-object settings value is replaced outright, and a non-object env is dropped. The new
// entries are written after filtering, so each of them lands even though all of them are managed
// keys.
void replace_managed_env(json& settings, const std::map<std::string, std::string>& entries) {
  if (!settings.is_object()) settings = json::object();
  json env = settings.contains("env") && settings["env"].is_object() ? settings["env"] : json::object();
  json kept = json::object();
  for (const auto& [key, value] : env.items()) {
    if (!is_managed_env_key(key)) kept[key] = value;
  }
  for (const auto& [key, value] : entries) kept[key] = value;
  settings["env"] = std::move(kept);
}

std::string proxy_base_url(unsigned short port) { return "http://127.0.0.1:" + std::to_string(port) + "/proxy"; }

bool is_local_proxy_url(const std::string& url) {
  std::string rest;
  if (url.rfind("http://", 0) == 0) rest = url.substr(7);
  else if (url.rfind("https://", 0) == 0) rest = url.substr(8);
  else return false;
  const auto slash = rest.find('/');
  if (slash == std::string::npos) return false;
  std::string host = rest.substr(0, slash);
  std::string path = rest.substr(slash);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // Trailing slashes are stripped first, so '/proxy/' matches but '/proxy/v1' does not.
  if (path != "/proxy") return false;
  // A bracketed IPv6 host keeps its brackets and loses the port ('[::1]:8080' becomes '[::1]').
  // Other hosts lose everything from the first colon ('LocalHost:5000' becomes 'LocalHost' before
  // lowercasing).
  if (!host.empty() && host[0] == '[') {
    host = host.substr(0, host.find(']') + 1);
  } else if (const auto colon = host.find(':'); colon != std::string::npos) {
    host = host.substr(0, colon);
  }
  std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
  return host == "localhost" || host == "[::1]" || host.rfind("127.", 0) == 0;
}

}  // namespace vesper::providers
