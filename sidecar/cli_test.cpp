/*
 * Tests parse_command_line on one complete command line per mode and on a table of malformed ones.
 * Each malformed one must give no command and a non-empty error.
 */
#include "cli.h"

#include <gtest/gtest.h>

namespace vesper {
namespace {

TEST(CliTest, ParsesBothModes) {
  // Host and port get non-default values, so the assertions show that each flag was read rather
  // than left at its default.
  auto server = parse_command_line({"server", "--app-root", "/opt/app", "--host", "0.0.0.0", "--port", "4567"});
  ASSERT_TRUE(server.command) << server.error;
  EXPECT_EQ(server.command->mode, CommandLine::Mode::server);
  EXPECT_EQ(server.command->app_root, "/opt/app");
  EXPECT_EQ(server.command->host, "0.0.0.0");
  EXPECT_EQ(server.command->port, 4567);

  auto adapters = parse_command_line({"adapters", "--app-root", "/opt/app", "--dingtalk"});
  ASSERT_TRUE(adapters.command) << adapters.error;
  EXPECT_EQ(adapters.command->mode, CommandLine::Mode::adapters);
  EXPECT_EQ(adapters.command->platform, "dingtalk");
}

TEST(CliTest, RejectsBadCommandLines) {
  // The cases cover an empty list, an unknown mode, a missing required flag or value, out-of-range
  // and non-numeric ports, a flag from the other mode, an unknown platform and two platforms at
  // once.
  const std::vector<std::vector<std::string>> bad = {
      {},
      {"client"},
      {"server"},                                               // no app root
      {"server", "--app-root"},                                 // missing value
      {"server", "--app-root", "/a", "--port", "0"},
      {"server", "--app-root", "/a", "--port", "65536"},
      {"server", "--app-root", "/a", "--port", "12ab"},
      {"server", "--app-root", "/a", "--feishu"},               // platform flags belong to adapters
      {"adapters", "--app-root", "/a"},                         // no platform
      {"adapters", "--app-root", "/a", "--slack"},
      {"adapters", "--app-root", "/a", "--wechat", "--telegram"},
      {"adapters", "--app-root", "/a", "--wechat", "--port", "1"},
  };
  for (const auto& args : bad) {
    std::string joined;
    for (const auto& arg : args) joined += arg + " ";
    // The joined arguments label any failed expectation with the case that caused it.
    SCOPED_TRACE(joined);
    auto result = parse_command_line(args);
    EXPECT_FALSE(result.command);
    EXPECT_FALSE(result.error.empty());
  }
}

}  // namespace
}  // namespace vesper
