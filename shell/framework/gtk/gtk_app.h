#pragma once
// Runs an application on GTK 3 + WebKitGTK 4.1: one window per configured
// label, each a WebKitWebView showing the embedded assets over
// zelvo://localhost/, the command bridge, events, tray, notifications,
// dialogs, single instance and process exit/restart.
//
// Threading: call from the main thread; returns when the event loop has ended.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "shell/framework/application.h"

namespace zelvo::framework::gtk {

struct GtkOptions {
  std::vector<std::string> argv;
  // Lets WebKitWebDriver drive the windows (the driver passes --automation).
  bool automation = false;
  // The website data (profile) folder; nullopt: WebKit's default location.
  std::optional<std::filesystem::path> data_dir;
  // The single-instance socket; nullopt: no single-instance handling.
  std::optional<std::filesystem::path> instance_socket;
  // The environment a restart starts the program with ("NAME=value");
  // nullopt: this process's environment at that moment.
  std::optional<std::vector<std::string>> relaunch_environment;
};

// Exit code of the application; 0 also when a running instance took over.
int run_application(const AppContextConfig& config, const AppHooks& hooks, AppHandle& handle, const GtkOptions& options);

}  // namespace zelvo::framework::gtk
