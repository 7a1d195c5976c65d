#pragma once
// What the shell's logic may ask of the running application, independent of
// the toolkit. The GTK backend implements it for real; the fake backend
// records calls for unit tests.
//
// Threading: main thread only, except EventEmitter::emit() and post(), which
// any thread may call.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/framework/event_emitter.h"

namespace zelvo::framework {

struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// A monitor's rectangle in physical pixels, and the part of it that windows
// may use (without panels and docks).
struct Monitor {
  std::string name;
  Point position;
  Size size;
  double scale_factor = 1.0;
  // Zero size when the platform does not say: the whole monitor is usable.
  Point work_position;
  Size work_size;
};

// Each call reports failure through its return value and optional error text.
class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;

  virtual bool show(std::string* error = nullptr) = 0;
  virtual bool hide(std::string* error = nullptr) = 0;
  virtual bool unminimize(std::string* error = nullptr) = 0;
  virtual bool minimize(std::string* error = nullptr) = 0;
  virtual bool set_focus(std::string* error = nullptr) = 0;
  virtual bool maximize(std::string* error = nullptr) = 0;
  virtual bool unmaximize(std::string* error = nullptr) = 0;
  // Asks the window to close, as the title bar's close button does.
  virtual bool close(std::string* error = nullptr) = 0;

  virtual std::optional<bool> is_minimized(std::string* error = nullptr) const = 0;
  virtual std::optional<bool> is_maximized(std::string* error = nullptr) const = 0;
  virtual std::optional<bool> is_visible(std::string* error = nullptr) const = 0;
  virtual std::optional<bool> is_focused(std::string* error = nullptr) const = 0;

  // Outer frame, physical pixels.
  virtual std::optional<Point> outer_position(std::string* error = nullptr) const = 0;
  virtual std::optional<Size> outer_size(std::string* error = nullptr) const = 0;
  virtual std::optional<Size> inner_size(std::string* error = nullptr) const = 0;
  virtual double scale_factor() const = 0;
  virtual std::string title() const = 0;
  virtual bool set_outer_size(Size size, std::string* error = nullptr) = 0;
  virtual bool set_outer_position(Point position, std::string* error = nullptr) = 0;

  virtual bool set_zoom(double factor, std::string* error = nullptr) = 0;
  // Marks the window as wanting the user's attention (task bar flash); null clears it.
  virtual bool request_attention(bool wanted, std::string* error = nullptr) = 0;
};

struct TrayMenuItem {
  std::string id;     // empty for a separator
  std::string label;
  static TrayMenuItem separator() { return {}; }
  bool is_separator() const { return id.empty(); }
};

struct TrayConfig {
  std::string id;
  std::string tooltip;
  std::string icon_path;  // empty: no icon set
  std::vector<TrayMenuItem> menu;
  std::function<void(const std::string& item_id)> on_menu_item;
  std::function<void()> on_left_click;
};

class Tray {
 public:
  virtual ~Tray() = default;
};

struct FileDialogOptions {
  bool save = false;
  bool directory = false;
  bool multiple = false;
  std::string title;
  std::string default_path;
  // Each filter: a name and extensions without dots.
  std::vector<std::pair<std::string, std::vector<std::string>>> filters;
};

struct MessageDialogOptions {
  std::string title;
  std::string message;
  std::string kind;  // "info", "warning", "error"
};

class Runtime : public EventEmitter {
 public:
  // Null when no window has that label.
  virtual Window* window(const std::string& label) = 0;
  virtual std::vector<Window*> windows() = 0;
  // Nullopt when the query fails; the list may be empty. The primary monitor comes first.
  virtual std::optional<std::vector<Monitor>> monitors() = 0;

  // Ends the event loop after the exit-requested event has been handled.
  virtual void request_exit(int code) = 0;
  // Starts a fresh instance once this one has ended, then exits.
  virtual void request_restart() = 0;

  // Runs fn on the main thread soon.
  virtual void post(std::function<void()> fn) = 0;
  // Runs fn on the main thread once `delay` has passed (if the loop still runs).
  virtual void post_after(std::chrono::milliseconds delay, std::function<void()> fn) = 0;

  virtual std::unique_ptr<Tray> create_tray(TrayConfig tray_config, std::string* error) = 0;

  // Answers true when shown; error text otherwise. on_click (may be empty)
  // runs on the main thread when the user clicks the notification.
  virtual bool notify(const std::string& title, const std::string& body, std::function<void()> on_click,
                      std::string* error) = 0;
  // Answers the chosen paths (empty when cancelled) through done, on the main thread.
  virtual void file_dialog(const std::string& window_label, FileDialogOptions options,
                           std::function<void(std::vector<std::string>)> done) = 0;
  virtual void message_dialog(const std::string& window_label, MessageDialogOptions options,
                              std::function<void()> done) = 0;
  // Opens an address in the user's default handler.
  virtual bool open_uri(const std::string& uri, std::string* error) = 0;
};

}  // namespace zelvo::framework
