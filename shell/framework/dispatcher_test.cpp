/*
 * Tests the dispatcher through a fixture whose "resize" command reads a u32, a u16 and an optional
 * text and counts how often its body runs. Table cases check that bad types, ranges or shapes fail
 * before the body, with errors naming both the command and the argument. Further tests cover exact
 * name matching, plugin allow-lists, exceptions, single answers and null arguments.
 */
#include "shell/framework/dispatcher.h"

#include <gtest/gtest.h>

#include <limits>

namespace zelvo::framework {
namespace {

using nlohmann::json;

// A dispatcher whose one command reads typed arguments and counts body runs.
struct Fixture {
  Permissions permissions;
  // Declared after permissions, so the pointer it keeps refers to an already constructed member.
  Dispatcher dispatcher{&permissions};
  int body_runs = 0;

  Fixture() {
    dispatcher.add("resize", [this](const Args& args, const CommandContext&) {
      auto session = args.u32("sessionId");
      auto cols = args.u16("cols");
      auto label = args.optional_text("label");
      // Counted only after all three reads succeed, so a failing read leaves body_runs at zero.
      ++body_runs;
      return CommandResult::success(json{{"sessionId", session}, {"cols", cols}, {"label", label.value_or("-")}});
    });
  }
};

TEST(Dispatcher, ChecksArgumentsBeforeTheBodyRuns) {
  struct Case {
    const char* name;
    json args;
    const char* error_part;  // nullptr: accepted
  };
  // The bound cases use the largest u16 (65535) and u32 (4294967295) values; one above each, a
  // negative and a fraction must all fail.
  const Case cases[] = {
      {"valid", {{"sessionId", 7}, {"cols", 80}}, nullptr},
      {"u16 upper bound", {{"sessionId", 0}, {"cols", 65535}}, nullptr},
      {"u32 upper bound", {{"sessionId", 4294967295u}, {"cols", 1}}, nullptr},
      {"optional null", {{"sessionId", 1}, {"cols", 1}, {"label", nullptr}}, nullptr},
      {"missing key", {{"cols", 80}}, "sessionId"},
      {"null for required", {{"sessionId", nullptr}, {"cols", 80}}, "sessionId"},
      {"text for a number", {{"sessionId", "7"}, {"cols", 80}}, "sessionId"},
      {"fraction for an integer", {{"sessionId", 1.5}, {"cols", 80}}, "sessionId"},
      {"u16 overflow", {{"sessionId", 1}, {"cols", 70000}}, "cols"},
      {"negative", {{"sessionId", -1}, {"cols", 80}}, "sessionId"},
      {"u32 overflow", {{"sessionId", 4294967296LL}, {"cols", 80}}, "sessionId"},
      {"wrong optional type", {{"sessionId", 1}, {"cols", 1}, {"label", 3}}, "label"},
      {"arguments not an object", json::array({1, 2}), "expected an object"},
  };
  for (const auto& c : cases) {
    // A fresh fixture per case keeps body_runs counting that case alone.
    Fixture f;
    CommandResult result = f.dispatcher.dispatch_now("resize", c.args);
    if (!c.error_part) {
      EXPECT_TRUE(result.ok) << c.name << ": " << result.error;
      EXPECT_EQ(f.body_runs, 1) << c.name;
    } else {
      EXPECT_FALSE(result.ok) << c.name;
      EXPECT_NE(result.error.find(c.error_part), std::string::npos) << c.name << ": " << result.error;
      // Every error, whether from Args or from the object check, must contain the command name.
      EXPECT_NE(result.error.find("resize"), std::string::npos) << c.name << ": names the command";
      EXPECT_EQ(f.body_runs, 0) << c.name;
    }
  }
}

TEST(Dispatcher, MatchesNamesExactly) {
  Fixture f;
  // A different case, a trailing space and the empty name all miss, because lookup is an exact map
  // key match.
  for (const char* name : {"Resize", "RESIZE", "resize ", "unknown", ""}) {
    CommandResult result = f.dispatcher.dispatch_now(name, {{"sessionId", 1}, {"cols", 1}});
    EXPECT_FALSE(result.ok) << name;
    EXPECT_NE(result.error.find("not found"), std::string::npos) << name;
  }
  EXPECT_EQ(f.body_runs, 0);
}

TEST(Dispatcher, ChecksPluginCommandsAgainstTheWindowsAllowList) {
  Fixture f;
  int runs = 0;
  for (const char* name : {"plugin:window|close", "plugin:window|set_size"}) {
    f.dispatcher.add(name, [&runs](const Args&, const CommandContext&) {
      ++runs;
      return CommandResult::success();
    });
  }
  // Only close is allowed, and only on main, so close from "other" and set_size from main are
  // refused and runs ends at one.
  f.permissions.allow("main", "window", {"close"});
  EXPECT_TRUE(f.dispatcher.dispatch_now("plugin:window|close", {}, "main").ok);
  EXPECT_FALSE(f.dispatcher.dispatch_now("plugin:window|close", {}, "other").ok);
  CommandResult refused = f.dispatcher.dispatch_now("plugin:window|set_size", {}, "main");
  EXPECT_EQ(refused.error, "plugin:window|set_size not allowed on window main");
  // Not allowed wins over "not found", so probing reveals nothing.
  EXPECT_EQ(f.dispatcher.dispatch_now("plugin:nothing|here", {}, "main").error,
            "plugin:nothing|here not allowed on window main");
  EXPECT_EQ(runs, 1);
  // The application's own commands need no allowance, from any window.
  EXPECT_TRUE(f.dispatcher.dispatch_now("resize", {{"sessionId", 1}, {"cols", 1}}, "other").ok);
}

TEST(Dispatcher, TurnsExceptionsIntoOneErrorAndAnswersOnce) {
  Dispatcher dispatcher;
  // Exceptions other than InvalidArguments get the prefix "command <name> failed: ".
  dispatcher.add("throws", [](const Args&, const CommandContext&) -> CommandResult { throw std::runtime_error("boom"); });
  EXPECT_EQ(dispatcher.dispatch_now("throws", {}).error, "command throws failed: boom");

  dispatcher.add_async("twice", [](const Args&, const CommandContext&, Reply reply) {
    reply(CommandResult::success(1));
    reply(CommandResult::success(2));
  });
  int answers = 0;
  // The async command replies synchronously here; the once-guard swallows its second reply, so
  // answers stays at one with value 1.
  dispatcher.dispatch("twice", {}, "main", [&answers](CommandResult result) {
    ++answers;
    EXPECT_EQ(result.value, 1);
  });
  EXPECT_EQ(answers, 1);
}

TEST(Dispatcher, NullArgumentsCountAsAnEmptyObject) {
  Dispatcher dispatcher;
  dispatcher.add("noargs", [](const Args& args, const CommandContext& context) {
    return CommandResult::success(json{{"optional", args.optional_text("x").value_or("none")}, {"cmd", context.command}});
  });
  // nullptr args take the empty-object path, so optional_text finds no "x" and the fallback "none"
  // is used.
  CommandResult result = dispatcher.dispatch_now("noargs", nullptr);
  ASSERT_TRUE(result.ok);
  EXPECT_EQ(result.value, (json{{"optional", "none"}, {"cmd", "noargs"}}));
}

}  // namespace
}  // namespace zelvo::framework
