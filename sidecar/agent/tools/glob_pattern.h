// Shell-style patterns over '/'-separated relative paths: *, ?, [a-z], [!x],
// {a,b}, and "**/" for any number of folders. Shared by Glob, Grep's glob
// filter and the ignore files.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vesper::agent::tools {

struct GlobOptions {
  // Tool patterns leave hidden names alone unless a segment names the dot;
  // ignore files (like Git) match them with plain stars.
  bool hidden_needs_dot = true;
};

// One pattern without braces.
bool glob_match(std::string_view pattern, std::string_view path, const GlobOptions& options);

// A pattern with its braces expanded once.
class GlobSet {
 public:
  explicit GlobSet(const std::string& pattern, GlobOptions options = {});
  bool matches(std::string_view path) const;
  // False when no alternative has "**": a walk never needs to go deeper than max_segments().
  bool reaches_any_depth() const;
  std::size_t max_segments() const;
  // The patterns without braces, one per alternative.
  const std::vector<std::string>& alternatives() const { return patterns_; }

 private:
  std::vector<std::string> patterns_;
  GlobOptions options_;
};

}  // namespace vesper::agent::tools
