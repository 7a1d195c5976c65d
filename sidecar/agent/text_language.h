// The language of the texts the server itself writes for people: the offline
// model's reply and the names the model list and the context breakdown show.
// One rule for all of them: the user's reply-language setting ("language" in
// the user settings). Without one the front end shows Chinese as the reply
// language, so the server's texts are Chinese then too.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vesper::agent {

enum class TextLanguage { english, chinese };

// From the setting's value: "" (unset) and "chinese" give Chinese, any other language English.
TextLanguage text_language_named(std::string_view reply_language);
// From the user settings object; a missing or non-text "language" counts as unset.
TextLanguage text_language(const nlohmann::json& user_settings);

// The setting's value as scripts name it: "chinese" or "english".
std::string_view text_language_name(TextLanguage language);

}  // namespace vesper::agent
