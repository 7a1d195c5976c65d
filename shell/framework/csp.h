#pragma once
// A content security policy as ordered directives, rendered into the header value.
//
// Threading: plain value type.

#include <string>
#include <utility>
#include <vector>

namespace zelvo::framework {

class ContentSecurityPolicy {
 public:
  ContentSecurityPolicy() = default;
  explicit ContentSecurityPolicy(std::vector<std::pair<std::string, std::vector<std::string>>> directives)
      : directives_(std::move(directives)) {}

  // Appends sources to a directive (created at the end when missing), skipping duplicates.
  void add_sources(const std::string& directive, const std::vector<std::string>& sources);
  const std::vector<std::string>* sources(const std::string& directive) const;

  // "default-src 'self'; script-src 'self' 'sha256-…'; …"
  std::string to_string() const;

 private:
  std::vector<std::pair<std::string, std::vector<std::string>>> directives_;
};

}  // namespace zelvo::framework
