#pragma once
// The environment handed to every child process the shell starts (agent
// server, chat-platform adapters, terminal shells): the shell's own
// variables with the locale forced to UTF-8, plus the search-path rule used
// to put an installed tool in front of a child's PATH.
//
// Threading: any thread (reads the process environment only).

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelvo::server {

using Environment = std::vector<std::pair<std::string, std::string>>;

// The shell's environment, names as the OS gives them, with LANG, LC_CTYPE
// and LC_ALL kept when they already name UTF-8 and set to "C.UTF-8" otherwise.
Environment build_child_environment();

// The same rule applied to a given environment (what build_child_environment
// applies to the process's own).
Environment with_utf8_locale(Environment environment);

// True when a locale value names UTF-8: trimmed, ASCII-lower-cased and with
// every "-" removed, it contains "utf8".
bool locale_names_utf8(std::string_view value);

// How a platform spells and joins its search-path variable.
struct SearchPathRule {
  std::string_view default_name;  // added when no such variable exists
  bool name_ignores_case;
  char separator;
};
inline constexpr SearchPathRule kWindowsSearchPath{"PATH", true, ';'};
inline constexpr SearchPathRule kPosixSearchPath{"PATH", false, ':'};

// Puts `directory` first on the search path of `environment`, keeping the
// variable's existing spelling; adds the variable when it is missing.
void prepend_search_path(Environment& environment, const std::string& directory, const SearchPathRule& rule);

// Looks a variable up by exact name; nullptr when absent.
const std::string* find_variable(const Environment& environment, std::string_view name);

// Sets a variable by exact name, replacing an existing value.
void set_variable(Environment& environment, std::string_view name, std::string value);

}  // namespace zelvo::server
