// Saved providers, activation and the agent settings file, through the
// request pipeline.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "models/connection.h"
#include "providers/connection_resolver.h"
#include "storage/stored_json.h"
#include "testing/api_harness.h"
#include "testing/fake_model_service.h"

namespace vesper::api {
namespace {

using nlohmann::json;
using testing::ApiHarness;
using testing::CallOptions;

// Parses a response body as JSON.
json body(const http::Response& response) { return ApiHarness::json_of(response); }

// A key that is easy to find, so searching a response body or a received header for it proves
// whether the key leaked.
constexpr const char* kKey = "sk-test-4f9a2c7e1b";

// merge_patch replaces only the fields named in overrides, and a null override removes a field.
// For example, {"models": nullptr} drops models entirely, which the server refuses with "Main
// model is required".
json custom_body(json overrides = json::object()) {
  json body = {{"presetId", "custom"},
               {"name", "Team gateway"},
               {"apiKey", kKey},
               {"authStrategy", "auth_token"},
               {"baseUrl", "https://gateway.example.com/hollin/"},
               {"apiFormat", "hollin"},
               {"models", {{"main", "big-model"}, {"lite", "small-model"}, {"pro", ""}, {"max", ""}}}};
  body.merge_patch(overrides);
  return body;
}

std::string create(ApiHarness& api, const json& request_body) {
  // The creation request comes from the harness's default client, so the reply carries the real
  // key.
  const auto response = api.call("POST", "/api/providers", request_body.dump());
  EXPECT_EQ(response.status, 201) << response.body;
  return body(response)["provider"]["id"];
}

// Reads the settings as the default client sees them, so credential variables come back unmasked.
json env_of(ApiHarness& api) { return body(api.call("GET", "/api/providers/settings"))["env"]; }

// Keeps only the permission bits. 0600 means only the owner can read and write the file.
unsigned file_mode(const std::filesystem::path& file) {
  struct stat info {};
  EXPECT_EQ(::stat(file.c_str(), &info), 0) << file;
  return info.st_mode & 0777;
}

// A LAN browser with the H5 token.
CallOptions remote_client(ApiHarness& api) {
  const std::string token = body(api.call("POST", "/api/h5-access/enable"))["token"];
  return {false, {{"authorization", "Bearer " + token}, {"host", "198.51.100.7:3456"}}, "198.51.100.7", 3456};
}

TEST(ProvidersApiTest, CreateUpdateAndDeleteKeepTheKeyUnlessANewOneIsGiven) {
  ApiHarness api;
  const std::string id = create(api, custom_body());
  json provider = body(api.call("GET", "/api/providers"))["providers"][0];
  EXPECT_EQ(provider["id"], id);
  EXPECT_EQ(provider["apiKey"], kKey);
  EXPECT_EQ(provider["baseUrl"], "https://gateway.example.com/hollin");  // trailing slash dropped
  // Blank slots use the main model.
  EXPECT_EQ(provider["models"], (json{{"main", "big-model"}, {"lite", "small-model"}, {"pro", "big-model"}, {"max", "big-model"}}));
  EXPECT_TRUE(provider["autoCompactWindow"].is_null());
  // Saving a provider does not make it the default.
  EXPECT_TRUE(body(api.call("GET", "/api/providers"))["activeId"].is_null());

  // The form's update: no apiKey means keep; a new key replaces.
  json update = custom_body({{"name", "Renamed"}, {"autoCompactWindow", 64000}, {"modelContextWindows", {{"big-model", 500000}}}});
  // Leaving apiKey out means "keep the stored key"; presetId is not part of an update.
  update.erase("apiKey");
  update.erase("presetId");
  ASSERT_EQ(api.call("PUT", "/api/providers/" + id, update.dump()).status, 200);
  provider = body(api.call("GET", "/api/providers"))["providers"][0];
  EXPECT_EQ(provider["name"], "Renamed");
  EXPECT_EQ(provider["apiKey"], kKey);
  EXPECT_EQ(provider["autoCompactWindow"], 64000);
  EXPECT_EQ(provider["modelContextWindows"], (json{{"big-model", 500000}}));
  update["apiKey"] = "sk-new";
  // Null clears these optional fields; leaving them out would keep them.
  update["autoCompactWindow"] = nullptr;
  update["modelContextWindows"] = nullptr;
  ASSERT_EQ(api.call("PUT", "/api/providers/" + id, update.dump()).status, 200);
  provider = body(api.call("GET", "/api/providers"))["providers"][0];
  EXPECT_EQ(provider["apiKey"], "sk-new");
  EXPECT_TRUE(provider["autoCompactWindow"].is_null());
  EXPECT_TRUE(provider["modelContextWindows"].is_null());

  // providers.json holds keys, so it must be readable by the owner only.
  EXPECT_EQ(file_mode(api.home / "providers.json"), 0600u);
  EXPECT_EQ(api.call("PUT", "/api/providers/nope", update.dump()).status, 404);
  EXPECT_EQ(api.call("DELETE", "/api/providers/nope").status, 404);
  EXPECT_EQ(api.call("DELETE", "/api/providers/" + id).status, 200);
  EXPECT_TRUE(body(api.call("GET", "/api/providers"))["providers"].empty());
}

TEST(ProvidersApiTest, InvalidBodiesAreRefusedWithAReasonAndStoreNothing) {
  ApiHarness api;
  struct Case {
    json overrides;
    const char* message_part;
  };
  // Each case breaks one field of an otherwise valid body, and the reason is matched as a
  // substring of the message. 15999 and 10000001 sit one step outside the accepted range of 16000
  // to 10000000.
  const Case cases[] = {
      {{{"name", "  "}}, "Name is required"},
      {{{"baseUrl", ""}}, "Base URL is required"},
      {{{"baseUrl", "ftp://example.com"}}, "http:// or https://"},
      {{{"baseUrl", "https://"}}, "http:// or https://"},
      {{{"baseUrl", "https://example.com/v1?x=1"}}, "query"},
      {{{"models", {{"main", ""}}}}, "Main model is required"},
      {{{"models", nullptr}}, "Main model is required"},
      {{{"autoCompactWindow", 15999}}, "between 16000 and 10000000"},
      {{{"autoCompactWindow", 10000001}}, "between 16000 and 10000000"},
      {{{"autoCompactWindow", 1.5}}, "integer"},
      {{{"modelContextWindows", {{"big-model", 100}}}}, "between 16000 and 10000000"},
      {{{"apiFormat", "grpc"}}, "apiFormat must be one of"},
      {{{"authStrategy", "basic"}}, "authStrategy must be one of"},
      {{{"presetId", "official"}}, "official"},
      {{{"presetId", "no-such-preset"}}, "Unknown preset"},
      {{{"apiKey", "sk-a\r\nX-Injected: 1"}}, "line breaks"},
      {{{"name", 42}}, "name must be a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.overrides.dump());
    const auto response = api.call("POST", "/api/providers", custom_body(c.overrides).dump());
    EXPECT_EQ(response.status, 400);
    EXPECT_NE(body(response)["message"].get<std::string>().find(c.message_part), std::string::npos) << response.body;
  }
  // Edge values are accepted.
  EXPECT_EQ(api.call("POST", "/api/providers", custom_body({{"autoCompactWindow", 16000}, {"baseUrl", "http://192.168.1.20:8000/v1"}}).dump()).status, 201);
  // Exactly one provider is stored, which proves that none of the refused bodies left anything
  // behind.
  EXPECT_EQ(body(api.call("GET", "/api/providers"))["providers"].size(), 1u);

  // An update with a bad field changes nothing.
  const std::string id = body(api.call("GET", "/api/providers"))["providers"][0]["id"];
  // The name is valid but the main model is not. The whole update is refused, so the name stays
  // unchanged.
  EXPECT_EQ(api.call("PUT", "/api/providers/" + id, R"({"name":"New","models":{"main":""}})").status, 400);
  EXPECT_EQ(body(api.call("GET", "/api/providers"))["providers"][0]["name"], "Team gateway");
}

// The env block the agent reads, per credential style and wire format.
TEST(ProvidersApiTest, ActivationWritesTheEnvForTheProviderAndKeepsOtherSettings) {
  struct Case {
    const char* name;
    json overrides;
    json expected_credentials;  // HOLLIN_API_KEY / HOLLIN_AUTH_TOKEN; absent = not written
    bool proxy;
  };
  const Case cases[] = {
      {"bearer", {{"authStrategy", "auth_token"}}, {{"HOLLIN_AUTH_TOKEN", kKey}}, false},
      {"api key", {{"authStrategy", "api_key"}}, {{"HOLLIN_API_KEY", kKey}}, false},
      {"bearer with empty key", {{"authStrategy", "auth_token_empty_api_key"}, {"apiKey", ""}}, {{"HOLLIN_API_KEY", ""}}, false},
      {"same token twice", {{"authStrategy", "dual_same_token"}}, {{"HOLLIN_API_KEY", kKey}, {"HOLLIN_AUTH_TOKEN", kKey}}, false},
      {"dummy", {{"authStrategy", "dual_dummy"}}, {{"HOLLIN_API_KEY", "dummy"}, {"HOLLIN_AUTH_TOKEN", "dummy"}}, false},
      {"openai chat", {{"apiFormat", "openai_chat"}, {"authStrategy", "api_key"}}, {{"HOLLIN_API_KEY", "proxy-managed"}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ApiHarness api;
    api.services->info.port = 4100;
    // Hand-written settings and env variables the server does not manage survive.
    ASSERT_EQ(api.call("PUT", "/api/providers/settings",
                       R"({"skipWebFetchPreflight":false,"env":{"MY_VAR":"1","hollin_model":"stale","HOLLIN_SMALL_FAST_MODEL":"x"}})")
                  .status,
              200);
    const std::string id = create(api, custom_body(c.overrides));
    ASSERT_EQ(api.call("POST", "/api/providers/" + id + "/activate").status, 200);

    const json settings = body(api.call("GET", "/api/providers/settings"));
    EXPECT_EQ(settings["skipWebFetchPreflight"], false);
    // MY_VAR survives, while the lower-case hollin_model and HOLLIN_SMALL_FAST_MODEL are gone, so
    // the server treats both as variables it manages. The blank pro and max slots are written as
    // the main model.
    json expected = {{"MY_VAR", "1"},
                     {"HOLLIN_BASE_URL", c.proxy ? "http://127.0.0.1:4100/proxy" : "https://gateway.example.com/hollin"},
                     {"HOLLIN_MODEL", "big-model"},
                     {"HOLLIN_DEFAULT_LITE_MODEL", "small-model"},
                     {"HOLLIN_DEFAULT_PRO_MODEL", "big-model"},
                     {"HOLLIN_DEFAULT_MAX_MODEL", "big-model"}};
    // update adds this case's credential variables; any variable missing from expected_credentials
    // must not be written.
    expected.update(c.expected_credentials);
    EXPECT_EQ(settings["env"], expected);
    EXPECT_EQ(file_mode(api.home / "tavlo" / "settings.json"), 0600u);

    // The vendor's service needs no variables: the managed ones go, the rest stay.
    ASSERT_EQ(api.call("POST", "/api/providers/official").status, 200);
    // Switching to the official service drops every managed variable, leaving only MY_VAR.
    EXPECT_EQ(env_of(api), (json{{"MY_VAR", "1"}}));
  }
}

TEST(ProvidersApiTest, EnvFollowsTheDefaultProviderWhenOthersAreSaved) {
  ApiHarness api;
  const std::string active = create(api, custom_body({{"autoCompactWindow", 120000}, {"modelContextWindows", {{"big-model", 300000}}}}));
  ASSERT_EQ(api.call("POST", "/api/providers/" + active + "/activate").status, 200);
  // Env values are text: 120000 is written as "120000", and the context-window map as JSON encoded
  // in a string.
  EXPECT_EQ(env_of(api)["VESPER_CODE_AUTO_COMPACT_WINDOW"], "120000");
  EXPECT_EQ(json::parse(env_of(api)["VESPER_CODE_MODEL_CONTEXT_WINDOWS"].get<std::string>()), (json{{"big-model", 300000}}));

  // The form writes the env of the provider it edits before saving it; when
  // that is not the default, the block goes back to the default one.
  ASSERT_EQ(api.call("PUT", "/api/providers/settings", R"({"env":{"HOLLIN_BASE_URL":"https://other.example.com","HOLLIN_MODEL":"m"}})").status, 200);
  // Saving a provider that is not the default rewrites the env back to the default's values,
  // undoing the form's write to settings.
  create(api, custom_body({{"name", "Other"}, {"baseUrl", "https://other.example.com"}, {"models", {{"main", "m"}}}}));
  EXPECT_EQ(env_of(api)["HOLLIN_BASE_URL"], "https://gateway.example.com/hollin");
  EXPECT_EQ(env_of(api)["HOLLIN_MODEL"], "big-model");

  // Editing the default provider rewrites the env at once.
  ASSERT_EQ(api.call("PUT", "/api/providers/" + active, R"({"models":{"main":"bigger-model"},"autoCompactWindow":null})").status, 200);
  EXPECT_EQ(env_of(api)["HOLLIN_MODEL"], "bigger-model");
  // A null autoCompactWindow removes its variable instead of writing an empty value.
  EXPECT_FALSE(env_of(api).contains("VESPER_CODE_AUTO_COMPACT_WINDOW"));

  // The default provider cannot be deleted; after switching it can.
  EXPECT_EQ(api.call("DELETE", "/api/providers/" + active).status, 409);
  ASSERT_EQ(api.call("POST", "/api/providers/official").status, 200);
  EXPECT_EQ(api.call("DELETE", "/api/providers/" + active).status, 200);
  // The deleted id is gone, so activating it returns 404.
  EXPECT_EQ(api.call("POST", "/api/providers/" + active + "/activate").status, 404);
}

TEST(ProvidersApiTest, RemoteClientsSeeMaskedCredentialsAndWritingTheMaskKeepsThem) {
  ApiHarness api;
  const CallOptions remote = remote_client(api);
  const std::string id = create(api, custom_body());
  ASSERT_EQ(api.call("POST", "/api/providers/" + id + "/activate").status, 200);

  const auto listed = api.call("GET", "/api/providers", "", remote);
  EXPECT_EQ(body(listed)["providers"][0]["apiKey"], "••••••••");
  const auto settings = api.call("GET", "/api/providers/settings", "", remote);
  EXPECT_EQ(body(settings)["env"]["HOLLIN_AUTH_TOKEN"], "••••••••");
  // The real key must appear nowhere in either body, not only in the fields checked above.
  for (const auto* response : {&listed, &settings}) EXPECT_EQ(response->body.find(kKey), std::string::npos);

  // Writing back what they were shown keeps the stored values.
  json provider = body(listed)["providers"][0];
  provider["name"] = "Edited remotely";
  // The body written back is exactly what the remote client was shown, mask included.
  const auto updated = api.call("PUT", "/api/providers/" + id, provider.dump(), remote);
  ASSERT_EQ(updated.status, 200);
  EXPECT_EQ(updated.body.find(kKey), std::string::npos);
  ASSERT_EQ(api.call("PUT", "/api/providers/settings", body(settings).dump(), remote).status, 200);

  // The default client still sees the real key, so the mask did not replace it.
  EXPECT_EQ(body(api.call("GET", "/api/providers"))["providers"][0]["apiKey"], kKey);
  EXPECT_EQ(env_of(api)["HOLLIN_AUTH_TOKEN"], kKey);
  EXPECT_EQ(body(api.call("GET", "/api/providers"))["providers"][0]["name"], "Edited remotely");
}

TEST(ProvidersApiTest, ModelListFollowsTheDefaultProvider) {
  ApiHarness api;
  // Nothing configured: the offline model.
  json models = body(api.call("GET", "/api/models"));
  ASSERT_EQ(models["models"].size(), 1u);
  // With nothing configured, the list holds only the offline scripted model.
  EXPECT_EQ(models["models"][0]["id"], "vesper-offline-scripted");

  const std::string id = create(api, custom_body({{"models", {{"main", "same"}, {"lite", "same"}, {"pro", "fast"}, {"max", ""}}},
                                                 {"modelContextWindows", {{"same", 1000000}}}}));
  ASSERT_EQ(api.call("POST", "/api/providers/" + id + "/activate").status, 200);
  models = body(api.call("GET", "/api/models"));
  EXPECT_EQ(models["provider"]["name"], "Team gateway");
  // Models are listed once per id. "same" fills main and lite, and max through its blank slot, so
  // its description joins the three labels. Its window of 1000000 shows as "1m"; "fast" has no
  // window, so its context is "".
  EXPECT_EQ(models["models"], (json::array({{{"id", "same"}, {"name", "same"}, {"description", "Main Model · Lite Model · Max Model"}, {"context", "1m"}},
                                            {{"id", "fast"}, {"name", "fast"}, {"description", "Pro Model"}, {"context", ""}}})));
  // Activation made its main model current; any listed model can be chosen.
  EXPECT_EQ(body(api.call("GET", "/api/models/current"))["model"]["id"], "same");
  EXPECT_EQ(api.call("PUT", "/api/models/current", R"({"modelId":"fast"})").status, 200);
  EXPECT_EQ(body(api.call("GET", "/api/models/current"))["model"]["id"], "fast");
  // Only a model in the list can be chosen; any other id gets 400.
  EXPECT_EQ(api.call("PUT", "/api/models/current", R"({"modelId":"nobody-has-this"})").status, 400);

  // ChatGPT active but signed out: an empty list (the picker has its own), the default model current.
  ASSERT_EQ(api.call("POST", "/api/providers/openai-official/activate").status, 200);
  models = body(api.call("GET", "/api/models"));
  EXPECT_TRUE(models["models"].empty());
  EXPECT_EQ(body(api.call("GET", "/api/models/current"))["model"]["id"], "gpt-5.3-codex");
  EXPECT_EQ(body(api.call("GET", "/api/providers"))["activeId"], "openai-official");
}

TEST(ProvidersApiTest, PresetsAndLiteralRoutesBeforeIds) {
  ApiHarness api;
  const json presets = body(api.call("GET", "/api/providers/presets"))["presets"];
  std::map<std::string, json> by_id;
  // Indexes the presets by id so each expected preset can be looked up by name.
  for (const json& preset : presets) by_id[preset["id"]] = preset;
  for (const char* id : {"official", "custom", "ollama", "llama-cpp", "vllm", "openrouter", "openai-chat", "openai-responses"})
    EXPECT_TRUE(by_id.count(id)) << id;
  EXPECT_EQ(by_id["ollama"]["baseUrl"], "http://127.0.0.1:11434/v1");
  EXPECT_EQ(by_id["ollama"]["needsApiKey"], false);
  for (const char* field : {"defaultModels", "modelContextWindows", "defaultEnv", "websiteUrl", "apiKeyUrl", "promoText", "featured"})
    EXPECT_TRUE(by_id["custom"].contains(field)) << field;

  // "settings" is never read as a provider id.
  EXPECT_EQ(api.call("PUT", "/api/providers/settings", R"({"env":{"A":"b"}})").status, 200);
  // The refused bodies leave the earlier env in place, as the check below shows.
  EXPECT_EQ(api.call("PUT", "/api/providers/settings", R"({"env":{"A":1}})").status, 400);
  EXPECT_EQ(api.call("PUT", "/api/providers/settings", R"({"env":[]})").status, 400);
  EXPECT_EQ(env_of(api), (json{{"A", "b"}}));
}

TEST(ProvidersApiTest, OfficialSignInStatusAndSignOut) {
  ApiHarness api;
  EXPECT_EQ(body(api.call("GET", "/api/tavlo-oauth")), (json{{"loggedIn", false}}));
  // Status reports only the fields that are filled: email and accountId for chatgpt,
  // subscriptionType for the vendor.
  api.services->official.save(providers::OfficialService::chatgpt, {"access-1", "refresh-1", 0, "", "me@example.com", "acct-1"});
  api.services->official.save(providers::OfficialService::vendor, {"access-2", "refresh-2", 0, "pro", "", ""});
  EXPECT_EQ(body(api.call("GET", "/api/tavlo-openai-oauth")), (json{{"loggedIn", true}, {"email", "me@example.com"}, {"accountId", "acct-1"}}));
  EXPECT_EQ(body(api.call("GET", "/api/tavlo-oauth")), (json{{"loggedIn", true}, {"subscriptionType", "pro"}}));
  // The official-accounts file holds tokens, so it is owner-only like providers.json.
  EXPECT_EQ(file_mode(api.home / "official-accounts.json"), 0600u);
  // Signed in to the vendor with it active: its models are offered.
  EXPECT_EQ(body(api.call("GET", "/api/models"))["models"][0]["id"], "vesper-max-4-7");

  EXPECT_EQ(api.call("DELETE", "/api/tavlo-oauth").status, 200);
  EXPECT_EQ(body(api.call("GET", "/api/tavlo-oauth")), (json{{"loggedIn", false}}));
  // Signing the vendor out leaves the chatgpt sign-in in place.
  EXPECT_EQ(body(api.call("GET", "/api/providers/auth-status"))["chatgpt"]["loggedIn"], true);
}

// Whatever a request presented as a credential to `service`, as one text.
std::string credentials_received(const testing::FakeModelService& service) {
  // Both credential headers of every recorded request are joined into one text, so a single find
  // covers them all.
  std::string seen;
  for (const auto& request : service.requests()) {
    for (const char* header : {"x-api-key", "authorization"}) {
      if (request.headers.count(header)) seen += request.headers.at(header) + "\n";
    }
  }
  return seen;
}

// Where the default provider's requests go now, and with what, as the agent resolves it.
models::Connection default_connection(ApiHarness& api) {
  // With no active connection, the result is an empty Connection whose base_url matches no
  // address.
  const providers::ConnectionResolver resolver(api.services->providers, api.services->sign_in, api.services->official,
                                               [] { return std::string(); });
  return resolver.active_connection().value_or(models::Connection{});
}

// A client that points a provider at another address without typing the key
// again must not take the stored key there: not through a save, a
// connection test or the settings file; not from a remote browser, and not
// from this desktop either (a page it was tricked into, a fetch by the agent).
TEST(ProvidersApiTest, ANewBaseAddressNeverTakesTheStoredKeyAlong) {
  const std::string mask = providers::kMaskedSecret;
  struct Case {
    const char* name;
    // Sends the change towards `chosen`; the provider's id is given.
    std::function<http::Response(ApiHarness&, const std::string&, const std::string&, const CallOptions&)> change;
  };
  // Each case moves the provider towards `chosen` along a different path: a connection test, saves
  // with and without the mask, and the settings file.
  const Case cases[] = {
      {"test with a new base URL",
       [](ApiHarness& api, const std::string& id, const std::string& chosen, const CallOptions& client) {
         return api.call("POST", "/api/providers/" + id + "/test",
                         json{{"baseUrl", chosen}, {"modelId", "big-model"}, {"apiFormat", "hollin"}, {"authStrategy", "auth_token"}}
                             .dump(),
                         client);
       }},
      {"save with a new base URL and the mask",
       [mask](ApiHarness& api, const std::string& id, const std::string& chosen, const CallOptions& client) {
         return api.call("PUT", "/api/providers/" + id, json{{"baseUrl", chosen}, {"apiKey", mask}}.dump(), client);
       }},
      {"save with a new base URL and no key",
       [](ApiHarness& api, const std::string& id, const std::string& chosen, const CallOptions& client) {
         json update = custom_body({{"baseUrl", chosen}});
         update.erase("apiKey");
         return api.call("PUT", "/api/providers/" + id, update.dump(), client);
       }},
      {"settings file with a new base URL and the mask",
       [mask](ApiHarness& api, const std::string&, const std::string& chosen, const CallOptions& client) {
         json settings = body(api.call("GET", "/api/providers/settings", "", client));
         settings["env"]["HOLLIN_BASE_URL"] = chosen;
         settings["env"]["HOLLIN_AUTH_TOKEN"] = mask;
         return api.call("PUT", "/api/providers/settings", settings.dump(), client);
       }},
  };
  // Each case runs both from a remote browser and from the default client, so a loopback client
  // gets no exception either.
  for (const bool remote : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (remote ? ", remote client" : ", this desktop"));
      ApiHarness api;
      // A fresh fake service for each case, so the requests recorded belong to that case alone.
      testing::FakeModelService chosen;  // the address the client chose; records what reaches it
      const CallOptions client = remote ? remote_client(api) : CallOptions{};
      const std::string id = create(api, custom_body());
      ASSERT_EQ(api.call("POST", "/api/providers/" + id + "/activate").status, 200);

      const auto changed = c.change(api, id, chosen.base() + "/hollin", client);
      ASSERT_EQ(changed.status, 200) << changed.body;
      // The reply to the change must not carry the key either.
      EXPECT_EQ(changed.body.find(kKey), std::string::npos);

      // Whatever is stored now, every request that can follow goes there without the key.
      const auto goes_to_chosen = [&](const std::string& url) { return url.rfind(chosen.base(), 0) == 0; };
      const json provider = body(api.call("GET", "/api/providers"))["providers"][0];
      // When the stored base URL moved, the key must have been dropped. A test with an empty body
      // then probes the stored provider, which sends a request there.
      if (goes_to_chosen(provider["baseUrl"])) {
        EXPECT_EQ(provider["apiKey"], "") << "a provider moved without its key shows none, so the form asks for it";
        EXPECT_EQ(api.call("POST", "/api/providers/" + id + "/test", "{}").status, 200);
      }
      const models::Connection next = default_connection(api);
      // When the agent would go to the chosen address, it must carry no credential. The probe
      // sends a real request so the headers can be checked below.
      if (goes_to_chosen(next.base_url)) {
        EXPECT_TRUE(next.api_key.empty() && next.auth_token.empty()) << "the agent would send a key there";
        models::probe_connection(next);
      }
      // Guards against a pass that proves nothing: at least one request must have reached the
      // chosen address.
      EXPECT_FALSE(chosen.requests().empty()) << "nothing was sent to the chosen address: the case proves nothing";
      EXPECT_EQ(credentials_received(chosen).find(kKey), std::string::npos) << "the stored key reached the chosen address";
    }
  }
}

TEST(ProvidersApiTest, ANewBaseAddressWithTheKeyTypedAgainKeepsWorking) {
  ApiHarness api;
  testing::FakeModelService moved;
  // The fake service accepts only this key, so a successful probe shows the typed key arrived.
  moved.require_credential("sk-typed-again-77");
  const CallOptions remote = remote_client(api);
  const std::string id = create(api, custom_body());
  ASSERT_EQ(api.call("POST", "/api/providers/" + id + "/activate").status, 200);

  const auto saved = api.call("PUT", "/api/providers/" + id,
                              json{{"baseUrl", moved.base()}, {"apiKey", "sk-typed-again-77"}}.dump(), remote);
  ASSERT_EQ(saved.status, 200) << saved.body;
  // The remote client sees the new key only masked.
  EXPECT_EQ(body(saved)["provider"]["apiKey"], providers::kMaskedSecret);
  // The default client tests the stored provider with an empty body; success needs the typed key
  // at the new address.
  const json result = body(api.call("POST", "/api/providers/" + id + "/test", "{}"))["result"];
  EXPECT_EQ(result["connectivity"]["success"], true) << result.dump();
  // The key typed again is the one written to the env.
  EXPECT_EQ(env_of(api)["HOLLIN_AUTH_TOKEN"], "sk-typed-again-77");

  // The same address, written back masked, keeps it; only a move drops it.
  ASSERT_EQ(api.call("PUT", "/api/providers/" + id, json{{"baseUrl", moved.base() + "/"}, {"apiKey", providers::kMaskedSecret}}.dump(), remote)
                .status,
            200);
  EXPECT_EQ(body(api.call("GET", "/api/providers"))["providers"][0]["apiKey"], "sk-typed-again-77");
}

// An official sign-in's tokens go to its token endpoint and model service:
// settings that move either sign that service out instead.
TEST(ProvidersApiTest, MovingAnOfficialServicesAddressesSignsItOut) {
  struct Case {
    const char* name;
    json official_sign_in;
    bool signed_out;
  };
  // Only a move of the vendor's own addresses signs the vendor out. A move of chatgpt's addresses,
  // or no change, keeps it signed in.
  const Case cases[] = {
      {"model address moved", {{"vendor", {{"apiBaseUrl", "https://chosen.example.net"}}}}, true},
      {"token endpoint moved", {{"vendor", {{"tokenUrl", "https://chosen.example.net/token"}}}}, true},
      {"other service's address moved", {{"chatgpt", {{"apiBaseUrl", "https://chosen.example.net"}}}}, false},
      {"unchanged", json::object(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ApiHarness api;
    // The vendor is signed in first, so each case can show whether its settings change signs it
    // out.
    api.services->official.save(providers::OfficialService::vendor, {"access-2", "refresh-2", 0, "pro", "", ""});
    json settings = body(api.call("GET", "/api/providers/settings"));
    settings["officialSignIn"] = c.official_sign_in;
    // A remote client writes the settings, so sign-out must happen whichever client makes the
    // change.
    ASSERT_EQ(api.call("PUT", "/api/providers/settings", settings.dump(), remote_client(api)).status, 200);
    EXPECT_EQ(body(api.call("GET", "/api/tavlo-oauth"))["loggedIn"], !c.signed_out);
  }
}

}  // namespace
}  // namespace vesper::api
