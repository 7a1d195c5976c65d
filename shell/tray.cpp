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

TrayAction route_tray_item(const std::string& item_id) {
  if (item_id == kShowItem) return ShowWindowAction{};
  if (item_id == kQuitItem) return QuitAction{};
  for (const auto& item : kSettingsItems) {
    if (item_id == item.id) return OpenSettingsTabAction{item.tab};
  }
  return std::monostate{};
}

framework::TraySpec tray_spec(const std::string& icon_path) {
  framework::TraySpec spec;
  spec.id = kTrayId;
  spec.tooltip = "Zelvo Agent";
  spec.icon_path = icon_path;
  spec.menu.push_back({kShowItem, "显示主窗口"});
  spec.menu.push_back(framework::TrayMenuItem::separator());
  for (const auto& item : kSettingsItems) spec.menu.push_back({item.id, item.label});
  spec.menu.push_back(framework::TrayMenuItem::separator());
  spec.menu.push_back({kQuitItem, "退出"});
  return spec;
}

void handle_tray_item(ShellApp& app, framework::Runtime& runtime, const std::string& item_id) {
  TrayAction action = route_tray_item(item_id);
  if (std::holds_alternative<ShowWindowAction>(action)) {
    show_main_window(runtime);
  } else if (auto* open = std::get_if<OpenSettingsTabAction>(&action)) {
    show_main_window(runtime);
    runtime.emit(kOpenSettingsTabEvent, {{"tab", open->tab}});
  } else if (std::holds_alternative<QuitAction>(action)) {
    app.set_exit_flag(true);
    runtime.request_exit(0);
  }
}

std::unique_ptr<framework::Tray> create_tray(ShellApp& app, framework::Runtime& runtime, const std::string& icon_path,
                                             std::string* error) {
  framework::TraySpec spec = tray_spec(icon_path);
  spec.on_menu_item = [&app, &runtime](const std::string& item_id) { handle_tray_item(app, runtime, item_id); };
  spec.on_left_click = [&runtime] { show_main_window(runtime); };
  return runtime.create_tray(std::move(spec), error);
}

}  // namespace zelvo
