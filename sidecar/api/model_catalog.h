#pragma once
// The models this server can run. Until real providers are configured, the
// built-in offline scripted model is the only one.

#include <string>

#include <nlohmann/json.hpp>

namespace vesper::api {

inline constexpr const char* kOfflineModelId = "vesper-offline-scripted";

nlohmann::json available_models();
// The entry for `id`, or null when the id is not offered.
nlohmann::json find_model(const std::string& id);

}  // namespace vesper::api
