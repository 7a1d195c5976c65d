/*
 * Picks the program a new terminal runs. choose_default_shell prefers the stored replacement path
 * while it still names a regular file, then $SHELL, then "/bin/sh". agent_settings_file locates
 * the agent's settings, and read_desktop_terminal_config reads their "desktopTerminal" object.
 * choose_startup_shell then lets that preference override the default. Any problem reading the
 * settings becomes nullopt and leaves the default in place; only "custom" with a blank path raises
 * an error.
 */
#include "shell/terminal/shell_choice.h"

#include <system_error>

#include <nlohmann/json.hpp>

#include "shell/terminal/json_file.h"
#include "shell/terminal/terminal_error.h"
#include "shell/terminal/utf8_stream.h"

namespace zelvo::terminal {

namespace fs = std::filesystem;

namespace {

// Valid only when the decoder hands back the whole text unchanged and leaves nothing pending. The
// decoder works on a copy because it changes its argument, and the comparison needs the original.
bool is_valid_utf8(const std::string& text) {
  std::string pending = text;
  return take_decodable_utf8(pending) == text && pending.empty();
}

// A missing or null member reads as absent; any other non-text value makes
// the whole settings object unusable, as a strict reader of the file would.
bool read_optional_text(const nlohmann::json& object, const char* key, std::optional<std::string>& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

}  // namespace

// The stored path is trimmed before the check, so " /usr/bin/zsh " is used as "/usr/bin/zsh" if
// that file exists. The error_code overload makes a missing or unreadable path fall through
// instead of throwing. $SHELL is checked only for UTF-8, not for existence.
std::string choose_default_shell(const std::optional<std::string>& configured, const TerminalHost& host) {
  if (configured) {
    std::string trimmed = trim(*configured);
    std::error_code ignored;
    if (!trimmed.empty() && fs::is_regular_file(trimmed, ignored)) return trimmed;
  }
  if (auto shell = host.variable("SHELL"); shell && is_valid_utf8(*shell)) return *shell;
  return "/bin/sh";
}

// ZELVOAGENT_CONFIG_DIR wins even when HOME is set, and it holds settings.json directly, with no
// ".zelvoagent" below it. Existence is not checked here.
std::optional<fs::path> agent_settings_file(const TerminalHost& host) {
  if (auto dir = host.variable("ZELVOAGENT_CONFIG_DIR")) return fs::path(*dir) / "settings.json";
  auto home = host.variable("HOME");
  if (!home) home = host.variable("USERPROFILE");
  if (!home) return std::nullopt;
  return fs::path(*home) / ".zelvoagent" / "settings.json";
}

// A top level that is not an object gives nullopt, and so does an absent, null or non-object
// "desktopTerminal".
std::optional<DesktopTerminalConfig> read_desktop_terminal_config(const std::optional<fs::path>& settings_file) {
  if (!settings_file) return std::nullopt;
  nlohmann::json settings = read_json_file(*settings_file);
  if (!settings.is_object()) return std::nullopt;
  auto member = settings.find("desktopTerminal");
  if (member == settings.end() || member->is_null()) return std::nullopt;
  if (!member->is_object()) return std::nullopt;
  DesktopTerminalConfig config;
  // One non-text member discards both members, not only the bad one.
  if (!read_optional_text(*member, "startupShell", config.startup_shell) ||
      !read_optional_text(*member, "customShellPath", config.custom_shell_path)) {
    return std::nullopt;
  }
  return config;
}

// Matching is exact after trimming, so "PowerShell" or "Custom" falls through to the default.
// "custom" returns its path unchecked, so a missing program only fails when it is spawned.
std::string choose_startup_shell(const std::optional<DesktopTerminalConfig>& preference, const std::string& default_shell) {
  if (!preference || !preference->startup_shell) return default_shell;
  const std::string choice = trim(*preference->startup_shell);
  if (choice == "pwsh" || choice == "powershell") return "pwsh";
  if (choice == "custom") {
    std::string path = trim(preference->custom_shell_path.value_or(""));
    if (path.empty()) throw TerminalError("custom terminal shell path is empty");
    return path;
  }
  return default_shell;
}

}  // namespace zelvo::terminal
