#pragma once
// Small text helpers shared by the shell modules.

#include <string>
#include <string_view>

namespace zelvo {

bool is_valid_utf8(std::string_view text);
// Removes leading and trailing Unicode white space from UTF-8 text.
std::string trim_unicode_whitespace(std::string_view text);
std::string ascii_lower(std::string_view text);

}  // namespace zelvo
