#pragma once
// One top-level GTK window holding the WebKitWebView of a configured label.
//
// Threading: main thread only.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>

#include "shell/framework/runtime.h"
#include "shell/framework/window_config.h"

namespace zelvo::framework::gtk {

class GtkAppWindow : public Window {
 public:
  struct Callbacks {
    std::function<void(GtkAppWindow&, bool moved, bool resized)> configured;
    std::function<bool(GtkAppWindow&)> close_requested;  // true keeps the window open
    std::function<void(GtkAppWindow&)> destroyed;
  };

  GtkAppWindow(const WindowConfig& config, WebKitWebView* view, Callbacks callbacks);
  ~GtkAppWindow() override;
  GtkAppWindow(const GtkAppWindow&) = delete;
  GtkAppWindow& operator=(const GtkAppWindow&) = delete;

  WebKitWebView* view() const { return view_; }
  GtkWindow* gtk_window() const { return GTK_WINDOW(window_); }

  const std::string& label() const override { return label_; }
  bool show(std::string* error = nullptr) override;
  bool hide(std::string* error = nullptr) override;
  bool unminimize(std::string* error = nullptr) override;
  bool minimize(std::string* error = nullptr) override;
  bool set_focus(std::string* error = nullptr) override;
  bool maximize(std::string* error = nullptr) override;
  bool unmaximize(std::string* error = nullptr) override;
  bool close(std::string* error = nullptr) override;
  std::optional<bool> is_minimized(std::string* error = nullptr) const override;
  std::optional<bool> is_maximized(std::string* error = nullptr) const override;
  std::optional<bool> is_visible(std::string* error = nullptr) const override;
  std::optional<bool> is_focused(std::string* error = nullptr) const override;
  std::optional<Point> outer_position(std::string* error = nullptr) const override;
  std::optional<Size> outer_size(std::string* error = nullptr) const override;
  std::optional<Size> inner_size(std::string* error = nullptr) const override;
  double scale_factor() const override;
  std::string title() const override;
  bool set_outer_size(Size size, std::string* error = nullptr) override;
  bool set_outer_position(Point position, std::string* error = nullptr) override;
  bool set_zoom(double factor, std::string* error = nullptr) override;
  bool request_attention(bool wanted, std::string* error = nullptr) override;

 private:
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_state(GtkWidget*, GdkEventWindowState*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  // The outer frame in logical pixels; the client area when not yet mapped.
  GdkRectangle frame() const;
  // Runs a GTK call unless the window is gone.
  template <class Fn>
  bool act(std::string* error, Fn&& fn);
  // Sizes the client area so that the frame around it gets `outer` (logical).
  void resize_frame_to(Size outer);

  std::string label_;
  GtkWidget* window_;
  WebKitWebView* view_;
  Callbacks callbacks_;
  GdkRectangle last_frame_{};
  bool minimized_ = false;
  bool destroyed_ = false;
  // An outer size asked for before the frame's decorations were known; applied
  // again once they are, so a restored size does not grow by them each start.
  std::optional<Size> pending_outer_size_;
  int configures_while_pending_ = 0;
};

}  // namespace zelvo::framework::gtk
