#pragma once
// The notification-area icon through Ayatana AppIndicator (StatusNotifierItem).
//
// Threading: main thread only.

#include <memory>
#include <string>

#include "shell/framework/runtime.h"

namespace zelvo::framework::gtk {

std::unique_ptr<Tray> create_indicator_tray(TrayConfig tray_config, std::string* error);

}  // namespace zelvo::framework::gtk
