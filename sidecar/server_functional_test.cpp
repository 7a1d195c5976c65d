// The real vesper-sidecar binary over real sockets.

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <thread>

#include "api/network_addresses.h"
#include "testing/api_harness.h"
#include "testing/child_process.h"
#include "testing/wire_client.h"

namespace vesper {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::ChildProcess;
using testing::http_call;
using testing::WsClient;

// Fixture for running the sidecar binary as a child process against a fresh temporary root.
// `dist`, `script` and the config home all live under `root`, and members initialise in
// declaration order, so `root` must stay declared before the paths built from it. Tests that need
// a different script or damaged stored files call `server.reset()`, rewrite files, then call
// `start` again.
class ServerFunctionalTest : public ::testing::Test {
 protected:
  // The page and the script must exist before `start`, because the child only gets their paths
  // through its environment.
  void SetUp() override {
    testing::write_text(dist / "index.html", "<!doctype html><title>Zelvo</title>");
    // As the tests rely on it, a turn is picked when its "match" text appears in the prompt, and
    // the turn without "match" answers everything else. For example, "ask first" gets the Bash
    // tool use, "slow please" gets the paused turn, and "hello there" streams "You said: hello
    // there" with {prompt} replaced. The 60000 ms delay is long enough that the "late" text only
    // appears if nothing stops the turn.
    testing::write_text(script, R"({"turns":[
      {"match":"ask","steps":[{"type":"tool_use","name":"Bash","input":{"command":"ls"},
                               "result":{"content":"listed","isError":false}}]},
      {"match":"slow","steps":[{"type":"text","text":"Starting"},{"type":"delay","ms":60000},{"type":"text","text":"late"}]},
      {"steps":[
        {"type":"thinking","text":"Looking."},
        {"type":"text","text":"You said: {prompt}"},
        {"type":"usage","input_tokens":3,"output_tokens":4}]}]})");
    start("127.0.0.1");
  }

  // Each call picks a new free port, so a restarted server usually listens somewhere else. Callers
  // must not cache the old `port`. The log goes to server.log in `root`, one level above `dist`;
  // the traversal checks in the static-file test depend on that.
  void start(const std::string& host) {
    port = testing::free_port();
    server = std::make_unique<ChildProcess>(
        std::vector<std::string>{VESPER_SIDECAR_BINARY, "server", "--app-root", root.path().string(), "--host", host,
                                 "--port", std::to_string(port)},
        std::map<std::string, std::string>{{"ZELVOAGENT_CONFIG_DIR", (root / "home").string()},
                                           {"VESPER_H5_DIST_DIR", dist.string()},
                                           {"VESPER_SCRIPTED_MODEL", script.string()}},
        root / "server.log");
    // On timeout the failure message carries the child's output so far, which is the only place a
    // startup error shows.
    ASSERT_TRUE(testing::wait_for_port(port, 5s)) << server->output();
  }

  // Every request made through this helper comes from a loopback peer. The LAN tests call
  // `http_call` with another address to get a non-loopback peer.
  testing::WireResponse call(const std::string& method, const std::string& target, const std::string& body = {},
                             const std::map<std::string, std::string>& headers = {}) {
    return http_call("127.0.0.1", port, method, target, body, headers);
  }

  std::string create_session() {
    // The temporary root is used as workDir, so the session list can later be compared against
    // `root.path()`.
    auto created = call("POST", "/api/sessions", json{{"workDir", root.path().string()}}.dump());
    EXPECT_EQ(created.status, 201) << created.body;
    // Returns the id even when the status check fails, so the test goes on and shows later errors
    // too.
    return created.json()["sessionId"];
  }

  testing::TempDir root;
  fs::path dist = root / "dist";
  fs::path script = root / "script.json";
  // Stays 0 until `start` runs, and is replaced on every restart.
  unsigned short port = 0;
  // Owns the running child. Tests reset it before editing the files the server keeps open or reads
  // at startup.
  std::unique_ptr<ChildProcess> server;
};

// Checks the health JSON, a CORS preflight that echoes the allowed origin with 204, and the
// single-page fallback. An unknown deep path still serves index.html with a
// Content-Security-Policy header.
TEST_F(ServerFunctionalTest, HealthCorsAndStaticFiles) {
  auto health = call("GET", "/health");
  EXPECT_EQ(health.status, 200);
  EXPECT_NE(health.headers["content-type"].find("application/json"), std::string::npos);
  EXPECT_EQ(health.json(), (json{{"status", "ok"}}));

  auto preflight = call("OPTIONS", "/api/sessions", "",
                        {{"Origin", "zelvo://localhost"}, {"Access-Control-Request-Method", "POST"},
                         {"Access-Control-Request-Headers", "content-type"}});
  EXPECT_EQ(preflight.status, 204);
  EXPECT_EQ(preflight.headers["access-control-allow-origin"], "zelvo://localhost");

  auto page = call("GET", "/settings/deep/link");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("Zelvo"), std::string::npos);
  EXPECT_FALSE(page.headers["content-security-policy"].empty());
  // Both the raw and the percent-encoded parent segment must stay inside the static root.
  // Otherwise server.log, which sits just above `dist`, would be served.
  EXPECT_EQ(call("GET", "/../server.log").status, 404);
  EXPECT_EQ(call("GET", "/%2e%2e/server.log").status, 404);
}

TEST_F(ServerFunctionalTest, BadRequestsGetCleanErrorsAndTheServerKeepsServing) {
  EXPECT_EQ(call("POST", "/api/sessions", "{oops").status, 400);
  // 5 * 1024 * 1024 = 5,242,880 spaces. The body is refused by size with 413 and a JSON message,
  // before its content is ever parsed.
  auto too_big = call("PUT", "/api/settings/user", std::string(5 * 1024 * 1024, ' '));
  EXPECT_EQ(too_big.status, 413);
  EXPECT_TRUE(too_big.json()["message"].is_string());
  EXPECT_EQ(call("GET", "/api/nowhere").status, 404);
  // A known path with the wrong method gives 405, unlike the unknown API path above, which gives
  // 404.
  EXPECT_EQ(call("DELETE", "/health").status, 405);
  // This last health call shows that none of the refused requests took the server down.
  EXPECT_EQ(call("GET", "/health").status, 200);
}

// Every body a client can get wrong answers 400 with the field named, and the
// server keeps serving after each.
TEST_F(ServerFunctionalTest, MalformedBodiesAreRefusedPerRouteWithTheFieldNamed) {
  // The session is only needed to give the PATCH route a real target.
  const std::string id = create_session();
  // 100 opening brackets followed by 100 closing ones nest 100 levels deep, past the 64-level
  // limit named in the expected messages.
  const std::string deep = std::string(100, '[') + std::string(100, ']');
  struct Case {
    const char* method;
    std::string target;
    std::string body;
    std::string message;
  };
  // Each case names the exact message expected, so a change in wording on the server breaks this
  // table.
  const Case cases[] = {
      {"POST", "/api/sessions", R"({"workDir": 5})", "workDir must be a string"},
      {"POST", "/api/sessions", R"({"repository": "main"})", "repository must be an object"},
      {"POST", "/api/sessions", R"({"repository": {"branch": ["x"]}})", "repository.branch must be a string"},
      {"POST", "/api/sessions", R"({"repository": {"worktree": "yes"}})", "repository.worktree must be true or false"},
      {"POST", "/api/sessions", R"({"workDir": )" + deep + "}", "Request body is nested deeper than 64 levels"},
      {"POST", "/api/sessions", "{\"workDir\": \"\xff\"}", "Request body is not valid JSON"},
      {"PATCH", "/api/sessions/" + id, R"({"title": null})", "title must be a string"},
      {"POST", "/api/sessions/batch-delete", R"({"sessionIds": "a"})", "sessionIds must be a list"},
      {"PUT", "/api/models/current", R"({"modelId": {}})", "modelId must be a string"},
      {"PUT", "/api/effort", R"({"level": 3})", "level must be a string"},
      {"PUT", "/api/settings/user", R"({"theme": 5})", "Setting theme has the wrong type"},
      {"PUT", "/api/settings/user", deep, "Request body is nested deeper than 64 levels"},
      {"PUT", "/api/desktop-ui/preferences/sidebar", R"({"pinnedProjects": "x"})", "pinnedProjects must be a list"},
      {"PUT", "/api/desktop-ui/preferences/sidebar", R"({"projectSortBy": 1})", "projectSortBy must be a string"},
      {"PUT", "/api/h5-access", R"({"publicBaseUrl": 5})", "Field publicBaseUrl must be a string or null"},
      {"POST", "/api/diagnostics/events", R"({"type": 1})", "type must be a string"},
  };
  for (const auto& c : cases) {
    const auto response = call(c.method, c.target, c.body);
    EXPECT_EQ(response.status, 400) << c.method << ' ' << c.target << ' ' << c.body;
    EXPECT_EQ(response.json()["error"], "BAD_REQUEST") << c.body;
    EXPECT_EQ(response.json()["message"], c.message) << c.body;
  }
  EXPECT_EQ(call("GET", "/health").status, 200);
  // Exactly one session means none of the refused POSTs to /api/sessions created a session on the
  // side.
  EXPECT_EQ(call("GET", "/api/sessions").json()["sessions"].size(), 1u);
}

// Each frame type with each kind of wrong field gets a "BAD_REQUEST" error
// frame; the socket and the server stay usable for a real turn afterwards.
TEST_F(ServerFunctionalTest, MalformedFramesAreRefusedPerTypeAndTheSessionStaysUsable) {
  const std::string id = create_session();
  // Frames are JSON objects over a socket on /ws/<session id>. The first one must be "connected".
  WsClient socket("127.0.0.1", port, "/ws/" + id);
  EXPECT_EQ(socket.read()["type"], "connected");
  const std::string deep = std::string(100, '[') + std::string(100, ']');
  struct Case {
    std::string frame;
    std::string message_part;
  };
  // Only a part of each message is checked, so the server may add context around the field name.
  const Case cases[] = {
      {R"({"type":"user_message","content":"x","attachments":[{"mimeType":5,"data":"data:text/plain;base64,AA=="}]})",
       "attachments[0].mimeType must be a string"},
      {R"({"type":"user_message","content":"x","attachments":[{"mimeType":null}]})", "attachments[0].mimeType must be a string"},
      {R"({"type":"user_message","content":"x","attachments":[{"mimeType":["a"]}]})", "attachments[0].mimeType must be a string"},
      {R"({"type":"user_message","content":"x","attachments":[5]})", "attachments[0] must be an object"},
      {R"({"type":"user_message","content":"x","attachments":[{"data":{}}]})", "attachments[0].data must be a string"},
      {R"({"type":"user_message","content":5})", "content must be a string"},
      {R"({"type":"user_message","content":)" + deep + "}", "nested deeper than 64 levels"},
      {R"({"type":"permission_response","requestId":"r","allowed":"yes"})", "allowed must be true or false"},
      {R"({"type":"permission_response","requestId":7,"allowed":true})", "requestId must be a string"},
      {R"({"type":"computer_use_permission_response","requestId":"r","response":[]})", "response must be an object"},
      {R"({"type":"set_permission_mode","mode":5})", "mode must be a string"},
      {R"({"type":"set_runtime_config","modelId":null})", "modelId must be a string"},
  };
  for (const auto& c : cases) {
    socket.send_text(c.frame);
    // As used here, `read_until` returns every frame read up to and including the first frame of
    // the given type. `.back()` is therefore that frame.
    const json reply = socket.read_until("error").back();
    EXPECT_EQ(reply["code"], "BAD_REQUEST") << c.frame;
    EXPECT_NE(reply["message"].get<std::string>().find(c.message_part), std::string::npos) << reply.dump();
  }
  // A valid message with a base64 text attachment runs a full turn. This shows that none of the
  // refusals closed the socket or broke the session.
  socket.send({{"type", "user_message"},
               {"content", "still here"},
               {"attachments", json::array({{{"mimeType", "text/plain"}, {"name", "a.txt"}, {"data", "data:text/plain;base64,AA=="}}})}});
  const auto frames = socket.read_until("message_complete");
  EXPECT_EQ(frames.back()["type"], "message_complete");
  EXPECT_EQ(call("GET", "/health").status, 200);
}

// Damaged stored files: the server starts, keeps them aside, records why and
// lists every session found in the transcripts.
TEST_F(ServerFunctionalTest, StartsOverDamagedStoredFilesAndLosesNoSession) {
  // A completed turn is needed so that a transcript with messages exists on disk before the stored
  // files are damaged.
  const std::string id = create_session();
  {
    WsClient socket("127.0.0.1", port, "/ws/" + id);
    socket.send({{"type", "user_message"}, {"content", "remember me"}});
    socket.read_until("message_complete");
  }
  // The server is stopped first, so it cannot overwrite the damaged files before the restart reads
  // them.
  server.reset();
  const fs::path home = root / "home";
  // Three kinds of damage: sessions.json is cut off mid-object, settings.json is valid JSON of the
  // wrong shape, and the preferences have fields of the wrong types. A leftover temporary file
  // imitates an interrupted write.
  testing::write_text(home / "sessions.json", "{\"sessions\": [{\"id\": ");
  testing::write_text(home / "settings.json", "[\"not an object\"]");
  testing::write_text(home / "agent-preferences.json", R"({"permissionMode": 5, "modelId": ["x"]})");
  testing::write_text(home / ".settings.json.999999999-1.tmp", "{");
  start("127.0.0.1");

  // The session list is rebuilt from the transcripts. It still has the single session with its
  // workDir and at least the user and assistant messages.
  const json sessions = call("GET", "/api/sessions").json()["sessions"];
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0]["id"], id);
  EXPECT_EQ(sessions[0]["workDir"], root.path().string());
  EXPECT_GE(sessions[0]["messageCount"].get<int>(), 2);
  // Unreadable settings fall back to an empty object instead of failing the request.
  EXPECT_EQ(call("GET", "/api/settings/user").json(), json::object());
  EXPECT_EQ(call("GET", "/api/permissions/mode").status, 200);
  EXPECT_EQ(call("GET", "/api/models/current").status, 200);

  // Exactly two files end up kept aside with a ".corrupt-" name, and no ".tmp" file survives the
  // start. The two "storage" diagnostic events match those two kept files.
  int kept = 0;
  for (const auto& entry : fs::directory_iterator(home)) {
    const std::string name = entry.path().filename().string();
    // The comparison is a bool, so each matching name adds 1.
    kept += name.find(".corrupt-") != std::string::npos;
    EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
  }
  EXPECT_EQ(kept, 2);
  int storage_events = 0;
  const json events = call("GET", "/api/diagnostics/events").json();
  for (const json& event : events["events"]) storage_events += event["type"] == "storage";
  EXPECT_EQ(storage_events, 2);
  // The log names the kept file, so one of the two kept files is sessions.json.
  EXPECT_NE(server->output().find("kept as sessions.json.corrupt-"), std::string::npos);
}

TEST_F(ServerFunctionalTest, ScriptedTurnOverTheSocketIsStoredInTheTranscript) {
  const std::string id = create_session();
  WsClient socket("127.0.0.1", port, "/ws/" + id);
  EXPECT_EQ(socket.read()["type"], "connected");
  // An unparsable frame gets an error frame but leaves the socket open, as the ping that follows
  // shows.
  socket.send_text("{not json");
  EXPECT_EQ(socket.read()["type"], "error");
  socket.send({{"type", "ping"}});
  EXPECT_EQ(socket.read_until("pong").back()["type"], "pong");

  socket.send({{"type", "user_message"}, {"content", "hello there"}, {"attachments", json::array()}});
  const auto frames = socket.read_until("message_complete");
  std::string text;
  bool saw_thinking = false;
  for (const json& frame : frames) {
    // Only content_delta frames that carry text are joined. With the default script turn this
    // gives exactly "You said: hello there".
    if (frame["type"] == "content_delta" && frame.contains("text")) text += frame["text"].get<std::string>();
    if (frame["type"] == "thinking") saw_thinking = true;
  }
  EXPECT_TRUE(saw_thinking);
  EXPECT_EQ(text, "You said: hello there");

  // The turn is also stored: the transcript starts with the user message and ends with the
  // assistant reply.
  const json messages = call("GET", "/api/sessions/" + id + "/messages").json()["messages"];
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages[0]["type"], "user");
  EXPECT_EQ(messages.back()["type"], "assistant");

  const json sessions = call("GET", "/api/sessions").json()["sessions"];
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_GE(sessions[0]["messageCount"].get<int>(), 2);
  // The title is filled in once the turn ends, so it is not the empty string.
  EXPECT_NE(sessions[0]["title"], "");
}

// Returns a pointer into `frames`, which is valid only while that vector lives. Returns nullptr
// when no frame has the type.
const json* find_frame(const std::vector<json>& frames, const std::string& type) {
  for (const json& frame : frames) {
    if (frame["type"] == type) return &frame;
  }
  return nullptr;
}

// Three sessions, each with its own socket. Session 0 is left blocked on a permission request
// while the other two finish their turns.
TEST_F(ServerFunctionalTest, SessionsStreamIndependentlyWhileOneWaitsForPermission) {
  std::vector<std::string> ids;
  std::vector<std::unique_ptr<WsClient>> sockets;
  for (int i = 0; i < 3; ++i) {
    ids.push_back(create_session());
    sockets.push_back(std::make_unique<WsClient>("127.0.0.1", port, "/ws/" + ids.back()));
    EXPECT_EQ(sockets.back()->read()["type"], "connected");
  }
  // "ask first" contains "ask", so the script issues a Bash tool use, which needs the user's
  // permission.
  sockets[0]->send({{"type", "user_message"}, {"content", "ask first"}, {"attachments", json::array()}});
  const json request = sockets[0]->read_until("permission_request").back();

  // The first session is blocked on the user; the others still run to the end.
  sockets[1]->send({{"type", "user_message"}, {"content", "one"}, {"attachments", json::array()}});
  sockets[2]->send({{"type", "user_message"}, {"content", "two"}, {"attachments", json::array()}});
  // The pointer into the temporary vector is only tested for null within the same full expression,
  // so it never dangles. Reading session 2 before session 1 shows the turns do not finish in a
  // fixed order.
  EXPECT_TRUE(find_frame(sockets[2]->read_until("message_complete"), "content_delta"));
  EXPECT_TRUE(find_frame(sockets[1]->read_until("message_complete"), "content_delta"));

  // Answering with allowed false turns the tool result into an error, even though the script's
  // canned result is not an error.
  sockets[0]->send({{"type", "permission_response"}, {"requestId", request["requestId"]}, {"allowed", false}});
  const auto frames = sockets[0]->read_until("message_complete");
  const json* result = find_frame(frames, "tool_result");
  ASSERT_TRUE(result);
  EXPECT_EQ((*result)["isError"], true);

  // A turn stuck in a long pause ends at once on "stop_generation".
  sockets[1]->send({{"type", "user_message"}, {"content", "slow please"}, {"attachments", json::array()}});
  EXPECT_EQ(sockets[1]->read_until("content_delta").back()["text"], "Starting");
  sockets[1]->send({{"type", "stop_generation"}});
  const auto stopped = sockets[1]->read_until("message_complete");
  // No frame may carry "late": that text only comes after the pause, so stopping must cut the turn
  // off inside it.
  for (const json& frame : stopped) EXPECT_NE(frame.value("text", ""), "late");
}

// Frames until the server closes the socket.
std::vector<json> read_to_close(WsClient& socket) {
  std::vector<json> frames;
  try {
    for (;;) frames.push_back(socket.read());
  } catch (const std::exception&) {
  }
  return frames;
}

// `value` with defaults makes frames without a type or code give false instead of throwing.
bool is_not_found(const json& frame) { return frame.value("type", "") == "error" && frame.value("code", "") == "NOT_FOUND"; }

TEST_F(ServerFunctionalTest, DeletingASessionStopsItsTurnClosesItsSocketsAndLeavesNoTranscript) {
  // A socket for an unknown session gets exactly one NOT_FOUND error frame, then the server closes
  // it.
  WsClient unknown("127.0.0.1", port, "/ws/no-such-session");
  auto frames = read_to_close(unknown);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_TRUE(is_not_found(frames[0])) << frames[0];

  const std::string id = create_session();
  WsClient socket("127.0.0.1", port, "/ws/" + id);
  EXPECT_EQ(socket.read()["type"], "connected");
  // The turn is left waiting in its 60 s pause when the session is deleted.
  socket.send({{"type", "user_message"}, {"content", "slow please"}, {"attachments", json::array()}});
  EXPECT_EQ(socket.read_until("content_delta").back()["text"], "Starting");

  // Deleting the session must stop the turn (no "late" text), send NOT_FOUND as the last frame,
  // and close the socket.
  EXPECT_EQ(call("DELETE", "/api/sessions/" + id).status, 200);
  frames = read_to_close(socket);
  ASSERT_FALSE(frames.empty());
  EXPECT_TRUE(is_not_found(frames.back())) << frames.back();
  for (const json& frame : frames) EXPECT_NE(frame.value("text", ""), "late");

  // No file or directory under the config home may still carry the id in its name, so the
  // transcript is gone too.
  for (const auto& entry : fs::recursive_directory_iterator(root / "home")) {
    EXPECT_EQ(entry.path().filename().string().find(id), std::string::npos) << entry.path();
  }
  // After deletion the id behaves like any unknown session, and the session list is empty.
  WsClient again("127.0.0.1", port, "/ws/" + id);
  frames = read_to_close(again);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_TRUE(is_not_found(frames[0]));
  EXPECT_EQ(call("GET", "/api/sessions").json()["sessions"].size(), 0u);
}

TEST_F(ServerFunctionalTest, AServerKilledMidTurnLeavesATranscriptThatLoadsAndGoesOn) {
  const std::string id = create_session();
  {
    WsClient socket("127.0.0.1", port, "/ws/" + id);
    EXPECT_EQ(socket.read()["type"], "connected");
    // "ask me first" matches the "ask" turn. The server is killed while the turn waits for
    // permission, so no shutdown code runs.
    socket.send({{"type", "user_message"}, {"content", "ask me first"}, {"attachments", json::array()}});
    socket.read_until("permission_request");
    // A status of 0 or more means the child ended within 5 s. -1 would mean it was still running.
    EXPECT_GE(server->stop(SIGKILL, 5s), 0);
  }
  // A write cut off by the crash, too.
  fs::path transcript;
  // The transcript is found by name under projects in the config home. The append below cuts it
  // off inside a JSON object, like an interrupted write.
  for (const auto& entry : fs::recursive_directory_iterator(root / "home" / "projects"))
    if (entry.path().filename().string().find(id) != std::string::npos) transcript = entry.path();
  ASSERT_FALSE(transcript.empty());
  {
    std::ofstream torn(transcript, std::ios::app);
    torn << R"({"id":"msg_torn","type":"assistant","content":[{"type":"te)";
  }

  start("127.0.0.1");
  json messages = call("GET", "/api/sessions/" + id + "/messages").json()["messages"];
  // After the restart, the torn line is dropped. What remains is the user prompt and the assistant
  // Bash tool use, with no result, for two messages.
  ASSERT_EQ(messages.size(), 2u) << messages;
  EXPECT_EQ(messages[0]["content"], "ask me first");
  EXPECT_EQ(messages[1]["content"][0]["name"], "Bash");

  WsClient socket("127.0.0.1", port, "/ws/" + id);
  EXPECT_EQ(socket.read()["type"], "connected");
  socket.send({{"type", "user_message"}, {"content", "hello again"}, {"attachments", json::array()}});
  const auto frames = socket.read_until("message_complete");
  // A new turn on a transcript that ends in an unanswered tool use still runs without an error
  // frame. It adds two messages, so the total is 4 and the new prompt sits at index 2.
  EXPECT_EQ(find_frame(frames, "error"), nullptr);
  messages = call("GET", "/api/sessions/" + id + "/messages").json()["messages"];
  ASSERT_EQ(messages.size(), 4u) << messages;
  EXPECT_EQ(messages[2]["content"], "hello again");
}

TEST_F(ServerFunctionalTest, SocketsPerSessionAreCapped) {
  const std::string id = create_session();
  std::vector<std::unique_ptr<WsClient>> open;
  // 16 sockets on one session are all accepted. The 17th gets a single TOO_MANY_CONNECTIONS frame
  // and is closed.
  for (int i = 0; i < 16; ++i) {
    open.push_back(std::make_unique<WsClient>("127.0.0.1", port, "/ws/" + id));
    ASSERT_EQ(open.back()->read()["type"], "connected");
  }
  WsClient extra("127.0.0.1", port, "/ws/" + id);
  const auto frames = read_to_close(extra);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0]["code"], "TOO_MANY_CONNECTIONS");

  // A freed place can be taken again.
  open.pop_back();
  for (int attempt = 0; attempt < 50; ++attempt) {
    WsClient retry("127.0.0.1", port, "/ws/" + id);
    if (retry.read()["type"] == "connected") return;
    std::this_thread::sleep_for(20ms);
  }
  ADD_FAILURE() << "the place of a closed socket was never freed";
}

TEST_F(ServerFunctionalTest, SigtermStopsTheServerCleanly) {
  const std::string id = create_session();
  WsClient socket("127.0.0.1", port, "/ws/" + id);
  // Leaves an open socket in place, so a clean stop also has to close live connections.
  socket.read();
  // -1 means the process was still running 5 s after SIGTERM.
  const int status = server->stop(SIGTERM, 5s);
  ASSERT_NE(status, -1) << "still running after SIGTERM";
  EXPECT_TRUE(WIFEXITED(status));
  // A clean stop is a normal exit with code 0 and "stopped" written to the log.
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(server->output().find("stopped"), std::string::npos);
}

TEST_F(ServerFunctionalTest, NonLoopbackPeersNeedTheToken) {
  const auto addresses = api::lan_ipv4_addresses();
  // Needs a non-loopback IPv4 address on this host. Without one the test is skipped, not failed.
  if (addresses.empty()) GTEST_SKIP() << "no non-loopback interface";
  // While bound to loopback, the server lists no LAN addresses.
  EXPECT_EQ(call("GET", "/api/h5-access").json()["diagnostics"]["lanAddresses"], nlohmann::json::array())
      << "a server on loopback is reachable from no other device";
  server->stop(SIGTERM, 5s);
  // Restarts on all interfaces. `start` picks a new port, which the expected URL below uses.
  start("0.0.0.0");
  const std::string lan = addresses.front();
  EXPECT_EQ(call("GET", "/api/h5-access").json()["diagnostics"]["lanAddresses"].front(),
            "http://" + lan + ":" + std::to_string(port));
  // From a LAN peer, health and the static root are open, but the API needs a token.
  EXPECT_EQ(http_call(lan, port, "GET", "/health").status, 200);
  EXPECT_EQ(http_call(lan, port, "GET", "/").status, 200);
  EXPECT_EQ(http_call(lan, port, "GET", "/api/status").status, 401);

  const std::string token = call("POST", "/api/h5-access/enable").json()["token"];
  // Enabling access creates a token but does not open the API to LAN requests without it.
  EXPECT_EQ(http_call(lan, port, "GET", "/api/status").status, 401);
  EXPECT_EQ(http_call(lan, port, "GET", "/api/status", "", {{"Authorization", "Bearer " + token}}).status, 200);
  EXPECT_EQ(http_call(lan, port, "POST", "/api/h5-access/verify", "", {{"Authorization", "Bearer " + token}}).status, 200);

  const std::string id = create_session();
  // Each spelling must reach the same socket route: a doubled leading slash, "%77", which is the
  // percent-encoded letter w, a dot segment, and a doubled separator. Without the token each gets
  // 401; with ?token= each upgrades with 101.
  for (const std::string& path : {"/ws/" + id, "//ws/" + id, "/%77s/" + id, "/x/../ws/" + id, "/ws//" + id}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(testing::ws_upgrade_status(lan, port, path), 401);
    EXPECT_EQ(testing::ws_upgrade_status(lan, port, path + "?token=" + token), 101);
  }
  // Over the LAN, the token in the query string is enough to open the socket.
  WsClient socket(lan, port, "//ws/" + id + "?token=" + token);
  EXPECT_EQ(socket.read()["type"], "connected");

  // DNS rebinding: the right peer and token, but a page of another site's name.
  const std::string rebound = "evil.example:" + std::to_string(port);
  const std::string settings = R"({"theme":"dark"})";
  // A Host header naming another site is refused with 421 even with a valid token.
  EXPECT_EQ(http_call(lan, port, "PUT", "/api/settings/user", settings, {{"Host", rebound}, {"Authorization", "Bearer " + token}})
                .status,
            421);
  // The loopback peer gets the same 421, so the Host check does not depend on where the request
  // comes from.
  EXPECT_EQ(call("PUT", "/api/settings/user", settings, {{"Host", rebound}}).status, 421);
  // The same request with its own Host header succeeds, so only the Host value caused the 421s
  // above.
  EXPECT_EQ(http_call(lan, port, "PUT", "/api/settings/user", settings, {{"Authorization", "Bearer " + token}}).status, 200);
  // The token must never appear in the server log.
  EXPECT_EQ(server->output().find(token), std::string::npos);
}

TEST(CommandLineFunctionalTest, BadCommandLinesExitNonZeroWithUsage) {
  testing::TempDir dir;
  // Each argument list is invalid: no mode, a misspelt mode, server options without --app-root, a
  // non-numeric port, adapters with no platform flag, and adapters with two platform flags.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {}, {"serve"}, {"server", "--port", "80"}, {"server", "--app-root", "/", "--port", "x"},
           {"adapters", "--app-root", "/"}, {"adapters", "--app-root", "/", "--feishu", "--wechat"}}) {
    std::vector<std::string> argv{VESPER_SIDECAR_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess child(argv, {}, dir / "out.log");
    // Passing 0 as the signal, the test expects the child to have exited on its own. -1 means it
    // was still running after 5 s.
    const int status = child.stop(0, 5s);
    ASSERT_NE(status, -1);
    EXPECT_NE(WEXITSTATUS(status), 0);
    EXPECT_NE(child.output().find("usage:"), std::string::npos);
  }
}

TEST(AdaptersFunctionalTest, ReconnectsWhenTheServerAppears) {
  testing::TempDir dir;
  const unsigned short port = testing::free_port();
  // The adapter starts first, pointed at a port where nothing listens yet, so it must log a retry
  // instead of exiting.
  ChildProcess adapter({VESPER_SIDECAR_BINARY, "adapters", "--app-root", dir.path().string(), "--telegram"},
                       {{"ADAPTER_SERVER_URL", "ws://127.0.0.1:" + std::to_string(port)}}, dir / "adapter.log");
  ASSERT_TRUE(adapter.wait_for_output("retrying in", 5s)) << adapter.output();
  EXPECT_NE(adapter.output().find("no telegram platform connection"), std::string::npos);

  // The server comes up on that same port with its own config home. The adapter must connect
  // within 10 s without being restarted.
  ChildProcess server({VESPER_SIDECAR_BINARY, "server", "--app-root", dir.path().string(), "--host", "127.0.0.1", "--port",
                       std::to_string(port)},
                      {{"ZELVOAGENT_CONFIG_DIR", (dir / "home").string()}}, dir / "server.log");
  EXPECT_TRUE(adapter.wait_for_output("connected to the agent server", 10s)) << adapter.output();

  // An adapter stopped by SIGTERM exits with code 0.
  const int status = adapter.stop(SIGTERM, 5s);
  ASSERT_NE(status, -1);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A repository's shared settings cannot allow anything by themselves: the
// user trusts that exact file first; its deny rules hold at once.
TEST_F(ServerFunctionalTest, ProjectAllowRulesApplyOnlyToTheFileTheUserTrusted) {
  // The server is restarted with a script that uses "listing" for a Bash tool use and "peek" for
  // reading secret.txt. Every other prompt gets a plain "ok".
  server.reset();
  testing::write_text(script, R"({"turns":[
    {"match":"listing","steps":[{"type":"tool_use","name":"Bash","input":{"command":"ls"}}]},
    {"match":"peek","steps":[{"type":"tool_use","name":"Read","input":{"file_path":"secret.txt"}}]},
    {"steps":[{"type":"text","text":"ok"}]}]})");
  start("127.0.0.1");
  const fs::path project = root / "project";
  const fs::path settings = project / ".vesper" / "settings.json";
  // The project's own settings allow Bash and deny reading secret.txt. Only the deny part counts
  // until the user trusts the file.
  testing::write_text(settings, R"json({"permissions":{"allow":["Bash"],"deny":["Read(secret.txt)"]}})json");
  testing::write_text(project / "secret.txt", "the password");
  auto created = call("POST", "/api/sessions", json{{"workDir", project.string()}}.dump());
  ASSERT_EQ(created.status, 201) << created.body;
  const std::string id = created.json()["sessionId"];
  const std::string review_path = "/api/sessions/" + id + "/project-settings";
  WsClient socket("127.0.0.1", port, "/ws/" + id);
  EXPECT_EQ(socket.read()["type"], "connected");

  // Sends a prompt; answers a permission request with "deny". True when one came.
  const auto asked = [&](const std::string& prompt) {
    socket.send({{"type", "user_message"}, {"content", prompt}, {"attachments", json::array()}});
    bool requested = false;
    while (true) {
      const json frame = socket.read();
      if (frame["type"] == "permission_request") {
        requested = true;
        socket.send({{"type", "permission_response"}, {"requestId", frame["requestId"]}, {"allowed", false}});
      }
      if (frame["type"] == "message_complete") return requested;
    }
  };

  EXPECT_TRUE(asked("listing")) << "an allow rule of an untrusted file does nothing";
  // The review shows the file path, both rule lists, whether approval is needed, and the sha256
  // that an approval must quote.
  const json review = call("GET", review_path).json();
  EXPECT_EQ(review["file"], settings.string());
  EXPECT_EQ(review["allow"], json::array({"Bash"}));
  EXPECT_EQ(review["deny"], json::array({"Read(secret.txt)"}));
  EXPECT_EQ(review["needsApproval"], true);

  // A hash that does not match the file gives 409. A body without sha256 gives 400. Only the hash
  // from the review approves the file.
  EXPECT_EQ(call("POST", review_path + "/approve", json{{"sha256", std::string(64, 'f')}}.dump()).status, 409);
  EXPECT_EQ(call("POST", review_path + "/approve", "{}").status, 400);
  const auto approved = call("POST", review_path + "/approve", json{{"sha256", review["sha256"]}}.dump());
  ASSERT_EQ(approved.status, 200) << approved.body;
  EXPECT_EQ(approved.json()["approved"], true);
  EXPECT_FALSE(asked("listing")) << "trusted: the allow rule applies";

  // Adding "Edit" changes the file's content, so the earlier approval no longer applies and Bash
  // asks again.
  testing::write_text(settings, R"json({"permissions":{"allow":["Bash","Edit"],"deny":["Read(secret.txt)"]}})json");
  EXPECT_EQ(call("GET", review_path).json()["approved"], false);
  EXPECT_TRUE(asked("listing")) << "an edited file needs trusting again";

  // The deny rule holds without any trust. The Read is refused without a permission request, its
  // result is an error, and the file's text never reaches the client.
  socket.send({{"type", "user_message"}, {"content", "peek"}, {"attachments", json::array()}});
  const auto frames = socket.read_until("message_complete");
  EXPECT_FALSE(find_frame(frames, "permission_request"));
  const json* result = find_frame(frames, "tool_result");
  ASSERT_TRUE(result);
  EXPECT_EQ((*result)["isError"], true);
  EXPECT_EQ(result->dump().find("the password"), std::string::npos);
  // An unknown session id on the review route gives 404.
  EXPECT_EQ(call("GET", "/api/sessions/nobody/project-settings").status, 404);
}

}  // namespace
}  // namespace vesper
