/*
 * Checks reading the command at the start of a message, then resolution and listing against
 * command files written into a scratch folder holding a user home and a project.
 */
#include "slash_commands.h"

#include <gtest/gtest.h>

#include "agent_test_support.h"

namespace vesper::agent {
namespace {

using Kind = SlashAction::Kind;

// "/usr/bin/ls" fails because '/' ends the name with neither a space nor the end of text; "please
// /compact" fails because the slash must come first after trimming.
TEST(SlashCommandsTest, ReadsTheCommandAtTheStartOnly) {
  struct Case {
    const char* text;
    std::optional<std::pair<std::string, std::string>> expected;
  };
  const Case cases[] = {
      {"/compact", std::pair<std::string, std::string>{"compact", ""}},
      {"  /goal  ship it \n", std::pair<std::string, std::string>{"goal", "ship it"}},
      {"/team:deploy now", std::pair<std::string, std::string>{"team:deploy", "now"}},
      {"/usr/bin/ls is broken", std::nullopt},
      {"please /compact", std::nullopt},
      {"/", std::nullopt},
      {"plain text", std::nullopt},
  };
  for (const auto& test : cases) {
    const auto parsed = parse_slash_command(test.text);
    ASSERT_EQ(parsed.has_value(), test.expected.has_value()) << test.text;
    if (parsed) {
      EXPECT_EQ(parsed->name, test.expected->first) << test.text;
      EXPECT_EQ(parsed->arguments, test.expected->second) << test.text;
    }
  }
}

TEST(SlashCommandsTest, UserAndProjectFilesExpandAndTheProjectWins) {
  testing::ScratchDir scratch;
  scratch.write("home/commands/fix.md", "Fix issue $ARGUMENTS (user).");
  // The project's fix.md shadows the user's and carries front matter, so its description and
  // argument hint reach the listing.
  scratch.write("project/.vesper/commands/fix.md", "---\ndescription: \"Fix it\"\nargument-hint: <issue>\n---\nFix issue $ARGUMENTS, then $ARGUMENTS again.");
  // Nested under ops/, this file is invoked as "ops:deploy"; having no $ARGUMENTS, it gets typed
  // arguments appended after a blank line.
  scratch.write("home/commands/ops/deploy.md", "Deploy to staging.\nCheck health.");
  // clear.md must be ignored because the server handles clear; review.md must replace the built-in
  // review prompt.
  scratch.write("home/commands/clear.md", "Not the real clear.");
  scratch.write("home/commands/review.md", "My own review checklist.");
  const auto folders = CommandFolders::for_session(scratch.path() / "home", scratch.path() / "project");

  struct Case {
    const char* typed;
    Kind kind;
    std::string text;
  };
  const Case cases[] = {
      {"/fix 12", Kind::expand, "Fix issue 12, then 12 again."},
      {"/ops:deploy eu-west", Kind::expand, "Deploy to staging.\nCheck health.\n\neu-west"},
      {"/clear", Kind::clear, ""},
      {"/compact only the API", Kind::compact, "only the API"},
      {"/review", Kind::expand, "My own review checklist."},
      {"/model", Kind::reply, ""},
      {"/nosuchcommand hi", Kind::pass_through, ""},
  };
  for (const auto& test : cases) {
    const auto action = resolve_slash_command(test.typed, folders);
    EXPECT_EQ(action.kind, test.kind) << test.typed;
    // An empty expected text means the action's text is not checked, as for /model's built-in
    // answer and the pass-through case.
    if (!test.text.empty()) {
      EXPECT_EQ(action.text, test.text) << test.typed;
    }
  }

  const auto listed = list_slash_commands(folders);
  auto find = [&](const std::string& name) {
    return std::find_if(listed.begin(), listed.end(), [&](const auto& c) { return c.name == name; });
  };
  ASSERT_NE(find("fix"), listed.end());
  EXPECT_EQ(find("fix")->description, "Fix it");
  EXPECT_EQ(find("fix")->argument_hint, "<issue>");
  // ops:deploy has no front matter, so its description is its body's first line.
  EXPECT_EQ(find("ops:deploy")->description, "Deploy to staging.");
  EXPECT_EQ(find("clear")->description, "Clear conversation history") << "a file cannot replace a built-in action";
  // The replaced review appears once, not once from the table and again from the file.
  EXPECT_EQ(std::count_if(listed.begin(), listed.end(), [](const auto& c) { return c.name == "review"; }), 1);
}

}  // namespace
}  // namespace vesper::agent
