/*
 * Keeps policy directives in insertion order; adding and rendering go through the page_policy
 * helpers, and lookup scans linearly for an exact directive name.
 */
#include "shell/framework/csp.h"

#include "common/page_policy.h"

namespace zelvo::framework {

void ContentSecurityPolicy::add_sources(const std::string& directive, const std::vector<std::string>& sources) {
  page_policy::add_sources(directives_, directive, sources);
}

const std::vector<std::string>* ContentSecurityPolicy::sources(const std::string& directive) const {
  for (const auto& [name, list] : directives_) {
    if (name == directive) return &list;
  }
  // An unknown directive yields nullptr rather than an empty list.
  return nullptr;
}

std::string ContentSecurityPolicy::to_string() const { return page_policy::render(directives_); }

}  // namespace zelvo::framework
