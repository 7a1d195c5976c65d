/*
 * Checks provider create and update bodies and converts providers between the struct, their stored
 * JSON and the JSON sent to clients. apply_provider_body runs each given field through a checking
 * helper (single_line, checked_base_url, one_of, checked_models, checked_windows) on a copy. It
 * assigns the copy back only after every check passed, so a refused body leaves the provider
 * unchanged. provider_from_stored goes the other way and fills defaults for missing fields instead
 * of refusing. stored_json carries the real key for disk, and provider_json is the same object
 * with the key shown according to a SecretView.
 */
#include "providers/provider_record.h"

#include <algorithm>

namespace vesper::providers {

using nlohmann::json;
using zelvo::json::JsonReader;

namespace {

// Limits count bytes as std::string::size does, and are checked after trimming.
constexpr std::size_t kMaxNameLength = 200;
constexpr std::size_t kMaxUrlLength = 2048;
constexpr std::size_t kMaxModelIdLength = 256;
constexpr std::size_t kMaxKeyLength = 8192;
constexpr std::size_t kMaxNotesLength = 4000;

// Strips spaces, tabs, carriage returns and newlines at both ends, so an empty or all-whitespace
// string becomes empty. Example: "  gpt-5\n" gives "gpt-5".
std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// Counts bytes below 0x20 (tab, CR and LF included) and DEL. The cast to unsigned char lets bytes
// of 0x80 and above, as in UTF-8 text, pass instead of reading as negative.
bool has_control_characters(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// Values that end up in request lines and headers must not be able to add
// lines of their own.
// Absent or null reads as blank.
std::string single_line(const JsonReader& field, std::size_t max_length, const std::string& label) {
  if (!field.present()) return {};
  // Trimming runs before the length and control-character checks. A trailing newline is therefore
  // dropped silently, while an inner tab or line break is refused.
  std::string value = trimmed(field.string());
  if (value.size() > max_length) throw InvalidProvider(label + " is too long (at most " + std::to_string(max_length) + " characters).");
  if (has_control_characters(value)) throw InvalidProvider(label + " must not contain line breaks or control characters.");
  return value;
}

// rfind from position 0 can only match at index 0, so this is a prefix test that does not scan the
// rest of the text.
bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// http and https only, with a host. Plain http is accepted for any host:
// model servers on the local network commonly speak it.
std::string checked_base_url(const JsonReader& field) {
  // single_line has already trimmed and refused control characters, so an empty result here means
  // no address was given.
  std::string url = single_line(field, kMaxUrlLength, "Base URL");
  if (url.empty()) throw InvalidProvider("Base URL is required.");
  const std::string rest = starts_with(url, "https://") ? url.substr(8) : starts_with(url, "http://") ? url.substr(7) : "";
  if (rest.empty() || rest[0] == '/' || rest.find(' ') != std::string::npos)
    throw InvalidProvider("Base URL must be an http:// or https:// address, for example https://api.example.com/v1.");
  if (rest.find('?') != std::string::npos || rest.find('#') != std::string::npos)
    throw InvalidProvider("Base URL must not contain a query or fragment.");
  while (url.size() > 1 && url.back() == '/' && url.substr(url.size() - 3) != "://") url.pop_back();
  return url;
}

// Exact, case-sensitive match. The refusal lists every allowed value, e.g. "apiFormat must be one
// of hollin, openai_chat, openai_responses."
std::string one_of(const JsonReader& field, const std::vector<std::string>& allowed, const std::string& label) {
  const std::string value = field.string();
  if (std::find(allowed.begin(), allowed.end(), value) == allowed.end()) {
    std::string list;
    for (const std::string& item : allowed) list += (list.empty() ? "" : ", ") + item;
    throw InvalidProvider(label + " must be one of " + list + ".");
  }
  return value;
}

ModelMapping checked_models(const JsonReader& models) {
  // A missing or non-object models value gets the same message as a blank main, since main is the
  // only required slot.
  if (!models.is_object()) throw InvalidProvider("Main model is required.");
  ModelMapping mapping;
  mapping.main = single_line(models["main"], kMaxModelIdLength, "Main model");
  if (mapping.main.empty()) throw InvalidProvider("Main model is required.");
  auto slot = [&](const char* key, const char* label) {
    const std::string value = single_line(models[key], kMaxModelIdLength, label);
    return value.empty() ? mapping.main : value;  // a blank slot uses the main model
  };
  // Example: {"main":"m","pro":" "} gives lite, pro and max all "m", because " " trims to blank.
  mapping.lite = slot("lite", "Lite model");
  mapping.pro = slot("pro", "Pro model");
  mapping.max = slot("max", "Max model");
  return mapping;
}

// nullopt only for an absent or null field. A float such as 3.5 or a string such as "128000" is
// refused. An integer outside 16,000 to 10,000,000 is refused by check_context_window.
std::optional<long long> checked_window(const JsonReader& field, const std::string& label) {
  if (!field.present()) return std::nullopt;
  if (!field.raw().is_number_integer()) throw InvalidProvider(label + " must be an integer.");
  const long long tokens = field.integer();
  check_context_window(tokens, label);
  return tokens;
}

// An absent or null value gives an empty map. Each key must be a non-blank model id within the
// length limit and is stored as given, without trimming.
std::map<std::string, long long> checked_windows(const JsonReader& field) {
  std::map<std::string, long long> windows;
  if (!field.present()) return windows;
  for (const auto& [model, value] : field.object().items()) {
    if (trimmed(model).empty() || model.size() > kMaxModelIdLength || has_control_characters(model))
      throw InvalidProvider("Context windows must be keyed by model ids.");
    windows[model] = *checked_window(field[model], "Context window of " + model);
  }
  return windows;
}

}  // namespace

// Walks main, lite, pro, max in that order and keeps first occurrences: {a, b, a, a} gives [a, b].
std::vector<std::string> Provider::model_ids() const {
  std::vector<std::string> ids;
  for (const std::string* id : {&models.main, &models.lite, &models.pro, &models.max}) {
    if (!id->empty() && std::find(ids.begin(), ids.end(), *id) == ids.end()) ids.push_back(*id);
  }
  return ids;
}

// Both bounds are inclusive: 16000 and 10000000 pass, 15999 fails.
void check_context_window(long long tokens, const std::string& field) {
  if (tokens < kMinContextWindow || tokens > kMaxContextWindow)
    throw InvalidProvider(field + " must be between " + std::to_string(kMinContextWindow) + " and " +
                          std::to_string(kMaxContextWindow) + ".");
}

// Starts from the stored form, which holds the real key, and overwrites only apiKey with what
// shown_secret gives for the view.
json provider_json(const Provider& provider, SecretView view) {
  json out = stored_json(provider);
  out["apiKey"] = shown_secret(provider.api_key, view);
  return out;
}

// An unset auto-compact window and an empty window map are written as null, and notes only when
// non-empty.
json stored_json(const Provider& provider) {
  json out = {{"id", provider.id},
              {"presetId", provider.preset_id},
              {"name", provider.name},
              {"baseUrl", provider.base_url},
              {"apiKey", provider.api_key},
              {"authStrategy", provider.auth_strategy},
              {"apiFormat", provider.api_format},
              {"models",
               {{"main", provider.models.main}, {"lite", provider.models.lite}, {"pro", provider.models.pro}, {"max", provider.models.max}}},
              {"autoCompactWindow", provider.auto_compact_window ? json(*provider.auto_compact_window) : json(nullptr)},
              {"modelContextWindows", provider.context_windows.empty() ? json(nullptr) : json(provider.context_windows)}};
  if (!provider.notes.empty()) out["notes"] = provider.notes;
  return out;
}

// Missing fields take defaults: preset custom, name equal to the id, strategy auth_token, format
// hollin, and blank lite, pro and max take main. Windows that read as 0 or less are dropped, not
// refused.
Provider provider_from_stored(const JsonReader& reader) {
  Provider provider;
  provider.id = reader["id"].string();
  provider.preset_id = reader["presetId"].string_or(kCustomPresetId);
  provider.name = reader["name"].string_or(provider.id);
  provider.notes = reader["notes"].string_or("");
  provider.base_url = reader["baseUrl"].string_or("");
  provider.api_key = reader["apiKey"].string_or("");
  provider.auth_strategy = reader["authStrategy"].string_or("auth_token");
  provider.api_format = reader["apiFormat"].string_or("hollin");
  const JsonReader models = reader["models"];
  provider.models.main = models["main"].string_or("");
  provider.models.lite = models["lite"].string_or(provider.models.main);
  provider.models.pro = models["pro"].string_or(provider.models.main);
  provider.models.max = models["max"].string_or(provider.models.main);
  // With a fallback of 0 and the > 0 test, an absent, null or non-positive value leaves
  // auto_compact_window empty.
  const std::int64_t window = reader["autoCompactWindow"].integer_or(0, 0);
  if (window > 0) provider.auto_compact_window = window;
  const JsonReader windows = reader["modelContextWindows"];
  const json stored_windows = windows.object_or_empty();
  for (const auto& [model, value] : stored_windows.items()) {
    const std::int64_t tokens = windows[model].integer_or(0, 0);
    if (tokens > 0) provider.context_windows[model] = tokens;
  }
  return provider;
}

// Changes go to the copy next, which is assigned to provider only on the last line, so a throw
// partway through leaves provider untouched.
void apply_provider_body(const json& body, Provider& provider, bool creating) {
  const JsonReader in(body);
  Provider next = provider;
  // Only a create sets the preset, so presetId in an update body is ignored. A create without
  // presetId gets custom.
  if (creating) {
    next.preset_id = in["presetId"].present() ? in["presetId"].string() : kCustomPresetId;
    if (next.preset_id == kOfficialPresetId) throw InvalidProvider("The official service is signed in to, not saved as a provider.");
    if (!find_preset(next.preset_id)) throw InvalidProvider("Unknown preset: " + next.preset_id);
  }
  // On update, a field is checked only when its key appears in the body; a null name then reads as
  // blank and is refused.
  if (creating || in["name"].exists()) {
    next.name = single_line(in["name"], kMaxNameLength, "Name");
    if (next.name.empty()) throw InvalidProvider("Name is required.");
  }
  if (in["notes"].exists()) {
    next.notes = trimmed(in["notes"].string_or(""));
    if (next.notes.size() > kMaxNotesLength) throw InvalidProvider("Notes are too long.");
  } else if (!creating) {
    next.notes.clear();  // the form omits blank notes
  }
  if (creating || in["baseUrl"].exists()) next.base_url = checked_base_url(in["baseUrl"]);
  if (in["authStrategy"].present()) next.auth_strategy = one_of(in["authStrategy"], kAuthStrategies, "authStrategy");
  if (in["apiFormat"].present()) next.api_format = one_of(in["apiFormat"], kApiFormats, "apiFormat");
  if (creating || in["models"].exists()) next.models = checked_models(in["models"]);
  // A null autoCompactWindow clears the stored one, since checked_window returns nullopt for it.
  if (in["autoCompactWindow"].exists()) next.auto_compact_window = checked_window(in["autoCompactWindow"], "autoCompactWindow");
  if (in["modelContextWindows"].exists()) next.context_windows = checked_windows(in["modelContextWindows"]);
  std::optional<std::string> key;
  // key stays nullopt when apiKey is absent or null, which leaves the choice to written_secret.
  // Its last argument says whether the base address changed.
  if (in["apiKey"].present()) key = single_line(in["apiKey"], kMaxKeyLength, "API key");
  next.api_key = written_secret(key, provider.api_key, !same_address(next.base_url, provider.base_url));
  provider = std::move(next);
}

}  // namespace vesper::providers
