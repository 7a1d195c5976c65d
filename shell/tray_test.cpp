/*
 * Checks the tray in three layers: identifier routing, the menu layout, and the actions triggered
 * through FakeRuntime's stored tray callbacks. FakeRuntime records window calls, emitted events
 * and exit requests, which the tests compare.
 */
#include "shell/tray.h"

#include <gtest/gtest.h>

#include "shell/app.h"
#include "shell/app_exit_state.h"
#include "shell/framework/fake/fake_runtime.h"

namespace zelvo {
namespace {

using framework::fake::FakeRuntime;
using framework::fake::FakeWindow;

TEST(Tray, RoutesEachItemIdentifierExactly) {
  const std::pair<const char*, const char*> tabs[] = {
      {"tray_account", "account"}, {"tray_permissions", "permissions"}, {"tray_general", "general"},
      {"tray_h5_access", "h5Access"}, {"tray_mcp", "mcp"}, {"tray_activity", "activity"}, {"tray_about", "about"},
  };
  for (const auto& [id, tab] : tabs) {
    auto action = route_tray_item(id);
    ASSERT_TRUE(std::holds_alternative<OpenSettingsTabAction>(action)) << id;
    EXPECT_EQ(std::get<OpenSettingsTabAction>(action).tab, tab);
  }
  EXPECT_TRUE(std::holds_alternative<ShowWindowAction>(route_tray_item("tray_show")));
  EXPECT_TRUE(std::holds_alternative<QuitAction>(route_tray_item("tray_quit")));
  // Case changes, trailing spaces, prefixes and the tray's own id must all be ignored.
  for (const char* unknown : {"", "tray_Quit", "tray_quit ", "tray", "main-tray"}) {
    EXPECT_TRUE(std::holds_alternative<std::monostate>(route_tray_item(unknown))) << unknown;
  }
}

TEST(Tray, MenuOrderAndLabels) {
  auto tray_config = tray_spec("");
  EXPECT_EQ(tray_config.id, "main-tray");
  EXPECT_EQ(tray_config.tooltip, "Zelvo Agent");
  std::vector<std::string> labels;
  // Separators are written as "---", so one vector comparison checks both the order and the
  // labels.
  for (const auto& item : tray_config.menu) labels.push_back(item.is_separator() ? "---" : item.id + "=" + item.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"tray_show=显示主窗口", "---", "tray_account=账号", "tray_permissions=权限",
                                              "tray_general=通用", "tray_h5_access=H5 访问", "tray_mcp=MCP",
                                              "tray_activity=Token 用量", "tray_about=关于", "---", "tray_quit=退出"}));
}

class TrayActions : public ::testing::Test {
 protected:
  TrayActions() : app_(states_, SidecarHooks{}) {
    ShellApp::register_states(states_);
    window_ = &runtime_.add_window("main");
    std::string error;
    // The error text is not checked. Keeping tray_ alive keeps the tray whose callbacks
    // runtime_.tray exposes.
    tray_ = create_tray(app_, runtime_, "", &error);
  }

  framework::StateRegistry states_;
  ShellApp app_;
  FakeRuntime runtime_;
  FakeWindow* window_;
  std::unique_ptr<framework::Tray> tray_;
};

TEST_F(TrayActions, SettingsItemShowsTheWindowThenOpensTheTab) {
  window_->visible = false;
  window_->minimized = true;
  runtime_.tray->tray_config.on_menu_item("tray_h5_access");
  // A hidden, minimized window is brought back with show, unminimize and set_focus, in that order,
  // before the tab event.
  EXPECT_EQ(window_->calls, (std::vector<std::string>{"show", "unminimize", "set_focus"}));
  ASSERT_EQ(runtime_.events.size(), 1u);
  EXPECT_EQ(runtime_.events[0].event, "open-settings-tab");
  EXPECT_EQ(runtime_.events[0].payload, (nlohmann::json{{"tab", "h5Access"}}));
}

TEST_F(TrayActions, LeftClickOnlyShowsTheWindow) {
  runtime_.tray->tray_config.on_left_click();
  EXPECT_EQ(window_->calls, (std::vector<std::string>{"show", "unminimize", "set_focus"}));
  EXPECT_TRUE(runtime_.events.empty());
}

TEST_F(TrayActions, QuitRaisesTheExitFlagAndRequestsExit) {
  runtime_.tray->tray_config.on_menu_item("tray_quit");
  EXPECT_EQ(runtime_.exit_requests, (std::vector<int>{0}));
  EXPECT_TRUE(states_.get<AppExitState>()->lock()->exiting);
  // Once the exit flag is up, closing the main window no longer hides it.
  EXPECT_FALSE(app_.should_hide_on_close("main"));
}

// An unrecognised id causes no window call, no event and no exit request.
TEST_F(TrayActions, UnknownItemsDoNothing) {
  runtime_.tray->tray_config.on_menu_item("tray_unknown");
  EXPECT_TRUE(window_->calls.empty());
  EXPECT_TRUE(runtime_.events.empty());
  EXPECT_TRUE(runtime_.exit_requests.empty());
}

}  // namespace
}  // namespace zelvo
