// Regular expressions for searching text: POSIX extended syntax (glibc's
// engine, which never recurses per character, so long lines are safe) with
// the common shorthands of ripgrep's syntax (\d, \D, a leading (?i)).
#pragma once

#include <regex.h>

#include <optional>
#include <string>
#include <utility>

namespace vesper::agent::tools {

class Regex {
 public:
  Regex(const std::string& pattern, bool ignore_case);
  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;
  // Empty when the pattern compiled.
  const std::string& error() const { return error_; }

  // The first match at or after `from` (a line start) in the NUL-terminated text.
  std::optional<std::pair<std::size_t, std::size_t>> find(const std::string& text, std::size_t from) const;

 private:
  regex_t regex_{};
  bool compiled_ = false;
  std::string error_;
};

}  // namespace vesper::agent::tools
