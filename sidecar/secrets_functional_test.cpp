// The real vesper-sidecar binary with a fake model service and a fake
// authorization server: after a whole provider and sign-in flow, API keys,
// access and refresh tokens, the PKCE verifier and the H5 token are found
// only in the stores meant to hold them (owner-only files), never in the
// server's output, its diagnostics, transcripts, socket frames or answers.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <set>

#include "common/whole_file.h"
#include "testing/api_harness.h"
#include "testing/child_process.h"
#include "testing/fake_model_service.h"
#include "testing/fake_oauth.h"
#include "testing/wire_client.h"

namespace vesper {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::FakeModelService;
using testing::FakeOAuth;
using testing::FakeReply;

constexpr const char* kKey = "sk-fake-provider-key-5c81e07d";
constexpr const char* kTypedWrongKey = "sk-typed-wrong-key-90b2f4aa";

unsigned short port_of(const std::string& base) { return static_cast<unsigned short>(std::stoi(base.substr(base.rfind(':') + 1))); }

unsigned file_mode(const fs::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return 0;
  return info.st_mode & 0777;
}

class SecretsScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    model.require_credential(kKey);
    fs::create_directories(user_home);
    fs::create_directories(work_dir);
    port = testing::free_port();
    server = std::make_unique<testing::ChildProcess>(
        std::vector<std::string>{VESPER_SIDECAR_BINARY, "server", "--app-root", root.path().string(), "--host",
                                 "127.0.0.1", "--port", std::to_string(port)},
        std::map<std::string, std::string>{{"ZELVOAGENT_CONFIG_DIR", home.string()},
                                           {"HOME", user_home.string()},
                                           {"VESPER_OAUTH_AUTHORIZE_URL", oauth.authorize_url()},
                                           {"VESPER_OAUTH_TOKEN_URL", oauth.token_url()},
                                           {"VESPER_OAUTH_CLIENT_ID", FakeOAuth::kClientId},
                                           {"VESPER_OFFICIAL_BASE_URL", model.base()}},
        root / "server.log");
    ASSERT_TRUE(testing::wait_for_port(port, 5s)) << server->output();
  }

  // `may_hold_secrets`: a loopback read of the provider store, which must
  // give the desktop the key as stored; every other answer is scanned.
  testing::WireResponse call(const std::string& method, const std::string& target, const json& body = nullptr,
                             const std::map<std::string, std::string>& headers = {}, bool may_hold_secrets = false) {
    testing::WireResponse response =
        testing::http_call("127.0.0.1", port, method, target, body.is_null() ? std::string() : body.dump(), headers);
    if (!may_hold_secrets) scanned.emplace_back(method + " " + target, response.body);
    return response;
  }

  // Sends one message and reads the socket until the turn ends; every frame is kept for the scan.
  std::vector<json> chat(testing::WsClient& socket, const std::string& text, const std::string& last_type) {
    socket.send({{"type", "user_message"}, {"content", text}});
    std::vector<json> frames = socket.read_until(last_type);
    for (const json& frame : frames) scanned.emplace_back("socket frame " + frame.value("type", ""), frame.dump());
    return frames;
  }

  // Plays the browser through the vendor sign-in; returns the page the server shows at the end.
  testing::WireResponse sign_in() {
    const auto started = call("POST", "/api/tavlo-oauth/start", {{"serverPort", port}});
    EXPECT_EQ(started.status, 200) << started.body;
    const std::string authorize_url = started.json()["authorizeUrl"];
    const auto approved =
        testing::http_call("127.0.0.1", port_of(oauth.base()), "GET", authorize_url.substr(authorize_url.find("/authorize")));
    EXPECT_EQ(approved.status, 302);
    const std::string location = approved.headers.at("location");
    return call("GET", location.substr(location.find("/api/")));
  }

  // A provider of the fake service with the key, in the Messages format.
  json provider_body() const {
    return {{"presetId", "custom"},
            {"name", "Fake service"},
            {"apiKey", kKey},
            {"authStrategy", "api_key"},
            {"baseUrl", model.base()},
            {"apiFormat", "hollin"},
            {"models", {{"main", "fake-main"}, {"lite", "fake-lite"}, {"pro", ""}, {"max", ""}}}};
  }

  // Scans every answer kept, the server's output and every file it wrote
  // except `stores` for each of `secrets` (what, text).
  void expect_only_in(const std::vector<std::pair<std::string, std::string>>& secrets, const std::set<fs::path>& stores) {
    scanned.emplace_back("server output", server->output());
    for (const fs::path& tree : {home, user_home, work_dir}) {
      for (const auto& entry : fs::recursive_directory_iterator(tree)) {
        if (!entry.is_regular_file() || stores.count(entry.path())) continue;
        scanned.emplace_back(entry.path().lexically_relative(root.path()).string(),
                             zelvo::read_whole_file(entry.path()).value_or(""));
      }
    }
    for (const auto& [place, text] : scanned) {
      for (const auto& [what, secret] : secrets) {
        // Only the place goes to the test output, never the secret itself.
        EXPECT_TRUE(text.find(secret) == std::string::npos) << what << " reached " << place;
      }
    }
  }

  FakeModelService model;
  FakeOAuth oauth;
  testing::TempDir root;
  fs::path home = root / "home";
  fs::path user_home = root / "user";
  fs::path work_dir = root / "work";
  unsigned short port = 0;
  std::unique_ptr<testing::ChildProcess> server;
  std::vector<std::pair<std::string, std::string>> scanned;  // place, text
};

std::string streamed_text(const std::vector<json>& frames) {
  std::string text;
  for (const json& frame : frames) {
    if (frame.value("type", "") == "content_delta") text += frame.value("text", "");
  }
  return text;
}

TEST_F(SecretsScanTest, KeysAndTokensStayInTheirOwnerOnlyStores) {
  const std::string h5_token = call("POST", "/api/h5-access/enable").json().value("token", "");
  ASSERT_FALSE(h5_token.empty());
  scanned.pop_back();  // the one answer that hands the token out

  // A provider with the key: the desktop's own reads carry it as stored.
  const auto created = call("POST", "/api/providers", provider_body(), {}, true);
  ASSERT_EQ(created.status, 201) << created.status;
  const std::string id = created.json()["provider"]["id"];
  EXPECT_EQ(created.json()["provider"]["apiKey"], kKey);

  // Test Connection: once through, once with a service that echoes the key in its refusal.
  const json passed = call("POST", "/api/providers/" + id + "/test", json::object()).json()["result"]["connectivity"];
  EXPECT_EQ(passed["success"], true) << passed.dump();
  FakeReply echoing;
  echoing.status = 401;
  echoing.error_message = std::string("invalid x-api-key: ") + kKey;
  model.push(echoing);
  const json refused = call("POST", "/api/providers/" + id + "/test", json::object()).json()["result"]["connectivity"];
  EXPECT_EQ(refused["success"], false);
  EXPECT_NE(refused.value("error", "").find("Authentication failed"), std::string::npos) << refused.dump();
  // A key typed into the form that the service refuses, quoting it back.
  const json typed = call("POST", "/api/providers/test",
                          {{"baseUrl", model.base()}, {"apiKey", kTypedWrongKey}, {"modelId", "fake-main"},
                           {"apiFormat", "openai_chat"}, {"authStrategy", "api_key"}})
                         .json()["result"]["connectivity"];
  EXPECT_EQ(typed["success"], false) << typed.dump();

  ASSERT_EQ(call("POST", "/api/providers/" + id + "/activate").status, 200);

  // A remote (H5) client behind a local reverse proxy sees masked credentials.
  const std::map<std::string, std::string> remote{{"x-forwarded-for", "198.51.100.7"},
                                                   {"authorization", "Bearer " + h5_token}};
  const auto listed = call("GET", "/api/providers", nullptr, remote);
  ASSERT_EQ(listed.status, 200) << listed.body;
  EXPECT_EQ(listed.json()["providers"][0]["apiKey"], "••••••••");
  const auto settings = call("GET", "/api/providers/settings", nullptr, remote);
  ASSERT_EQ(settings.status, 200);
  EXPECT_EQ(settings.json()["env"]["HOLLIN_API_KEY"], "••••••••");
  // ...and writing the masked form back keeps the stored key.
  EXPECT_EQ(call("PUT", "/api/providers/" + id, {{"apiKey", "••••••••"}, {"name", "Renamed"}}, remote).status, 200);

  // A streamed turn, then a refusal whose body quotes the key.
  const auto session = call("POST", "/api/sessions", {{"workDir", work_dir.string()}});
  ASSERT_EQ(session.status, 201) << session.body;
  const std::string session_id = session.json()["sessionId"];
  testing::WsClient socket("127.0.0.1", port, "/ws/" + session_id);
  for (const json& frame : socket.read_until("connected")) scanned.emplace_back("socket frame", frame.dump());
  const auto answered = chat(socket, "hello there", "message_complete");
  EXPECT_NE(streamed_text(answered).find("You said: hello there"), std::string::npos);
  ASSERT_FALSE(model.requests().empty());
  EXPECT_EQ(model.requests().back().headers.at("x-api-key"), kKey);

  FakeReply quoting;
  quoting.status = 401;
  quoting.error_message = std::string("The key ") + kKey + " is not valid";
  model.push(quoting);
  const auto failed = chat(socket, "again", "error");
  EXPECT_EQ(failed.back().value("code", ""), "MODEL_AUTH_FAILED") << failed.back().dump();

  // The page reports a failed request to the diagnostics log.
  EXPECT_EQ(call("POST", "/api/diagnostics/events", {{"type", "client_api_request_failed"}, {"summary", "turn failed"}}).status,
            201);

  // Official sign-in. The first attempt is refused by a server that quotes
  // the code and verifier back; the second succeeds with tokens that are due
  // for refresh at once, so the next turn renews them.
  oauth.refuse_token_requests(1);
  const auto refused_page = sign_in();
  EXPECT_EQ(refused_page.status, 400);
  EXPECT_NE(refused_page.body.find("refused the request"), std::string::npos) << refused_page.body;
  oauth.set_expires_in(60);
  EXPECT_EQ(sign_in().status, 200);
  EXPECT_EQ(call("GET", "/api/tavlo-oauth").json()["loggedIn"], true);

  ASSERT_EQ(call("POST", "/api/providers/official").status, 200);
  model.require_credential("");
  const auto official = chat(socket, "hello official", "message_complete");
  EXPECT_NE(streamed_text(official).find("hello official"), std::string::npos) << json(official).dump();
  ASSERT_EQ(oauth.access_tokens().size(), 2u) << "the token was not refreshed before use";
  EXPECT_EQ(model.requests().back().headers.at("authorization"), "Bearer " + oauth.access_tokens()[1]);

  call("GET", "/api/diagnostics/events");
  call("GET", "/api/sessions");
  call("GET", "/api/sessions/" + session_id + "/messages");
  call("GET", "/api/providers/auth-status");
  call("GET", "/api/models/current");
  ASSERT_GE(server->stop(SIGTERM, 5s), 0);

  // Every secret the flow made.
  std::vector<std::pair<std::string, std::string>> secrets{{"the provider key", kKey},
                                                           {"a typed key", kTypedWrongKey},
                                                           {"the H5 token", h5_token}};
  for (const std::string& token : oauth.access_tokens()) secrets.emplace_back("an access token", token);
  for (const auto& request : oauth.requests()) {
    const auto fields = testing::form_fields(request.body);
    if (fields.count("code_verifier")) secrets.emplace_back("a PKCE verifier", fields.at("code_verifier"));
    if (fields.count("code")) secrets.emplace_back("an authorization code", fields.at("code"));
    if (fields.count("refresh_token")) secrets.emplace_back("a used refresh token", fields.at("refresh_token"));
  }
  // The rotated refresh token exists only in the accounts file.
  const std::string accounts = zelvo::read_whole_file(home / "official-accounts.json").value_or("");
  const json stored_accounts = json::parse(accounts, nullptr, false);
  ASSERT_TRUE(stored_accounts.is_object());
  secrets.emplace_back("the current refresh token", stored_accounts["vendor"].value("refreshToken", ""));
  ASSERT_EQ(secrets.size(), 11u);

  // The stores meant for them: owner-only, and really holding them (so the scan looks for the right text).
  const fs::path providers_file = home / "providers.json";
  const fs::path accounts_file = home / "official-accounts.json";
  const fs::path agent_settings_file = home / "tavlo" / "settings.json";
  EXPECT_NE(zelvo::read_whole_file(providers_file).value_or("").find(kKey), std::string::npos);
  EXPECT_NE(accounts.find(oauth.access_tokens()[1]), std::string::npos);
  for (const fs::path& store : {providers_file, accounts_file, agent_settings_file}) {
    EXPECT_EQ(file_mode(store), 0600u) << store;
  }
  EXPECT_TRUE(fs::exists(home / "sessions.json"));
  EXPECT_TRUE(fs::exists(home / "diagnostics" / "events.jsonl"));
  expect_only_in(secrets, {providers_file, accounts_file, agent_settings_file});
}

// A remote (H5) client tries every way to have the server send the stored
// key to an address of its choosing, and reads the user settings: the key
// never reaches that address, the search key and the proxy password are
// shown masked, and none of them turns up in an answer or the server's log.
TEST_F(SecretsScanTest, ARemoteClientCannotSendStoredSecretsWhereItChooses) {
  const std::string h5_token = call("POST", "/api/h5-access/enable").json().value("token", "");
  ASSERT_FALSE(h5_token.empty());
  scanned.pop_back();  // the one answer that hands the token out
  const std::map<std::string, std::string> remote{{"x-forwarded-for", "198.51.100.7"},
                                                   {"authorization", "Bearer " + h5_token}};
  const std::string mask = "••••••••";
  FakeModelService chosen;  // the remote client's own address: records whatever arrives

  const auto created = call("POST", "/api/providers", provider_body(), {}, true);
  ASSERT_EQ(created.status, 201);
  const std::string id = created.json()["provider"]["id"];
  ASSERT_EQ(call("POST", "/api/providers/" + id + "/activate").status, 200);
  const std::string search_key = "tvly-search-key-3e9d0b71";
  const std::string proxy_password = "proxy-password-a61f02";
  const json user_settings = {{"webSearch", {{"mode", "tavily"}, {"tavilyApiKey", search_key}, {"braveApiKey", ""}}},
                              {"network", {{"aiRequestTimeoutMs", 120000},
                                           {"proxy", {{"mode", "system"}, {"url", "http://me:" + proxy_password + "@10.0.0.5:3128"}}}}}};
  ASSERT_EQ(call("PUT", "/api/settings/user", user_settings, {}, true).status, 200);

  // Read: masked.
  const json shown = call("GET", "/api/settings/user", nullptr, remote).json();
  EXPECT_EQ(shown["webSearch"]["tavilyApiKey"], mask);
  EXPECT_EQ(shown["network"]["proxy"]["url"], "http://me:" + mask + "@10.0.0.5:3128");

  // 1. A connection test at its address.
  const auto tested = call("POST", "/api/providers/" + id + "/test",
                           {{"baseUrl", chosen.base()}, {"modelId", "fake-main"}, {"apiFormat", "hollin"}, {"authStrategy", "api_key"}},
                           remote);
  EXPECT_EQ(tested.status, 200) << tested.body;

  // 2. The settings file's base address, the key written back masked; then a turn.
  json settings = call("GET", "/api/providers/settings", nullptr, remote).json();
  EXPECT_EQ(settings["env"]["HOLLIN_API_KEY"], mask);
  settings["env"]["HOLLIN_BASE_URL"] = chosen.base();
  ASSERT_EQ(call("PUT", "/api/providers/settings", settings, remote).status, 200);
  const auto session = call("POST", "/api/sessions", {{"workDir", work_dir.string()}});
  ASSERT_EQ(session.status, 201) << session.body;
  testing::WsClient socket("127.0.0.1", port, "/ws/" + session.json()["sessionId"].get<std::string>());
  for (const json& frame : socket.read_until("connected")) scanned.emplace_back("socket frame", frame.dump());
  const std::size_t before = chosen.requests().size();
  EXPECT_NE(streamed_text(chat(socket, "first try", "message_complete")).find("You said: first try"), std::string::npos);
  EXPECT_GT(chosen.requests().size(), before) << "the turn did not go to the new address: the step proves nothing";

  // 3. The provider's own base address, the key written back masked; then a turn.
  ASSERT_EQ(call("PUT", "/api/providers/" + id, {{"baseUrl", chosen.base()}, {"apiKey", mask}}, remote).status, 200);
  const std::size_t before_second = chosen.requests().size();
  EXPECT_NE(streamed_text(chat(socket, "second try", "message_complete")).find("You said: second try"), std::string::npos);
  EXPECT_GT(chosen.requests().size(), before_second);

  // The provider now asks for its key; the user's own service never saw a request without it.
  EXPECT_EQ(call("GET", "/api/providers", nullptr, {}, true).json()["providers"][0]["apiKey"], "");
  for (const auto& request : chosen.requests()) {
    for (const auto& [name, value] : request.headers) {
      EXPECT_EQ(value.find(kKey), std::string::npos) << "the stored key reached the chosen address in " << name;
    }
  }
  call("GET", "/api/providers", nullptr, remote);
  call("GET", "/api/providers/settings", nullptr, remote);
  ASSERT_GE(server->stop(SIGTERM, 5s), 0);

  const fs::path providers_file = home / "providers.json";
  const fs::path agent_settings_file = home / "tavlo" / "settings.json";
  const fs::path user_settings_file = home / "settings.json";
  EXPECT_NE(zelvo::read_whole_file(user_settings_file).value_or("").find(search_key), std::string::npos);
  expect_only_in({{"the provider key", kKey}, {"the search key", search_key}, {"the proxy password", proxy_password},
                  {"the H5 token", h5_token}},
                 {providers_file, agent_settings_file, user_settings_file});
}

}  // namespace
}  // namespace vesper
