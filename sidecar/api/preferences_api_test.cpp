// User settings, permission mode, models, effort, sidebar preferences and
// diagnostics: the small read/write endpoints.

#include <gtest/gtest.h>

#include "providers/stored_secret.h"
#include "storage/stored_json.h"
#include "testing/api_harness.h"

namespace vesper::api {
namespace {

using nlohmann::json;
using testing::ApiHarness;

json body(const http::Response& response) { return ApiHarness::json_of(response); }

TEST(SettingsApiTest, PartialPutChangesOnlyGivenKeysAndLandsInSettingsJson) {
  ApiHarness api;
  // A member this server does not manage (written by hand) survives.
  storage::save_stored_json(api.home / "settings.json", {{"handEdited", 1}, {"theme", "dark"}});

  const json terminal = {{"startupShell", "custom"}, {"customShellPath", "/bin/zsh"}};
  EXPECT_EQ(api.call("PUT", "/api/settings/user", json{{"desktopTerminal", terminal}}.dump()).status, 200);
  EXPECT_EQ(api.call("PUT", "/api/settings/user", R"({"alwaysThinkingEnabled":false})").status, 200);

  const json expected = {{"handEdited", 1}, {"theme", "dark"}, {"desktopTerminal", terminal}, {"alwaysThinkingEnabled", false}};
  EXPECT_EQ(body(api.call("GET", "/api/settings/user")), expected);
  EXPECT_EQ(*storage::load_stored_json(api.home / "settings.json", storage::StoredFileReports::console()).value, expected);

  // null removes a key; an empty body changes nothing.
  EXPECT_EQ(api.call("PUT", "/api/settings/user", R"({"theme":null})").status, 200);
  EXPECT_EQ(api.call("PUT", "/api/settings/user", "{}").status, 200);
  EXPECT_FALSE(body(api.call("GET", "/api/settings/user")).contains("theme"));
}

TEST(SettingsApiTest, BadPutsChangeNothing) {
  ApiHarness api;
  api.call("PUT", "/api/settings/user", R"({"language":"english"})");
  for (const char* bad : {R"({"language":"french","unknownKey":1})", R"({"alwaysThinkingEnabled":"yes"})",
                          R"({"network":[1]})", "[]", "{"}) {
    SCOPED_TRACE(bad);
    http::Response response = api.call("PUT", "/api/settings/user", bad);
    EXPECT_EQ(response.status, 400);
    EXPECT_TRUE(body(response)["message"].is_string());
  }
  EXPECT_EQ(body(api.call("GET", "/api/settings/user")), (json{{"language", "english"}}));
}

// The secrets among the user settings: search-service keys and proxy
// passwords reach this desktop as stored, remote browsers masked, and the
// mask written back keeps them, unless a proxy address changed with it.
TEST(SettingsApiTest, RemoteClientsSeeSearchKeysAndProxyPasswordsMasked) {
  ApiHarness api;
  const std::string h5_token = body(api.call("POST", "/api/h5-access/enable"))["token"];
  const testing::CallOptions remote{false, {{"authorization", "Bearer " + h5_token}, {"host", "198.51.100.7:3456"}}, "198.51.100.7", 3456};
  const json stored = {
      {"webSearch", {{"mode", "tavily"}, {"tavilyApiKey", "tvly-secret-51c2"}, {"braveApiKey", ""}}},
      {"network", {{"aiRequestTimeoutMs", 120000}, {"proxy", {{"mode", "manual"}, {"url", "http://me:proxy-pass-8d1@10.0.0.5:3128"}}}}},
      {"updateProxy", {{"mode", "manual"}, {"url", "https://upd:update-pass-6e0@proxy.example.com/"}}},
  };
  ASSERT_EQ(api.call("PUT", "/api/settings/user", stored.dump()).status, 200);
  EXPECT_EQ(body(api.call("GET", "/api/settings/user")), stored) << "this desktop reads them as stored";

  const std::string mask = providers::kMaskedSecret;
  const json shown = body(api.call("GET", "/api/settings/user", "", remote));
  EXPECT_EQ(shown["webSearch"], (json{{"mode", "tavily"}, {"tavilyApiKey", mask}, {"braveApiKey", ""}}));
  EXPECT_EQ(shown["network"]["proxy"]["url"], "http://me:" + mask + "@10.0.0.5:3128");
  EXPECT_EQ(shown["updateProxy"]["url"], "https://upd:" + mask + "@proxy.example.com/");

  // Writing back what was shown (one setting at a time, as the page does) keeps everything.
  for (const char* key : {"webSearch", "network", "updateProxy"}) {
    const auto answer = api.call("PUT", "/api/settings/user", json{{key, shown[key]}}.dump(), remote);
    ASSERT_EQ(answer.status, 200) << key;
    EXPECT_EQ(body(answer), shown) << "the answer is masked too";
  }
  EXPECT_EQ(body(api.call("GET", "/api/settings/user")), stored);

  struct Case {
    const char* name;
    json patch;
    json::json_pointer where;
    std::string stored_after;
  };
  const Case cases[] = {
      {"a new search key replaces the old one", {{"webSearch", {{"mode", "brave"}, {"tavilyApiKey", mask}, {"braveApiKey", "brv-new"}}}},
       json::json_pointer("/webSearch/braveApiKey"), "brv-new"},
      {"a cleared search key is cleared", {{"webSearch", {{"mode", "auto"}, {"tavilyApiKey", ""}, {"braveApiKey", ""}}}},
       json::json_pointer("/webSearch/tavilyApiKey"), ""},
      {"the same proxy with the mask", {{"network", {{"proxy", {{"mode", "manual"}, {"url", "http://me:" + mask + "@10.0.0.5:3128/"}}}}}},
       json::json_pointer("/network/proxy/url"), "http://me:proxy-pass-8d1@10.0.0.5:3128/"},
      {"another proxy host with the mask loses the password",
       {{"network", {{"proxy", {{"mode", "manual"}, {"url", "http://me:" + mask + "@203.0.113.9:3128"}}}}}},
       json::json_pointer("/network/proxy/url"), "http://me@203.0.113.9:3128"},
      {"another user name with the mask loses the password",
       {{"updateProxy", {{"mode", "manual"}, {"url", "https://other:" + mask + "@proxy.example.com/"}}}},
       json::json_pointer("/updateProxy/url"), "https://other@proxy.example.com/"},
      {"another proxy with a typed password keeps it",
       {{"updateProxy", {{"mode", "manual"}, {"url", "https://upd:typed-9@proxy2.example.com"}}}},
       json::json_pointer("/updateProxy/url"), "https://upd:typed-9@proxy2.example.com"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(api.call("PUT", "/api/settings/user", stored.dump()).status, 200);
    const auto answer = api.call("PUT", "/api/settings/user", c.patch.dump(), remote);
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(body(api.call("GET", "/api/settings/user")).at(c.where), c.stored_after);
    for (const char* secret : {"tvly-secret-51c2", "proxy-pass-8d1", "update-pass-6e0"})
      EXPECT_EQ(answer.body.find(secret), std::string::npos) << "a remote answer showed a stored secret";
  }
}

TEST(PreferencesApiTest, PermissionModeModelAndEffortPersistAndValidate) {
  ApiHarness api;
  EXPECT_EQ(body(api.call("GET", "/api/permissions/mode"))["mode"], "default");
  EXPECT_EQ(body(api.call("GET", "/api/effort"))["level"], "medium");
  const json current = body(api.call("GET", "/api/models/current"))["model"];
  const json models = body(api.call("GET", "/api/models"));
  ASSERT_EQ(models["models"].size(), 1u);
  EXPECT_EQ(models["models"][0], current);
  for (const char* key : {"id", "name", "description", "context"}) EXPECT_TRUE(current.contains(key)) << key;

  struct Case {
    const char* path;
    json request;
    int status;
  } cases[] = {
      {"/api/permissions/mode", {{"mode", "plan"}}, 200},
      {"/api/permissions/mode", {{"mode", "yolo"}}, 400},
      {"/api/permissions/mode", json::object(), 400},
      {"/api/effort", {{"level", "max"}}, 200},
      {"/api/effort", {{"level", "extreme"}}, 400},
      {"/api/models/current", {{"modelId", current["id"]}}, 200},
      {"/api/models/current", {{"modelId", "no-such-model"}}, 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.request.dump());
    EXPECT_EQ(api.call("PUT", c.path, c.request.dump()).status, c.status);
  }
  EXPECT_EQ(body(api.call("GET", "/api/permissions/mode"))["mode"], "plan");
  EXPECT_EQ(body(api.call("GET", "/api/effort"))["level"], "max");
  EXPECT_EQ(api.services->permission_mode(), "plan");
}

// The offline model is the server's own: its name follows the reply-language setting.
TEST(PreferencesApiTest, OfflineModelIsNamedInTheReplyLanguage) {
  ApiHarness api;
  const auto offline = [&api] {
    const json list = body(api.call("GET", "/api/models"));
    return std::pair{list["models"][0]["name"].get<std::string>(), list["provider"]["name"].get<std::string>()};
  };
  EXPECT_EQ(offline(), (std::pair<std::string, std::string>{"离线模型（脚本）", "离线"}));
  ASSERT_EQ(api.call("PUT", "/api/settings/user", R"({"language":"english"})").status, 200);
  EXPECT_EQ(offline(), (std::pair<std::string, std::string>{"Offline (scripted)", "Offline"}));
  EXPECT_EQ(body(api.call("GET", "/api/models/current"))["model"]["name"], "Offline (scripted)");
}

TEST(PreferencesApiTest, SidebarPreferencesStartAbsentThenAreCleanedAndStored) {
  ApiHarness api;
  json initial = body(api.call("GET", "/api/desktop-ui/preferences"));
  EXPECT_EQ(initial["exists"], false);
  EXPECT_EQ(initial["preferences"]["sidebar"]["projectOrganization"], "recentProject");

  const json sidebar = {{"projectOrder", {"b", "a", "b", "", 3}},
                        {"pinnedProjects", {"a"}},
                        {"hiddenProjects", json::array()},
                        {"projectOrganization", "time"},
                        {"projectSortBy", "createdAt"}};
  EXPECT_EQ(api.call("PUT", "/api/desktop-ui/preferences/sidebar", sidebar.dump()).status, 200);
  json stored = body(api.call("GET", "/api/desktop-ui/preferences"));
  EXPECT_EQ(stored["exists"], true);
  EXPECT_EQ(stored["preferences"]["sidebar"]["projectOrder"], (json{"b", "a"}));
  EXPECT_EQ(stored["preferences"]["sidebar"]["projectOrganization"], "time");

  EXPECT_EQ(api.call("PUT", "/api/desktop-ui/preferences/sidebar", R"({"projectSortBy":"size"})").status, 400);
  EXPECT_EQ(api.call("PUT", "/api/desktop-ui/preferences/sidebar", R"({"pinnedProjects":"a"})").status, 400);
  EXPECT_EQ(body(api.call("GET", "/api/desktop-ui/preferences"))["preferences"]["sidebar"]["projectSortBy"], "createdAt");
}

TEST(DiagnosticsApiTest, EventsAreStoredNewestFirstAndCleared) {
  ApiHarness api;
  const json event = {{"type", "client_api_request_failed"},
                      {"severity", "warn"},
                      {"summary", "GET /api/x failed: boom"},
                      {"details", {{"method", "GET"}, {"path", "/api/x"}}}};
  EXPECT_EQ(api.call("POST", "/api/diagnostics/events", event.dump()).status, 201);
  api.call("POST", "/api/diagnostics/events", R"({"type":"client_window_error","severity":"error","summary":"second"})");
  EXPECT_EQ(api.call("POST", "/api/diagnostics/events", R"({"severity":"error"})").status, 400);

  json events = body(api.call("GET", "/api/diagnostics/events?limit=10"))["events"];
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["summary"], "second");
  EXPECT_EQ(events[1]["details"]["path"], "/api/x");
  EXPECT_TRUE(events[1]["id"].is_string());
  EXPECT_TRUE(events[1]["timestamp"].is_string());
  EXPECT_EQ(body(api.call("GET", "/api/diagnostics/events?limit=1"))["events"].size(), 1u);
  EXPECT_EQ(body(api.call("GET", "/api/diagnostics/status"))["recentErrorCount"], 2);

  EXPECT_EQ(api.call("DELETE", "/api/diagnostics").status, 200);
  EXPECT_TRUE(body(api.call("GET", "/api/diagnostics/events"))["events"].empty());
}

TEST(HealthApiTest, HealthIsJsonOkAndLaterEndpointsAre404Json) {
  ApiHarness api;
  http::Response health = api.call("GET", "/health");
  EXPECT_EQ(health.status, 200);
  EXPECT_NE(health.header("Content-Type").find("application/json"), std::string::npos);
  EXPECT_EQ(body(health), (json{{"status", "ok"}}));
  for (const char* later : {"/api/mcp", "/api/scheduled-tasks", "/api/plugins"}) {
    http::Response response = api.call("GET", later);
    EXPECT_EQ(response.status, 404) << later;
    EXPECT_TRUE(body(response)["message"].is_string());
  }
}

}  // namespace
}  // namespace vesper::api
