#include "shell/framework/csp.h"

#include <algorithm>

namespace zelvo::framework {

void ContentSecurityPolicy::add_sources(const std::string& directive, const std::vector<std::string>& sources) {
  auto it = std::find_if(directives_.begin(), directives_.end(),
                         [&](const auto& entry) { return entry.first == directive; });
  if (it == directives_.end()) {
    directives_.emplace_back(directive, std::vector<std::string>{});
    it = std::prev(directives_.end());
  }
  for (const auto& source : sources) {
    if (std::find(it->second.begin(), it->second.end(), source) == it->second.end()) it->second.push_back(source);
  }
}

const std::vector<std::string>* ContentSecurityPolicy::sources(const std::string& directive) const {
  for (const auto& [name, list] : directives_) {
    if (name == directive) return &list;
  }
  return nullptr;
}

std::string ContentSecurityPolicy::to_string() const {
  std::string text;
  for (const auto& [name, list] : directives_) {
    if (!text.empty()) text += "; ";
    text += name;
    for (const auto& source : list) text += " " + source;
  }
  return text;
}

}  // namespace zelvo::framework
