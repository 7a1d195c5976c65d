/*
 * Checks the static configuration against concrete inputs. It covers the sidecar scope verdict for
 * a table of programs and argument lists, and the refusal of shell execute and spawn through a
 * real dispatcher before any process starts. It also checks the identity, window, policy and
 * per-window permissions that build_app_context_config assembles.
 */
#include "shell/config.h"

#include <gtest/gtest.h>

#include "shell/framework/dispatcher.h"
#include "shell/sidecar_commands.h"

namespace zelvo {
namespace {

TEST(SidecarScope, AllowsOnlyTheTwoArgumentForms) {
  struct Case {
    std::string program;
    std::vector<std::string> args;
    bool allowed;
  };
  const std::string sidecar = "binaries/vesper-sidecar";
  // Each allowed case is a subcommand plus exactly one value: a non-empty --port, --host or
  // --config option after server, or a listed adapter name after adapters, with an optional
  // non-empty part after a colon. An empty value, a second option, a missing value, an unlisted
  // adapter, an unknown subcommand, an embedded newline or another program is refused.
  const Case cases[] = {
      {sidecar, {"server", "--port=4000"}, true},
      {sidecar, {"server", "--host=127.0.0.1"}, true},
      {sidecar, {"server", "--config=/x y"}, true},
      {sidecar, {"adapters", "telegram"}, true},
      {sidecar, {"adapters", "lark:https://x"}, true},
      {sidecar, {"server", "--debug"}, false},
      {sidecar, {"server", "--port="}, false},
      {sidecar, {"server", "--port=4000", "--host=0.0.0.0"}, false},
      {sidecar, {"server"}, false},
      {sidecar, {"adapters", "irc"}, false},
      {sidecar, {"adapters", "telegram:"}, false},
      {sidecar, {"update", "--port=1"}, false},
      {sidecar, {"server", "--port=1\n--evil"}, false},
      {"binaries/other", {"server", "--port=4000"}, false},
      {"/bin/sh", {"-c", "true"}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sidecar_scope_allows(c.program, c.args), c.allowed) << c.program << " " << c.args.size();
  }
}

TEST(SidecarScope, RefusesBeforeStartingAnything) {
  framework::AppHandle handle;
  framework::Permissions permissions = front_end_permissions();
  framework::Dispatcher dispatcher(&permissions);
  register_sidecar_commands(dispatcher, handle);
  for (const char* command : {"plugin:shell|execute", "plugin:shell|spawn"}) {
    // The command would create a marker file if it ran, and the check after the loop shows that
    // neither command started it.
    auto result = dispatcher.dispatch_now(command, {{"program", "/bin/sh"}, {"args", {"-c", "touch /tmp/zelvo-never"}}});
    EXPECT_FALSE(result.ok) << command;
    EXPECT_NE(result.error.find("not allowed by the sidecar scope"), std::string::npos) << result.error;
  }
  EXPECT_FALSE(std::filesystem::exists("/tmp/zelvo-never"));
  // With no sidecar started through execute or spawn, kill has no process to act on and answers
  // with an error that says so.
  EXPECT_NE(dispatcher.dispatch_now("plugin:shell|kill", {{"pid", 1}}).error.find("no sidecar"), std::string::npos);
}

TEST(StaticConfiguration, PolicyPermissionsAndWindow) {
  auto config = build_app_context_config();
  EXPECT_EQ(config.identity.identifier, "com.tavlo.desktop");
  EXPECT_EQ(config.identity.version, "0.2.0");
  ASSERT_EQ(config.windows.size(), 1u);
  EXPECT_EQ(config.windows[0].label, "main");
  EXPECT_EQ(config.windows[0].width, 1440);
  EXPECT_EQ(config.windows[0].min_height, 640);
  const std::string policy = config.csp.to_string();
  // rfind with position 0 can only match at the start, so this tests that the policy begins with
  // these two directives.
  EXPECT_EQ(policy.rfind("default-src 'self'; script-src 'self'", 0), 0u) << policy;
  EXPECT_NE(policy.find("connect-src 'self' ws://127.0.0.1:* http://127.0.0.1:* ws://localhost:* http://localhost:*"),
            std::string::npos);
  for (const auto& hash : config.assets->inline_script_hashes()) EXPECT_NE(policy.find(hash), std::string::npos);

  const auto& allowed = config.permissions;
  EXPECT_TRUE(allowed.allows("main", "plugin:notification|notify"));
  EXPECT_TRUE(allowed.allows("main", "plugin:process|restart"));
  EXPECT_TRUE(allowed.allows("main", "plugin:window|close"));
  for (const char* refused : {"plugin:window|show", "plugin:window|set_size", "plugin:window|set_focus",
                              "plugin:window|unminimize", "plugin:window|hide", "plugin:fs|read_file"}) {
    EXPECT_FALSE(allowed.allows("main", refused)) << refused;
  }
  // Permissions are granted per window label, so a label with no grants is refused even
  // plugin:app|version.
  EXPECT_FALSE(allowed.allows("other", "plugin:app|version"));
}

}  // namespace
}  // namespace zelvo
