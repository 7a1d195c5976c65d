/*
 * Compiles a ripgrep-style pattern by first rewriting its shorthands into POSIX extended syntax
 * and then handing it to regcomp. A compile failure is kept as regerror's message instead of
 * throwing. find runs regexec on the text from an offset and maps the match back to offsets in the
 * whole string.
 */
#include "posix_regex.h"

namespace vesper::agent::tools {
namespace {

// Rust/PCRE shorthands that POSIX expressions spell differently.
std::string to_posix(const std::string& pattern, bool& ignore_case) {
  std::string source = pattern;
  // Only a leading "(?i)" is honoured; it is stripped and turns on case-insensitive matching, so
  // "(?i)foo" compiles "foo" with REG_ICASE.
  if (source.rfind("(?i)", 0) == 0) {
    ignore_case = true;
    source.erase(0, 4);
  }
  std::string out;
  for (std::size_t i = 0; i < source.size(); ++i) {
    // A backslash and its next character are handled as one pair, so "\\d+" becomes "[0-9]+",
    // while an escaped backslash followed by d stays literal. A lone trailing backslash is copied
    // as it is.
    if (source[i] == '\\' && i + 1 < source.size()) {
      const char next = source[i + 1];
      if (next == 'd') {
        out += "[0-9]";
        ++i;
        continue;
      }
      if (next == 'D') {
        out += "[^0-9]";
        ++i;
        continue;
      }
      out += source[i];
      out += next;
      ++i;
      continue;
    }
    out += source[i];
  }
  return out;
}

}  // namespace

Regex::Regex(const std::string& pattern, bool ignore_case) {
  bool icase = ignore_case;
  const auto posix = to_posix(pattern, icase);
  // With REG_NEWLINE, '.' and negated brackets do not cross '\n', and ^ and $ also match at line
  // boundaries.
  const int result = ::regcomp(&regex_, posix.c_str(), REG_EXTENDED | REG_NEWLINE | (icase ? REG_ICASE : 0));
  if (result != 0) {
    char message[256];
    ::regerror(result, &regex_, message, sizeof message);
    error_ = message;
  } else {
    compiled_ = true;
  }
}

Regex::~Regex() {
  if (compiled_) ::regfree(&regex_);
}

std::optional<std::pair<std::size_t, std::size_t>> Regex::find(const std::string& text, std::size_t from) const {
  regmatch_t match{};
  // regexec reports offsets relative to text + from, so from is added back: with from 10 and rm_so
  // 3, the match starts at 13.
  if (!compiled_ || ::regexec(&regex_, text.c_str() + from, 1, &match, 0) != 0) return std::nullopt;
  return std::make_pair(from + std::size_t(match.rm_so), from + std::size_t(match.rm_eo));
}

}  // namespace vesper::agent::tools
