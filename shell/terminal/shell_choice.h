#pragma once
// Which program a new terminal starts: the stored replacement shell when it
// still exists, else the user's login shell ($SHELL, else "/bin/sh"), unless
// the agent's user settings ask for another one ("desktopTerminal").
//
// Threading: any thread.

#include <filesystem>
#include <optional>
#include <string>

#include "shell/terminal/terminal_error.h"
#include "shell/terminal/terminal_host.h"

namespace zelvo::terminal {

// The "desktopTerminal" member of the agent's "settings.json".
struct DesktopTerminalConfig {
  std::optional<std::string> startup_shell;      // "startupShell"
  std::optional<std::string> custom_shell_path;  // "customShellPath"
};

// `configured` trimmed when it names an existing regular file, else $SHELL
// when set and valid UTF-8, else "/bin/sh".
std::string choose_default_shell(const std::optional<std::string>& configured, const TerminalHost& host);

// $ZELVOAGENT_CONFIG_DIR/settings.json, else ($HOME, else $USERPROFILE)
// /.zelvoagent/settings.json; nullopt when none of them is set.
std::optional<std::filesystem::path> agent_settings_file(const TerminalHost& host);

// The preference stored in `settings_file`; nullopt when the file is missing,
// unreadable, or not a settings object of the expected shape.
std::optional<DesktopTerminalConfig> read_desktop_terminal_config(const std::optional<std::filesystem::path>& settings_file);

// The program for a preference (exact, case-sensitive "startupShell"; blank
// around it is ignored). "custom" with a blank path throws TerminalError.
// On this platform "pwsh" and "powershell" start PowerShell 7 ("pwsh"), and
// "cmd", which does not exist here, keeps the default shell.
std::string choose_startup_shell(const std::optional<DesktopTerminalConfig>& preference, const std::string& default_shell);

}  // namespace zelvo::terminal
