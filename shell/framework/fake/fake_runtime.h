#pragma once
// A Runtime without a display for unit tests: windows keep their geometry and
// flags in memory, and every emitted event, tray, notification and exit
// request is recorded for inspection. Calls can be made to fail on demand.
//
// Threading: main thread only (tests drive it from one thread); post() runs
// the function at once, post_after() when the test calls run_timers().

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "shell/framework/runtime.h"

namespace zelvo::framework::fake {

class FakeWindow : public Window {
 public:
  explicit FakeWindow(std::string label) : label_(std::move(label)) {}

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
  double scale_factor() const override { return scale; }
  std::string title() const override { return title_text; }
  bool set_outer_size(Size size, std::string* error = nullptr) override;
  bool set_outer_position(Point position, std::string* error = nullptr) override;
  bool set_zoom(double factor, std::string* error = nullptr) override;
  bool request_attention(bool wanted, std::string* error = nullptr) override;

  // Observable state.
  bool visible = true;
  bool minimized = false;
  bool maximized = false;
  bool focused = false;
  bool closed = false;
  Point position{100, 100};
  Size size{1440, 960};
  double zoom = 1.0;
  double scale = 1.0;
  std::string title_text = "Zelvo Agent";
  // Every mutating call in order, e.g. "show", "set_outer_size 1500x1000".
  std::vector<std::string> calls;
  // Names of calls (as in `calls`, first word) that fail with "fake failure".
  std::vector<std::string> failing;

 private:
  bool record(const std::string& call, std::string* error);
  bool act(const std::string& call, bool& flag, bool value, std::string* error);
  template <class T>
  std::optional<T> query(const std::string& name, T value, std::string* error) const;
  bool fails(const std::string& name) const;
  std::string label_;
};

struct EmittedEvent {
  std::string event;
  nlohmann::json payload;
};

class FakeTray : public Tray {
 public:
  explicit FakeTray(TrayConfig tray_config) : tray_config(std::move(tray_config)) {}
  TrayConfig tray_config;
};

class FakeRuntime : public Runtime {
 public:
  FakeWindow& add_window(const std::string& label);

  Window* window(const std::string& label) override;
  std::vector<Window*> windows() override;
  std::optional<std::vector<Monitor>> monitors() override { return monitor_list; }
  void request_exit(int code) override { exit_requests.push_back(code); }
  void request_restart() override { ++restart_requests; }
  void post(std::function<void()> fn) override { fn(); }
  // Kept in `timers` until the test runs them with run_timers().
  void post_after(std::chrono::milliseconds delay, std::function<void()> fn) override {
    timers.emplace_back(delay, std::move(fn));
  }
  // Runs the timers pending now (not those they add); answers how many ran.
  std::size_t run_timers();
  std::unique_ptr<Tray> create_tray(TrayConfig tray_config, std::string* error) override;
  bool notify(const std::string& title, const std::string& body, std::function<void()> on_click,
              std::string* error) override;
  void file_dialog(const std::string& window_label, FileDialogOptions options,
                   std::function<void(std::vector<std::string>)> done) override;
  void message_dialog(const std::string& window_label, MessageDialogOptions options, std::function<void()> done) override;
  bool open_uri(const std::string& uri, std::string* error) override;
  void emit(const std::string& event, const nlohmann::json& payload) override;

  std::optional<std::vector<Monitor>> monitor_list = std::vector<Monitor>{};
  std::vector<EmittedEvent> events;
  std::vector<int> exit_requests;
  int restart_requests = 0;
  FakeTray* tray = nullptr;  // the last tray created
  std::string tray_failure;  // non-empty: create_tray fails with it
  std::vector<std::pair<std::string, std::string>> notifications;
  std::vector<std::function<void()>> notification_clicks;  // one per notification; empty when not clickable
  std::vector<std::string> opened_uris;
  std::vector<std::string> dialog_answer;  // paths the next file dialog "chooses"
  // Shared journal of window calls and events, in order across windows.
  std::vector<std::string> journal;
  std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> timers;

 private:
  std::map<std::string, std::unique_ptr<FakeWindow>> windows_;
};

}  // namespace zelvo::framework::fake
