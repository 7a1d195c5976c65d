#pragma once
// The desktop shell's diagnostics: single lines on standard error beginning
// "[desktop] ", also kept with their time in "shell.log" in the agent's
// diagnostics folder once `keep_log_in` has named it — beside the agent
// server's own log, so a diagnostics bundle carries both. It lives here
// rather than in the shell's core because every shell library (framework,
// tools, core) logs through it.
//
// Threading: any thread (one write per line).

#include <filesystem>
#include <string>

namespace zelvo {

inline constexpr const char* kShellLogName = "shell.log";

void log_line(const std::string& message);

// Later lines are also kept in `diagnostics_dir`/shell.log (rotated past 1 MiB;
// a cleared folder starts a new file).
void keep_log_in(const std::filesystem::path& diagnostics_dir);

}  // namespace zelvo
