/*
 * Matches shell-style patterns against '/'-separated paths by recursing over the pattern one
 * element at a time. A flag tells whether the current path position begins a name, so leading dots
 * can be guarded. Braces are expanded first into plain alternatives, which GlobSet stores and
 * tries in turn, since glob_match itself takes only brace-free patterns. GlobSet also reports
 * whether any alternative can reach any depth and how many segments the longest one spans, which a
 * walk uses to bound its depth.
 */
#include "glob_pattern.h"

#include <vector>

namespace vesper::agent::tools {
namespace {

// Matches one character against "[...]" at the front of `pattern`; returns the
// length of the class, or 0 when the bracket is not a complete class (then it
// is an ordinary character).
std::size_t match_class(std::string_view pattern, char c, bool& matched) {
  // Index 1 is just past '['; a '!' or '^' there negates the class.
  std::size_t i = 1;
  bool negate = false;
  if (i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^')) {
    negate = true;
    ++i;
  }
  bool hit = false;
  bool first = true;
  for (; i < pattern.size(); ++i) {
    // A ']' as the first member is literal, so "[]a]" matches ']' or 'a'.
    if (pattern[i] == ']' && !first) {
      // A class never matches '/', whether negated or not.
      matched = hit != negate && c != '/';
      return i + 1;
    }
    first = false;
    char low = pattern[i];
    if (low == '\\' && i + 1 < pattern.size()) low = pattern[++i];
    char high = low;
    // A '-' just before ']' is literal, so "[a-]" matches 'a' or '-'.
    if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
      high = pattern[i + 2];
      i += 2;
    }
    if (c >= low && c <= high) hit = true;
  }
  // An unclosed class such as "[ab" returns 0, and the caller matches '[' literally.
  return 0;
}

// True only when the whole pattern consumes the whole path; segment_start marks a position just
// after the start or a '/'.
bool match_at(std::string_view pattern, std::string_view path, bool segment_start, const GlobOptions& options) {
  if (pattern.empty()) return path.empty();
  // At the start of a dotted name, wildcards, classes and "**" may not match, so only a literal
  // '.' can.
  const bool hidden_here = options.hidden_needs_dot && segment_start && !path.empty() && path.front() == '.';
  if (pattern.substr(0, 3) == "**/") {
    // Zero or more whole folders; hidden ones only where dots are not special.
    if (match_at(pattern.substr(3), path, true, options)) return true;
    if (hidden_here) return false;
    const auto slash = path.find('/');
    return slash != std::string_view::npos && match_at(pattern, path.substr(slash + 1), true, options);
  }
  // A trailing "**" takes the rest of the path across slashes; "**" elsewhere without a following
  // '/' is handled as two stars within a segment.
  if (pattern == "**") return !hidden_here;
  const char head = pattern.front();
  if (head == '*') {
    if (hidden_here) return false;
    // Tries every length, shortest first, never past a '/': "*.c" against "ab.c" succeeds at i =
    // 2.
    for (std::size_t i = 0;; ++i) {
      if (match_at(pattern.substr(1), path.substr(i), false, options)) return true;
      if (i == path.size() || path[i] == '/') return false;
    }
  }
  // Placed after the star cases, because a star may match an empty path.
  if (path.empty()) return false;
  if (head == '?') {
    return !hidden_here && path.front() != '/' && match_at(pattern.substr(1), path.substr(1), false, options);
  }
  if (head == '[') {
    bool matched = false;
    if (const auto length = match_class(pattern, path.front(), matched); length != 0) {
      return matched && !hidden_here && match_at(pattern.substr(length), path.substr(1), false, options);
    }
  }
  char literal = head;
  std::size_t used = 1;
  // A backslash makes the next character literal; a lone trailing backslash is itself literal.
  if (head == '\\' && pattern.size() > 1) {
    literal = pattern[1];
    used = 2;
  }
  // After a literal '/', the next position starts a new name.
  return literal == path.front() && match_at(pattern.substr(used), path.substr(1), literal == '/', options);
}

// Expands the first "{a,b}" group (nested groups are expanded in turn).
void expand_braces(const std::string& pattern, std::vector<std::string>& out, int depth) {
  std::size_t open = std::string::npos;
  int level = 0;
  std::vector<std::size_t> commas;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\') {
      ++i;
      continue;
    }
    if (c == '{') {
      if (level++ == 0) {
        open = i;
        commas.clear();
      }
    } else if (c == ',' && level == 1) {
      commas.push_back(i);
    } else if (c == '}' && level > 0 && --level == 0) {
      // The scan goes on, so a later group after a literal "{x}" still expands; past depth 8
      // groups are left literal.
      if (commas.empty() || depth > 8) continue;  // "{x}" is literal
      const std::string prefix = pattern.substr(0, open);
      const std::string suffix = pattern.substr(i + 1);
      std::size_t start = open + 1;
      // Adding the closing brace as the last delimiter lets the loop emit the final alternative.
      commas.push_back(i);
      for (const auto end : commas) {
        expand_braces(prefix + pattern.substr(start, end - start) + suffix, out, depth + 1);
        start = end + 1;
      }
      return;
    }
  }
  out.push_back(pattern);
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view path, const GlobOptions& options) {
  return match_at(pattern, path, true, options);
}

GlobSet::GlobSet(const std::string& pattern, GlobOptions options) : options_(options) {
  expand_braces(pattern, patterns_, 0);
}

bool GlobSet::matches(std::string_view path) const {
  for (const auto& pattern : patterns_) {
    if (glob_match(pattern, path, options_)) return true;
  }
  return false;
}

// Conservative: any "**" substring counts, even one that acts like a single star.
bool GlobSet::reaches_any_depth() const {
  for (const auto& pattern : patterns_) {
    if (pattern.find("**") != std::string::npos) return true;
  }
  return false;
}

// Counts slashes plus one per alternative: "{a,b/c}" gives 1 and 2, so 2.
std::size_t GlobSet::max_segments() const {
  std::size_t most = 0;
  for (const auto& pattern : patterns_) {
    std::size_t segments = 1;
    for (const char c : pattern) segments += c == '/';
    most = std::max(most, segments);
  }
  return most;
}

}  // namespace vesper::agent::tools

namespace vesper::agent {
// Builds a GlobSet on every call, with default options, so braces work but hidden names need a
// dot.
bool glob_match(std::string_view pattern, std::string_view path) {
  return tools::GlobSet(std::string(pattern)).matches(path);
}
}  // namespace vesper::agent
