/*
 * Builds the tray icon's menu and turns clicked item identifiers into actions on the main window
 * and the app. tray_spec lays out the menu from one shared table of settings items.
 * route_tray_item maps an identifier back to a TrayAction variant, and handle_tray_item carries
 * that action out. create_tray joins these by installing callbacks that route each menu click and
 * each left click.
 */
#include "shell/tray.h"

#include <array>

#include "shell/app.h"

namespace zelvo {
namespace {

struct SettingsItem {
  const char* id;
  const char* label;
  const char* tab;
};

// One table drives both the menu entries and the routing, so adding a row adds its menu item and
// its tab in one place. The third field is the tab name sent in the event payload.
constexpr std::array<SettingsItem, 7> kSettingsItems{{
    {"tray_account", "账号", "account"},
    {"tray_permissions", "权限", "permissions"},
    {"tray_general", "通用", "general"},
    {"tray_h5_access", "H5 访问", "h5Access"},
    {"tray_mcp", "MCP", "mcp"},
    {"tray_activity", "Token 用量", "activity"},
    {"tray_about", "关于", "about"},
}};

constexpr const char* kShowItem = "tray_show";
constexpr const char* kQuitItem = "tray_quit";

}  // namespace

// Exact, case-sensitive comparisons: show and quit first, then a linear scan of the table.
// Anything else, such as "tray_quit " with a trailing space, yields monostate.
TrayAction route_tray_item(const std::string& item_id) {
  if (item_id == kShowItem) return ShowWindowAction{};
  if (item_id == kQuitItem) return QuitAction{};
  for (const auto& item : kSettingsItems) {
    if (item_id == item.id) return OpenSettingsTabAction{item.tab};
  }
  return std::monostate{};
}

// The menu is show, a separator, the seven settings items in table order, a separator, and quit,
// making 11 entries.
framework::TrayConfig tray_spec(const std::string& icon_path) {
  framework::TrayConfig tray_config;
  tray_config.id = kTrayId;
  tray_config.tooltip = "Zelvo Agent";
  tray_config.icon_path = icon_path;
  tray_config.menu.push_back({kShowItem, "显示主窗口"});
  tray_config.menu.push_back(framework::TrayMenuItem::separator());
  for (const auto& item : kSettingsItems) tray_config.menu.push_back({item.id, item.label});
  tray_config.menu.push_back(framework::TrayMenuItem::separator());
  tray_config.menu.push_back({kQuitItem, "退出"});
  return tray_config;
}

void handle_tray_item(ShellApp& app, framework::Runtime& runtime, const std::string& item_id) {
  TrayAction action = route_tray_item(item_id);
  if (std::holds_alternative<ShowWindowAction>(action)) {
    show_main_window(runtime);
  } else if (auto* open = std::get_if<OpenSettingsTabAction>(&action)) {
    show_main_window(runtime);
    runtime.emit(kOpenSettingsTabEvent, {{"tab", open->tab}});
  } else if (std::holds_alternative<QuitAction>(action)) {
    // The exit flag goes up before the exit request, so closing the main window during shutdown
    // closes it instead of hiding it.
    app.set_exit_flag(true);
    runtime.request_exit(0);
  }
}

std::unique_ptr<framework::Tray> create_tray(ShellApp& app, framework::Runtime& runtime, const std::string& icon_path,
                                             std::string* error) {
  framework::TrayConfig tray_config = tray_spec(icon_path);
  // Both callbacks capture app and runtime by reference, so those must outlive the tray.
  tray_config.on_menu_item = [&app, &runtime](const std::string& item_id) { handle_tray_item(app, runtime, item_id); };
  tray_config.on_left_click = [&runtime] { show_main_window(runtime); };
  return runtime.create_tray(std::move(tray_config), error);
}

}  // namespace zelvo
