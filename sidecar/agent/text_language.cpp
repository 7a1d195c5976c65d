/*
 * Maps the reply-language setting, compared case-insensitively, to the language of server-written
 * texts: unset, empty or non-text values give Chinese, any other name English.
 */
#include "text_language.h"

#include "common/ascii_case.h"

namespace vesper::agent {

TextLanguage text_language_named(std::string_view reply_language) {
  if (reply_language.empty() || zelvo::ascii_lower(reply_language) == "chinese") return TextLanguage::chinese;
  return TextLanguage::english;
}

TextLanguage text_language(const nlohmann::json& user_settings) {
  // Settings that are not an object count as unset.
  if (!user_settings.is_object()) return TextLanguage::chinese;
  const auto found = user_settings.find("language");
  return text_language_named(found != user_settings.end() && found->is_string() ? found->get<std::string>() : std::string());
}

std::string_view text_language_name(TextLanguage language) {
  return language == TextLanguage::chinese ? "chinese" : "english";
}

}  // namespace vesper::agent
