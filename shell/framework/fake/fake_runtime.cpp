/*
 * Implements display-less test doubles. FakeWindow logs each mutating call into calls and fails
 * any call whose first word is listed in failing; otherwise it updates its public flags and
 * geometry. Queries return those fields or fail the same way. FakeRuntime owns windows by label
 * and records notifications, URIs, exit requests and events; it answers dialogs at once and holds
 * delayed functions until run_timers.
 */
#include "shell/framework/fake/fake_runtime.h"

#include <algorithm>

namespace zelvo::framework::fake {

bool FakeWindow::fails(const std::string& name) const {
  return std::find(failing.begin(), failing.end(), name) != failing.end();
}

bool FakeWindow::record(const std::string& call, std::string* error) {
  calls.push_back(call);
  // The failure key is the call's first word, so "set_outer_size 10x20" matches "set_outer_size";
  // the call is logged even when it fails.
  std::string name = call.substr(0, call.find(' '));
  if (fails(name)) {
    if (error) *error = "fake failure";
    return false;
  }
  return true;
}

bool FakeWindow::act(const std::string& call, bool& flag, bool value, std::string* error) {
  // State changes only after a successful record, so a failing call leaves the flag as it was.
  if (!record(call, error)) return false;
  flag = value;
  return true;
}

bool FakeWindow::show(std::string* error) { return act("show", visible, true, error); }
bool FakeWindow::hide(std::string* error) {
  if (!act("hide", visible, false, error)) return false;
  // A successful hide also drops focus; a failed hide changes nothing.
  focused = false;
  return true;
}
bool FakeWindow::unminimize(std::string* error) { return act("unminimize", minimized, false, error); }
bool FakeWindow::minimize(std::string* error) { return act("minimize", minimized, true, error); }
bool FakeWindow::set_focus(std::string* error) { return act("set_focus", focused, true, error); }
bool FakeWindow::maximize(std::string* error) { return act("maximize", maximized, true, error); }
bool FakeWindow::unmaximize(std::string* error) { return act("unmaximize", maximized, false, error); }
bool FakeWindow::close(std::string* error) { return act("close", closed, true, error); }

template <class T>
std::optional<T> FakeWindow::query(const std::string& name, T value, std::string* error) const {
  if (fails(name)) {
    if (error) *error = "fake failure";
    return std::nullopt;
  }
  return value;
}

std::optional<bool> FakeWindow::is_minimized(std::string* error) const { return query("is_minimized", minimized, error); }
std::optional<bool> FakeWindow::is_maximized(std::string* error) const { return query("is_maximized", maximized, error); }
std::optional<bool> FakeWindow::is_visible(std::string* error) const { return query("is_visible", visible, error); }
std::optional<bool> FakeWindow::is_focused(std::string* error) const { return query("is_focused", focused, error); }
std::optional<Point> FakeWindow::outer_position(std::string* error) const {
  return query("outer_position", position, error);
}
std::optional<Size> FakeWindow::outer_size(std::string* error) const { return query("outer_size", size, error); }
// Inner size equals outer size here, and because the name checked is "outer_size", a failure
// listed for outer_size also fails inner_size.
std::optional<Size> FakeWindow::inner_size(std::string* error) const { return outer_size(error); }

bool FakeWindow::set_outer_size(Size new_size, std::string* error) {
  if (!record("set_outer_size " + std::to_string(new_size.width) + "x" + std::to_string(new_size.height), error)) {
    return false;
  }
  size = new_size;
  return true;
}
bool FakeWindow::set_outer_position(Point new_position, std::string* error) {
  if (!record("set_outer_position " + std::to_string(new_position.x) + "," + std::to_string(new_position.y), error)) {
    return false;
  }
  position = new_position;
  return true;
}
bool FakeWindow::set_zoom(double factor, std::string* error) {
  // std::to_string prints six decimals, so a factor of 1.5 is logged as "set_zoom 1.500000".
  if (!record("set_zoom " + std::to_string(factor), error)) return false;
  zoom = factor;
  return true;
}

bool FakeWindow::request_attention(bool wanted, std::string* error) {
  // Records the call but stores no state; tests read attention requests from calls.
  return record(wanted ? "request_attention" : "clear_attention", error);
}

FakeWindow& FakeRuntime::add_window(const std::string& label) {
  // Adding an existing label replaces its window, destroying the old one and invalidating any
  // pointer to it.
  auto& slot = windows_[label];
  slot = std::make_unique<FakeWindow>(label);
  return *slot;
}

Window* FakeRuntime::window(const std::string& label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

std::vector<Window*> FakeRuntime::windows() {
  std::vector<Window*> list;
  // The list is ordered by label, because windows_ is a map.
  for (auto& [label, window] : windows_) list.push_back(window.get());
  return list;
}

std::unique_ptr<Tray> FakeRuntime::create_tray(TrayConfig tray_config, std::string* error) {
  // An empty tray_failure means success.
  if (!tray_failure.empty()) {
    if (error) *error = tray_failure;
    return nullptr;
  }
  auto created = std::make_unique<FakeTray>(std::move(tray_config));
  // The caller owns the tray; the runtime keeps only a raw pointer to the last one created.
  tray = created.get();
  return created;
}

std::size_t FakeRuntime::run_timers() {
  // The pending timers are moved out first, so timers queued by the running ones stay pending for
  // the next call; clear puts the moved-from vector into a known empty state.
  auto due = std::move(timers);
  timers.clear();
  for (auto& [delay, fn] : due) fn();
  return due.size();
}

bool FakeRuntime::notify(const std::string& title, const std::string& body, std::function<void()> on_click,
                         std::string*) {
  // on_click is stored even when it is empty, keeping notification_clicks aligned index by index
  // with notifications.
  notifications.emplace_back(title, body);
  notification_clicks.push_back(std::move(on_click));
  return true;
}

void FakeRuntime::file_dialog(const std::string&, FileDialogOptions, std::function<void(std::vector<std::string>)> done) {
  // Answers synchronously with the preset paths; an empty dialog_answer gives the same empty list
  // the GTK runtime passes on cancel.
  done(dialog_answer);
}

void FakeRuntime::message_dialog(const std::string&, MessageDialogOptions, std::function<void()> done) { done(); }

bool FakeRuntime::open_uri(const std::string& uri, std::string*) {
  opened_uris.push_back(uri);
  return true;
}

void FakeRuntime::emit(const std::string& event, const nlohmann::json& payload) {
  events.push_back({event, payload});
  // Also appends "emit <name>" to the journal, so tests can check order against its other entries.
  journal.push_back("emit " + event);
}

}  // namespace zelvo::framework::fake
