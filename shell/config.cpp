/*
 * Assembles the application's start-up configuration: identity, content security policy and the
 * plugin commands the main window may call, combined by build_app_context_config. It also holds
 * the allowlist that sidecar launches must match, and opens the desktop's notification settings by
 * launching helper programs that a detached thread reaps. The policy's script-src gains the hashes
 * of inline scripts in the embedded assets.
 */
#include "shell/config.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <regex>
#include <thread>

#include "common/page_policy.h"
#include "shell/window.h"

extern char** environ;

namespace zelvo {
namespace {

using Facility = std::pair<const char*, std::vector<std::string>>;

// The front end's allowances, by facility. Window commands that change
// visibility, focus or geometry are deliberately absent.
const std::vector<Facility>& allowed_plugin_commands() {
  // A function-local static is built once on first use, and C++11 makes that initialization
  // thread-safe.
  static const std::vector<Facility> kAllowed = {
      {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "version", "framework_version"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"window",
       {"available_monitors", "close", "current_monitor", "cursor_position", "get_all_windows", "inner_position",
        "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated", "is_enabled",
        "is_focused", "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized",
        "is_resizable", "is_visible", "minimize", "monitor_from_point", "outer_position", "outer_size",
        "primary_monitor", "request_user_attention", "scale_factor", "start_dragging", "theme", "title",
        "toggle_maximize"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
        "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
        "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
        "text"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"resources", {"close"}},
      {"dialog", {"message", "open", "save"}},
      {"notification",
       {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
        "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types",
        "register_listener", "remove_active", "request_permission", "show"}},
      {"process", {"exit", "restart"}},
      {"shell", {"execute", "kill", "open", "spawn"}},
  };
  return kAllowed;
}

// Starts a program without waiting; a detached reaper collects it later.
bool spawn_detached(const std::vector<std::string>& argv, std::string* error) {
  std::vector<char*> raw;
  for (const auto& arg : argv) raw.push_back(const_cast<char*>(arg.c_str()));
  raw.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawnp searches PATH and returns its error code directly instead of setting errno.
  int code = ::posix_spawnp(&pid, raw[0], nullptr, nullptr, raw.data(), environ);
  if (code != 0) {
    if (error) *error = argv[0] + ": " + std::strerror(code);
    return false;
  }
  // The detached thread waits for the child so it does not linger as a zombie; the caller never
  // learns the exit status.
  std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  return true;
}

}  // namespace

framework::AppIdentity app_identity() { return {"Zelvo Agent", "0.2.0", "com.tavlo.desktop"}; }

framework::ContentSecurityPolicy base_content_security_policy() {
  return framework::ContentSecurityPolicy(page_policy::base_directives());
}

framework::Permissions front_end_permissions() {
  framework::Permissions permissions;
  for (const auto& [facility, commands] : allowed_plugin_commands()) {
    // Every facility's commands are granted to the main window label only.
    permissions.allow(kMainWindowLabel, facility, commands);
  }
  return permissions;
}

framework::AppContextConfig build_app_context_config() {
  framework::AppContextConfig config;
  config.identity = app_identity();
  config.windows = {main_window_config()};
  config.assets = &framework::embedded_assets();
  config.csp = base_content_security_policy();
  // Hashes are added after the base directives so inline scripts shipped in the embedded assets
  // satisfy script-src.
  config.csp.add_sources("script-src", config.assets->inline_script_hashes());
  config.permissions = front_end_permissions();
  return config;
}

// A call passes only with the sidecar program and exactly two arguments: ("server", "--port=8080")
// and ("adapters", "slack:x") pass, while "--port=" fails because .+ needs at least one character,
// and ("adapters", "slack:") fails for the same reason after the colon.
bool sidecar_scope_allows(const std::string& program, const std::vector<std::string>& args) {
  static const std::regex kServerArgument("^(--port|--host|--config)=.+$");
  static const std::regex kAdaptersArgument("^(feishu|telegram|wechat|dingtalk|lark|slack)(:.+)?$");
  if (program != kSidecarProgram || args.size() != 2) return false;
  if (args[0] == "server") return std::regex_match(args[1], kServerArgument);
  if (args[0] == "adapters") return std::regex_match(args[1], kAdaptersArgument);
  return false;
}

std::optional<std::string> open_notification_settings() {
  std::string error;
  // gnome-control-center is tried first and xdg-open second; success only means a program was
  // started, and on double failure the message carries the second error.
  if (spawn_detached({"gnome-control-center", "notifications"}, &error)) return std::nullopt;
  if (spawn_detached({"xdg-open", "settings://notifications"}, &error)) return std::nullopt;
  return "open Windows notification settings: " + error;
}

}  // namespace zelvo
