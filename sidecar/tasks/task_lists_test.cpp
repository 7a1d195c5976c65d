// Task tools change a conversation's task list; the endpoints read and reset it.

#include <gtest/gtest.h>

#include "tasks/task_lists.h"
#include "testing/api_harness.h"

namespace vesper::tasks {
namespace {

using nlohmann::json;
using testing::ApiHarness;

// Renders each task as id:subject:status, adding ":after" and the blockedBy array when it is not
// empty, each entry followed by a space, so one string checks the whole list in order.
std::string summary(const json& tasks) {
  std::string out;
  for (const json& task : tasks) {
    out += task["id"].get<std::string>() + ":" + task["subject"].get<std::string>() + ":" + task["status"].get<std::string>();
    if (!task["blockedBy"].empty()) out += ":after" + task["blockedBy"].dump();
    out += " ";
  }
  return out;
}

TEST(TaskListsTest, ToolCallsBuildTheList) {
  ApiHarness api;  // only for a scratch folder
  TaskLists lists(api.home / "tasks");
  struct Step {
    const char* tool;
    json input;
    bool error;
    const char* after;
  } steps[] = {
      {"TodoWrite",
       {{"todos", {{{"content", "Plan"}, {"status", "completed"}, {"activeForm", "Planning"}},
                   {{"content", "Build"}, {"status", "in_progress"}, {"activeForm", "Building"}},
                   {{"content", "Ship"}, {"status", "whatever"}}}}},
       false, "1:Plan:completed 2:Build:in_progress 3:Ship:pending "},
      {"TaskCreate", {{"subject", "Test"}, {"description", "all of it"}}, false,
       "1:Plan:completed 2:Build:in_progress 3:Ship:pending 4:Test:pending "},
      {"TaskUpdate", {{"taskId", 4}, {"status", "in_progress"}, {"addBlockedBy", {"2", 2}}}, false,
       "1:Plan:completed 2:Build:in_progress 3:Ship:pending 4:Test:in_progress:after[\"2\"] "},
      {"TaskUpdate", {{"taskId", "2"}, {"status", "deleted"}}, false,
       "1:Plan:completed 3:Ship:pending 4:Test:in_progress "},
      {"TaskCreate", {{"subject", "Docs"}}, false, "1:Plan:completed 3:Ship:pending 4:Test:in_progress 5:Docs:pending "},
      // Refusals change nothing.
      {"TaskUpdate", {{"taskId", "99"}, {"status", "completed"}}, true, "1:Plan:completed 3:Ship:pending 4:Test:in_progress 5:Docs:pending "},
      {"TaskUpdate", {{"taskId", "1"}, {"status", "done"}}, true, "1:Plan:completed 3:Ship:pending 4:Test:in_progress 5:Docs:pending "},
      {"TaskCreate", {{"description", "no subject"}}, true, "1:Plan:completed 3:Ship:pending 4:Test:in_progress 5:Docs:pending "},
      {"TodoWrite", {{"todos", {{{"content", "ok"}}, {{"status", "pending"}}}}}, true,
       "1:Plan:completed 3:Ship:pending 4:Test:in_progress 5:Docs:pending "},
      {"TodoWrite", {{"todos", "not a list"}}, true, "1:Plan:completed 3:Ship:pending 4:Test:in_progress 5:Docs:pending "},
      {"TaskGet", {{"taskId", "4"}}, false, "1:Plan:completed 3:Ship:pending 4:Test:in_progress 5:Docs:pending "},
      // A new TodoWrite starts over.
      {"TodoWrite", {{"todos", {{{"content", "Only"}, {"status", "completed"}}}}}, false, "1:Only:completed "},
  };
  // Each step checks both the error flag and the list afterwards, so a refused step must leave the
  // summary unchanged.
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.tool) + " " + step.input.dump());
    const ToolRun run = lists.run_tool("session-1", step.tool, step.input);
    EXPECT_EQ(run.is_error, step.error) << run.content;
    EXPECT_EQ(summary(lists.tasks("session-1")), step.after);
  }
  const json task = lists.tasks("session-1")[0];
  EXPECT_EQ(task, (json{{"id", "1"}, {"subject", "Only"}, {"description", ""}, {"activeForm", ""}, {"status", "completed"},
                        {"blocks", json::array()}, {"blockedBy", json::array()}, {"taskListId", "session-1"}, {"owner", ""}}));
  // A list id with no file reads as an empty list.
  EXPECT_TRUE(lists.tasks("other-session").empty()) << "lists are per conversation";
  // Only session-1 has a file, so it is the only id listed.
  EXPECT_EQ(lists.list_ids(), std::vector<std::string>{"session-1"});
}

TEST(TaskListsTest, ListIdsThatCouldLeaveTheFolderAreRefused) {
  // Dot-only and empty ids fail the first check; slash, backslash, space and "%" fall outside the
  // allowed characters.
  for (const char* id : {"..", ".", "", "a/b", "../x", "a\\b", "a b", "%2e%2e"}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(valid_list_id(id));
  }
  for (const char* id : {"abc", "sess_1-2.3", "9f8e"}) EXPECT_TRUE(valid_list_id(id)) << id;
  ApiHarness api;
  TaskLists lists(api.home / "tasks");
  EXPECT_TRUE(lists.run_tool("..", "TaskCreate", {{"subject", "x"}}).is_error);
  // The refusal comes before any file is written, so no stray file may appear in the home folder.
  EXPECT_FALSE(std::filesystem::exists(api.home / ".json"));
}

TEST(TaskApiTest, EndpointsReadResetAndForgetTheListWithItsSession) {
  ApiHarness api;
  const std::string id = ApiHarness::json_of(api.call("POST", "/api/sessions", "{}"))["sessionId"];
  EXPECT_EQ(ApiHarness::json_of(api.call("GET", "/api/tasks/lists/" + id)), (json{{"tasks", json::array()}}));

  // Called on the harness's own Services, so the endpoints read the same files the tool writes.
  api.services->tasks.run_tool(id, "TodoWrite", {{"todos", {{{"content", "A"}, {"status", "completed"}},
                                                            {{"content", "B"}, {"status", "pending"}}}}});
  json listed = ApiHarness::json_of(api.call("GET", "/api/tasks/lists/" + id));
  ASSERT_EQ(listed["tasks"].size(), 2u);
  EXPECT_EQ(listed["tasks"][1]["subject"], "B");
  EXPECT_EQ(ApiHarness::json_of(api.call("GET", "/api/tasks/lists/" + id + "/2"))["task"]["subject"], "B");
  // No task "7" exists, so the single-task endpoint answers 404.
  EXPECT_EQ(api.call("GET", "/api/tasks/lists/" + id + "/7").status, 404);
  EXPECT_EQ(ApiHarness::json_of(api.call("GET", "/api/tasks"))["tasks"].size(), 2u);
  EXPECT_EQ(ApiHarness::json_of(api.call("GET", "/api/tasks/lists"))["lists"][0]["taskListId"], id);
  // An encoded id with dots and a slash must be refused with 400 rather than read.
  EXPECT_EQ(api.call("GET", "/api/tasks/lists/%2E%2E%2Fx").status, 400);

  EXPECT_EQ(api.call("POST", "/api/tasks/lists/" + id + "/reset").status, 200);
  EXPECT_TRUE(ApiHarness::json_of(api.call("GET", "/api/tasks/lists/" + id))["tasks"].empty());

  api.services->tasks.run_tool(id, "TaskCreate", {{"subject", "C"}});
  ASSERT_EQ(api.call("DELETE", "/api/sessions/" + id).status, 200);
  // Deleting the session must also empty the overall task listing, so the session's list goes with
  // it.
  EXPECT_TRUE(ApiHarness::json_of(api.call("GET", "/api/tasks"))["tasks"].empty());
}

}  // namespace
}  // namespace vesper::tasks
