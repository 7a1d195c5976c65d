/*
 * Tests the window-state code through its public functions and a fake runtime whose windows record
 * each call as a string and can be told to fail named calls. Parsing and serializing are checked
 * on literal text, and placement on literal monitor lists with expected rectangles. The file round
 * trip runs in a temporary config directory named in the environment. Zoom tests check clamping
 * and the error prefix.
 */
#include "shell/window.h"

#include <gtest/gtest.h>

#include "shell/framework/fake/fake_runtime.h"
#include "shell/testing/temp_dir.h"

namespace zelvo {
namespace {

namespace fs = std::filesystem;
using framework::Monitor;
using framework::fake::FakeRuntime;
using testing::read_text;
using testing::write_text;

TEST(WindowState, ParsesOnlyCompleteRecordsOfTheRightTypes) {
  struct Case {
    const char* text;
    bool accepted;
  };
  // Each rejected case breaks one rule: a missing or wrongly typed member, a fractional number, or
  // an integer one past the int32 or uint32 range. Member order and extra members do not matter.
  const Case cases[] = {
      {R"({"x":-10,"y":20,"width":1500,"height":1000,"maximized":true})", true},
      {R"({"maximized":false,"height":640,"width":960,"y":0,"x":0,"extra":1})", true},
      {R"({"x":0,"y":0,"width":1500,"height":1000})", false},                      // no maximized
      {R"({"x":0,"y":0,"width":1500,"height":1000,"maximized":"true"})", false},   // wrong type
      {R"({"x":"0","y":0,"width":1500,"height":1000,"maximized":true})", false},
      {R"({"x":0.5,"y":0,"width":1500,"height":1000,"maximized":true})", false},
      {R"({"x":0,"y":0,"width":-1,"height":1000,"maximized":true})", false},       // u32
      {R"({"x":2147483648,"y":0,"width":1,"height":1,"maximized":true})", false},  // i32
      {R"({"x":0,"y":0,"width":4294967296,"height":1,"maximized":true})", false},
      {"[]", false},
      {"{", false},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(parse_window_state(c.text, &error).has_value(), c.accepted) << c.text;
    if (!c.accepted) {
      // Every rejection must leave a message.
      EXPECT_FALSE(error.empty()) << c.text;
    }
  }
  // A null error pointer is allowed.
  auto state = parse_window_state(R"({"x":-10,"y":20,"width":1500,"height":1000,"maximized":true})", nullptr);
  EXPECT_EQ(state->x, -10);
  EXPECT_TRUE(state->maximized);
}

TEST(WindowState, SerialisesMembersInFileOrder) {
  // The exact text pins member order, indentation and the lack of a trailing newline.
  EXPECT_EQ(serialize_window_state({-5, 7, 1440, 960, false}),
            "{\n  \"x\": -5,\n  \"y\": 7,\n  \"width\": 1440,\n  \"height\": 960,\n  \"maximized\": false\n}");
}

TEST(WindowState, MinimumSize) {
  EXPECT_TRUE(meets_minimum_size(960, 640));
  EXPECT_FALSE(meets_minimum_size(959, 640));
  EXPECT_FALSE(meets_minimum_size(960, 639));
}

TEST(WindowState, MustReachMoreThan64PixelsIntoAMonitor) {
  const std::vector<Monitor> monitor{{"m", {0, 0}, {1920, 1080}, 1.0, {}, {}}};
  auto at = [](std::int32_t x, std::int32_t y) { return StoredWindowState{x, y, 1000, 700, false}; };
  EXPECT_TRUE(is_visible_on_any_monitor(at(100, 100), monitor));
  // Overlap on the right edge: the monitor ends at 1920.
  EXPECT_FALSE(is_visible_on_any_monitor(at(1920 - 64, 100), monitor));
  EXPECT_TRUE(is_visible_on_any_monitor(at(1920 - 65, 100), monitor));
  // Overlap on the left edge: the window ends at x + 1000.
  EXPECT_FALSE(is_visible_on_any_monitor(at(64 - 1000, 100), monitor));
  EXPECT_TRUE(is_visible_on_any_monitor(at(65 - 1000, 100), monitor));
  // Vertically too.
  EXPECT_FALSE(is_visible_on_any_monitor(at(100, 1080 - 64), monitor));
  EXPECT_TRUE(is_visible_on_any_monitor(at(100, 1080 - 65), monitor));
  // A second monitor to the right counts; extremes do not overflow.
  const std::vector<Monitor> two{monitor[0], {"n", {1920, 0}, {2560, 1440}, 2.0, {}, {}}};
  EXPECT_TRUE(is_visible_on_any_monitor(at(3000, 100), two));
  // The 64-bit sums stay exact, and this rectangle starts beyond every monitor's right edge, so it
  // is off.
  EXPECT_FALSE(is_visible_on_any_monitor({INT32_MAX, INT32_MAX, UINT32_MAX, UINT32_MAX, false}, two));
}

// Each test gets a fresh temporary directory, a config directory named by ZELVOAGENT_CONFIG_DIR, a
// main window, and one 1920 by 1080 monitor with no work area reported, so the whole monitor is
// usable.
class WindowStateFile : public ::testing::Test {
 protected:
  WindowStateFile() {
    env_.set("ZELVOAGENT_CONFIG_DIR", (dir_ / "config").string());
    runtime_.add_window("main");
    runtime_.monitor_list = std::vector<Monitor>{{"m", {0, 0}, {1920, 1080}, 1.0, {}, {}}};
  }
  fs::path file() const { return dir_ / "config" / "window-state.json"; }
  // The downcast relies on add_window having created a FakeWindow.
  framework::fake::FakeWindow& main() { return static_cast<framework::fake::FakeWindow&>(*runtime_.window("main")); }

  testing::TempDir dir_;
  testing::ScopedEnv env_;
  FakeRuntime runtime_;
};

TEST_F(WindowStateFile, SavesTheOuterGeometry) {
  main().position = {-8, 30};
  main().size = {1500, 1000};
  main().maximized = true;
  save_window_state(runtime_);
  EXPECT_EQ(read_text(file()), serialize_window_state({-8, 30, 1500, 1000, true}));
}

TEST_F(WindowStateFile, SkipsMinimizedAndTooSmallWindowsKeepingTheOldFile) {
  // A sentinel text that any write would replace.
  write_text(file(), "previous");
  main().minimized = true;
  save_window_state(runtime_);
  EXPECT_EQ(read_text(file()), "previous");
  main().minimized = false;
  main().size = {959, 1000};
  save_window_state(runtime_);
  EXPECT_EQ(read_text(file()), "previous");
  // A failing position read also skips the write, even with the size valid again.
  main().failing = {"outer_position"};
  main().size = {1500, 1000};
  save_window_state(runtime_);
  EXPECT_EQ(read_text(file()), "previous");
}

TEST_F(WindowStateFile, RestoreAppliesUnmaximizeSizePositionMaximizeInOrder) {
  write_text(file(), R"({"x":50,"y":60,"width":1600,"height":900,"maximized":true})");
  main().failing = {"unmaximize"};  // a failing step does not stop the others
  restore_window_state(runtime_);
  // unmaximize is recorded although it fails. The stored rectangle fits the 1920 by 1080 monitor,
  // so it is applied as stored, with maximize last.
  EXPECT_EQ(main().calls,
            (std::vector<std::string>{"unmaximize", "set_outer_size 1600x900", "set_outer_position 50,60", "maximize"}));
}

TEST_F(WindowStateFile, RestoreLeavesTheWindowAloneWhenTheStateIsUnusable) {
  const char* unusable[] = {
      R"({"x":50,"y":60,"width":1600,"height":900})",                      // missing member
      R"({"x":50,"y":60,"width":900,"height":900,"maximized":false})",     // too small
  };
  for (const char* text : unusable) {
    write_text(file(), text);
    restore_window_state(runtime_);
    // An unusable state falls through to the unplaced-window path, which makes no calls here.
    EXPECT_TRUE(main().calls.empty()) << text;
  }
  // A missing file is silent and also changes nothing.
  fs::remove(file());
  restore_window_state(runtime_);
  EXPECT_TRUE(main().calls.empty());
}

TEST_F(WindowStateFile, RestoreSkipsTheMonitorCheckWhenMonitorsAreUnknown) {
  write_text(file(), R"({"x":5000,"y":60,"width":1600,"height":900,"maximized":false})");
  // An empty list makes fit_to_monitors return the state unchanged, so x 5000 is applied.
  runtime_.monitor_list = std::vector<Monitor>{};
  restore_window_state(runtime_);
  EXPECT_EQ(main().position.x, 5000);
}

TEST(WindowPlacement, StoredGeometryLandsInsideAWorkArea) {
  // A 1280x800 laptop screen with a 32-pixel panel on top, and a 1920x1080 screen to its right.
  Monitor laptop{"laptop", {0, 0}, {1280, 800}, 1.0, {0, 32}, {1280, 768}};
  Monitor wide{"wide", {1280, 0}, {1920, 1080}, 1.0, {}, {}};
  const std::vector<Monitor> monitors{laptop, wide};
  struct Case {
    const char* what;
    StoredWindowState stored;
    StoredWindowState placed;
  };
  // For "reaching 64 pixels", x is 3136, and the wide screen needs x < 1280 + 1920 - 64 = 3136,
  // which fails. So the rectangle is centred in the laptop's work area at (1280 - 1000) / 2 = 140
  // and 32 + (768 - 700) / 2 = 66. "Too large both ways" overlaps the laptop by 1270 by 760 and
  // the wide screen by only 170 by 960, so the laptop decides.
  const Case cases[] = {
      {"fits where it was", {100, 100, 1000, 700, false}, {100, 100, 1000, 700, false}},
      {"too tall for the laptop: cut to the work area, from its top",
       {100, 50, 1000, 960, false},
       {100, 32, 1000, 768, false}},
      {"too large both ways", {10, 40, 1440, 960, true}, {0, 32, 1280, 768, true}},
      {"mostly on the wide screen: fitted there", {1400, 100, 1440, 960, false}, {1400, 100, 1440, 960, false}},
      {"larger than the wide screen", {1300, 20, 2400, 1200, false}, {1280, 0, 1920, 1080, false}},
      {"off every monitor: centred on the primary one",
       {5000, 60, 1000, 700, false},
       {140, 66, 1000, 700, false}},
      {"off every monitor and too large", {-9000, -9000, 1600, 900, false}, {0, 32, 1280, 768, false}},
      {"reaching 64 pixels into a monitor only", {1280 + 1920 - 64, 100, 1000, 700, false}, {140, 66, 1000, 700, false}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fit_to_monitors(c.stored, monitors), c.placed) << c.what;
  }
  // A monitor without a reported work area is usable whole; no monitors known: nothing changes.
  EXPECT_EQ(fit_to_monitors({0, 0, 2000, 1200, false}, {wide}), (StoredWindowState{1280, 0, 1920, 1080, false}));
  EXPECT_EQ(fit_to_monitors({5000, 0, 2000, 1200, false}, {}), (StoredWindowState{5000, 0, 2000, 1200, false}));
}

TEST(WindowPlacement, AnUnplacedWindowKeepsItsSizeOnlyWhereItFits) {
  const Monitor laptop{"laptop", {0, 0}, {1280, 800}, 1.0, {0, 32}, {1280, 768}};
  const Monitor desk{"desk", {0, 0}, {1920, 1080}, 1.0, {0, 0}, {1920, 1040}};
  // The desk's work area of 1920 by 1040 holds 1440 by 960, so nothing changes.
  EXPECT_EQ(fit_unplaced_window({1440, 960}, {desk, laptop}), std::nullopt);
  EXPECT_EQ(fit_unplaced_window({1440, 960}, {}), std::nullopt);
  // The primary monitor decides, whatever else is connected.
  EXPECT_EQ(fit_unplaced_window({1440, 960}, {laptop, desk}), (StoredWindowState{0, 32, 1280, 768, false}));
  // Only the axis that does not fit is cut; the window is centred on both.
  EXPECT_EQ(fit_unplaced_window({1440, 960}, {Monitor{"tall", {0, 0}, {1600, 900}, 1.0, {}, {}}}),
            (StoredWindowState{80, 0, 1440, 900, false}));
  // Exactly the work area's size fits.
  EXPECT_EQ(fit_unplaced_window({1280, 768}, {laptop}), std::nullopt);
}

TEST_F(WindowStateFile, RestoreMovesAGeometryOffEveryMonitorBackOntoOne) {
  write_text(file(), R"({"x":5000,"y":60,"width":1600,"height":900,"maximized":false})");
  restore_window_state(runtime_);
  // Centred on 1920 by 1080 gives (1920 - 1600) / 2 = 160 and (1080 - 900) / 2 = 90. There is no
  // maximize because the state was stored unmaximized.
  EXPECT_EQ(main().calls, (std::vector<std::string>{"unmaximize", "set_outer_size 1600x900", "set_outer_position 160,90"}));
}

TEST_F(WindowStateFile, WithoutAStoredGeometryTheWindowOpensNoLargerThanTheWorkArea) {
  runtime_.monitor_list = std::vector<Monitor>{{"laptop", {0, 0}, {1280, 800}, 1.0, {0, 32}, {1280, 768}}};
  restore_window_state(runtime_);
  EXPECT_EQ(main().calls, (std::vector<std::string>{"set_outer_size 1280x768", "set_outer_position 0,32"}));
  // A stored geometry that is unusable leads to the same fit.
  main().calls.clear();
  // The first restore shrank the fake window, so its size is put back for the second run to need
  // the same fit.
  main().size = {1440, 960};
  write_text(file(), R"({"x":50,"y":60,"width":900,"height":900,"maximized":false})");
  restore_window_state(runtime_);
  EXPECT_EQ(main().calls, (std::vector<std::string>{"set_outer_size 1280x768", "set_outer_position 0,32"}));
}

TEST(Zoom, ClampsToHalfAndDouble) {
  struct Case {
    double in, out;
  };
  // -1 and 0.1 rise to 0.5 and 3 falls to 2.0; the bounds themselves pass unchanged.
  for (const Case& c : {Case{3, 2.0}, Case{0.1, 0.5}, Case{1.25, 1.25}, Case{0.5, 0.5}, Case{2.0, 2.0}, Case{-1, 0.5}}) {
    framework::fake::FakeWindow window("main");
    EXPECT_EQ(set_app_zoom(window, c.in), std::nullopt);
    EXPECT_DOUBLE_EQ(window.zoom, c.out) << c.in;
  }
  framework::fake::FakeWindow broken("main");
  broken.failing = {"set_zoom"};
  // The fake's own failure text follows the prefix.
  EXPECT_EQ(set_app_zoom(broken, 1.0), "set app zoom: fake failure");
}

}  // namespace
}  // namespace zelvo
