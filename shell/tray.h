#pragma once
// The tray icon and its menu: the way back into a hidden window, shortcuts to
// settings tabs, and quit.
//
// Threading: main thread only.

#include <memory>
#include <string>
#include <variant>

#include "shell/framework/runtime.h"

namespace zelvo {

inline constexpr const char* kTrayId = "main-tray";
inline constexpr const char* kOpenSettingsTabEvent = "open-settings-tab";

struct ShowWindowAction {};
struct QuitAction {};
struct OpenSettingsTabAction {
  std::string tab;
};
using TrayAction = std::variant<std::monostate, ShowWindowAction, OpenSettingsTabAction, QuitAction>;

// What a menu item identifier asks for; monostate for unknown identifiers.
TrayAction route_tray_item(const std::string& item_id);

framework::TrayConfig tray_spec(const std::string& icon_path);

class ShellApp;

// Creates the tray; null with the error when the platform refuses.
std::unique_ptr<framework::Tray> create_tray(ShellApp& app, framework::Runtime& runtime, const std::string& icon_path,
                                             std::string* error);

void handle_tray_item(ShellApp& app, framework::Runtime& runtime, const std::string& item_id);

}  // namespace zelvo
