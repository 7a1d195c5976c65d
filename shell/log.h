#pragma once
// The shell's diagnostics: single lines on standard error beginning "[desktop] ".
//
// Threading: any thread (one write per line).

#include <string>

namespace zelvo {

void log_line(const std::string& message);

}  // namespace zelvo
