#pragma once
// The `env` block of the agent settings file: the variables that tell the
// agent where model requests go (HOLLIN_BASE_URL), how they authenticate
// (HOLLIN_API_KEY / HOLLIN_AUTH_TOKEN), which model ids its slots use and
// the context windows. Activating a provider rewrites the variables this
// server manages and keeps every other one; the provider form's preview
// follows the same rules.
//
// Threading: pure functions; any thread.

#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "providers/provider_record.h"

namespace vesper::providers {

// Placeholder credentials the form writes; never sent as a real credential.
inline constexpr const char* kKeyPlaceholder = "(your API key)";
inline constexpr const char* kProxyManagedKey = "proxy-managed";

// True for a credential value that stands for nothing real.
bool is_placeholder_credential(const std::string& value);

// True for a variable the provider form and activation own (case-insensitive),
// including every variable some preset sets by default.
bool is_managed_env_key(std::string_view key);

// The credential a provider exposes: its key, else its preset's default
// token or key, else "". (The form's preview shows "(your API key)" where a
// key is missing; the real file gets no credential variable instead.)
std::string provider_credential(const Provider& provider);

// The managed variables for `provider`. Proxy formats point the agent at
// `proxy_base_url` (this server's local translation route).
std::map<std::string, std::string> provider_env(const Provider& provider, const std::string& proxy_base_url);

// The variables a credential `credential` produces under `strategy`.
std::map<std::string, std::string> credential_env(const std::string& strategy, const std::string& credential);

// settings["env"] without its managed variables, plus `entries`. Settings
// without an env object get one.
void replace_managed_env(nlohmann::json& settings, const std::map<std::string, std::string>& entries);

std::string proxy_base_url(unsigned short port);
// A local translation route on any port ("http://127.0.0.1:3456/proxy",
// "http://localhost:5000/proxy/"): requests sent there reach the active
// provider in its own format.
bool is_local_proxy_url(const std::string& url);

}  // namespace vesper::providers
