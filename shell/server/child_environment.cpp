/*
 * Builds the variable list handed to child processes. process_environment copies environ into
 * name/value pairs, with_utf8_locale forces LANG, LC_CTYPE and LC_ALL to "C.UTF-8" unless they
 * already name UTF-8, and build_child_environment chains the two. prepend_search_path puts a
 * directory in front of a search-path variable. Names match exactly, except in prepend_search_path
 * when the rule ignores case. Both updaters change the first match in place, or else append at the
 * end, so existing variables keep their order.
 */
#include "shell/server/child_environment.h"

#include <algorithm>
#include <cctype>

extern char** environ;

namespace zelvo::server {
namespace {

constexpr const char* kLocaleVariables[] = {"LANG", "LC_CTYPE", "LC_ALL"};
constexpr const char* kFallbackLocale = "C.UTF-8";

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // The four-iterator form of std::equal returns false when the lengths differ, so "PATH" never
  // matches "PATHS".
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

Environment process_environment() {
  Environment environment;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    auto equals = text.find('=');
    // Entries with no '=' or an empty name are dropped. The split is at the first '=', so "X=a=b"
    // gives name "X" and value "a=b".
    if (equals == std::string_view::npos || equals == 0) continue;
    environment.emplace_back(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
  }
  return environment;
}

}  // namespace

bool locale_names_utf8(std::string_view value) {
  std::string normalized;
  for (char c : value) {
    if (c == '-') continue;
    // For example, " C.Utf-8 " becomes " c.utf8 ", which contains "utf8"; "utf 8" keeps its space
    // and does not match.
    normalized.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  // Surrounding white space cannot change whether "utf8" occurs, so no trim.
  return normalized.find("utf8") != std::string::npos;
}

// The returned pointer points into the vector and stays valid only until the vector is changed.
const std::string* find_variable(const Environment& environment, std::string_view name) {
  for (const auto& [key, value] : environment) {
    if (key == name) return &value;
  }
  return nullptr;
}

void set_variable(Environment& environment, std::string_view name, std::string value) {
  for (auto& [key, current] : environment) {
    if (key == name) {
      current = std::move(value);
      return;
    }
  }
  environment.emplace_back(std::string(name), std::move(value));
}

Environment with_utf8_locale(Environment environment) {
  for (const char* name : kLocaleVariables) {
    const std::string* value = find_variable(environment, name);
    // A lower-case "lang" is a different name here, so it is left alone and "LANG" is appended.
    if (!value || !locale_names_utf8(*value)) set_variable(environment, name, kFallbackLocale);
  }
  return environment;
}

Environment build_child_environment() { return with_utf8_locale(process_environment()); }

void prepend_search_path(Environment& environment, const std::string& directory, const SearchPathRule& rule) {
  for (auto& [key, value] : environment) {
    bool same = rule.name_ignores_case ? equals_ignoring_ascii_case(key, rule.default_name) : key == rule.default_name;
    if (same) {
      // For example, "/opt/bin" with ':' before "/usr/bin:/bin" gives "/opt/bin:/usr/bin:/bin",
      // stored under the variable's existing spelling.
      value = directory + rule.separator + value;
      return;
    }
  }
  environment.emplace_back(std::string(rule.default_name), directory);
}

}  // namespace zelvo::server
