// Workspace status and the slash commands of a session.

#include <gtest/gtest.h>

#include "testing/api_harness.h"

namespace vesper::api {
namespace {

using nlohmann::json;
using testing::ApiHarness;

// Creates a session on the given folder through the API, checks for 201 and returns the new
// sessionId.
std::string create_session(ApiHarness& api, const std::filesystem::path& dir) {
  const http::Response created = api.call("POST", "/api/sessions", json{{"workDir", dir.string()}}.dump());
  EXPECT_EQ(created.status, 201) << created.body;
  return ApiHarness::json_of(created)["sessionId"];
}

TEST(WorkspaceApiTest, StatusReportsTheFolderItsBranchAndChangedFiles) {
  ApiHarness api;
  const auto repo = api.home / "repo";
  testing::make_git_repo(repo);
  testing::write_text(repo / "README.md", "changed\n");
  testing::write_text(repo / "new dir" / "fresh.txt", "new\n");
  // git mv stages README.md as renamed to READ ME.md, and the later write makes the worktree
  // differ. Together they give the single status RM, which absorbs the earlier edit.
  testing::run_checked({"git", "mv", "README.md", "READ ME.md"}, repo);
  testing::write_text(repo / "READ ME.md", "changed again\n");
  const std::string in_repo = create_session(api, repo);
  const auto plain = api.home / "plain";
  std::filesystem::create_directories(plain);
  const std::string in_plain = create_session(api, plain);

  const json status = ApiHarness::json_of(api.call("GET", "/api/sessions/" + in_repo + "/workspace/status"));
  EXPECT_EQ(status["workDir"], repo.string());
  EXPECT_EQ(status["workDirExists"], true);
  EXPECT_EQ(status["isGit"], true);
  EXPECT_EQ(status["branch"], "main");
  EXPECT_EQ(status["dirty"], true);
  // There are only two entries: the rename's source path is skipped rather than listed, and the
  // untracked file appears by its own path inside the spaced folder.
  EXPECT_EQ(status["changes"], (json::array({{{"path", "READ ME.md"}, {"status", "RM"}},
                                             {{"path", "new dir/fresh.txt"}, {"status", "??"}}})));

  const json outside = ApiHarness::json_of(api.call("GET", "/api/sessions/" + in_plain + "/workspace/status"));
  EXPECT_EQ(outside["isGit"], false);
  EXPECT_EQ(outside["dirty"], false);
  EXPECT_EQ(outside["branch"], nullptr);

  // Deleting the folder keeps the session known, so the same call now reports workDirExists false
  // instead of 404.
  std::filesystem::remove_all(plain);
  EXPECT_EQ(ApiHarness::json_of(api.call("GET", "/api/sessions/" + in_plain + "/workspace/status"))["workDirExists"], false);
  EXPECT_EQ(api.call("GET", "/api/sessions/nope/workspace/status").status, 404);
}

TEST(SlashCommandApiTest, ListsTheAgentsCommandsForAKnownSession) {
  ApiHarness api;
  // A session with no workDir still lists the built-in commands.
  const std::string id = ApiHarness::json_of(api.call("POST", "/api/sessions", "{}"))["sessionId"];
  const json commands = ApiHarness::json_of(api.call("GET", "/api/sessions/" + id + "/slash-commands"))["commands"];
  ASSERT_FALSE(commands.empty());
  std::map<std::string, json> by_name;
  for (const json& command : commands) {
    EXPECT_TRUE(command["name"].is_string() && command["description"].is_string()) << command;
    // emplace returns false for a name already seen, which flags a duplicate.
    EXPECT_TRUE(by_name.emplace(command["name"], command).second) << "listed twice: " << command["name"];
  }
  EXPECT_EQ(by_name["goal"]["argumentHint"], "[<condition> | clear]");
  EXPECT_EQ(by_name.count("compact"), 1u);
  EXPECT_EQ(by_name.count("help"), 0u) << "panel commands belong to the page";
  EXPECT_EQ(api.call("GET", "/api/sessions/nope/slash-commands").status, 404);
}

TEST(SlashCommandApiTest, ListsTheUsersAndTheProjectsCommandFiles) {
  ApiHarness api;
  testing::TempDir project;
  // A command file without front matter takes its text as the description.
  testing::write_text(api.home / "commands" / "standup.md", "Summarise yesterday's commits.");
  // The project's file sits in a subfolder, so its name joins folder and file with a colon, and
  // its front matter supplies the description and argument hint.
  testing::write_text(project / ".vesper" / "commands" / "release" / "notes.md",
                      "---\ndescription: Draft release notes\nargument-hint: <version>\n---\nDraft notes for $ARGUMENTS.");
  const std::string id =
      ApiHarness::json_of(api.call("POST", "/api/sessions", json{{"workDir", project.path().string()}}.dump()))["sessionId"];
  const json commands = ApiHarness::json_of(api.call("GET", "/api/sessions/" + id + "/slash-commands"))["commands"];
  std::map<std::string, json> by_name;
  for (const json& command : commands) by_name.emplace(command["name"], command);
  EXPECT_EQ(by_name["standup"]["description"], "Summarise yesterday's commits.");
  EXPECT_EQ(by_name["release:notes"]["description"], "Draft release notes");
  EXPECT_EQ(by_name["release:notes"]["argumentHint"], "<version>");
}

}  // namespace
}  // namespace vesper::api
