#pragma once
// The models this server can run: the active provider's list for the model
// picker and the current model. With nothing configured (the vendor's
// service active but not signed in) the built-in offline scripted model is
// the one offered.
//
// Threading: any thread (reads the stores on every call).

#include <string>

#include <nlohmann/json.hpp>

#include "api/services.h"

namespace vesper::api {

inline constexpr const char* kOfflineModelId = "vesper-offline-scripted";
using providers::kChatGptDefaultModel;
using providers::kVendorDefaultModel;

// {models: [entry], provider: {name} | null} for GET /api/models.
nlohmann::json active_model_list(const Services& services);
// The entry for `id` from any list this server knows (the active one first);
// null when no list has it.
nlohmann::json find_model(const Services& services, const std::string& id);
// The global current model: the stored choice (or the agent settings file's
// model once a hand edit replaced it) when some list knows it, else the
// active list's first entry.
nlohmann::json current_model(const Services& services);
// The model a provider's list starts with when activated.
std::string default_model_for(const Services& services, const std::optional<std::string>& provider_id);

// "1m", "200k", "" for a context window in tokens.
std::string context_label(long long tokens);

}  // namespace vesper::api
