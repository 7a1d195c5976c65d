/*
 * Implements Window over a GTK toplevel that wraps the given WebKitWebView. The constructor
 * applies the config and connects four signal handlers, which feed the configured, close_requested
 * and destroyed callbacks and record minimized state. Once the GTK widget is destroyed, each
 * operation on it reports "the window has been destroyed" instead of touching it. Positions and
 * sizes cross the interface in physical pixels: getters multiply GTK's logical pixels by the scale
 * factor and setters divide by it. An outer size set before mapping is kept in pending_outer_size_
 * and applied again from on_configure once the frame decorations are known.
 */
#include "shell/framework/gtk/gtk_window.h"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <algorithm>
#include <cmath>
#include <utility>

namespace zelvo::framework::gtk {
namespace {

// Fills `error` when one is given and returns false, so callers can return its result directly.
bool no_window(std::string* error) {
  if (error) *error = "the window has been destroyed";
  return false;
}

}  // namespace

GtkAppWindow::GtkAppWindow(const WindowConfig& config, WebKitWebView* view, Callbacks callbacks)
    : label_(config.label), window_(gtk_window_new(GTK_WINDOW_TOPLEVEL)), view_(view), callbacks_(std::move(callbacks)) {
  // The extra reference keeps the widget object alive after GTK destroys it, so the destructor can
  // still disconnect handlers and unref. It is balanced by the unref in the destructor.
  g_object_ref(window_);
  gtk_window_set_title(GTK_WINDOW(window_), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), config.width, config.height);
  // Hints are set only when a minimum is configured. If only one of the two is set, the other is
  // passed as 0.
  if (config.min_width > 0 || config.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = config.min_width;
    hints.min_height = config.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(GTK_WINDOW(window_), config.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window_), config.decorations);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_state), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  // Maximizing before the first show lets the window appear maximized.
  if (config.maximized) gtk_window_maximize(GTK_WINDOW(window_));
  gtk_widget_show(GTK_WIDGET(view_));
  if (config.visible) gtk_widget_show(window_);
}

GtkAppWindow::~GtkAppWindow() {
  // Disconnects first so that the destroy below does not run on_destroy and call callbacks on an
  // object being torn down.
  g_signal_handlers_disconnect_by_data(window_, this);
  // Skips destroying a widget that GTK has already destroyed.
  if (!destroyed_) gtk_widget_destroy(window_);
  g_object_unref(window_);
}

gboolean GtkAppWindow::on_configure(GtkWidget*, GdkEventConfigure*, gpointer self) {
  auto* window = static_cast<GtkAppWindow*>(self);
  // The first configure is compared with a zero rectangle, so it normally reports both moved and
  // resized.
  GdkRectangle now = window->frame();
  bool moved = now.x != window->last_frame_.x || now.y != window->last_frame_.y;
  bool resized = now.width != window->last_frame_.width || now.height != window->last_frame_.height;
  window->last_frame_ = now;
  if (window->pending_outer_size_ && gtk_widget_get_mapped(window->window_)) {
    // The window manager reports the frame a little after mapping; a window
    // without decorations never has one, so the wait is short.
    int client_width = 0, client_height = 0;
    gtk_window_get_size(GTK_WINDOW(window->window_), &client_width, &client_height);
    // The frame is larger than the client area only once window-manager decorations are present.
    bool framed = now.width > client_width || now.height > client_height;
    // After the fourth mapped configure with no frame, the pending size is dropped without a
    // resize. The earlier unframed resize already fits a window that has no decorations.
    if (framed || ++window->configures_while_pending_ > 3) {
      // Takes the size and clears it in one step, so the correction runs at most once.
      Size outer = *std::exchange(window->pending_outer_size_, std::nullopt);
      if (framed) window->resize_frame_to(outer);
    }
  }
  if ((moved || resized) && window->callbacks_.configured) window->callbacks_.configured(*window, moved, resized);
  // FALSE lets GTK continue its own handling of the event.
  return FALSE;
}

gboolean GtkAppWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<GtkAppWindow*>(self);
  // TRUE from delete-event stops GTK's default destroy, so the window stays open.
  return window->callbacks_.close_requested && window->callbacks_.close_requested(*window) ? TRUE : FALSE;
}

gboolean GtkAppWindow::on_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  // is_minimized reads this cached flag, which follows each window-state event.
  static_cast<GtkAppWindow*>(self)->minimized_ = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  return FALSE;
}

void GtkAppWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* window = static_cast<GtkAppWindow*>(self);
  // Set before the callback, so anything the callback calls on this window already fails with
  // no_window.
  window->destroyed_ = true;
  if (window->callbacks_.destroyed) window->callbacks_.destroyed(*window);
}

GdkRectangle GtkAppWindow::frame() const {
  GdkRectangle rect{};
  GdkWindow* gdk = gtk_widget_get_window(window_);
  // Frame extents are used only while mapped. Otherwise the client area's position and size stand
  // in, without decorations.
  if (gdk && gtk_widget_get_mapped(window_)) {
    gdk_window_get_frame_extents(gdk, &rect);
  } else {
    gtk_window_get_position(GTK_WINDOW(window_), &rect.x, &rect.y);
    gtk_window_get_size(GTK_WINDOW(window_), &rect.width, &rect.height);
  }
  return rect;
}

template <class Fn>
bool GtkAppWindow::act(std::string* error, Fn&& fn) {
  if (destroyed_) return no_window(error);
  fn();
  return true;
}

// Reports 1.0 once the window is gone.
double GtkAppWindow::scale_factor() const { return destroyed_ ? 1.0 : gtk_widget_get_scale_factor(window_); }

std::string GtkAppWindow::title() const {
  const char* text = destroyed_ ? nullptr : gtk_window_get_title(GTK_WINDOW(window_));
  return text ? text : "";
}

bool GtkAppWindow::show(std::string* error) {
  return act(error, [this] { gtk_widget_show(window_); });
}

bool GtkAppWindow::hide(std::string* error) {
  return act(error, [this] { gtk_widget_hide(window_); });
}

bool GtkAppWindow::unminimize(std::string* error) {
  return act(error, [this] { gtk_window_deiconify(GTK_WINDOW(window_)); });
}

bool GtkAppWindow::minimize(std::string* error) {
  return act(error, [this] { gtk_window_iconify(GTK_WINDOW(window_)); });
}

bool GtkAppWindow::set_focus(std::string* error) {
  return act(error, [this] {
    // Focus is asked for from outside the window (tray, notification, second
    // launch), so no input event carries a time, and window managers refuse
    // focus to a request without one; the X server's current time stands in.
    guint32 time = GDK_CURRENT_TIME;
#ifdef GDK_WINDOWING_X11
    GdkWindow* gdk = gtk_widget_get_window(window_);
    if (gdk && GDK_IS_X11_WINDOW(gdk)) time = gdk_x11_get_server_time(gdk);
#endif
    gtk_window_present_with_time(GTK_WINDOW(window_), time);
    // Also moves keyboard focus into the web view after presenting the window.
    gtk_widget_grab_focus(GTK_WIDGET(view_));
  });
}

bool GtkAppWindow::maximize(std::string* error) {
  return act(error, [this] { gtk_window_maximize(GTK_WINDOW(window_)); });
}

bool GtkAppWindow::unmaximize(std::string* error) {
  return act(error, [this] { gtk_window_unmaximize(GTK_WINDOW(window_)); });
}

bool GtkAppWindow::close(std::string* error) {
  if (destroyed_) return no_window(error);
  // Goes through delete-event, exactly like the title bar's close button.
  gtk_window_close(GTK_WINDOW(window_));
  return true;
}

std::optional<bool> GtkAppWindow::is_minimized(std::string* error) const {
  if (destroyed_) {
    no_window(error);
    return std::nullopt;
  }
  return minimized_;
}

std::optional<bool> GtkAppWindow::is_maximized(std::string* error) const {
  if (destroyed_) {
    no_window(error);
    return std::nullopt;
  }
  return gtk_window_is_maximized(GTK_WINDOW(window_)) != FALSE;
}

std::optional<bool> GtkAppWindow::is_visible(std::string* error) const {
  if (destroyed_) {
    no_window(error);
    return std::nullopt;
  }
  return gtk_widget_get_visible(window_) != FALSE;
}

std::optional<bool> GtkAppWindow::is_focused(std::string* error) const {
  if (destroyed_) {
    no_window(error);
    return std::nullopt;
  }
  return gtk_window_is_active(GTK_WINDOW(window_)) != FALSE;
}

std::optional<Point> GtkAppWindow::outer_position(std::string* error) const {
  if (destroyed_) {
    no_window(error);
    return std::nullopt;
  }
  GdkRectangle rect = frame();
  double scale = scale_factor();
  // At scale 2, a frame at logical (100, 50) is reported as (200, 100).
  return Point{static_cast<std::int32_t>(std::lround(rect.x * scale)), static_cast<std::int32_t>(std::lround(rect.y * scale))};
}

std::optional<Size> GtkAppWindow::outer_size(std::string* error) const {
  if (destroyed_) {
    no_window(error);
    return std::nullopt;
  }
  GdkRectangle rect = frame();
  double scale = scale_factor();
  return Size{static_cast<std::uint32_t>(std::lround(rect.width * scale)),
              static_cast<std::uint32_t>(std::lround(rect.height * scale))};
}

std::optional<Size> GtkAppWindow::inner_size(std::string* error) const {
  if (destroyed_) {
    no_window(error);
    return std::nullopt;
  }
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
  double scale = scale_factor();
  // This is the client area without decorations, scaled like the outer size.
  return Size{static_cast<std::uint32_t>(std::lround(width * scale)), static_cast<std::uint32_t>(std::lround(height * scale))};
}

bool GtkAppWindow::set_outer_size(Size size, std::string* error) {
  if (destroyed_) return no_window(error);
  // Until the window is mapped its decorations are unknown: size it as if it
  // had none now, and correct that once the frame is there.
  if (!gtk_widget_get_mapped(window_)) pending_outer_size_ = size;
  // Resizes immediately in both cases. When unmapped, the frame equals the client area, so no
  // decoration is subtracted yet.
  resize_frame_to(size);
  return true;
}

void GtkAppWindow::resize_frame_to(Size outer_size) {
  // GTK sizes the client area; take the frame's decorations off.
  GdkRectangle outer = frame();
  int client_width = 0, client_height = 0;
  gtk_window_get_size(GTK_WINDOW(window_), &client_width, &client_height);
  double scale = scale_factor();
  // For example, with an outer size of 1600 at scale 2, the logical width is 800. A frame 810 wide
  // around a client area 800 wide gives 10 of decoration, so the client is sized to 790. max(0, …)
  // guards against a frame smaller than the client area.
  int width = static_cast<int>(std::lround(outer_size.width / scale)) - std::max(0, outer.width - client_width);
  int height = static_cast<int>(std::lround(outer_size.height / scale)) - std::max(0, outer.height - client_height);
  // Never asks GTK for a size below 1×1.
  gtk_window_resize(GTK_WINDOW(window_), std::max(1, width), std::max(1, height));
}

bool GtkAppWindow::set_outer_position(Point position, std::string* error) {
  if (destroyed_) return no_window(error);
  double scale = scale_factor();
  // Converts the physical position to logical pixels, rounding to the nearest pixel.
  gtk_window_move(GTK_WINDOW(window_), static_cast<int>(std::lround(position.x / scale)),
                  static_cast<int>(std::lround(position.y / scale)));
  return true;
}

bool GtkAppWindow::set_zoom(double factor, std::string* error) {
  if (destroyed_) return no_window(error);
  // The factor is passed unchanged as WebKit's zoom level.
  webkit_web_view_set_zoom_level(view_, factor);
  return true;
}

bool GtkAppWindow::request_attention(bool wanted, std::string* error) {
  if (destroyed_) return no_window(error);
  gtk_window_set_urgency_hint(GTK_WINDOW(window_), wanted);
  return true;
}

}  // namespace zelvo::framework::gtk
