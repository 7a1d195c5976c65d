#pragma once
// The provider presets this server offers: starting points for the provider
// form (base address, wire format, credential style, model mapping). "custom"
// is the free-form one; "official" stands for the vendor's own signed-in
// service and is listed for completeness but never offered in the form.
//
// Threading: any thread (the table is constant).

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vesper::providers {

struct ModelMapping {
  std::string main, lite, pro, max;
};

struct Preset {
  std::string id;
  std::string name;
  std::string base_url;
  std::string api_format;     // "hollin", "openai_chat", "openai_responses"
  std::string auth_strategy;  // see kAuthStrategies
  ModelMapping default_models;
  std::map<std::string, long long> context_windows;
  std::map<std::string, std::string> default_env;
  bool needs_api_key = true;
  std::string website_url;
  std::string api_key_url;
  std::string promo_text;
  bool featured = false;
};

inline constexpr const char* kCustomPresetId = "custom";
// The models each official service starts with.
inline constexpr const char* kVendorDefaultModel = "vesper-max-4-7";
inline constexpr const char* kChatGptDefaultModel = "gpt-5.3-codex";
inline constexpr const char* kOfficialPresetId = "official";

const std::vector<Preset>& presets();
const Preset* find_preset(const std::string& id);
// The wire form of GET /api/providers/presets.
nlohmann::json preset_json(const Preset& preset);

}  // namespace vesper::providers
