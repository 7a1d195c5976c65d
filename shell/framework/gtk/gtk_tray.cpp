/*
 * Builds the notification-area icon. The configured icon is loaded at several panel sizes and each
 * is turned into ARGB pixel data, then a StatusNotifierItem is exported on the session bus
 * together with a GTK popup menu built from the configured items. Activating a menu entry passes
 * that entry's stored id to the configured on_menu_item callback. create_status_notifier_tray
 * returns an inert Tray when there is no session bus, and null when the export fails.
 * StatusNotifierTray declares popup_ before item_, so the menu is built before the item's click
 * callback can reach it, and it is destroyed after the item.
 */
#include "shell/framework/gtk/gtk_tray.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "common/desktop_log.h"
#include "shell/framework/gtk/status_notifier_item.h"

namespace zelvo::framework::gtk {
namespace {

namespace fs = std::filesystem;

// Sizes panels draw tray icons at; hosts pick the closest.
constexpr int kPixmapSizes[] = {16, 22, 24, 32, 48, 64};

// The drawing made for `size` when the icon sits in an icon-theme folder
// (".../hicolor/256x256/apps/name.png"), else the icon itself.
fs::path icon_file_for_size(const fs::path& icon, int size) {
  // For ".../hicolor/256x256/apps/name.png", apps is ".../hicolor/256x256/apps" and theme is
  // ".../hicolor", so size 22 gives ".../hicolor/22x22/apps/name.png".
  fs::path apps = icon.parent_path();
  fs::path theme = apps.parent_path().parent_path();
  std::string dimension = std::to_string(size) + "x" + std::to_string(size);
  fs::path sized = theme / dimension / apps.filename() / icon.filename();
  // The error_code overload keeps is_regular_file from throwing. Any error counts as "no sized
  // file", which falls back to the original icon.
  std::error_code ec;
  return fs::is_regular_file(sized, ec) ? sized : icon;
}

// Loads the icon scaled to fit size×size and returns nullopt if it cannot be read. The output is
// always size*size*4 bytes, zero-filled, so any area the scaled image does not cover stays fully
// transparent.
std::optional<IconPixmap> load_pixmap(const fs::path& file, int size) {
  GdkPixbuf* loaded = gdk_pixbuf_new_from_file_at_size(file.c_str(), size, size, nullptr);
  if (!loaded) return std::nullopt;
  // Adding alpha guarantees 4 bytes per pixel, so the x * 4 indexing below also holds for RGB
  // files. FALSE means no colour is made transparent.
  GdkPixbuf* rgba = gdk_pixbuf_add_alpha(loaded, FALSE, 0, 0, 0);
  g_object_unref(loaded);
  if (!rgba) return std::nullopt;
  const int width = gdk_pixbuf_get_width(rgba);
  const int height = gdk_pixbuf_get_height(rgba);
  // Rows can be padded beyond width*4, so each row is found by its stride and not by its width.
  const int stride = gdk_pixbuf_get_rowstride(rgba);
  const guint8* pixels = gdk_pixbuf_read_pixels(rgba);
  IconPixmap pixmap;
  pixmap.size = size;
  pixmap.argb.assign(static_cast<std::size_t>(size) * size * 4, 0);
  for (int y = 0; y < height && y < size; ++y) {
    for (int x = 0; x < width && x < size; ++x) {
      const guint8* rgba_pixel = pixels + y * stride + x * 4;
      std::uint8_t* argb = &pixmap.argb[(static_cast<std::size_t>(y) * size + x) * 4];
      // Reorders each pixel from R,G,B,A to A,R,G,B: byte 0 takes alpha and bytes 1 to 3 take red,
      // green and blue.
      argb[0] = rgba_pixel[3];
      argb[1] = rgba_pixel[0];
      argb[2] = rgba_pixel[1];
      argb[3] = rgba_pixel[2];
    }
  }
  g_object_unref(rgba);
  return pixmap;
}

// Returns one pixmap for each size that loaded, skipping any that failed. An empty path gives an
// empty list.
std::vector<IconPixmap> load_pixmaps(const std::string& icon_path) {
  std::vector<IconPixmap> pixmaps;
  if (icon_path.empty()) return pixmaps;
  for (int size : kPixmapSizes) {
    if (auto pixmap = load_pixmap(icon_file_for_size(icon_path, size), size)) pixmaps.push_back(std::move(*pixmap));
  }
  return pixmaps;
}

// The tray menu drawn by the application, for hosts that leave it to the item.
class PopupMenu {
 public:
  explicit PopupMenu(const TrayConfig& tray_config) : on_item_(tray_config.on_menu_item), menu_(gtk_menu_new()) {
    // The new menu is a floating reference. Sinking it makes this object its owner, and the
    // destructor balances this with an unref after destroying the widget.
    g_object_ref_sink(menu_);
    for (const TrayMenuItem& item : tray_config.menu) {
      GtkWidget* widget = item.is_separator() ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(item.label.c_str());
      if (!item.is_separator()) {
        // Separators get no id and no handler. The id copy lives on the widget and is freed with
        // it through g_free.
        g_object_set_data_full(G_OBJECT(widget), "zelvo-item-id", g_strdup(item.id.c_str()), g_free);
        // Passes `this` to the handler. Copying is deleted, so the object cannot move and the
        // pointer stays valid for the menu's lifetime.
        g_signal_connect(widget, "activate", G_CALLBACK(on_activate), this);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_), widget);
    }
    gtk_widget_show_all(menu_);
  }
  ~PopupMenu() {
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }
  PopupMenu(const PopupMenu&) = delete;
  PopupMenu& operator=(const PopupMenu&) = delete;

  // Pops up at the current pointer position; no triggering event is passed.
  void show() { gtk_menu_popup_at_pointer(GTK_MENU(menu_), nullptr); }

 private:
  static void on_activate(GtkMenuItem* item, gpointer self) {
    auto* menu = static_cast<PopupMenu*>(self);
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "zelvo-item-id"));
    // Entries without an id, or a missing callback, are ignored.
    if (id && menu->on_item_) menu->on_item_(id);
  }

  std::function<void(const std::string&)> on_item_;
  GtkWidget* menu_;
};

// The item and the menu it may draw, gone together.
class StatusNotifierTray : public Tray {
 public:
  // popup_ is built from tray_config before tray_config is moved into the item. The icon path is
  // sent both as the icon name and as rendered pixels.
  StatusNotifierTray(GDBusConnection* bus, TrayConfig tray_config) : popup_(tray_config) {
    std::vector<IconPixmap> pixmaps = load_pixmaps(tray_config.icon_path);
    // Copied here because tray_config is moved in the next statement.
    std::string icon_name = tray_config.icon_path;
    item_ = std::make_unique<StatusNotifierItem>(bus, std::move(tray_config), std::move(icon_name), std::move(pixmaps),
                                                 [this](int, int) { popup_.show(); });
  }
  bool exported(std::string* error) const { return item_->exported(error); }

 private:
  PopupMenu popup_;
  std::unique_ptr<StatusNotifierItem> item_;
};

}  // namespace

std::unique_ptr<Tray> create_status_notifier_tray(TrayConfig tray_config, std::string* error) {
  GError* failure = nullptr;
  // g_bus_get_sync returns a new reference, or null with `failure` set.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &failure);
  if (!bus) {
    log_line(std::string("tray unavailable: no session bus: ") + (failure ? failure->message : "unknown error"));
    if (failure) g_error_free(failure);
    // An inert Tray is returned so the application still starts without a session bus.
    return std::make_unique<Tray>();
  }
  auto tray = std::make_unique<StatusNotifierTray>(bus, std::move(tray_config));
  // Releases this function's reference once the tray has been built with the bus.
  g_object_unref(bus);
  // The item fills `error` when the export fails, and the caller then gets null.
  if (!tray->exported(error)) return nullptr;
  return tray;
}

}  // namespace zelvo::framework::gtk
