/*
 * Provides a tool test fixture: a canonical "work" folder inside a scratch directory becomes the
 * context's working folder, and each before_change call is appended to `changed`. run calls
 * run_tool with that context. text_of and error_of add an expectation on is_error and return the
 * content as text, or as dumped JSON when it is not a string.
 */
#include "tool_test_support.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vesper::agent::testing {

ToolTest::ToolTest() {
  work = scratch.path() / "work";
  std::filesystem::create_directories(work);
  // canonical makes `work` absolute with links resolved, so paths built from it compare equal to
  // paths that tools resolve by following links.
  work = std::filesystem::canonical(work);
  context.work_dir = work;
  context.session_id = "session-1";
  context.before_change = [this](const std::filesystem::path& path) { changed.push_back(path); };
}

ToolOutcome ToolTest::run(std::string_view tool, const nlohmann::json& input) { return run_tool(tool, input, context); }

std::string ToolTest::text_of(std::string_view tool, const nlohmann::json& input) {
  const auto outcome = run(tool, input);
  EXPECT_FALSE(outcome.is_error) << tool << " " << input.dump() << " -> " << outcome.content.dump();
  return outcome.content.is_string() ? outcome.content.get<std::string>() : outcome.content.dump();
}

std::string ToolTest::error_of(std::string_view tool, const nlohmann::json& input) {
  const auto outcome = run(tool, input);
  EXPECT_TRUE(outcome.is_error) << tool << " " << input.dump() << " -> " << outcome.content.dump();
  return outcome.content.is_string() ? outcome.content.get<std::string>() : outcome.content.dump();
}

std::filesystem::path ToolTest::write(const std::string& relative, const std::string& content) {
  const auto file = work / relative;
  std::filesystem::create_directories(file.parent_path());
  // The temporary stream is closed at the end of this statement, so the content is on disk before
  // write returns.
  std::ofstream(file, std::ios::binary) << content;
  return file;
}

std::string ToolTest::content(const std::string& relative) const {
  std::ifstream in(work / relative, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void ToolTest::git(const std::string& arguments) {
  // The -c settings give commits a name, email and branch without relying on the machine's git
  // setup; output is discarded and only the exit status is checked.
  const std::string command = "git -C '" + work.string() +
                              "' -c user.name=t -c user.email=t@example.com -c init.defaultBranch=main " + arguments +
                              " >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

}  // namespace vesper::agent::testing
