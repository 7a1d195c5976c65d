/*
 * Tests the shell-style glob matcher, the parsing of Git ignore files, and the Glob and Grep
 * tools, which run through the ToolTest harness (its work folder, context, write, run, text_of and
 * error_of). Each Grep test runs every case once per available engine: the built-in one always,
 * and ripgrep when `rg` is on the PATH. The engine is chosen through the VESPER_GREP_ENGINE
 * variable, which TearDown clears after every test. Further tests build read-deny filters into
 * context.read_denied, and check that read_paths names the same folder that Glob actually walks.
 */
#include <cstdlib>
#include <fstream>
#include <map>

#include "glob_pattern.h"
#include "ignore_rules.h"
#include "permissions/permission_engine.h"
#include "tool_test_support.h"
#include "turn_control.h"

namespace vesper::agent {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::ToolTest;

TEST(GlobPatternTest, MatchesLikeAShell) {
  struct Case {
    const char* pattern;
    const char* path;
    bool matches;
  } cases[] = {
      {"*", "a.txt", true},           {"*", "src/a.txt", false},         {"*", ".hidden", false},
      {".*", ".hidden", true},        {"?.txt", "ab.txt", false},        {"**/*.cpp", "main.cpp", true},
      {"**/*.cpp", "src/x/y.cpp", true}, {"src/*.cpp", "src/x/y.cpp", false}, {"src/**", "src/x/y.cpp", true},
      {"**/.env", "a/.env", true},    {"**/*.js", ".cache/x.js", false}, {"*.{ts,tsx}", "a.tsx", true},
      {"*.{ts,tsx}", "a.js", false},  {"src/{a,b/c}.h", "src/b/c.h", true}, {"[ab]*.c", "b1.c", true},
      {"[!ab]*.c", "b1.c", false},    {"file[0-9].txt", "file7.txt", true}, {"\\*.txt", "*.txt", true},
  };
  // The pattern and path are streamed into the failure message so a failing row names itself.
  for (const auto& c : cases) EXPECT_EQ(glob_match(c.pattern, c.path), c.matches) << c.pattern << " vs " << c.path;
}

TEST(IgnoreRulesTest, ParsesGitSyntax) {
  const auto rules = tools::parse_ignore_text("# comment\n\n*.log\n!keep.log\nbuild/\n/top.txt\n\\#hash\ndocs/*.md  \n");
  ASSERT_EQ(rules.size(), 6u);
  EXPECT_TRUE(rules[1].negated);
  EXPECT_TRUE(rules[2].folders_only);
  EXPECT_EQ(rules[2].pattern, "build");
  EXPECT_TRUE(rules[3].anchored);
  EXPECT_EQ(rules[3].pattern, "top.txt");
  EXPECT_EQ(rules[4].pattern, "#hash");
  EXPECT_TRUE(rules[5].anchored);
  EXPECT_EQ(rules[5].pattern, "docs/*.md");
}

// The engines Grep can use here: the built-in one always, ripgrep when installed.
std::vector<const char*> grep_engines() {
  std::vector<const char*> engines{"builtin"};
  // `command -v` exits 0 only when the shell finds `rg`.
  if (std::system("command -v rg >/dev/null 2>&1") == 0) engines.push_back("rg");
  return engines;
}

class SearchToolTest : public ToolTest {
 protected:
  // Clears the engine choice so it does not carry over into the next test.
  void TearDown() override { ::unsetenv("VESPER_GREP_ENGINE"); }
  void use_engine(const char* engine) { ::setenv("VESPER_GREP_ENGINE", engine, 1); }
  // A Git repository with ignore files at two levels, negation, hidden files and a binary file.
  void make_repository() {
    git("init -q");
    write(".gitignore", "*.log\n!keep.log\nbuild/\n/top-only.txt\n");
    write("src/.gitignore", "generated.c\n!*.keep\n");
    write("src/main.c", "int main() {\n  // TODO: parse\n  return 0;\n}\n");
    write("src/util.c", "void todo_list(void);\n// TODO: more\n");
    write("src/generated.c", "// TODO: ignored\n");
    write("src/x.keep", "TODO kept\n");
    write("src/deep/top-only.txt", "TODO not anchored here\n");
    write("top-only.txt", "TODO ignored at the top\n");
    write("debug.log", "TODO in a log\n");
    write("keep.log", "TODO in a kept log\n");
    write("build/out.c", "TODO built\n");
    write(".hidden/secret.c", "TODO hidden\n");
    // The explicit length 11 keeps the embedded NUL and the text after it; built from the bare
    // literal, the string would stop at the NUL.
    write("image.bin", std::string("TODO\0binary", 11));
    write("README.md", "Nothing to do here.\n");
  }
};

TEST_F(SearchToolTest, GlobHonoursNestedIgnoreFilesAndNegation) {
  make_repository();
  // The lines are split and sorted because Glob orders its output by modification time, and the
  // written files' times are not controlled here.
  const auto listed = text_of("Glob", {{"pattern", "**/*"}});
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < listed.size();) {
    auto end = listed.find('\n', start);
    if (end == std::string::npos) end = listed.size();
    lines.push_back(listed.substr(start, end - start));
    start = end + 1;
  }
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"README.md", "image.bin", "keep.log", "src/deep/top-only.txt",
                                             "src/main.c", "src/util.c", "src/x.keep"}));
  // A hidden folder is searched when the pattern names it; a sub-folder walk keeps the outer rules.
  EXPECT_EQ(text_of("Glob", {{"pattern", ".hidden/*.c"}}), ".hidden/secret.c");
  // Walking from "src" must give the same answer as naming "src/" in the pattern, so the top-level
  // .gitignore still applies inside the sub-folder walk.
  EXPECT_EQ(text_of("Glob", {{"pattern", "*.c"}, {"path", "src"}}), text_of("Glob", {{"pattern", "src/*.c"}}));
  EXPECT_EQ(text_of("Glob", {{"pattern", "*.log"}}), "keep.log");
  // Fixed leading folders, absolute or not, only narrow the walk.
  EXPECT_EQ(text_of("Glob", {{"pattern", (work / "src/*.c").string()}}), text_of("Glob", {{"pattern", "./src/*.c"}}));
}

TEST_F(SearchToolTest, GlobListsNewestFirstAndSaysWhenItStopped) {
  // File i is set 200 - i hours in the past, so f104 is the newest and f0 the oldest. Of the 105
  // files, only the newest 100 are shown, which leaves out f0 through f4.
  for (int i = 0; i < 105; ++i) {
    const auto file = write("many/f" + std::to_string(i) + ".txt", "x");
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(200 - i));
  }
  const auto text = text_of("Glob", {{"pattern", "many/*.txt"}});
  EXPECT_EQ(text.substr(0, text.find('\n')), "many/f104.txt");
  EXPECT_NE(text.find("(Showing the 100 most recently modified of 105 files"), std::string::npos);
  EXPECT_EQ(text.find("many/f4.txt"), std::string::npos);

  // The TurnControl is stopped before the search starts, so Glob has to notice it and report the
  // stop.
  TurnControl stopped;
  stopped.stop();
  context.budget = ToolBudget{&stopped};
  EXPECT_NE(text_of("Glob", {{"pattern", "**/*"}}).find("(The search was stopped.)"), std::string::npos);
  // The second ToolBudget value caps the walk at 10 entries, so the outcome is marked truncated in
  // both its text and its structured data.
  context.budget = ToolBudget{nullptr, 10};
  const auto limited = run("Glob", {{"pattern", "**/*"}});
  EXPECT_NE(limited.content.get<std::string>().find("stopped after looking at 10 entries"), std::string::npos);
  EXPECT_EQ((*limited.structured)["truncated"], true);
}

TEST_F(SearchToolTest, GrepModesGiveTheSameAnswerFromEitherEngine) {
  make_repository();
  // Modification times decide the order of the file list; equal ones go by path.
  const auto now = fs::file_time_type::clock::now();
  for (const auto& entry : fs::recursive_directory_iterator(work)) {
    if (entry.is_regular_file()) fs::last_write_time(entry.path(), now);
  }
  // util.c is made one hour newer than every other file, so it leads the files-mode list in the
  // first case.
  fs::last_write_time(work / "src/util.c", now + std::chrono::hours(1));
  struct Case {
    const char* name;
    json input;
    const char* expected;
  } cases[] = {
      {"files, newest first, ignores honoured", {{"pattern", "TODO"}},
       "Found 5 files\nsrc/util.c\nkeep.log\nsrc/deep/top-only.txt\nsrc/main.c\nsrc/x.keep"},
      {"content with line numbers", {{"pattern", "TODO: \\w+"}, {"output_mode", "content"}},
       "src/main.c:2:  // TODO: parse\nsrc/util.c:2:// TODO: more"},
      {"content with context", {{"pattern", "parse"}, {"output_mode", "content"}, {"-B", 1}, {"-A", 1}},
       "src/main.c-1-int main() {\nsrc/main.c:2:  // TODO: parse\nsrc/main.c-3-  return 0;"},
      {"content without numbers, ignoring case", {{"pattern", "todo_"}, {"output_mode", "content"}, {"-n", false}, {"-i", true}},
       "src/util.c:void todo_list(void);"},
      {"count", {{"pattern", "(?i)todo"}, {"output_mode", "count"}, {"glob", "*.c"}},
       "src/main.c:1\nsrc/util.c:2\n\nFound 3 matching lines in 2 files."},
      {"type filter", {{"pattern", "TODO"}, {"type", "c"}, {"path", "src"}}, "Found 2 files\nsrc/util.c\nsrc/main.c"},
      {"glob with a path", {{"pattern", "TODO"}, {"glob", "src/**/*.txt"}}, "Found 1 file\nsrc/deep/top-only.txt"},
      {"head limit", {{"pattern", "TODO"}, {"output_mode", "content"}, {"head_limit", 1}, {"glob", "*.c"}},
       "src/main.c:2:  // TODO: parse\n(1 more lines not shown; narrow the search or raise head_limit.)"},
      {"one file", {{"pattern", "\\d"}, {"path", "src/main.c"}, {"output_mode", "content"}}, "src/main.c:3:  return 0;"},
      {"no match", {{"pattern", "absent_word"}}, "No files found"},
  };
  // Both engines must produce the same expected strings, so ripgrep's output is compared in the
  // built-in engine's format.
  for (const auto* engine : grep_engines()) {
    use_engine(engine);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(engine) + ": " + c.name);
      EXPECT_EQ(text_of("Grep", c.input), c.expected);
    }
    EXPECT_EQ((*run("Grep", {{"pattern", "TODO"}}).structured)["engine"], std::string(engine) == "rg" ? "ripgrep" : "built-in");
    // Both engines must reject an unclosed group and an unknown file type with the same wording.
    EXPECT_NE(error_of("Grep", {{"pattern", "(unclosed"}}).find("Invalid regular expression"), std::string::npos);
    EXPECT_NE(error_of("Grep", {{"pattern", "x"}, {"type", "klingon"}}).find("Unknown file type"), std::string::npos);
  }
}

TEST_F(SearchToolTest, GlobLooksInThePatternsFixedFolderWhereverItLeads) {
  // The expected paths are built from the canonical scratch path because the tool reports the
  // folder outside the work folder as an absolute path.
  const auto outside = fs::canonical(scratch.path()) / "outside";
  fs::create_directories(outside / "deep");
  std::ofstream(outside / "deep" / "key.pem") << "k";
  fs::create_symlink(outside, work / "link-out");
  write("src/a.c", "x");
  const auto key = (outside / "deep" / "key.pem").string();
  EXPECT_EQ(text_of("Glob", {{"pattern", "../outside/deep/*"}}), key);
  EXPECT_EQ(text_of("Glob", {{"pattern", "outside/**/*.pem"}, {"path", ".."}}), key);
  // Through the link, the result stays inside the work folder and keeps the link's spelling.
  EXPECT_EQ(text_of("Glob", {{"pattern", "*.pem"}, {"path", "link-out/deep"}}), "link-out/deep/key.pem");
  // What the tool walks is what the permission check is asked about.
  const auto target = [&](const json& input) {
    const auto paths = read_paths("Glob", input, work);
    return paths.size() == 1 ? paths.front().string() : std::string("<none>");
  };
  EXPECT_EQ(target({{"pattern", "../outside/deep/*"}}), (outside / "deep").string());
  EXPECT_EQ(target({{"pattern", "outside/**/*.pem"}, {"path", ".."}}), outside.string());
  EXPECT_EQ(target({{"pattern", "*.pem"}, {"path", "link-out/deep"}}), (outside / "deep").string());
  // "link-out" is the fixed part here, and real_target resolves the link to the outside folder.
  EXPECT_EQ(target({{"pattern", "link-out/*/*.pem"}}), outside.string()) << "links in the fixed part are followed";
}

// A deny rule on reading hides the file from every search, whichever engine runs.
TEST_F(SearchToolTest, SearchesLeaveOutWhatReadRulesDeny) {
  write("secret.txt", "TODO the password\n");
  write("notes.txt", "TODO shopping\n");
  write("private/plan.md", "TODO take over\n");
  write("private/deeper/x.md", "TODO more\n");
  write("keys/id.pem", "TODO key\n");
  fs::create_symlink(work, scratch.path() / "work-link");
  permissions::RuleSet rules;
  for (const char* rule : {"Read(secret.txt)", "Read(private/**)", "Grep(keys)"})
    rules.deny.push_back(*permissions::parse_rule(rule));
  struct Case {
    const char* name;
    json input;
    const char* expected;
  } cases[] = {
      {"files", {{"pattern", "TODO"}}, "Found 1 file\nnotes.txt"},
      {"content", {{"pattern", "TODO"}, {"output_mode", "content"}}, "notes.txt:1:TODO shopping"},
      {"count", {{"pattern", "TODO"}, {"output_mode", "count"}}, "notes.txt:1\n\nFound 1 matching line in 1 file."},
      {"through a link to the folder", {{"pattern", "TODO"}, {"path", (scratch.path() / "work-link").string()}},
       "Found 1 file\nnotes.txt"},
      {"nothing left", {{"pattern", "password"}}, "No files found"},
  };
  context.read_denied = permissions::read_deny_filter(rules, "Grep", work);
  for (const auto* engine : grep_engines()) {
    use_engine(engine);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(engine) + ": " + c.name);
      auto text = text_of("Grep", c.input);
      // Through the link, names come as the link spells them.
      const auto link = (scratch.path() / "work-link").string() + "/";
      // Strips the link prefix so the case that searches through the link compares against the
      // same text as the others.
      for (auto at = text.find(link); at != std::string::npos; at = text.find(link)) text.erase(at, link.size());
      EXPECT_EQ(text, c.expected);
    }
  }
  context.read_denied = permissions::read_deny_filter(rules, "Glob", work);
  EXPECT_EQ(text_of("Glob", {{"pattern", "**/*"}}), "keys/id.pem\nnotes.txt") << "Grep's own rule is Grep's";
  EXPECT_EQ(text_of("Glob", {{"pattern", "private/*"}}), "No files found");
  // An empty rule set gives an empty filter, so searches skip the check entirely.
  EXPECT_FALSE(permissions::read_deny_filter(permissions::RuleSet{}, "Grep", work)) << "no rule, no filter";
}

// The built-in engine's answers are pinned first, and ripgrep must then return exactly the same
// text for type and glob filters, hidden and ignored files, brace globs and bytes that are not
// UTF-8.
TEST_F(SearchToolTest, RipgrepKeepsTheBuiltInRulesForFiltersAndBytes) {
  make_repository();
  write(".hidden.c", "TODO hidden file\n");
  // The byte \xe9 is not valid UTF-8, and it appears both in the file name and in the first line.
  write("latin1-caf\xe9.txt", "TODO caf\xe9 au lait\nplain TODO\n");
  const auto now = fs::file_time_type::clock::now();
  // Giving every file the same time makes file lists fall back to path order.
  for (const auto& entry : fs::recursive_directory_iterator(work))
    if (entry.is_regular_file()) fs::last_write_time(entry.path(), now);
  struct Case {
    const char* name;
    json input;
  } cases[] = {
      {"a type leaves hidden files out", {{"pattern", "TODO"}, {"type", "c"}}},
      {"a name glob keeps ignored files out", {{"pattern", "TODO"}, {"glob", "*.{c,log,txt}"}}},
      {"a glob and a type together", {{"pattern", "TODO"}, {"glob", "m*"}, {"type", "c"}}},
      {"a glob of another syntax", {{"pattern", "TODO"}, {"glob", "{x}*"}}},
      {"lines and names that are not UTF-8", {{"pattern", "caf"}, {"output_mode", "content"}}},
      {"counted", {{"pattern", "TODO"}, {"output_mode", "count"}, {"glob", "*.txt"}}},
  };
  std::map<std::string, std::string> builtin;
  use_engine("builtin");
  for (const auto& c : cases) builtin[c.name] = text_of("Grep", c.input);
  // A type filter still leaves out .hidden.c, along with the ignored src/generated.c and
  // build/out.c.
  EXPECT_EQ(builtin["a type leaves hidden files out"], "Found 2 files\nsrc/main.c\nsrc/util.c");
  EXPECT_EQ(builtin["a name glob keeps ignored files out"],
            "Found 5 files\nkeep.log\nlatin1-caf\xe9.txt\nsrc/deep/top-only.txt\nsrc/main.c\nsrc/util.c");
  EXPECT_EQ(builtin["lines and names that are not UTF-8"], "latin1-caf\xe9.txt:1:TODO caf\xe9 au lait");
  // The built-in expectations above still run when ripgrep is absent; only the comparison is
  // skipped.
  if (grep_engines().size() < 2) GTEST_SKIP() << "ripgrep is not installed";
  use_engine("rg");
  for (const auto& c : cases) EXPECT_EQ(text_of("Grep", c.input), builtin[c.name]) << c.name;
}

}  // namespace
}  // namespace vesper::agent
