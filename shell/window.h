#pragma once
// The main window: its static configuration, the stored geometry in
// "window-state.json" (saved after moves and resizes once the window keeps
// still, and at once on hide and exit; restored once at start-up), and the
// zoom command.
//
// Threading: main thread only.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/framework/runtime.h"
#include "shell/framework/window_config.h"

namespace zelvo {

inline constexpr const char* kMainWindowLabel = "main";
inline constexpr const char* kWindowStateFileName = "window-state.json";
inline constexpr std::uint32_t kMinStoredWidth = 960;
inline constexpr std::uint32_t kMinStoredHeight = 640;
// How far a stored rectangle must reach into a monitor to count as visible.
inline constexpr std::int64_t kMonitorOverlap = 64;
inline constexpr double kMinZoom = 0.5;
inline constexpr double kMaxZoom = 2.0;

framework::WindowConfig main_window_config();

struct StoredWindowState {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool maximized = false;
  bool operator==(const StoredWindowState&) const = default;
};

// Every member required with its exact type; the error names what was wrong.
std::optional<StoredWindowState> parse_window_state(const std::string& text, std::string* error);
std::string serialize_window_state(const StoredWindowState& state);

bool meets_minimum_size(std::uint32_t width, std::uint32_t height);
// True when at least one monitor overlaps the rectangle by more than 64 pixels
// on every side (physical pixels, 64-bit arithmetic).
bool is_visible_on_any_monitor(const StoredWindowState& state, const std::vector<framework::Monitor>& monitors);

// The part of the monitor windows may use: its work area, or the whole
// monitor when the platform does not report one.
struct WorkArea {
  std::int64_t x = 0, y = 0, width = 0, height = 0;
};
WorkArea work_area_of(const framework::Monitor& monitor);

// Where a stored geometry goes on today's monitors (none known: unchanged).
// Never larger than the work area of the monitor it lands on: an axis that
// does not fit is cut to the work area and starts at its edge. A geometry off
// every monitor (see is_visible_on_any_monitor) moves to the centre of the
// primary monitor's work area.
StoredWindowState fit_to_monitors(const StoredWindowState& state, const std::vector<framework::Monitor>& monitors);

// A window of `outer` size that the system places: nullopt while it fits the
// primary monitor's work area, else the largest size that fits, centred there.
std::optional<StoredWindowState> fit_unplaced_window(framework::Size outer,
                                                     const std::vector<framework::Monitor>& monitors);

// The main window's geometry worth storing: nullopt (logged where it is a
// failure) when there is no main window, it is minimized or hidden (its
// geometry was stored before it was hidden, and a hidden window's frame is
// unknown), or it is below the minimum size.
std::optional<StoredWindowState> current_window_state(framework::Runtime& runtime);
// Writes the file; false (logged) on failure.
bool write_window_state(const StoredWindowState& state);

void save_window_state(framework::Runtime& runtime);
// Applies the stored geometry, fitted to today's monitors; without a usable
// one, keeps the configured size unless it would not fit the screen.
void restore_window_state(framework::Runtime& runtime);

// How long after a move or resize the geometry is written: one write for a
// whole drag instead of one disk sync per event.
inline constexpr std::chrono::milliseconds kWindowStateSaveDelay{500};

// Saves the main window's geometry, writing only what changed since its own
// last write.
class WindowStateSaver {
 public:
  // A move or resize: written kWindowStateSaveDelay after the first event of
  // a burst, with the geometry the window has then.
  void geometry_changed(framework::Runtime& runtime);
  // Hide and exit: written now.
  void save_now(framework::Runtime& runtime);

 private:
  bool scheduled_ = false;
  std::optional<StoredWindowState> last_written_;
};

double clamp_zoom(double factor);
// Nullopt on success, else "set app zoom: " + error.
std::optional<std::string> set_app_zoom(framework::Window& window, double factor);

}  // namespace zelvo
