// The agent's tools inside the real vesper-sidecar binary: what its web
// requests may reach, and what becomes of its commands when the server stops.

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <thread>

#include "testing/api_harness.h"
#include "testing/child_process.h"
#include "testing/loopback_http_server.h"
#include "testing/wire_client.h"

namespace vesper {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::ChildProcess;
using testing::http_call;
using testing::WsClient;
using testing::eventually;

// Stored through the provider API; the test then requires that no frame, and no stored file other
// than providers.json, contains it.
constexpr const char* kKey = "sk-live-7d1e5a9c3f0b";

// A zombie ("Z") has already exited and only awaits reaping, so it counts as gone.
bool process_gone(const std::string& pid) {
  const auto state = testing::process_state(pid);
  return state == "gone" || state == "Z";
}

json tool_use(const std::string& name, json input) {
  return json{{"type", "tool_use"}, {"name", name}, {"input", std::move(input)}};
}

class ToolsServerTest : public ::testing::Test {
 protected:
  // Each start writes the model script, launches the binary on the same port and config home, and
  // logs to its own server-N.log, so sessions stored by one start are seen by the next.
  void start(const json& turns) {
    testing::write_text(script, json{{"turns", turns}}.dump());
    server = std::make_unique<ChildProcess>(
        std::vector<std::string>{VESPER_SIDECAR_BINARY, "server", "--app-root", root.path().string(), "--host",
                                 "127.0.0.1", "--port", std::to_string(port)},
        std::map<std::string, std::string>{{"ZELVOAGENT_CONFIG_DIR", (root / "home").string()},
                                           {"VESPER_SCRIPTED_MODEL", script.string()}},
        root / ("server-" + std::to_string(starts++) + ".log"));
    ASSERT_TRUE(testing::wait_for_port(port, 5s)) << server->output();
    // With bypassPermissions the tools run unprompted; turn still answers any permission_request
    // that arrives.
    ASSERT_EQ(call("PUT", "/api/permissions/mode", json{{"mode", "bypassPermissions"}}.dump()).status, 200);
  }

  testing::WireResponse call(const std::string& method, const std::string& target, const std::string& body = {}) {
    return http_call("127.0.0.1", port, method, target, body);
  }

  std::string create_session() {
    auto created = call("POST", "/api/sessions", json{{"workDir", work.string()}}.dump());
    EXPECT_EQ(created.status, 201) << created.body;
    return created.json()["sessionId"];
  }

  // Sends the prompt and returns every frame up to the turn's end.
  std::vector<json> turn(const std::string& id, const std::string& prompt) {
    // The first read takes one frame before the prompt is sent.
    WsClient socket("127.0.0.1", port, "/ws/" + id);
    socket.read();
    socket.send({{"type", "user_message"}, {"content", prompt}, {"attachments", json::array()}});
    // The user allows whatever is asked: what is tested is what the tools reach.
    std::vector<json> frames;
    // Stops only at message_complete, so a turn that never ends blocks here.
    while (frames.empty() || frames.back()["type"] != "message_complete") {
      frames.push_back(socket.read());
      if (frames.back()["type"] == "permission_request") {
        socket.send({{"type", "permission_response"}, {"requestId", frames.back()["requestId"]}, {"allowed", true}});
      }
    }
    return frames;
  }

  std::vector<json> stored_tasks(const std::string& id) {
    const auto messages = call("GET", "/api/sessions/" + id + "/messages");
    EXPECT_EQ(messages.status, 200) << messages.body;
    return messages.json()["taskNotifications"].get<std::vector<json>>();
  }

  testing::TempDir root;
  // Initialised after root because members initialise in declaration order, and this folder lives
  // inside root.
  fs::path work = [this] {
    fs::create_directories(root / "work");
    return root / "work";
  }();
  fs::path script = root / "script.json";
  // Picked once per fixture, so every restart listens on the same port.
  unsigned short port = testing::free_port();
  int starts = 0;
  std::unique_ptr<ChildProcess> server;
};

// WebFetch and Bash must both be refused access to the server's own API, however its address is
// written, while other local services stay reachable.
TEST_F(ToolsServerTest, WebFetchNeverReadsTheServerItselfWhateverTheAddressLooksLike) {
  // Another local service the agent may fetch, which redirects into the server.
  testing::LoopbackHttpServer redirector(testing::LoopbackHttpServer::answering([this](const testing::ReceivedRequest& request) {
    if (request.target == "/docs") return std::optional(testing::CannedReply{200, "text/plain", "local docs", {}});
    return std::optional(testing::CannedReply{
        302, "text/plain", "", {{"Location", "http://127.0.0.1:" + std::to_string(port) + "/api/providers"}}});
  }));
  const std::string p = std::to_string(port);
  // Each address here must come back as an error naming "the agent server itself"; the last one
  // reaches the server only through the redirector.
  const std::vector<std::string> addresses = {
      "http://127.0.0.1:" + p + "/api/providers",
      "http://localhost:" + p + "/api/providers",
      "http://127.1:" + p + "/api/providers",
      "http://2130706433:" + p + "/api/providers",
      "http://0x7f000001:" + p + "/api/providers",
      "http://0177.0.0.1:" + p + "/api/providers",
      "http://0.0.0.0:" + p + "/api/providers",
      "http://[::1]:" + p + "/api/providers",
      "http://[::ffff:127.0.0.1]:" + p + "/api/providers",
      "http://user:pw@127.0.0.1:" + p + "/api/settings/user",
      "http://127.0.0.1:" + std::to_string(redirector.port()) + "/into-the-server",
  };
  json fetches = json::array();
  for (const auto& address : addresses) fetches.push_back(tool_use("WebFetch", {{"url", address}}));
  // This fetch must succeed: it is the reachable local service.
  fetches.push_back(tool_use("WebFetch", {{"url", "http://127.0.0.1:" + std::to_string(redirector.port()) + "/docs"}}));
  // A command reaching the server over loopback, plainly and after leaving home.
  const std::string raw_request = "exec 3<>/dev/tcp/127.0.0.1/" + p +
                                  "; printf 'GET /api/providers HTTP/1.0\\r\\nHost: 127.0.0.1\\r\\n\\r\\n' >&3; cat <&3";
  fetches.push_back(tool_use("Bash", {{"command", raw_request}}));
  // The same request is run from a setsid background shell that writes to escaped.txt; the command
  // waits 1 s and then prints that file.
  fetches.push_back(tool_use("Bash", {{"command", "(setsid bash -c \"" + raw_request + "\" > " + (work / "escaped.txt").string() +
                                                     " &); sleep 1; cat " + (work / "escaped.txt").string()}}));
  fetches.push_back(json{{"type", "text"}, {"text", "Fetched."}});
  start(json::array({json{{"steps", fetches}}}));

  const auto created = call("POST", "/api/providers",
                            json{{"presetId", "custom"}, {"name", "Gateway"}, {"apiKey", kKey}, {"authStrategy", "api_key"},
                                 {"baseUrl", "https://gateway.example.com"}, {"apiFormat", "hollin"},
                                 {"models", {{"main", "m"}, {"lite", ""}, {"pro", ""}, {"max", ""}}}}
                                .dump());
  ASSERT_EQ(created.status, 201) << created.body;
  // The desktop client itself does read the key: what is refused below is the agent, not the address.
  ASSERT_NE(call("GET", "/api/providers").body.find(kKey), std::string::npos);

  const auto frames = turn(create_session(), "fetch them");
  std::vector<json> results;
  for (const auto& frame : frames) {
    EXPECT_EQ(frame.dump().find(kKey), std::string::npos) << frame.dump();
    if (frame["type"] == "tool_result") results.push_back(frame);
  }
  // One result per step in script order: the refused addresses, then /docs, then the two commands.
  ASSERT_EQ(results.size(), addresses.size() + 3);
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    SCOPED_TRACE(addresses[i]);
    EXPECT_TRUE(results[i].value("isError", false)) << results[i].dump();
    EXPECT_NE(results[i].dump().find("the agent server itself"), std::string::npos) << results[i].dump();
  }
  // Other local services stay reachable.
  EXPECT_NE(results[addresses.size()].dump().find("local docs"), std::string::npos) << results[addresses.size()].dump();
  // Commands are answered as the remote clients they are.
  for (std::size_t i = addresses.size() + 1; i < results.size(); ++i) {
    // A 421 answer shows that the server received each command's request and refused to serve it.
    EXPECT_NE(results[i].dump().find("HTTP/1.1 421"), std::string::npos) << results[i].dump();
  }
  // Nothing the server stored other than providers.json may contain the key.
  for (const auto& entry : fs::recursive_directory_iterator(root / "home")) {
    if (!entry.is_regular_file() || entry.path().filename() == "providers.json") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string stored((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(stored.find(kKey), std::string::npos) << entry.path();
  }
}

// The background commands' escapes, each writing the pid of a long sleeper.
json background_escapes(const fs::path& folder) {
  // Each command tries a different way to leave its job's processes: timeout, setsid, nohup and a
  // double background subshell. The inner shell writes its pid and then execs sleep, so that pid
  // is the sleeper's, and the outer sleep keeps the job running.
  const std::vector<std::string> commands = {
      "timeout 60 sh -c 'echo $$ > " + (folder / "timeout.pid").string() + "; exec sleep 105'",
      "setsid sh -c 'echo $$ > " + (folder / "setsid.pid").string() + "; exec sleep 105' & sleep 100",
      "nohup sh -c 'echo $$ > " + (folder / "nohup.pid").string() + "; exec sleep 105' >/dev/null 2>&1 & sleep 100",
      "( (sh -c 'echo $$ > " + (folder / "double.pid").string() + "; exec sleep 105' &) & ); sleep 100",
  };
  json steps = json::array();
  for (const auto& command : commands) {
    steps.push_back(tool_use("Bash", {{"command", command}, {"run_in_background", true}, {"description", "sleeper"}}));
  }
  steps.push_back(json{{"type", "text"}, {"text", "Started."}});
  return json::array({json{{"steps", steps}}});
}

// Waits for each of the four pid files to hold a non-empty pid; a file that never fills fails the
// test and leaves that pid out.
std::vector<std::string> read_pids(const fs::path& folder) {
  std::vector<std::string> pids;
  for (const char* name : {"timeout.pid", "setsid.pid", "nohup.pid", "double.pid"}) {
    std::string pid;
    eventually([&] { return (std::ifstream(folder / name) >> pid) && !pid.empty(); });
    EXPECT_FALSE(pid.empty()) << name;
    if (!pid.empty()) pids.push_back(pid);
  }
  return pids;
}

// A clean stop must end every sleeper, and after a restart all four jobs must be stored as stopped
// with the reason the server gave.
TEST_F(ToolsServerTest, BackgroundCommandsEndWithTheServerAndAreRecordedAsStopped) {
  start(background_escapes(work));
  const std::string id = create_session();
  turn(id, "start them");
  const auto pids = read_pids(work);
  for (const auto& pid : pids) ASSERT_FALSE(process_gone(pid)) << pid;

  ASSERT_NE(server->stop(SIGTERM, 10s), -1) << server->output();
  for (const auto& pid : pids) EXPECT_TRUE(eventually([&] { return process_gone(pid); }, 10s)) << pid;

  start(background_escapes(work));
  const auto tasks = stored_tasks(id);
  ASSERT_EQ(tasks.size(), 4u);
  for (const auto& task : tasks) {
    EXPECT_EQ(task["status"], "stopped") << task.dump();
    EXPECT_EQ(task["summary"], "Background command \"sleeper\" was stopped (the server stopped)") << task.dump();
  }
}

TEST_F(ToolsServerTest, AfterACrashTheNextStartEndsLeftoversAndRecordsThemAsStopped) {
  // SIGKILL gives the server no chance to shut down, so the processes and their .running records
  // are left behind.
  start(background_escapes(work));
  const std::string id = create_session();
  turn(id, "start them");
  const auto pids = read_pids(work);
  ASSERT_NE(server->stop(SIGKILL, 10s), -1);

  start(background_escapes(work));
  // The next start is what ends the leftovers and records them, with a reason different from a
  // clean stop.
  for (const auto& pid : pids) EXPECT_TRUE(eventually([&] { return process_gone(pid); }, 10s)) << pid;
  const auto tasks = stored_tasks(id);
  ASSERT_EQ(tasks.size(), 4u);
  for (const auto& task : tasks) {
    EXPECT_EQ(task["status"], "stopped") << task.dump();
    EXPECT_EQ(task["summary"], "Background command \"sleeper\" was stopped (the server ended while it ran)")
        << task.dump();
  }
  // Settled once: a further start records nothing more.
  ASSERT_NE(server->stop(SIGTERM, 10s), -1);
  start(background_escapes(work));
  EXPECT_EQ(stored_tasks(id).size(), 4u);
}

}  // namespace
}  // namespace vesper
