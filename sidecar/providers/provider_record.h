#pragma once
// One saved provider: where requests go (base address, wire format), how
// they authenticate (credential and strategy) and which model ids the agent's
// slots map to. Its stored form, its wire form and the checks a create or
// update body goes through.
//
// Threading: plain values; any thread.

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json_reader.h"
#include "providers/presets.h"
#include "providers/stored_secret.h"

namespace vesper::providers {

inline constexpr long long kMinContextWindow = 16'000;
inline constexpr long long kMaxContextWindow = 10'000'000;

// "auth_token" first: it is the default.
inline const std::vector<std::string> kAuthStrategies = {"auth_token", "auth_token_empty_api_key", "api_key",
                                                         "dual_same_token", "dual_dummy"};
inline const std::vector<std::string> kApiFormats = {"hollin", "openai_chat", "openai_responses"};

struct Provider {
  std::string id;
  std::string preset_id = kCustomPresetId;
  std::string name;
  std::string notes;
  std::string base_url;
  std::string api_key;
  std::string auth_strategy = "auth_token";
  std::string api_format = "hollin";
  ModelMapping models;
  std::optional<long long> auto_compact_window;
  std::map<std::string, long long> context_windows;

  bool is_proxy_format() const { return api_format != "hollin"; }
  // The mapped model ids, blanks dropped, each once, main first.
  std::vector<std::string> model_ids() const;
};

// A create or update body the server refuses; what() is the text for the user.
class InvalidProvider : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The record as GET /api/providers and the create/update answers carry it.
nlohmann::json provider_json(const Provider& provider, SecretView view);
nlohmann::json stored_json(const Provider& provider);
// Lenient: a damaged field falls back (reported through `reader`).
Provider provider_from_stored(const zelvo::json::JsonReader& reader);

// Applies a POST (creating = true) or PUT body to `provider`. Checks every
// field before changing anything; throws InvalidProvider or JsonReadError.
// An update without `apiKey`, or with the masked form, keeps the stored key,
// unless it changes the base URL: the key then goes only with a key given
// in the same body (see stored_secret.h).
void apply_provider_body(const nlohmann::json& body, Provider& provider, bool creating);

// Blank, or a whole number of tokens within the allowed range.
void check_context_window(long long tokens, const std::string& field);

}  // namespace vesper::providers
