/*
 * Tests for glob_match and for run_builtin_tool's Glob and Read tools. glob_match is checked
 * against a table of patterns. The tool tests run on a scratch tree that each test builds afresh:
 * a working folder that holds a .git folder, with one file placed beside that folder rather than
 * inside it. They check sorted listings, skipping of .git, line numbering, budgets that cut a walk
 * short, and that paths or symlinks leading out of the working folder give error outcomes.
 */
#include "tools.h"

#include <gtest/gtest.h>

#include "agent_test_support.h"
#include "turn_control.h"

namespace vesper::agent {
namespace {

using nlohmann::json;
using testing::ScratchDir;

TEST(GlobMatchTest, Patterns) {
  struct Case {
    const char* pattern;
    const char* path;
    bool matches;
  };
  const Case cases[] = {
      {"*", "a.txt", true},           {"*", "src/a.txt", false},       {"*", ".hidden", false},
      {".*", ".hidden", true},        {"*.txt", "a.txt", true},        {"*.txt", "a.md", false},
      {"a*", "a.txt", true},          {"?.txt", "a.txt", true},        {"?.txt", "ab.txt", false},
      {"**/*.cpp", "main.cpp", true}, {"**/*.cpp", "src/x/y.cpp", true}, {"src/*.cpp", "src/x/y.cpp", false},
      {"src/**", "src/x/y.cpp", true}, {"**/.env", "a/.env", true},    {"src/*", "src/.git", false},
  };
  // One loop covers every row, so the streamed pattern and path name the row that failed.
  for (const auto& c : cases) EXPECT_EQ(glob_match(c.pattern, c.path), c.matches) << c.pattern << " vs " << c.path;
}

class BuiltinToolTest : public ::testing::Test {
 protected:
  // secret.txt sits in the scratch root beside work, not inside it, so it is the file the escape
  // test tries to reach.
  void SetUp() override {
    scratch.write("work/src/main.cpp", "int main() {}\n");
    scratch.write("work/README.md", "one\ntwo\nthree\n");
    scratch.write("work/.git/HEAD", "ref\n");
    scratch.write("secret.txt", "outside\n");
    work = scratch.path() / "work";
  }
  ScratchDir scratch;
  std::filesystem::path work;
};

// Folders are listed with a trailing slash and counted, so README.md, src/ and src/main.cpp give
// numFiles 3, while .git/HEAD is left out. A relative path option moves the search root, so that
// result is relative to src.
TEST_F(BuiltinToolTest, GlobListsMatchesSortedAndSkipsGitFolders) {
  const auto all = run_builtin_tool("Glob", json{{"pattern", "**/*"}}, work);
  EXPECT_FALSE(all.is_error);
  EXPECT_EQ(all.content, "README.md\nsrc/\nsrc/main.cpp");
  EXPECT_EQ((*all.structured)["numFiles"], 3);
  EXPECT_EQ(run_builtin_tool("Glob", json{{"pattern", "*.rs"}}, work).content, "No files found");
  EXPECT_EQ(run_builtin_tool("Glob", json{{"pattern", "*.cpp"}, {"path", "src"}}, work).content, "main.cpp");
}

// A tree with three top-level entries over a deep, wide subtree.
class GlobWalkTest : public BuiltinToolTest {
 protected:
  void SetUp() override {
    BuiltinToolTest::SetUp();
    // Sixty files under src/deep and forty under .git/objects make a full walk far larger than the
    // small budgets below.
    for (int i = 0; i < 60; ++i) scratch.write("work/src/deep/f" + std::to_string(i) + ".txt", "x");
    for (int i = 0; i < 40; ++i) scratch.write("work/.git/objects/o" + std::to_string(i), "x");
  }
};

TEST_F(GlobWalkTest, APatternWithoutDoubleStarNeverDescendsFurtherThanItCanMatch) {
  // Twelve entries are plenty for the top level; a walk of the tree would need over sixty.
  const ToolBudget small{nullptr, 12, std::chrono::seconds(30)};
  const auto top = run_builtin_tool("Glob", json{{"pattern", "*"}}, work, small);
  EXPECT_EQ(top.content, "README.md\nsrc/");
  EXPECT_EQ((*top.structured)["truncated"], false);
  EXPECT_EQ(run_builtin_tool("Glob", json{{"pattern", "src/*"}}, work, small).content, "src/deep/\nsrc/main.cpp");
}

TEST_F(GlobWalkTest, WalksEndAtTheirLimitsAndSaySo) {
  TurnControl stopped;
  // The control is already stopped before any walk begins.
  stopped.stop();
  struct Case {
    const char* name;
    ToolBudget budget;
    const char* note;
  } cases[] = {
      {"entry limit", {nullptr, 10, std::chrono::seconds(30)}, "(The search stopped after looking at 10 entries.)"},
      {"time limit", {nullptr, 100000, std::chrono::milliseconds(0)}, "(The search stopped after 0 ms.)"},
      {"stop request", {&stopped, 100000, std::chrono::seconds(30)}, "(The search was stopped.)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto outcome = run_builtin_tool("Glob", json{{"pattern", "**/*"}}, work, c.budget);
    EXPECT_FALSE(outcome.is_error);
    const std::string text = outcome.content.get<std::string>();
    EXPECT_NE(text.find(c.note), std::string::npos) << text;
    EXPECT_EQ((*outcome.structured)["truncated"], true);
    EXPECT_EQ(text.find(".git"), std::string::npos);
  }
  // Unlimited, the whole tree is listed and .git is still skipped.
  const auto all = run_builtin_tool("Glob", json{{"pattern", "**/*.txt"}}, work);
  // The count of 60 is just the files in src/deep: README.md and main.cpp don't end in .txt, and
  // secret.txt lies outside work.
  EXPECT_EQ((*all.structured)["numFiles"], 60);
}

// Lines are numbered from 1 with a tab before the text. offset is 1-based, so offset 2 with limit
// 1 gives only the second line. An absolute path inside the working folder is accepted as well as
// a relative one.
TEST_F(BuiltinToolTest, ReadNumbersLinesAndHonoursOffsetAndLimit) {
  EXPECT_EQ(run_builtin_tool("Read", json{{"file_path", "README.md"}}, work).content, "1\tone\n2\ttwo\n3\tthree\n");
  EXPECT_EQ(run_builtin_tool("Read", json{{"file_path", (work / "README.md").string()}, {"offset", 2}, {"limit", 1}}, work).content,
            "2\ttwo\n");
}

// Five ways out: a parent path, an absolute path, a symlinked file, a symlinked folder and a Glob
// root of "..". Each must be refused with an error naming the working folder, so symlinks are
// judged by where they lead.
TEST_F(BuiltinToolTest, NothingOutsideTheWorkingFolderIsReachable) {
  std::filesystem::create_symlink(scratch.path() / "secret.txt", work / "link.txt");
  std::filesystem::create_directory_symlink(scratch.path(), work / "up");
  const std::vector<std::pair<std::string, json>> escapes{
      {"Read", {{"file_path", "../secret.txt"}}},
      {"Read", {{"file_path", (scratch.path() / "secret.txt").string()}}},
      {"Read", {{"file_path", "link.txt"}}},
      {"Glob", {{"pattern", "*"}, {"path", ".."}}},
      {"Glob", {{"pattern", "*"}, {"path", "up"}}},
  };
  for (const auto& [tool, input] : escapes) {
    const auto outcome = run_builtin_tool(tool, input, work);
    EXPECT_TRUE(outcome.is_error) << tool << " " << input.dump();
    EXPECT_NE(outcome.content.get<std::string>().find("outside the working folder"), std::string::npos) << outcome.content;
  }
}

// A non-string pattern, a missing file, a folder given to Read and an input that is not an object
// all come back as error outcomes, not exceptions. Bash is not a built-in tool and gets a fixed
// message.
TEST_F(BuiltinToolTest, BadInputAndUnknownToolsGiveErrorOutcomes) {
  EXPECT_TRUE(run_builtin_tool("Glob", json{{"pattern", 3}}, work).is_error);
  EXPECT_TRUE(run_builtin_tool("Read", json{{"file_path", "missing.txt"}}, work).is_error);
  EXPECT_TRUE(run_builtin_tool("Read", json{{"file_path", "src"}}, work).is_error);
  EXPECT_TRUE(run_builtin_tool("Read", json::array(), work).is_error);
  const auto bash = run_builtin_tool("Bash", json{{"command", "ls"}}, work);
  EXPECT_TRUE(bash.is_error);
  EXPECT_EQ(bash.content, "The tool \"Bash\" is not available without a model provider.");
}

}  // namespace
}  // namespace vesper::agent
