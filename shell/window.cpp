/*
 * Stores, restores and fits the main window's geometry, and clamps its zoom. current_window_state
 * reads a StoredWindowState from the live window, serialize_window_state turns it into fixed-order
 * JSON, and write_window_state writes it under the config directory. WindowStateSaver delays those
 * writes by kWindowStateSaveDelay and skips one equal to its own last write. At start-up
 * restore_window_state parses the file, fits it to the work area of the monitor showing most of
 * it, and applies unmaximize, size, position, then maximize. Without a usable file it only shrinks
 * and centres the system-placed window when it exceeds the first monitor's work area.
 */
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
  // The minimum matches kMinStoredWidth by kMinStoredHeight (960 by 640).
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

// Reads `key` as integer type T, failing with a message naming the key when it is missing or not
// an integer within T's range; floats, strings and booleans leave `fits` false. The range check
// runs in 64 bits before get<T>, so nothing wraps: width -1 is a signed value below uint32's
// minimum 0, and x 2147483648 is an unsigned value above int32's maximum, so both are rejected.
template <class T>
std::optional<T> integer_member(const json& object, const char* key, std::string* error) {
  auto it = object.find(key);
  if (it == object.end()) {
    if (error) *error = std::string("missing field `") + key + "`";
    return std::nullopt;
  }
  bool fits = false;
  // Unsigned is checked first because a value above INT64_MAX would wrap if read as std::int64_t.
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

// Any failure returns nullopt with `error` (when non-null) set to the first problem, checked in
// the order parse, object, x, y, width, height, maximized. Members may come in any order and extra
// members are ignored; truncated text such as "{" ends in json::parse_error.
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
  // Only a JSON boolean is accepted; the string "true" is reported as an invalid type, told apart
  // from a missing member.
  if (maximized == value.end() || !maximized->is_boolean()) {
    if (error) *error = maximized == value.end() ? "missing field `maximized`" : "invalid type for field `maximized`";
    return std::nullopt;
  }
  return StoredWindowState{*x, *y, *width, *height, maximized->get<bool>()};
}

std::string serialize_window_state(const StoredWindowState& state) {
  // Member order is part of the file format, so build it by hand.
  std::ostringstream out;
  // Each number is written in decimal from its own type, so parse_window_state reads the text back
  // to the same state.
  out << "{\n  \"x\": " << state.x << ",\n  \"y\": " << state.y << ",\n  \"width\": " << state.width
      << ",\n  \"height\": " << state.height << ",\n  \"maximized\": " << (state.maximized ? "true" : "false") << "\n}";
  return out.str();
}

bool meets_minimum_size(std::uint32_t width, std::uint32_t height) {
  // Both bounds are inclusive: 960 by 640 passes, 959 by 640 fails.
  return width >= kMinStoredWidth && height >= kMinStoredHeight;
}

// Visible when some monitor overlaps the rectangle by more than kMonitorOverlap on both axes; an
// empty list gives false. Widening to 64 bits keeps x + w exact even for INT32_MAX plus
// UINT32_MAX. Example on a monitor from 0, 1920 wide: a window at x 1856 needs 1856 < 1920 - 64,
// which fails, so it is off; at 1855 it counts.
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

// Queries that cannot be answered count as not minimized, visible and not maximized. Failed
// position or size reads are logged and give nullopt; a size below the minimum gives nullopt
// silently.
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

// Returns false without logging when config_file_path has no path. create_directories with an
// error_code does not throw, and a directory that already exists is not an error.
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
  // Writes on every call, without the comparison WindowStateSaver makes.
  if (auto state = current_window_state(runtime)) write_window_state(*state);
}

// While a save is pending, further events are dropped, so a burst within kWindowStateSaveDelay
// leads to one save that reads the geometry when the timer runs. The callback holds this and
// runtime by reference, so both must outlive the pending call.
void WindowStateSaver::geometry_changed(framework::Runtime& runtime) {
  if (scheduled_) return;
  scheduled_ = true;
  runtime.post_after(kWindowStateSaveDelay, [this, &runtime] {
    // Cleared before saving so an event after the timer fires schedules a fresh save.
    scheduled_ = false;
    save_now(runtime);
  });
}

// The first call always writes because last_written_ starts empty. It is updated only after a
// successful write, so a failed write is tried again on the next call even when the geometry is
// unchanged.
void WindowStateSaver::save_now(framework::Runtime& runtime) {
  auto state = current_window_state(runtime);
  if (!state || state == last_written_) return;
  if (write_window_state(*state)) last_written_ = state;
}

namespace {

// Length where [start, start + length) and [other_start, other_start + other_length) intersect, or
// 0 when they are apart. Example: a window from 1400, 1440 wide, against a monitor from 0, 1280
// wide gives min(2840, 1280) - 1400 = -120, so 0.
std::int64_t overlap(std::int64_t start, std::int64_t length, std::int64_t other_start, std::int64_t other_length) {
  return std::max<std::int64_t>(0, std::min(start + length, other_start + other_length) - std::max(start, other_start));
}

// The monitor that shows the largest part of the rectangle.
const framework::Monitor& monitor_showing_most(const StoredWindowState& state,
                                               const std::vector<framework::Monitor>& monitors) {
  // The list must not be empty. best_area starts at -1 so the first monitor wins even with no
  // overlap, and the strict comparison keeps the earlier monitor on a tie.
  const framework::Monitor* best = &monitors.front();
  std::int64_t best_area = -1;
  for (const auto& monitor : monitors) {
    std::int64_t area = overlap(state.x, state.width, monitor.position.x, monitor.size.width) *
                        overlap(state.y, state.height, monitor.position.y, monitor.size.height);
    if (area > best_area) {
      best = &monitor;
      best_area = area;
    }
  }
  return *best;
}

std::uint32_t fitted_length(std::uint32_t length, std::int64_t room) {
  // Gives min(length, room), floored at 0 when room is negative.
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(room, 0, length));
}

std::int32_t centred(std::int64_t start, std::int64_t room, std::uint32_t length) {
  // Division truncates, and a length larger than room gives a start before `start`. Example: room
  // 1280 from 0 with length 1000 gives 140; room 768 from 32 with length 700 gives 66.
  return static_cast<std::int32_t>(start + (room - static_cast<std::int64_t>(length)) / 2);
}

StoredWindowState centred_in(const WorkArea& area, std::uint32_t width, std::uint32_t height, bool maximized) {
  // Lengths are cut to the area before centring, so the result never starts before the area's
  // origin.
  width = fitted_length(width, area.width);
  height = fitted_length(height, area.height);
  return {centred(area.x, area.width, width), centred(area.y, area.height, height), width, height, maximized};
}

// The stored geometry worth applying; failures other than a missing file are logged.
std::optional<StoredWindowState> read_window_state(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // errno is read at once, before log_line can change it; ENOENT and ENOTDIR mean there is no
    // file yet and stay silent.
    int code = errno;
    if (code != ENOENT && code != ENOTDIR) log_line("failed to read window state " + path.string() + ": " + std::strerror(code));
    return std::nullopt;
  }
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) {
    log_line("failed to read window state " + path.string() + ": read error");
    return std::nullopt;
  }
  std::string error;
  auto state = parse_window_state(content.str(), &error);
  if (!state) {
    log_line("failed to parse window state " + path.string() + ": " + error);
    return std::nullopt;
  }
  // A stored size below the minimum counts as no state, so restore_window_state falls back to the
  // unplaced-window path.
  if (!meets_minimum_size(state->width, state->height)) return std::nullopt;
  return state;
}

// Each step is tried even when one before it failed.
void apply_window_state(framework::Window& window, const StoredWindowState& state) {
  // Size and position are set while unmaximized; maximize comes last, and only for a state stored
  // maximized.
  window.unmaximize();
  window.set_outer_size({state.width, state.height});
  window.set_outer_position({state.x, state.y});
  if (state.maximized) window.maximize();
}

}  // namespace

WorkArea work_area_of(const framework::Monitor& monitor) {
  // A work size with zero width or height counts as not reported, and the whole monitor is used.
  if (monitor.work_size.width > 0 && monitor.work_size.height > 0) {
    return {monitor.work_position.x, monitor.work_position.y, monitor.work_size.width, monitor.work_size.height};
  }
  return {monitor.position.x, monitor.position.y, monitor.size.width, monitor.size.height};
}

// Example: {100, 50, 1000, 960} shows mostly on a 1280 by 800 monitor whose work area is 0, 32,
// 1280, 768. The height is cut to 768, so y becomes 32, while width and x stay. A rectangle that
// fits keeps its position, even with part of it off screen, and the maximized flag passes through.
StoredWindowState fit_to_monitors(const StoredWindowState& state, const std::vector<framework::Monitor>& monitors) {
  if (monitors.empty()) return state;
  if (!is_visible_on_any_monitor(state, monitors)) {
    // Off every monitor, it goes to the first monitor in the list, not the nearest.
    return centred_in(work_area_of(monitors.front()), state.width, state.height, state.maximized);
  }
  const WorkArea area = work_area_of(monitor_showing_most(state, monitors));
  StoredWindowState fitted = state;
  fitted.width = fitted_length(state.width, area.width);
  fitted.height = fitted_length(state.height, area.height);
  // Where the user put it, unless it had to shrink: then it starts where the work area does.
  if (fitted.width < state.width) fitted.x = static_cast<std::int32_t>(area.x);
  if (fitted.height < state.height) fitted.y = static_cast<std::int32_t>(area.y);
  return fitted;
}

// A size equal to the work area fits. Example: 1440 by 960 on the work area 0, 32, 1280, 768
// becomes 1280 by 768 at 0, 32. On a 1600 by 900 monitor only the height is cut, giving x (1600 -
// 1440) / 2 = 80 and y 0.
std::optional<StoredWindowState> fit_unplaced_window(framework::Size outer,
                                                     const std::vector<framework::Monitor>& monitors) {
  if (monitors.empty()) return std::nullopt;
  const WorkArea area = work_area_of(monitors.front());
  if (outer.width <= area.width && outer.height <= area.height) return std::nullopt;
  return centred_in(area, outer.width, outer.height, false);
}

// With monitors unknown, the stored geometry is applied as stored. A missing path, a missing file
// or an unusable state leads to the unplaced-window path, which only sets size and position and
// never unmaximizes.
void restore_window_state(framework::Runtime& runtime) {
  framework::Window* window = runtime.window(kMainWindowLabel);
  if (!window) return;
  auto monitors = runtime.monitors();
  auto path = config_file_path(kWindowStateFileName);
  if (auto state = path ? read_window_state(*path) : std::nullopt) {
    apply_window_state(*window, monitors ? fit_to_monitors(*state, *monitors) : *state);
    return;
  }
  // Nothing stored: the system places the window, at the configured size where that fits.
  auto size = window->outer_size();
  if (!monitors || !size) return;
  if (auto fitted = fit_unplaced_window(*size, *monitors)) {
    window->set_outer_size({fitted->width, fitted->height});
    window->set_outer_position({fitted->x, fitted->y});
  }
}

double clamp_zoom(double factor) {
  // std::clamp would return NaN unchanged, so NaN maps to 1.0. Other values land in [kMinZoom,
  // kMaxZoom]: 3 gives 2.0 and -1 gives 0.5.
  if (std::isnan(factor)) return 1.0;
  return std::clamp(factor, kMinZoom, kMaxZoom);
}

std::optional<std::string> set_app_zoom(framework::Window& window, double factor) {
  std::string error;
  if (!window.set_zoom(clamp_zoom(factor), &error)) return "set app zoom: " + error;
  return std::nullopt;
}

}  // namespace zelvo
