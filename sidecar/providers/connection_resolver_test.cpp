// Where a session's request goes: the session's provider choice, the default
// provider, the agent settings file's env block and the official sign-ins,
// resolved over real stores in a temporary agent home.

#include <gtest/gtest.h>

#include "agent/scripted_model.h"
#include "providers/connection_resolver.h"
#include "providers/model_router.h"
#include "testing/api_harness.h"

namespace vesper::providers {
namespace {

using nlohmann::json;
using testing::ApiHarness;

// Each provider gets a distinct key, so the credential string in a route shows whose key reached
// the connection.
constexpr const char* kKeyA = "key-a-71c2e9";
constexpr const char* kKeyB = "key-b-05d4aa";
// These tokens are written straight into the account store by sign_in. Seeing one as a "token:"
// credential shows that the route used that official sign-in.
constexpr const char* kVendorToken = "vendor-access-1";
constexpr const char* kChatGptToken = "chatgpt-access-1";

// Wall-clock milliseconds, the same scale as OfficialAccount::expires_at_ms, so an expiry built
// from this value is compared the way the sign-in code compares it.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Two saved providers: A speaks the Messages format directly (so the env
// block describes it when it is the default), B an OpenAI format (so the env
// block points at the local proxy).
class ResolverTest : public ::testing::Test {
 protected:
  // A uses the auth_token strategy and B uses api_key. The expectations below depend on this: A's
  // key appears as "token:<key>" and B's as "key:<key>".
  void SetUp() override {
    api.services->info.port = 3456;
    a = create({{"name", "A"}, {"apiKey", kKeyA}, {"authStrategy", "auth_token"}, {"baseUrl", "https://a.example.com/hollin"},
                {"apiFormat", "hollin"}, {"models", {{"main", "a-main"}, {"lite", "a-lite"}, {"pro", ""}, {"max", ""}}}});
    b = create({{"name", "B"}, {"apiKey", kKeyB}, {"authStrategy", "api_key"}, {"baseUrl", "https://b.example.com/v1"},
                {"apiFormat", "openai_chat"}, {"models", {{"main", "b-main"}, {"lite", ""}, {"pro", ""}, {"max", ""}}}});
  }

  // Saves a provider through the HTTP API with presetId forced to "custom" and returns the id the
  // server generated. Tests refer to the providers only by these ids, held in a and b.
  std::string create(json body) {
    body["presetId"] = "custom";
    const auto response = api.call("POST", "/api/providers", body.dump());
    EXPECT_EQ(response.status, 201) << response.body;
    return ApiHarness::json_of(response)["provider"]["id"];
  }

  // "" and "official" make the vendor's service the default, "openai-official" ChatGPT.
  void make_default(const std::string& which) {
    // "official" uses its own endpoint, and "A" and "B" activate the saved ids. Any other string
    // goes into the activate path as an id, which is how "openai-official" becomes the default.
    const std::string target = which == "official" ? "/api/providers/official"
                               : which == "A"      ? "/api/providers/" + a + "/activate"
                               : which == "B"      ? "/api/providers/" + b + "/activate"
                                                   : "/api/providers/" + which + "/activate";
    ASSERT_EQ(api.call("POST", target).status, 200);
  }

  // Writes the account directly, with no OAuth exchange. The default expiry of 0 means unknown, so
  // the access token is handed out without any refresh attempt. The default refresh token is
  // non-empty.
  void sign_in(OfficialService service, const std::string& token, std::int64_t expires_at_ms = 0, std::string refresh = "r-1") {
    OfficialAccount account;
    account.access_token = token;
    account.refresh_token = std::move(refresh);
    account.expires_at_ms = expires_at_ms;
    api.services->official.save(service, account);
  }

  // "none" means the session made no choice, and "A" and "B" become their generated ids. Any other
  // string passes through as a literal id, so "" means the vendor's service and "prov_gone" is an
  // id that has no saved provider.
  std::optional<std::string> session_choice(const std::string& which) const {
    if (which == "none") return std::nullopt;
    if (which == "A") return a;
    if (which == "B") return b;
    return which;
  }

  // Purpose::request is the purpose that needs a usable credential. With Purpose::describe the
  // same model name resolves even when the sign-in has expired.
  ModelRoute resolve(const std::string& session, const std::string& model) {
    return resolver.resolve(session_choice(session), model, Purpose::request);
  }

  ApiHarness api;
  // The resolver runs over the harness's real stores. This lambda reads the saved "modelId"
  // preference on every call ("" when unset), so a PUT to /api/models/current takes effect without
  // rebuilding the resolver.
  ConnectionResolver resolver{api.services->providers, api.services->sign_in, api.services->official, [this] {
                                const json stored = api.services->preferences.read();
                                return api.services->preferences.reader(stored)["modelId"].string_or("");
                              }};
  std::string a, b;
};

// Only the fields that matter for the kind are compared by expect_route. The others stay empty.
struct Expected {
  ModelRoute::Kind kind;
  std::string format;      // service
  std::string base;        // service
  std::string credential;  // "key:<value>", "token:<value>" or "none"
  std::string model;
  std::string error;       // unavailable: part of the message
};

// Examples: key "k" with a token gives "key:k+token", key "k" alone gives "key:k", token "t" alone
// gives "token:t", and neither gives "none". A connection that carries both credentials therefore
// fails a plain "key:<value>" expectation.
std::string credential_of(const models::Connection& connection) {
  if (!connection.api_key.empty()) return "key:" + connection.api_key + (connection.auth_token.empty() ? "" : "+token");
  if (!connection.auth_token.empty()) return "token:" + connection.auth_token;
  return "none";
}

void expect_route(const ModelRoute& route, const Expected& expected) {
  // Fatal here because the remaining fields mean nothing for another kind. The route's error
  // message is printed to explain an unexpected unavailable result.
  ASSERT_EQ(route.kind, expected.kind) << route.error.message;
  switch (expected.kind) {
    case ModelRoute::Kind::offline: EXPECT_EQ(route.model, agent::kScriptedModelId); break;
    case ModelRoute::Kind::unavailable:
      // An unavailable route must carry this code, and the expected text only has to appear
      // somewhere inside the message.
      EXPECT_EQ(route.error.code, "CLI_AUTH_REQUIRED");
      EXPECT_NE(route.error.message.find(expected.error), std::string::npos) << route.error.message;
      break;
    case ModelRoute::Kind::service:
      EXPECT_EQ(models::api_format_name(route.connection.format), expected.format);
      EXPECT_EQ(route.connection.base_url, expected.base);
      EXPECT_EQ(credential_of(route.connection), expected.credential);
      EXPECT_EQ(route.connection.model, expected.model);
      // The connection's model and the route's reported model are both checked, so they must
      // agree.
      EXPECT_EQ(route.model, expected.model);
      break;
  }
}

// These are the fallback base URLs the sign-in settings use when no apiBaseUrl is configured.
const std::string kVendorBase = "https://api.vesper.ai";
const std::string kChatGptBase = "https://api.openai.com/v1";
// For an offline route only the kind and the scripted model id are checked.
const Expected kOffline{ModelRoute::Kind::offline, "", "", "", "", ""};

// Every case runs in one fixture, so A and B stay saved throughout. The default provider and both
// sign-ins are reset at the start of each case.
TEST_F(ResolverTest, SessionChoiceDefaultProviderAndSignInDecideTheConnection) {
  const Expected a_main{ModelRoute::Kind::service, "hollin", "https://a.example.com/hollin", std::string("token:") + kKeyA, "a-main", ""};
  const Expected b_main{ModelRoute::Kind::service, "openai_chat", "https://b.example.com/v1", std::string("key:") + kKeyB, "b-main", ""};
  const Expected vendor{ModelRoute::Kind::service, "hollin", kVendorBase, std::string("token:") + kVendorToken, "vesper-max-4-7", ""};
  const Expected chatgpt{ModelRoute::Kind::service, "openai_responses", kChatGptBase, std::string("token:") + kChatGptToken,
                         "gpt-5.3-codex", ""};
  // Picking ChatGPT without a ChatGPT account gives an unavailable route, not the offline model.
  // This differs from the vendor's service when no one is signed in.
  const Expected needs_chatgpt{ModelRoute::Kind::unavailable, "", "", "", "", "Sign in with ChatGPT"};
  const struct {
    const char* name;
    std::string default_provider;  // "official", "openai-official", "A", "B"
    bool vendor_signed_in;
    bool chatgpt_signed_in;
    std::string session;           // "none", "" (vendor), "openai-official", "A", "B", or an unknown id
    std::string model;             // the session's model ("" for the global choice)
    Expected expected;
  } cases[] = {
      {"nothing configured", "official", false, false, "none", "", kOffline},
      {"vendor chosen, not signed in", "official", false, false, "", "", kOffline},
      {"ChatGPT chosen, not signed in", "official", false, false, "openai-official", "", needs_chatgpt},
      {"a saved provider that is not the default", "official", false, false, "A", "", a_main},
      {"a deleted provider: the default answers", "official", false, false, "prov_gone", "a-main", kOffline},
      {"vendor signed in", "official", true, false, "none", "", vendor},
      {"default from the env block", "A", false, false, "none", "", a_main},
      {"the default chosen by id", "A", false, false, "A", "", a_main},
      {"an official family name maps onto a slot", "A", false, false, "none", "vesper-lite-4-5", {ModelRoute::Kind::service, "hollin", "https://a.example.com/hollin", std::string("token:") + kKeyA, "a-lite", ""}},
      {"an unmapped id passes through", "A", false, false, "none", "a-custom", {ModelRoute::Kind::service, "hollin", "https://a.example.com/hollin", std::string("token:") + kKeyA, "a-custom", ""}},
      {"the offline model by id", "A", false, false, "none", "vesper-offline-scripted", kOffline},
      {"another saved provider starts from its own model", "A", false, false, "B", "", b_main},
      {"ChatGPT chosen while a provider is the default", "A", false, true, "openai-official", "", chatgpt},
      {"vendor chosen while a provider is the default", "A", true, false, "", "a-main", vendor},
      {"a deleted provider falls back to the default's own model", "A", false, false, "prov_gone", "b-main", a_main},
      {"a proxy-format default is called in its own format", "B", false, false, "none", "", b_main},
      {"ChatGPT default, not signed in", "openai-official", false, false, "none", "", needs_chatgpt},
      {"ChatGPT default, signed in", "openai-official", false, true, "none", "", chatgpt},
  };
  for (const auto& c : cases) {
    // Labels any failure with the case's name.
    SCOPED_TRACE(c.name);
    make_default(c.default_provider);
    // Both accounts are removed before each case so that a sign-in from an earlier case cannot
    // leak into this one.
    api.services->official.remove(OfficialService::vendor);
    api.services->official.remove(OfficialService::chatgpt);
    if (c.vendor_signed_in) sign_in(OfficialService::vendor, kVendorToken);
    if (c.chatgpt_signed_in) sign_in(OfficialService::chatgpt, kChatGptToken);
    expect_route(resolve(c.session, c.model), c.expected);
  }
}

// The token expired 1000 ms ago and has no refresh token. In access_token, -1000 is under the
// 300000 ms margin (expiring), the expiry is not after now (expired), and there is nothing to
// refresh with, so no token is returned.
TEST_F(ResolverTest, AnExpiredSignInThatCannotRefreshSaysSoInsteadOfSendingAStaleToken) {
  sign_in(OfficialService::vendor, kVendorToken, now_ms() - 1000, "");
  expect_route(resolve("none", ""), {ModelRoute::Kind::unavailable, "", "", "", "", "Vesper sign-in has expired"});
  // Naming the model never needs the token.
  EXPECT_EQ(resolver.resolve(std::nullopt, "", Purpose::describe).model, "vesper-max-4-7");
}

TEST_F(ResolverTest, HandEditsOfTheEnvBlockTakeEffectWithoutARestart) {
  make_default("A");
  // make_default("A") has just written A's env block into the settings file. The test edits that
  // block and writes the file back directly, without going through the API.
  json settings = api.services->providers.agent_settings();
  settings["env"]["HOLLIN_BASE_URL"] = "https://edited.example.com";
  settings["env"]["HOLLIN_MODEL"] = "a-edited";
  settings["env"]["HOLLIN_API_KEY"] = "edited-key-3391";
  // With the auth token removed only the key is left, so the credential reads
  // "key:edited-key-3391" with no "+token".
  settings["env"].erase("HOLLIN_AUTH_TOKEN");
  // The context-window map is stored as a JSON string inside the env block, and the route reports
  // 64000 from it.
  settings["env"]["VESPER_CODE_MODEL_CONTEXT_WINDOWS"] = R"({"a-edited": 64000})";
  testing::write_text(api.services->providers.agent_settings_file(), settings.dump());

  // The global model follows the file's model; a session's own pick of another slot stays.
  const ModelRoute edited = resolve("none", "");
  expect_route(edited, {ModelRoute::Kind::service, "hollin", "https://edited.example.com", "key:edited-key-3391", "a-edited", ""});
  EXPECT_EQ(edited.context_window, 64000);
  // A session that asks for another of A's slots keeps its choice even though the global model
  // follows the file.
  EXPECT_EQ(resolve("none", "a-lite").connection.model, "a-lite");
  EXPECT_EQ(ApiHarness::json_of(api.call("GET", "/api/models/current"))["model"]["id"], "a-edited");

  // Picking another model the file maps holds.
  ASSERT_EQ(api.call("PUT", "/api/models/current", R"({"modelId":"a-lite"})").status, 200);
  EXPECT_EQ(resolve("none", "").connection.model, "a-lite");
  EXPECT_EQ(ApiHarness::json_of(api.call("GET", "/api/models/current"))["model"]["id"], "a-lite");
}

// The file's HOLLIN_MODEL wins unless the stored choice is a different id that the file maps to a
// slot, a family name, or the offline id. A stored id equal to the third argument still yields the
// file's model, even when it fills a slot. With no HOLLIN_MODEL, or an empty one, the stored
// choice stands.
TEST(EffectiveCurrentModelTest, TheFilesMainModelAnswersUnlessTheSavedChoiceIsAnotherMappedOne) {
  const json env = {{"env", {{"HOLLIN_MODEL", "m-edited"}, {"HOLLIN_DEFAULT_LITE_MODEL", "m-lite"},
                             {"HOLLIN_DEFAULT_PRO_MODEL", "m-main"}}}};
  const struct {
    json settings;
    std::string stored;
    std::string expected;
  } cases[] = {
      {env, "m-main", "m-edited"},  // the main model, edited by hand (its old id still fills a slot)
      {env, "", "m-edited"},
      {env, "m-lite", "m-lite"},
      {env, "m-gone", "m-edited"},  // no longer mapped
      {env, "vesper-pro-4-6", "vesper-pro-4-6"},  // mapped onto a slot when called
      {env, "vesper-offline-scripted", "vesper-offline-scripted"},
      {json::object(), "m-main", "m-main"},  // nothing in the file says otherwise
      {{{"env", {{"HOLLIN_MODEL", ""}}}}, "m-main", "m-main"},
  };
  // The stored id labels each failure, because the table rows have no names.
  for (const auto& c : cases) EXPECT_EQ(effective_current_model(c.settings, c.stored, "m-main"), c.expected) << c.stored;
}

TEST_F(ResolverTest, TheRecordedModelNameFollowsTheSessionsProvider) {
  make_default("A");
  // The scripted model with an empty script is enough here, because naming never calls respond.
  ModelRouter router(resolver, std::make_unique<agent::ScriptedModel>(agent::Script{}));
  // With no session choice the default provider A answers, so the empty id becomes A's main model.
  EXPECT_EQ(router.name(""), "a-main");
  // A session that chose B is named from B's models even though A is the default.
  EXPECT_EQ(router.name_for(b, ""), "b-main");
  EXPECT_EQ(router.name_for(b, "b-other"), "b-other");
  // The offline id resolves offline, and the offline model reports its own id as its name.
  EXPECT_EQ(router.name_for(std::nullopt, std::string(agent::kScriptedModelId)), agent::kScriptedModelId);
}

}  // namespace
}  // namespace vesper::providers
