#pragma once
// The framework's own commands that the page reaches as
// "plugin:<facility>|<command>": app, event, window, dialog, notification,
// process and shell (open a link). Which of them a window may call is decided
// by the Permissions given to the Dispatcher, not here.
//
// Threading: the commands run on the main thread.

#include "shell/framework/application.h"
#include "shell/framework/dispatcher.h"

namespace zelvo::framework {

// Version of this webview application layer, answered by app|framework_version.
inline constexpr const char* kFrameworkVersion = "1.0.0";

void register_plugins(Dispatcher& dispatcher, const AppHandle& app, const AppIdentity& identity);

// Link schemes that shell|open hands to the desktop; anything else is refused.
bool is_openable_uri(const std::string& uri);

}  // namespace zelvo::framework
