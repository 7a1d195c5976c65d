/*
 * Drives the plugin commands through a Dispatcher against a fake runtime and checks what each
 * command recorded there. The fixture builds one window labelled "main", attaches the AppHandle to
 * the runtime, grants "main" every listed command on every listed facility, and registers the
 * plugins with the application's name, version and identifier. Tests then call dispatch_now with a
 * command string and JSON arguments, and inspect the result's ok, value and error, or the fake's
 * recorded calls, notifications, events and requests.
 */
#include "shell/framework/plugins.h"

#include <gtest/gtest.h>

#include "shell/framework/fake/fake_runtime.h"

namespace zelvo::framework {
namespace {

using nlohmann::json;

struct Plugins : ::testing::Test {
  Plugins() {
    main = &runtime.add_window("main");
    handle.attach(&runtime);
    for (const char* facility : {"app", "window", "notification", "process", "shell", "dialog", "event"}) {
      permissions.allow("main", facility,
                        {"version", "is_visible", "close", "request_user_attention", "notify", "exit", "restart", "open",
                         "message", "emit", "is_permission_granted"});
    }
    register_plugins(dispatcher, handle, {"Zelvo Agent", "0.2.0", "com.tavlo.desktop"});
  }
  fake::FakeRuntime runtime;
  fake::FakeWindow* main;
  AppHandle handle;
  Permissions permissions;
  // Declared after permissions, so the pointer it takes is to a member that is already
  // constructed; the constructor body registers the plugins only once both exist.
  Dispatcher dispatcher{&permissions};
};

TEST_F(Plugins, WindowCommandsActOnTheCallingWindow) {
  EXPECT_EQ(dispatcher.dispatch_now("plugin:window|is_visible", {}).value, true);
  EXPECT_TRUE(dispatcher.dispatch_now("plugin:window|request_user_attention", {{"label", "main"}, {"value", 1}}).ok);
  EXPECT_TRUE(dispatcher.dispatch_now("plugin:window|close", {}).ok);
  // is_visible is a query and leaves no entry, so only the two actions appear, in the order they
  // were called.
  EXPECT_EQ(main->calls, (std::vector<std::string>{"request_attention", "close"}));
  // An explicit label that names no window fails instead of falling back to the calling one.
  EXPECT_FALSE(dispatcher.dispatch_now("plugin:window|close", {{"label", "nope"}}).ok);
}

TEST_F(Plugins, ProcessAndNotificationReachTheRuntime) {
  EXPECT_TRUE(dispatcher.dispatch_now("plugin:notification|notify", {{"title", "Done"}, {"body", "ok"}}).ok);
  EXPECT_EQ(runtime.notifications, (std::vector<std::pair<std::string, std::string>>{{"Done", "ok"}}));
  EXPECT_TRUE(dispatcher
                  .dispatch_now("plugin:notification|notify",
                                {{"title", "Asked"}, {"id", 7}, {"extra", {{"k", "v"}}}, {"target", {{"type", "scheduled"}}}})
                  .ok);
  // Runs the click handler stored for the second notification; the event it emits echoes that
  // notification's id, extra and target.
  runtime.notification_clicks.back()();
  ASSERT_FALSE(runtime.events.empty());
  EXPECT_EQ(runtime.events.back().event, "notification://action-performed");
  EXPECT_EQ(runtime.events.back().payload,
            (json{{"id", 7}, {"extra", {{"k", "v"}}}, {"target", {{"type", "scheduled"}}}}));
  EXPECT_TRUE(dispatcher.dispatch_now("plugin:process|exit", {{"code", 3}}).ok);
  EXPECT_TRUE(dispatcher.dispatch_now("plugin:process|restart", {}).ok);
  EXPECT_EQ(runtime.exit_requests, (std::vector<int>{3}));
  EXPECT_EQ(runtime.restart_requests, 1);
  EXPECT_EQ(dispatcher.dispatch_now("plugin:app|version", {}).value, "0.2.0");
}

TEST_F(Plugins, ClickingANotificationBringsItsWindowForwardBeforeThePageHears) {
  main->visible = false;
  main->minimized = true;
  ASSERT_TRUE(dispatcher.dispatch_now("plugin:notification|notify", {{"title", "Turn finished"}, {"id", 1}}).ok);
  main->calls.clear();
  runtime.notification_clicks.back()();
  // The window is shown, unminimized and focused, in this order, before the click event is
  // emitted.
  EXPECT_EQ(main->calls, (std::vector<std::string>{"show", "unminimize", "set_focus"}));
  EXPECT_TRUE(main->visible);
  EXPECT_FALSE(main->minimized);
  ASSERT_FALSE(runtime.events.empty());
  EXPECT_EQ(runtime.events.back().event, "notification://action-performed");

  // A click that arrives after the application stopped does nothing.
  handle.attach(nullptr);
  // With the handle detached, the stored click handler must return without reaching a runtime.
  runtime.notification_clicks.back()();
}

TEST_F(Plugins, OpenHandsOnlyWebAndMailLinksToTheDesktop) {
  for (const char* allowed : {"https://example.com/a?b", "HTTP://x", "mailto:a@b.c"}) {
    EXPECT_TRUE(dispatcher.dispatch_now("plugin:shell|open", {{"path", allowed}}).ok) << allowed;
  }
  for (const char* refused : {"file:///etc/passwd", "/usr/bin/xterm", "javascript:alert(1)", "https://x\n-evil", ""}) {
    EXPECT_FALSE(dispatcher.dispatch_now("plugin:shell|open", {{"path", refused}}).ok) << refused;
  }
  // Three addresses were allowed, so none of the refused ones reached the runtime.
  EXPECT_EQ(runtime.opened_uris.size(), 3u);
}

TEST_F(Plugins, FailWithoutARunningApplication) {
  handle.attach(nullptr);
  auto result = dispatcher.dispatch_now("plugin:window|is_visible", {});
  EXPECT_FALSE(result.ok);
  EXPECT_NE(result.error.find("not running"), std::string::npos);
  handle.emit("ignored", {});  // dropped, no runtime to reach
}

}  // namespace
}  // namespace zelvo::framework
