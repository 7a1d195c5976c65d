#include "shell/window.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

#include "common/atomic_file.h"
#include "common/desktop_log.h"
#include "shell/paths.h"

namespace zelvo {
namespace fs = std::filesystem;
using nlohmann::json;

framework::WindowConfig main_window_config() {
  framework::WindowConfig config;
  config.label = kMainWindowLabel;
  config.title = "Zelvo Agent";
  config.entry_path = "/index.html";
  config.width = 1440;
  config.height = 960;
  config.min_width = 960;
  config.min_height = 640;
  config.visible = true;
  config.resizable = true;
  config.decorations = true;
  config.maximized = false;
  config.file_drop = true;
  config.zoom_hotkeys = false;
  return config;
}

namespace {

template <class T>
std::optional<T> integer_member(const json& object, const char* key, std::string* error) {
  auto it = object.find(key);
  if (it == object.end()) {
    if (error) *error = std::string("missing field `") + key + "`";
    return std::nullopt;
  }
  bool fits = false;
  if (it->is_number_unsigned()) {
    fits = it->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<T>::max());
  } else if (it->is_number_integer()) {
    auto value = it->get<std::int64_t>();
    fits = value >= static_cast<std::int64_t>(std::numeric_limits<T>::min()) &&
           value <= static_cast<std::int64_t>(std::numeric_limits<T>::max());
  }
  if (!fits) {
    if (error) *error = std::string("invalid value for field `") + key + "`";
    return std::nullopt;
  }
  return it->get<T>();
}

}  // namespace

std::optional<StoredWindowState> parse_window_state(const std::string& text, std::string* error) {
  json value;
  try {
    value = json::parse(text);
  } catch (const json::parse_error& parse_error) {
    if (error) *error = parse_error.what();
    return std::nullopt;
  }
  if (!value.is_object()) {
    if (error) *error = "expected an object";
    return std::nullopt;
  }
  auto x = integer_member<std::int32_t>(value, "x", error);
  if (!x) return std::nullopt;
  auto y = integer_member<std::int32_t>(value, "y", error);
  if (!y) return std::nullopt;
  auto width = integer_member<std::uint32_t>(value, "width", error);
  if (!width) return std::nullopt;
  auto height = integer_member<std::uint32_t>(value, "height", error);
  if (!height) return std::nullopt;
  auto maximized = value.find("maximized");
  if (maximized == value.end() || !maximized->is_boolean()) {
    if (error) *error = maximized == value.end() ? "missing field `maximized`" : "invalid type for field `maximized`";
    return std::nullopt;
  }
  return StoredWindowState{*x, *y, *width, *height, maximized->get<bool>()};
}

std::string serialize_window_state(const StoredWindowState& state) {
  // Member order is part of the file format, so build it by hand.
  std::ostringstream out;
  out << "{\n  \"x\": " << state.x << ",\n  \"y\": " << state.y << ",\n  \"width\": " << state.width
      << ",\n  \"height\": " << state.height << ",\n  \"maximized\": " << (state.maximized ? "true" : "false") << "\n}";
  return out.str();
}

bool meets_minimum_size(std::uint32_t width, std::uint32_t height) {
  return width >= kMinStoredWidth && height >= kMinStoredHeight;
}

bool is_visible_on_any_monitor(const StoredWindowState& state, const std::vector<framework::Monitor>& monitors) {
  const std::int64_t x = state.x, y = state.y, w = state.width, h = state.height;
  for (const auto& monitor : monitors) {
    const std::int64_t mx = monitor.position.x, my = monitor.position.y;
    const std::int64_t mw = monitor.size.width, mh = monitor.size.height;
    if (mx < x + w - kMonitorOverlap && my < y + h - kMonitorOverlap && x < mx + mw - kMonitorOverlap &&
        y < my + mh - kMonitorOverlap) {
      return true;
    }
  }
  return false;
}

std::optional<StoredWindowState> current_window_state(framework::Runtime& runtime) {
  framework::Window* window = runtime.window(kMainWindowLabel);
  if (!window) return std::nullopt;
  if (window->is_minimized().value_or(false)) return std::nullopt;
  if (!window->is_visible().value_or(true)) return std::nullopt;
  std::string error;
  auto position = window->outer_position(&error);
  if (!position) {
    log_line("failed to read window position: " + error);
    return std::nullopt;
  }
  auto size = window->outer_size(&error);
  if (!size) {
    log_line("failed to read window size: " + error);
    return std::nullopt;
  }
  bool maximized = window->is_maximized().value_or(false);
  if (!meets_minimum_size(size->width, size->height)) return std::nullopt;
  return StoredWindowState{position->x, position->y, size->width, size->height, maximized};
}

bool write_window_state(const StoredWindowState& state) {
  auto path = config_file_path(kWindowStateFileName);
  if (!path) return false;
  std::error_code ec;
  fs::create_directories(path->parent_path(), ec);
  if (ec) {
    log_line("failed to create window state directory " + path->parent_path().string() + ": " + ec.message());
    return false;
  }
  std::string error;
  if (!write_file_atomically(*path, serialize_window_state(state), &error)) {
    log_line("failed to write window state " + path->string() + ": " + error);
    return false;
  }
  return true;
}

void save_window_state(framework::Runtime& runtime) {
  if (auto state = current_window_state(runtime)) write_window_state(*state);
}

void WindowStateSaver::geometry_changed(framework::Runtime& runtime) {
  if (scheduled_) return;
  scheduled_ = true;
  runtime.post_after(kWindowStateSaveDelay, [this, &runtime] {
    scheduled_ = false;
    save_now(runtime);
  });
}

void WindowStateSaver::save_now(framework::Runtime& runtime) {
  auto state = current_window_state(runtime);
  if (!state || state == last_written_) return;
  if (write_window_state(*state)) last_written_ = state;
}

void restore_window_state(framework::Runtime& runtime) {
  framework::Window* window = runtime.window(kMainWindowLabel);
  if (!window) return;
  auto path = config_file_path(kWindowStateFileName);
  if (!path) return;
  std::ifstream in(*path, std::ios::binary);
  if (!in) {
    int code = errno;
    if (code != ENOENT && code != ENOTDIR) log_line("failed to read window state " + path->string() + ": " + std::strerror(code));
    return;
  }
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) {
    log_line("failed to read window state " + path->string() + ": read error");
    return;
  }
  std::string error;
  auto state = parse_window_state(content.str(), &error);
  if (!state) {
    log_line("failed to parse window state " + path->string() + ": " + error);
    return;
  }
  if (!meets_minimum_size(state->width, state->height)) return;
  auto monitors = runtime.monitors();
  if (monitors && !monitors->empty() && !is_visible_on_any_monitor(*state, *monitors)) return;
  window->unmaximize();
  window->set_outer_size({state->width, state->height});
  window->set_outer_position({state->x, state->y});
  if (state->maximized) window->maximize();
}

double clamp_zoom(double factor) {
  if (std::isnan(factor)) return 1.0;
  return std::clamp(factor, kMinZoom, kMaxZoom);
}

std::optional<std::string> set_app_zoom(framework::Window& window, double factor) {
  std::string error;
  if (!window.set_zoom(clamp_zoom(factor), &error)) return "set app zoom: " + error;
  return std::nullopt;
}

}  // namespace zelvo
