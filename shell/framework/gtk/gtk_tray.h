#pragma once
// The notification-area icon: a StatusNotifierItem on the session bus (see
// status_notifier_item.h), with the application icon sent both by file path
// and as pixels, so hosts that draw either kind show it.
//
// Threading: main thread only.

#include <memory>
#include <string>

#include "shell/framework/runtime.h"

namespace zelvo::framework::gtk {

// Without a session bus there is nowhere to show an icon: the answer is then
// an inert tray (logged), since the application must still start.
std::unique_ptr<Tray> create_status_notifier_tray(TrayConfig tray_config, std::string* error);

}  // namespace zelvo::framework::gtk
