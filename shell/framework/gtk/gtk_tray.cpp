#include "shell/framework/gtk/gtk_tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

namespace zelvo::framework::gtk {
namespace {

class IndicatorTray : public Tray {
 public:
  explicit IndicatorTray(TrayConfig tray_config) : tray_config_(std::move(tray_config)) {}
  ~IndicatorTray() override {
    if (indicator_) {
      app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
      g_object_unref(indicator_);
    }
  }

  bool create(std::string* error) {
    // An empty icon name leaves the icon unset when the application has none.
    indicator_ = app_indicator_new(tray_config_.id.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!indicator_) {
      if (error) *error = "failed to create the tray icon";
      return false;
    }
    if (!tray_config_.icon_path.empty()) app_indicator_set_icon_full(indicator_, tray_config_.icon_path.c_str(), tray_config_.tooltip.c_str());
    app_indicator_set_title(indicator_, tray_config_.tooltip.c_str());
    GtkWidget* menu = gtk_menu_new();
    GtkWidget* first_item = nullptr;
    for (const TrayMenuItem& item : tray_config_.menu) {
      GtkWidget* widget = item.is_separator() ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(item.label.c_str());
      if (!item.is_separator()) {
        g_object_set_data_full(G_OBJECT(widget), "zelvo-item-id", g_strdup(item.id.c_str()), g_free);
        g_signal_connect(widget, "activate", G_CALLBACK(on_activate), this);
        if (!first_item) first_item = widget;
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    }
    gtk_widget_show_all(menu);
    app_indicator_set_menu(indicator_, GTK_MENU(menu));
    // Indicators have no plain left click; the secondary activation (middle
    // click) shows the window, as the first item does.
    if (first_item) app_indicator_set_secondary_activate_target(indicator_, first_item);
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    return true;
  }

 private:
  static void on_activate(GtkMenuItem* item, gpointer self) {
    auto* tray = static_cast<IndicatorTray*>(self);
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "zelvo-item-id"));
    if (id && tray->tray_config_.on_menu_item) tray->tray_config_.on_menu_item(id);
  }

  TrayConfig tray_config_;
  AppIndicator* indicator_ = nullptr;
};

}  // namespace

std::unique_ptr<Tray> create_indicator_tray(TrayConfig tray_config, std::string* error) {
  auto tray = std::make_unique<IndicatorTray>(std::move(tray_config));
  if (!tray->create(error)) return nullptr;
  return tray;
}

}  // namespace zelvo::framework::gtk
