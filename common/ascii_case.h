#pragma once
// Case folding for protocol and file-name text: ASCII letters only, so the
// result never depends on the process locale and UTF-8 bytes pass unchanged.

#include <string>
#include <string_view>

namespace zelvo {

inline std::string ascii_lower(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

}  // namespace zelvo
