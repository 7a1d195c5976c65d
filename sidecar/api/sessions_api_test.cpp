/*
 * Drives the session routes end to end through ApiHarness against real temporary folders and Git
 * repositories. It covers creating, listing, renaming and deleting sessions, reading their
 * messages and stored background-task notices, and batch deletion. It also covers the error codes
 * of failed creation, branch switching and isolated worktrees, repository context and recent
 * projects. SessionCreateErrorsTest prepares a repository with extra branches, one of them checked
 * out in a second worktree, plus a plain folder and a regular file, so each failure case has
 * something to fail on.
 */
#include <gtest/gtest.h>

#include "testing/api_harness.h"

namespace vesper::api {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::ApiHarness;
using testing::run_checked;

// Parses a response body as JSON for the assertions.
json body(const http::Response& response) { return ApiHarness::json_of(response); }

TEST(SessionsApiTest, CreateListRenameMessagesDelete) {
  ApiHarness api;
  testing::TempDir project;
  // The trailing slash checks that the stored workDir is normalized; the next assertions expect it
  // without the slash.
  http::Response created =
      api.call("POST", "/api/sessions", json{{"workDir", project.path().string() + "/"}, {"zelvoProjectKey", "P1"}}.dump());
  ASSERT_EQ(created.status, 201) << created.body;
  const std::string id = body(created)["sessionId"];
  EXPECT_EQ(body(created)["workDir"], project.path().string());

  json list = body(api.call("GET", "/api/sessions?limit=100"))["sessions"];
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["id"], id);
  EXPECT_EQ(list[0]["workDirExists"], true);
  EXPECT_EQ(list[0]["zelvoProjectKey"], "P1");
  EXPECT_EQ(list[0]["messageCount"], 0);
  // Only presence is checked for these fields, since their values depend on the clock and on the
  // temporary path.
  for (const char* key : {"title", "createdAt", "modifiedAt", "projectPath", "projectRoot"}) EXPECT_TRUE(list[0].contains(key)) << key;

  // A padded title is trimmed, an all-blank one is refused, and a body without "title" is refused.
  EXPECT_EQ(api.call("PATCH", "/api/sessions/" + id, R"({"title":"  Refactor  "})").status, 200);
  EXPECT_EQ(body(api.call("GET", "/api/sessions"))["sessions"][0]["title"], "Refactor");
  EXPECT_EQ(api.call("PATCH", "/api/sessions/" + id, R"({"title":"   "})").status, 400);
  EXPECT_EQ(api.call("PATCH", "/api/sessions/" + id, R"({"name":"x"})").status, 400);

  json messages = body(api.call("GET", "/api/sessions/" + id + "/messages"));
  EXPECT_EQ(messages["messages"], json::array());
  EXPECT_EQ(messages["taskNotifications"], json::array());

  EXPECT_EQ(api.call("DELETE", "/api/sessions/" + id).status, 200);
  EXPECT_EQ(body(api.call("GET", "/api/sessions"))["sessions"].size(), 0u);
  // After deletion every per-session route must answer 404 with a message. A valid title body is
  // sent to all of them so PATCH fails on the session and not on the body.
  for (auto [method, path] : {std::pair{"DELETE", ""}, {"PATCH", ""}, {"GET", "/messages"}, {"GET", "/git-info"}}) {
    SCOPED_TRACE(std::string(method) + path);
    http::Response gone = api.call(method, "/api/sessions/" + id + path, R"({"title":"x"})");
    EXPECT_EQ(gone.status, 404);
    EXPECT_TRUE(body(gone)["message"].is_string());
  }
}

TEST(SessionsApiTest, StoredBackgroundTaskNoticesComeBackWithTheMessages) {
  ApiHarness api;
  testing::TempDir project;
  const std::string id = body(api.call("POST", "/api/sessions", json{{"workDir", project.path().string()}}.dump()))["sessionId"];
  const std::string transcript = api.services->sessions.find(id)->transcript_path.string();
  // Builds one transcript line in the stored background-task shape, with a tool_use_id derived
  // from the task id.
  auto notice = [](const char* subtype, const char* task, const char* status) {
    return json{{"type", "background_task"}, {"subtype", subtype},
                {"data", {{"task_id", task}, {"tool_use_id", std::string("tu_") + task}, {"status", status}}}}.dump() + "\n";
  };
  // The file ends with an unterminated, unparsable line, which must not make the request fail.
  testing::write_text(transcript,
                      notice("task_started", "bash_1", "running") + R"({"type":"clear"})" "\n" +
                          notice("task_started", "bash_2", "running") + notice("task_started", "bash_3", "running") +
                          R"({"id":"m1","type":"user","content":"hi"})" "\n" + notice("task_notification", "bash_2", "completed") +
                          "{torn");
  const json answer = body(api.call("GET", "/api/sessions/" + id + "/messages"));
  // Before "/clear" is gone; each task once, as last reported, in the order they started; never a message.
  ASSERT_EQ(answer["taskNotifications"].size(), 2u) << answer.dump();
  EXPECT_EQ(answer["taskNotifications"][0]["task_id"], "bash_2");
  EXPECT_EQ(answer["taskNotifications"][0]["status"], "completed");
  EXPECT_EQ(answer["taskNotifications"][1]["status"], "running");
  // Only the user record counts as a message; task notices are never returned among the messages.
  EXPECT_EQ(answer["messages"].size(), 1u);
}

TEST(SessionsApiTest, EmptyBodyOrNoBodyCreatesInTheHomeFolder) {
  ApiHarness api;
  // An empty body is treated like {}, while malformed JSON or a non-object body is a 400.
  EXPECT_EQ(api.call("POST", "/api/sessions", "").status, 201);
  EXPECT_EQ(api.call("POST", "/api/sessions", "{}").status, 201);
  EXPECT_EQ(api.call("POST", "/api/sessions", "{not json").status, 400);
  EXPECT_EQ(api.call("POST", "/api/sessions", "[1]").status, 400);
}

TEST(SessionsApiTest, BatchDeleteReportsEachId) {
  ApiHarness api;
  // Without a body, both sessions are created in the home folder.
  const std::string a = body(api.call("POST", "/api/sessions"))["sessionId"];
  const std::string b = body(api.call("POST", "/api/sessions"))["sessionId"];
  // The unknown id sits between two real ones, so successes keep request order and the failure
  // does not stop the second deletion.
  json result = body(api.call("POST", "/api/sessions/batch-delete", json{{"sessionIds", {a, "missing", b}}}.dump()));
  EXPECT_EQ(result["successes"], (json{a, b}));
  ASSERT_EQ(result["failures"].size(), 1u);
  EXPECT_EQ(result["failures"][0]["sessionId"], "missing");
  EXPECT_EQ(api.call("POST", "/api/sessions/batch-delete", R"({"sessionIds":[]})").status, 400);
  EXPECT_EQ(api.call("POST", "/api/sessions/batch-delete", "{}").status, 400);
}

class SessionCreateErrorsTest : public ::testing::Test {
 protected:
  // "elsewhere" is checked out in a second worktree so that switching to it is refused; file.txt
  // is the target for the not-a-directory case.
  void SetUp() override {
    testing::make_git_repo(repo);
    run_checked({"git", "branch", "feature"}, repo);
    run_checked({"git", "branch", "elsewhere"}, repo);
    run_checked({"git", "worktree", "add", "-q", (root / "wt").string(), "elsewhere"}, repo);
    fs::create_directories(plain);
    testing::write_text(root / "file.txt", "x");
  }

  http::Response create(const json& request) { return api.call("POST", "/api/sessions", request.dump()); }

  ApiHarness api;
  testing::TempDir root;
  fs::path repo = root / "repo";
  fs::path plain = root / "plain";
};

TEST_F(SessionCreateErrorsTest, FolderAndRepositoryProblemsHaveTheirCodes) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    json request;
    const char* code;
  } cases[] = {
      {"missing folder", {}, {{"workDir", (root / "nope").string()}}, "WORKDIR_MISSING"},
      {"relative folder", {}, {{"workDir", "relative/dir"}}, "WORKDIR_MISSING"},
      {"a file", {}, {{"workDir", (root / "file.txt").string()}}, "WORKDIR_NOT_DIRECTORY"},
      {"not git", {}, {{"workDir", plain.string()}, {"repository", {{"branch", "main"}, {"worktree", false}}}}, "REPOSITORY_NOT_GIT"},
      {"unknown branch", {}, {{"workDir", repo.string()}, {"repository", {{"branch", "gone"}}}}, "REPOSITORY_BRANCH_NOT_FOUND"},
      {"option-like branch", {}, {{"workDir", repo.string()}, {"repository", {{"branch", "--help"}}}}, "REPOSITORY_BRANCH_NOT_FOUND"},
      {"checked out elsewhere", {}, {{"workDir", repo.string()}, {"repository", {{"branch", "elsewhere"}}}}, "REPOSITORY_BRANCH_CHECKED_OUT"},
      {"dirty switch",
       [&] { testing::write_text(repo / "README.md", "changed\n"); },
       {{"workDir", repo.string()}, {"repository", {{"branch", "feature"}}}},
       "REPOSITORY_DIRTY_WORKTREE"},
  };
  // Cases run in order on the shared fixture. The dirty case, which edits the repository, is last
  // so the earlier ones see a clean tree.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.prepare) c.prepare();
    http::Response response = create(c.request);
    EXPECT_GE(response.status, 400);
    EXPECT_EQ(body(response)["error"], c.code);
    EXPECT_TRUE(body(response)["message"].is_string());
  }
  // None of the failed requests stored a session.
  EXPECT_EQ(body(api.call("GET", "/api/sessions"))["sessions"].size(), 0u);
}

TEST_F(SessionCreateErrorsTest, BranchSwitchAndIsolatedWorktree) {
  // worktree false switches the repository's own checkout, so HEAD must now name the branch.
  http::Response switched = create({{"workDir", repo.string()}, {"repository", {{"branch", "feature"}, {"worktree", false}}}});
  ASSERT_EQ(switched.status, 201) << switched.body;
  EXPECT_EQ(run_checked({"git", "symbolic-ref", "--short", "HEAD"}, repo), "feature\n");

  // A dirty tree does not block an isolated worktree, even of a checked-out branch.
  testing::write_text(repo / "README.md", "changed\n");
  // The isolated worktree is created under the repository's .zelvoagent/worktrees folder, and its
  // checkout must contain the tracked files.
  http::Response isolated = create({{"workDir", repo.string()}, {"repository", {{"branch", "elsewhere"}, {"worktree", true}}}});
  ASSERT_EQ(isolated.status, 201) << isolated.body;
  const std::string work_dir = body(isolated)["workDir"];
  EXPECT_NE(work_dir.find("/.zelvoagent/worktrees/"), std::string::npos);
  EXPECT_TRUE(fs::is_regular_file(fs::path(work_dir) / "README.md"));
  // The worktree folder inside the repository is not reported as a change.
  EXPECT_EQ(run_checked({"git", "status", "--porcelain"}, repo), " M README.md\n");

  // git-info of the isolated session reports the original repository as source and a branch named
  // with the "zelvo/" prefix.
  json info = body(api.call("GET", "/api/sessions/" + body(isolated)["sessionId"].get<std::string>() + "/git-info"));
  EXPECT_EQ(info["worktree"]["enabled"], true);
  EXPECT_EQ(info["worktree"]["sourceWorkDir"], repo.string());
  EXPECT_EQ(info["repoName"], "repo");
  EXPECT_EQ(info["branch"].get<std::string>().rfind("zelvo/", 0), 0u);
}

TEST_F(SessionCreateErrorsTest, RepositoryContextListsBranchesAndState) {
  json context = body(api.call("GET", "/api/sessions/repository-context?workDir=" + repo.string()));
  EXPECT_EQ(context["state"], "ok");
  EXPECT_EQ(context["currentBranch"], "main");
  EXPECT_EQ(context["defaultBranch"], "main");
  EXPECT_EQ(context["dirty"], false);
  std::map<std::string, json> by_name;
  for (const json& branch : context["branches"]) by_name[branch["name"]] = branch;
  // Exactly the three branches the fixture made; "elsewhere" reports the extra worktree that holds
  // it.
  ASSERT_EQ(by_name.size(), 3u);
  EXPECT_EQ(by_name["main"]["checkedOut"], false);
  EXPECT_EQ(by_name["elsewhere"]["checkedOut"], true);
  EXPECT_EQ(by_name["elsewhere"]["worktreePath"], (root / "wt").string());

  testing::write_text(repo / "README.md", "changed\n");
  EXPECT_EQ(body(api.call("GET", "/api/sessions/repository-context?workDir=" + repo.string()))["dirty"], true);
  // A folder outside Git gives state "not_git" rather than an error, and a missing workDir
  // parameter is a 400.
  EXPECT_EQ(body(api.call("GET", "/api/sessions/repository-context?workDir=" + plain.string()))["state"], "not_git");
  EXPECT_EQ(api.call("GET", "/api/sessions/repository-context").status, 400);
}

TEST_F(SessionCreateErrorsTest, RecentProjectsAreDistinctExistingFolders) {
  // Two sessions share the repository folder, so it must appear once among the recent projects.
  create({{"workDir", repo.string()}});
  create({{"workDir", plain.string()}});
  create({{"workDir", repo.string()}});
  json projects = body(api.call("GET", "/api/sessions/recent-projects"))["projects"];
  ASSERT_EQ(projects.size(), 2u);
  EXPECT_EQ(projects[0]["projectPath"], repo.string());
  EXPECT_EQ(projects[0]["isGit"], true);
  EXPECT_EQ(projects[0]["repoName"], "repo");
  EXPECT_EQ(projects[1]["isGit"], false);
  EXPECT_EQ(body(api.call("GET", "/api/sessions/recent-projects?limit=1"))["projects"].size(), 1u);
  // A non-numeric limit is refused with 400.
  EXPECT_EQ(api.call("GET", "/api/sessions/recent-projects?limit=x").status, 400);

  // Removing a folder drops it from the recent projects without deleting its sessions.
  fs::remove_all(plain);
  EXPECT_EQ(body(api.call("GET", "/api/sessions/recent-projects"))["projects"].size(), 1u);
  EXPECT_EQ(body(api.call("GET", "/api/sessions?limit=1"))["sessions"][0]["workDirExists"], true);
}

}  // namespace
}  // namespace vesper::api
