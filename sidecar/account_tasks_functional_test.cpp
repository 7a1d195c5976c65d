// The real vesper-sidecar binary with the fake cloud: a whole sign-in flow
// leaves the password and the token nowhere but the cloud and the private
// credential, and a scripted agent's task tools fill the session's task list.

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <sstream>

#include "common/whole_file.h"
#include "storage/stored_json.h"
#include "testing/api_harness.h"
#include "testing/child_process.h"
#include "testing/fake_cloud.h"
#include "testing/wire_client.h"

namespace vesper {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::FakeCloud;

// Each test starts the sidecar binary as a child process on a free local port. Its config home is
// under a temporary directory, and it is given a scripted model file and the fake cloud as its
// cloud base.
class AccountAndTasksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::write_text(script, R"({"turns":[{"steps":[
      {"type":"tool_use","name":"TodoWrite","input":{"todos":[
        {"content":"Read the code","status":"completed","activeForm":"Reading the code"},
        {"content":"Fix the bug","status":"in_progress","activeForm":"Fixing the bug"}]}},
      {"type":"tool_use","name":"TaskCreate","input":{"subject":"Write a test"}},
      {"type":"text","text":"Working on it."}]}]})");
    port = testing::free_port();
    server = std::make_unique<testing::ChildProcess>(
        std::vector<std::string>{VESPER_SIDECAR_BINARY, "server", "--app-root", root.path().string(), "--host",
                                 "127.0.0.1", "--port", std::to_string(port)},
        std::map<std::string, std::string>{{"ZELVOAGENT_CONFIG_DIR", home.string()},
                                           {"VESPER_SCRIPTED_MODEL", script.string()},
                                           {"VESPER_CLOUD_BASE", cloud.base()},
                                           {"VESPER_CLOUD_TIMEOUT_MS", "2000"}},
        root / "server.log");
    // The server counts as started once its port accepts connections; its output is printed on
    // failure.
    ASSERT_TRUE(testing::wait_for_port(port, 5s)) << server->output();
  }

  testing::WireResponse call(const std::string& method, const std::string& target, const std::string& body = {}) {
    testing::WireResponse response = testing::http_call("127.0.0.1", port, method, target, body);
    // Every answer body is appended to `answers`, so the secret scan covers all responses of the
    // test.
    answers << response.body << '\n';
    return response;
  }

  FakeCloud cloud;
  testing::TempDir root;
  fs::path home = root / "home";
  fs::path script = root / "script.json";
  unsigned short port = 0;
  std::unique_ptr<testing::ChildProcess> server;
  std::ostringstream answers;  // every answer body, scanned for secrets
};

TEST_F(AccountAndTasksTest, SecretsOfAFullSignInFlowStayOutOfLogsFilesAndAnswers) {
  // A wrong password is refused with 400, and the scan later looks for that typed password too.
  EXPECT_EQ(call("POST", "/api/zelvo/login", json{{"account", FakeCloud::kAccount}, {"password", "wrong-password-123"}}.dump()).status, 400);
  ASSERT_EQ(call("POST", "/api/zelvo/login",
                 json{{"account", FakeCloud::kAccount}, {"password", FakeCloud::kPassword}, {"environment", "prod"}}.dump())
                .status,
            200);
  EXPECT_EQ(call("GET", "/api/zelvo/status").json()["loginKeyPresent"], true);
  // The count of 2 projects comes from the fake cloud.
  EXPECT_EQ(call("POST", "/api/zelvo/projects/refresh", "{}").json()["projects"].size(), 2u);
  // The page reports failed requests as diagnostics; that must not carry them either.
  EXPECT_EQ(call("POST", "/api/diagnostics/events", R"({"type":"client_api_request_failed","summary":"x"})").status, 201);
  call("GET", "/api/diagnostics/events");
  // Only the successful login issued a token.
  ASSERT_EQ(cloud.issued_tokens().size(), 1u);
  const std::string token = cloud.issued_tokens()[0];
  // Before logout the token is in the credential file; after logout the scan below must find it in
  // no file under home.
  ASSERT_NE(zelvo::read_whole_file(home / "zelvo-credentials.json").value_or("").find(token), std::string::npos);

  EXPECT_EQ(call("POST", "/api/zelvo/logout").status, 200);
  EXPECT_EQ(call("GET", "/api/zelvo/status").json()["loginKeyPresent"], false);

  std::vector<std::pair<std::string, std::string>> places{{"server output", server->output()}, {"answers", answers.str()}};
  // Every regular file under the config home, the credential file included, joins the scan.
  for (const auto& entry : fs::recursive_directory_iterator(home)) {
    if (entry.is_regular_file()) places.emplace_back(entry.path().string(), zelvo::read_whole_file(entry.path()).value_or(""));
  }
  for (const auto& [place, text] : places) {
    // Only a yes/no goes to the test output, never the secret itself.
    EXPECT_TRUE(text.find(FakeCloud::kPassword) == std::string::npos) << "the password reached " << place;
    EXPECT_TRUE(text.find("wrong-password-123") == std::string::npos) << "a typed password reached " << place;
    EXPECT_TRUE(text.find(token) == std::string::npos) << "the token reached " << place;
  }
}

TEST_F(AccountAndTasksTest, TheAgentsTaskToolsFillTheSessionsTaskList) {
  auto created = call("POST", "/api/sessions", json{{"workDir", root.path().string()}}.dump());
  ASSERT_EQ(created.status, 201) << created.body;
  const std::string id = created.json()["sessionId"];

  testing::WsClient socket("127.0.0.1", port, "/ws/" + id);
  socket.read_until("connected");
  socket.send({{"type", "user_message"}, {"content", "plan the fix"}});
  // Waiting for message_complete lets the scripted tool calls run before the task list is read.
  socket.read_until("message_complete");

  const json tasks = call("GET", "/api/tasks/lists/" + id).json()["tasks"];
  ASSERT_EQ(tasks.size(), 3u) << tasks;
  EXPECT_EQ(tasks[0]["status"], "completed");
  EXPECT_EQ(tasks[1]["activeForm"], "Fixing the bug");
  EXPECT_EQ(tasks[2]["subject"], "Write a test");
  EXPECT_EQ(tasks[2]["id"], "3");
  EXPECT_EQ(tasks[2]["taskListId"], id);

  // The list survives a restart of the server.
  ASSERT_EQ(server->stop(SIGTERM, 5s) >= 0, true);
  // Restarted on the same port and config home but without the scripted model or cloud settings,
  // so the list is read back from what the first run left under home.
  server = std::make_unique<testing::ChildProcess>(
      std::vector<std::string>{VESPER_SIDECAR_BINARY, "server", "--app-root", root.path().string(), "--host", "127.0.0.1",
                               "--port", std::to_string(port)},
      std::map<std::string, std::string>{{"ZELVOAGENT_CONFIG_DIR", home.string()}}, root / "server2.log");
  ASSERT_TRUE(testing::wait_for_port(port, 5s));
  EXPECT_EQ(call("GET", "/api/tasks/lists/" + id).json()["tasks"], tasks);
}

}  // namespace
}  // namespace vesper
