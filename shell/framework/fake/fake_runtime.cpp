#include "shell/framework/fake/fake_runtime.h"

#include <algorithm>

namespace zelvo::framework::fake {

bool FakeWindow::fails(const std::string& name) const {
  return std::find(failing.begin(), failing.end(), name) != failing.end();
}

bool FakeWindow::record(const std::string& call, std::string* error) {
  calls.push_back(call);
  std::string name = call.substr(0, call.find(' '));
  if (fails(name)) {
    if (error) *error = "fake failure";
    return false;
  }
  return true;
}

bool FakeWindow::show(std::string* error) {
  if (!record("show", error)) return false;
  visible = true;
  return true;
}
bool FakeWindow::hide(std::string* error) {
  if (!record("hide", error)) return false;
  visible = false;
  focused = false;
  return true;
}
bool FakeWindow::unminimize(std::string* error) {
  if (!record("unminimize", error)) return false;
  minimized = false;
  return true;
}
bool FakeWindow::minimize(std::string* error) {
  if (!record("minimize", error)) return false;
  minimized = true;
  return true;
}
bool FakeWindow::set_focus(std::string* error) {
  if (!record("set_focus", error)) return false;
  focused = true;
  return true;
}
bool FakeWindow::maximize(std::string* error) {
  if (!record("maximize", error)) return false;
  maximized = true;
  return true;
}
bool FakeWindow::unmaximize(std::string* error) {
  if (!record("unmaximize", error)) return false;
  maximized = false;
  return true;
}
bool FakeWindow::close(std::string* error) {
  if (!record("close", error)) return false;
  closed = true;
  return true;
}

std::optional<bool> FakeWindow::is_minimized(std::string* error) const {
  if (fails("is_minimized")) {
    if (error) *error = "fake failure";
    return std::nullopt;
  }
  return minimized;
}
std::optional<bool> FakeWindow::is_maximized(std::string* error) const {
  if (fails("is_maximized")) {
    if (error) *error = "fake failure";
    return std::nullopt;
  }
  return maximized;
}
std::optional<bool> FakeWindow::is_visible(std::string*) const { return visible; }
std::optional<bool> FakeWindow::is_focused(std::string*) const { return focused; }

std::optional<Point> FakeWindow::outer_position(std::string* error) const {
  if (fails("outer_position")) {
    if (error) *error = "fake failure";
    return std::nullopt;
  }
  return position;
}
std::optional<Size> FakeWindow::outer_size(std::string* error) const {
  if (fails("outer_size")) {
    if (error) *error = "fake failure";
    return std::nullopt;
  }
  return size;
}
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
  if (!record("set_zoom " + std::to_string(factor), error)) return false;
  zoom = factor;
  return true;
}

bool FakeWindow::request_attention(bool wanted, std::string* error) {
  return record(wanted ? "request_attention" : "clear_attention", error);
}

FakeWindow& FakeRuntime::add_window(const std::string& label) {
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
  for (auto& [label, window] : windows_) list.push_back(window.get());
  return list;
}

std::unique_ptr<Tray> FakeRuntime::create_tray(TraySpec spec, std::string* error) {
  if (!tray_failure.empty()) {
    if (error) *error = tray_failure;
    return nullptr;
  }
  auto created = std::make_unique<FakeTray>(std::move(spec));
  tray = created.get();
  return created;
}

bool FakeRuntime::notify(const std::string& title, const std::string& body, std::string*) {
  notifications.emplace_back(title, body);
  return true;
}

void FakeRuntime::file_dialog(const std::string&, FileDialogOptions, std::function<void(std::vector<std::string>)> done) {
  done(dialog_answer);
}

void FakeRuntime::message_dialog(const std::string&, MessageDialogOptions, std::function<void()> done) { done(); }

bool FakeRuntime::open_uri(const std::string& uri, std::string*) {
  opened_uris.push_back(uri);
  return true;
}

void FakeRuntime::emit(const std::string& event, const nlohmann::json& payload) {
  events.push_back({event, payload});
  journal.push_back("emit " + event);
}

}  // namespace zelvo::framework::fake
