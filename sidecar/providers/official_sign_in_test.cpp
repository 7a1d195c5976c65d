// The official sign-in flow against a fake authorization server on loopback:
// start -> authorization address -> the browser's redirect back -> tokens
// stored -> signed in -> refreshed before expiry -> signed out.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "common/whole_file.h"
#include "testing/api_harness.h"
#include "testing/fake_oauth.h"
#include "testing/wire_client.h"

namespace vesper::providers {
namespace {

using nlohmann::json;
using testing::ApiHarness;
using testing::FakeOAuth;

struct Service {
  const char* name;
  OfficialService service;
  std::string api;  // status / sign-out path
  json signed_in_status;
};

const Service kServices[] = {
    {"vendor", OfficialService::vendor, "/api/tavlo-oauth", {{"loggedIn", true}, {"subscriptionType", FakeOAuth::kSubscription}}},
    {"chatgpt", OfficialService::chatgpt, "/api/tavlo-openai-oauth",
     {{"loggedIn", true}, {"email", FakeOAuth::kEmail}, {"accountId", FakeOAuth::kAccountId}}},
};

void configure(ApiHarness& api, const FakeOAuth& oauth) {
  const json endpoints = {{"authorizeUrl", oauth.authorize_url()}, {"tokenUrl", oauth.token_url()}, {"clientId", FakeOAuth::kClientId}};
  api.services->providers.write_agent_settings({{"officialSignIn", {{"vendor", endpoints}, {"chatgpt", endpoints}}}});
}

// Plays the browser: opens the authorization address and returns the target
// the server sends it back to.
std::string approve(const std::string& authorize_url, unsigned short fake_port) {
  const std::string target = authorize_url.substr(authorize_url.find("/authorize"));
  const auto answer = testing::http_call("127.0.0.1", fake_port, "GET", target);
  EXPECT_EQ(answer.status, 302) << answer.body;
  const std::string location = answer.headers.at("location");
  return location.substr(location.find("/api/"));
}

unsigned short port_of(const std::string& base) { return static_cast<unsigned short>(std::stoi(base.substr(base.rfind(':') + 1))); }

TEST(OfficialSignInTest, FullFlowStoresRefreshesAndForgetsTokens) {
  for (const Service& s : kServices) {
    SCOPED_TRACE(s.name);
    FakeOAuth oauth;
    ApiHarness api;
    api.services->info.port = 4321;
    configure(api, oauth);
    EXPECT_EQ(ApiHarness::json_of(api.call("GET", s.api)), (json{{"loggedIn", false}}));

    // The page sends the port it used; the redirect names this server's own.
    const auto started = api.call("POST", s.api + "/start", R"({"serverPort":3456})");
    ASSERT_EQ(started.status, 200) << started.body;
    const std::string authorize_url = ApiHarness::json_of(started)["authorizeUrl"];
    const auto query = testing::query_of(authorize_url);
    EXPECT_EQ(query.at("redirect_uri"), "http://127.0.0.1:4321" + callback_path(s.service));
    EXPECT_EQ(query.at("code_challenge_method"), "S256");

    const std::string callback = approve(authorize_url, port_of(oauth.base()));
    const auto finished = api.call("GET", callback);
    EXPECT_EQ(finished.status, 200) << finished.body;
    EXPECT_NE(finished.header("content-type").find("text/html"), std::string::npos);
    EXPECT_EQ(ApiHarness::json_of(api.call("GET", s.api)), s.signed_in_status);

    // The same redirect again is refused: a state is good once.
    EXPECT_EQ(api.call("GET", callback).status, 400);

    // Stored owner-only; tokens are never answered.
    struct stat info {};
    ASSERT_EQ(::stat((api.home / "official-accounts.json").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const std::string first_token = oauth.access_tokens().at(0);
    EXPECT_EQ(ApiHarness::json_of(api.call("GET", s.api)).dump().find(first_token), std::string::npos);
    EXPECT_EQ(api.services->sign_in.access_token(s.service), first_token);

    // A token close to expiry is refreshed before it is used.
    oauth.set_expires_in(60);
    api.services->official.save(s.service, [&] {
      auto account = *api.services->official.account(s.service);
      account.expires_at_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::system_clock::now().time_since_epoch()).count() + 60'000;
      return account;
    }());
    const auto refreshed = api.services->sign_in.access_token(s.service);
    ASSERT_EQ(oauth.access_tokens().size(), 2u);
    EXPECT_EQ(refreshed, oauth.access_tokens()[1]);
    const auto& last = oauth.requests().back();
    EXPECT_NE(last.body.find("grant_type=refresh_token"), std::string::npos);

    EXPECT_EQ(api.call("DELETE", s.api).status, 200);
    EXPECT_EQ(ApiHarness::json_of(api.call("GET", s.api)), (json{{"loggedIn", false}}));
    EXPECT_FALSE(api.services->sign_in.access_token(s.service));
    EXPECT_EQ(zelvo::read_whole_file(api.home / "official-accounts.json").value_or("").find(first_token), std::string::npos);
  }
}

TEST(OfficialSignInTest, BadStartsAndRedirectsAreRefusedWithoutSigningIn) {
  FakeOAuth oauth;
  ApiHarness api;
  api.services->info.port = 4321;
  // Not configured: a clear refusal.
  const auto unconfigured = api.call("POST", "/api/tavlo-oauth/start", R"({"serverPort":4321})");
  EXPECT_EQ(unconfigured.status, 400);
  EXPECT_NE(ApiHarness::json_of(unconfigured)["message"].get<std::string>().find("not configured"), std::string::npos);

  configure(api, oauth);
  for (const char* bad : {R"({})", R"({"serverPort":0})", R"({"serverPort":"x"})", R"({"serverPort":70000})"})
    EXPECT_EQ(api.call("POST", "/api/tavlo-oauth/start", bad).status, 400) << bad;

  const std::string authorize_url = ApiHarness::json_of(api.call("POST", "/api/tavlo-oauth/start", R"({"serverPort":4321})"))["authorizeUrl"];
  const std::string callback = approve(authorize_url, port_of(oauth.base()));
  const std::string state = testing::query_of(callback).at("state");
  struct Case {
    const char* name;
    std::string target;
  };
  const Case cases[] = {
      {"unknown state", "/api/tavlo-oauth/callback?code=fake-code-1&state=forged"},
      {"no state", "/api/tavlo-oauth/callback?code=fake-code-1"},
      // The right state on the other service's callback still finds the vendor sign-in,
      // but the user denied it.
      {"denied", "/api/tavlo-oauth/callback?error=access_denied&state=" + state},
      // The denial used the state up: the real code cannot be redeemed with it any more.
      {"state used", callback},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto response = api.call("GET", c.target);
    EXPECT_EQ(response.status, 400);
    EXPECT_EQ(response.body.find("fake-code"), std::string::npos);
  }
  EXPECT_EQ(ApiHarness::json_of(api.call("GET", "/api/tavlo-oauth")), (json{{"loggedIn", false}}));

  // A verifier that does not match the challenge fails at the token endpoint.
  const std::string second = ApiHarness::json_of(api.call("POST", "/api/tavlo-oauth/start", R"({"serverPort":4321})"))["authorizeUrl"];
  std::string tampered = second;
  const auto at = tampered.find("code_challenge=") + 15;
  tampered[at] = tampered[at] == 'A' ? 'B' : 'A';
  const auto response = api.call("GET", approve(tampered, port_of(oauth.base())));
  EXPECT_EQ(response.status, 400);
  EXPECT_NE(response.body.find("PKCE verification failed"), std::string::npos);
  EXPECT_EQ(ApiHarness::json_of(api.call("GET", "/api/tavlo-oauth")), (json{{"loggedIn", false}}));
}

}  // namespace
}  // namespace vesper::providers
