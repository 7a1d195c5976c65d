#pragma once
// A notification-area icon spoken directly over D-Bus: the StatusNotifierItem
// interface (icon, tooltip, Activate on a left click, ContextMenu) with its
// menu exported through the com.canonical.dbusmenu interface, registered
// with the desktop's StatusNotifierWatcher (again whenever a watcher
// appears, e.g. after the panel restarts).
//
// Threading: main thread only; it runs on the thread-default main context
// at creation, which must be iterated for calls to arrive.

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/framework/runtime.h"

namespace zelvo::framework::gtk {

// One square image of the icon: ARGB32 pixels in network byte order, row by row.
struct IconPixmap {
  int size = 0;
  std::vector<std::uint8_t> argb;
};

class StatusNotifierItem : public Tray {
 public:
  // Exports the item on `connection` (the session bus) and starts looking for
  // a watcher. `icon_name` may be a theme name or an absolute file path.
  // `show_menu` draws the menu itself at screen point (x, y), for hosts that
  // ask the item to instead of drawing the exported menu.
  StatusNotifierItem(GDBusConnection* connection, TrayConfig tray_config, std::string icon_name,
                     std::vector<IconPixmap> pixmaps, std::function<void(int x, int y)> show_menu = {});
  ~StatusNotifierItem() override;
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  // False with the reason when the objects could not be exported.
  bool exported(std::string* error) const;
  // The name hosts reach the item by, e.g. "org.kde.StatusNotifierItem-42-1".
  const std::string& bus_name() const { return bus_name_; }

 private:
  static void on_item_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_item_property(GDBusConnection*, const char*, const char*, const char*, const char* property,
                                    GError**, gpointer self);
  static void on_menu_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_menu_property(GDBusConnection*, const char*, const char*, const char*, const char* property,
                                    GError**, gpointer self);
  static void on_watcher_appeared(GDBusConnection*, const char*, const char*, gpointer self);

  void register_with_watcher();
  GVariant* menu_layout() const;
  GVariant* menu_item_properties(std::size_t index) const;
  GVariant* pixmaps() const;
  void activate_menu_item(int id);

  GDBusConnection* connection_;
  TrayConfig tray_config_;
  std::string icon_name_;
  std::vector<IconPixmap> pixmaps_;
  std::function<void(int, int)> show_menu_;
  std::string bus_name_;
  unsigned item_registration_ = 0;
  unsigned menu_registration_ = 0;
  unsigned name_ownership_ = 0;
  unsigned watcher_watch_ = 0;
  std::string export_error_;
};

}  // namespace zelvo::framework::gtk
