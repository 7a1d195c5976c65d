/*
 * Drives the access rules end to end through ApiHarness calls and checks HTTP statuses for
 * combinations of peer address, Host, Origin, forwarding headers and bearer tokens. Tests enable,
 * regenerate and disable H5 access through the API, then watch which callers get through. Order
 * within a test therefore matters: a token works only until the next regenerate or disable. Other
 * tests cover path canonicalisation, how the token is stored and kept out of logs, the
 * constant-time comparison, and validation of the public address.
 */
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

#include "common/whole_file.h"
#include "storage/stored_json.h"
#include "storage/h5_access_store.h"
#include "testing/api_harness.h"

namespace vesper::http {
namespace {

using testing::ApiHarness;
using testing::CallOptions;

// A LAN peer that reached the server at its LAN address.
constexpr const char* kLanAddress = "198.51.100.7";
// Builds a non-loopback caller that reached kLanAddress on port 3456 with a matching Host, so the
// Host check passes and only the token decides. emplace leaves a Host the caller already supplied
// untouched.
CallOptions remote(std::map<std::string, std::string> headers = {}) {
  headers.emplace("host", std::string(kLanAddress) + ":3456");
  return {false, std::move(headers), kLanAddress, 3456};
}
// The loopback variant sets no Host here; the remote variant gets its Host from remote().
CallOptions bearer(const std::string& token, bool loopback) {
  std::map<std::string, std::string> headers{{"authorization", "Bearer " + token}};
  return loopback ? CallOptions{true, std::move(headers)} : remote(std::move(headers));
}

TEST(AccessTest, LoopbackIsServedAndOtherPeersNeedTheCurrentToken) {
  ApiHarness api;
  // H5 off: no token can work for a remote peer.
  EXPECT_EQ(api.call("GET", "/api/status", "", remote()).status, 401);
  EXPECT_EQ(api.call("GET", "/api/status").status, 200);

  const std::string token = ApiHarness::json_of(api.call("POST", "/api/h5-access/enable"))["token"];
  // The first token is kept aside to show that regeneration invalidates it.
  const std::string old_token = token;
  // Query tokens count only on /ws/ paths and /api/filesystem/file. So the preview case passes
  // access and reaches the route's 404 for a missing file, while the token in the /api/status
  // query still gets 401. A 405 means access let the proxy request through and the route rejected
  // GET. A forwarding header makes a loopback peer a relay, so it too needs the token.
  struct Case {
    const char* name;
    std::string target;
    CallOptions options;
    int status;
  } cases[] = {
      {"loopback without token", "/api/status", {}, 200},
      {"remote without token", "/api/status", remote(), 401},
      {"remote with token", "/api/status", bearer(token, false), 200},
      {"remote with lower-case scheme", "/api/status", remote({{"authorization", "bearer " + token}}), 200},
      {"remote with wrong token", "/api/status", bearer(token + "x", false), 401},
      {"remote with token prefix only", "/api/status", bearer(token.substr(0, 10), false), 401},
      {"remote token in query of an API call", "/api/status?token=" + token, remote(), 401},
      {"remote token in query of an image preview", "/api/filesystem/file?path=/nonexistent.png&token=" + token, remote(), 404},
      {"remote health", "/health", remote(), 200},
      {"remote unknown API path", "/api/nothing", remote(), 401},
      // The model proxy spends the provider's credential: never open to the network.
      {"remote model proxy without token", "/proxy/v1/messages", remote(), 401},
      {"remote model proxy with token reaches the route", "/proxy/v1/messages", bearer(token, false), 405},
      {"loopback model proxy reaches the route", "/proxy/v1/messages", {}, 405},
      {"proxied through loopback without token", "/api/status", {true, {{"x-forwarded-for", "203.0.113.9"}}}, 401},
      {"proxied through loopback with token",
       "/api/status",
       {true, {{"forwarded", "for=203.0.113.9"}, {"authorization", "Bearer " + token}}},
       200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(api.call("GET", c.target, "", c.options).status, c.status);
  }

  const std::string fresh = ApiHarness::json_of(api.call("POST", "/api/h5-access/regenerate"))["token"];
  // Regeneration invalidates the earlier token at once.
  EXPECT_EQ(api.call("GET", "/api/status", "", bearer(old_token, false)).status, 401);
  EXPECT_EQ(api.call("GET", "/api/status", "", bearer(fresh, false)).status, 200);

  api.call("POST", "/api/h5-access/disable");
  // Once access is disabled, even the latest token gets 401.
  EXPECT_EQ(api.call("GET", "/api/status", "", bearer(fresh, false)).status, 401);
}

TEST(AccessTest, ForeignWebOriginsAreRefusedAndTheDesktopGetsCors) {
  ApiHarness api;
  // The desktop origin is accepted and echoed back in Access-Control-Allow-Origin.
  CallOptions desktop{true, {{"origin", "zelvo://localhost"}}};
  http::Response ok = api.call("GET", "/api/status", "", desktop);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.header("Access-Control-Allow-Origin"), "zelvo://localhost");

  CallOptions preflight{true,
                        {{"origin", "zelvo://localhost"},
                         {"access-control-request-method", "PUT"},
                         {"access-control-request-headers", "content-type"}}};
  // The preflight must allow the Authorization header, since remote front ends send the token that
  // way.
  http::Response allowed = api.call("OPTIONS", "/api/settings/user", "", preflight);
  EXPECT_EQ(allowed.status, 204);
  EXPECT_EQ(allowed.header("Access-Control-Allow-Origin"), "zelvo://localhost");
  EXPECT_NE(allowed.header("Access-Control-Allow-Methods").find("PUT"), std::string::npos);
  EXPECT_NE(allowed.header("Access-Control-Allow-Headers").find("Authorization"), std::string::npos);

  CallOptions same_origin{true, {{"origin", "http://127.0.0.1:3456"}, {"host", "127.0.0.1:3456"}}};
  EXPECT_EQ(api.call("GET", "/api/status", "", same_origin).status, 200);

  api.call("PUT", "/api/h5-access", R"({"publicBaseUrl":"https://agent.example.com/zelvo"})");
  CallOptions proxied{true, {{"origin", "https://agent.example.com"}, {"host", "127.0.0.1:3456"}}};
  EXPECT_EQ(api.call("GET", "/api/status", "", proxied).status, 200);

  CallOptions foreign{true, {{"origin", "https://evil.example"}, {"host", "127.0.0.1:3456"}}};
  // The foreign origin is refused before the route runs, so checking settings().enabled shows that
  // enable never took effect.
  EXPECT_EQ(api.call("POST", "/api/h5-access/enable", "", foreign).status, 403);
  EXPECT_FALSE(api.services->h5.settings().enabled);
  foreign.headers["access-control-request-method"] = "POST";
  // A refused preflight carries no allow-origin header at all.
  http::Response refused = api.call("OPTIONS", "/api/sessions", "", foreign);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.header("Access-Control-Allow-Origin"), "");
}

// Every spelling of a path gets the checks of its canonical form; the
// remote peer has no token, so anything that reaches the API must be refused.
TEST(AccessTest, EverySpellingOfAProtectedPathIsCheckedLikeTheCanonicalOne) {
  ApiHarness api;
  // Each of these spellings canonicalises to /api/status, so the tokenless remote peer gets 401
  // and loopback gets 200.
  for (const char* target : {"/api/status", "//api/status", "/api//status", "/%61pi/status", "/%61%70%69/status",
                             "/./api/status", "/x/../api/status", "/api/status/", "/api/./status"}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(api.call("GET", target, "", remote()).status, 401);
    EXPECT_EQ(api.call("GET", target).status, 200);  // and loopback reaches the same route
  }
  // These climb above the root or hold an invalid escape, and they end as 404 rather than reaching
  // the API.
  for (const char* target : {"/../api/status", "/%2e%2e/api/status", "/api/%zz"}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(api.call("GET", target, "", remote()).status, 404);
  }
}

TEST(AccessTest, HostMustNameThisServerAsTheClientReachedIt) {
  ApiHarness api;
  const std::string token = ApiHarness::json_of(api.call("POST", "/api/h5-access/enable"))["token"];
  api.call("PUT", "/api/h5-access", R"({"publicBaseUrl":"https://agent.example.com/zelvo"})");
  // Sets the peer address to loopback or kLanAddress and always sends a valid token, so only the
  // Host check can refuse.
  auto with = [&](bool loopback, std::map<std::string, std::string> headers) {
    headers["authorization"] = "Bearer " + token;
    return CallOptions{loopback, std::move(headers), loopback ? "127.0.0.1" : kLanAddress, 3456};
  };
  // Loopback names pass from a loopback peer whatever their case, trailing dot or port. A LAN peer
  // passes only with the address it actually reached or the public base host. A list of hosts or
  // an out-of-range port does not parse.
  struct Case {
    const char* name;
    CallOptions options;
    int status;
  } cases[] = {
      {"loopback by address", with(true, {{"host", "127.0.0.1:3456"}}), 200},
      {"loopback by name, any port", with(true, {{"host", "LocalHost.:8080"}}), 200},
      {"loopback IPv6", with(true, {{"host", "[::1]:3456"}}), 200},
      {"loopback without Host", with(true, {}), 200},
      {"rebinding name from loopback", with(true, {{"host", "evil.example:3456"}}), 421},
      {"rebinding name from the LAN", with(false, {{"host", "evil.example:3456"}}), 421},
      {"LAN peer naming loopback", with(false, {{"host", "127.0.0.1:3456"}}), 421},
      {"LAN peer naming the address it reached", with(false, {{"host", "198.51.100.7:3456"}}), 200},
      {"LAN peer without Host", with(false, {}), 421},
      {"public base address", with(false, {{"host", "agent.example.com"}}), 200},
      {"two Host values", with(true, {{"host", "127.0.0.1:3456, evil.example"}}), 421},
      {"malformed Host", with(true, {{"host", "127.0.0.1:99999"}}), 421},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(api.call("GET", "/api/status", "", c.options).status, c.status);
  }
  // Open paths too: a rebinding page learns nothing, not even the front end.
  EXPECT_EQ(api.call("GET", "/health", "", CallOptions{true, {{"host", "evil.example:3456"}}}).status, 421);
  // decide checks the Host before the open-path test, so even /health answers 421; the refused PUT
  // reports MISDIRECTED_REQUEST.
  http::Response refused = api.call("PUT", "/api/settings/user", R"({"theme":"dark"})", {true, {{"host", "evil.example"}}});
  EXPECT_EQ(refused.status, 421);
  EXPECT_EQ(ApiHarness::json_of(refused)["error"], "MISDIRECTED_REQUEST");
}

TEST(AccessTest, OnlyTheDesktopAndOriginsThisServerServesAreTrusted) {
  ApiHarness api;
  // These loopback calls send no Host, so only the origin check decides. Another port fails the
  // port comparison, and an origin copying a rebound Host fails because its host must name this
  // server. A list, an empty value, "null" and a file page fail either parsing or the http/https
  // scheme test.
  struct Case {
    const char* name;
    std::map<std::string, std::string> headers;
    int status;
  } cases[] = {
      {"desktop", {{"origin", "zelvo://localhost"}}, 200},
      {"own page by address", {{"origin", "http://127.0.0.1:3456"}}, 200},
      {"own page by loopback name", {{"origin", "http://localhost:3456"}}, 200},
      {"another local port", {{"origin", "http://127.0.0.1:4000"}}, 403},
      {"origin equal to a rebound Host", {{"origin", "http://evil.example:3456"}, {"host", "127.0.0.1:3456"}}, 403},
      {"two Origin values", {{"origin", "zelvo://localhost, zelvo://localhost"}}, 403},
      {"empty Origin", {{"origin", ""}}, 403},
      {"opaque origin", {{"origin", "null"}}, 403},
      {"file page", {{"origin", "file://"}}, 403},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(api.call("GET", "/api/status", "", CallOptions{true, c.headers}).status, c.status);
  }
}

TEST(AccessTest, AnyForwardingHeaderMarksARelayEvenWhenEmpty) {
  ApiHarness api;
  // Any one of these headers, even empty, turns a loopback peer into a relay, and with no token
  // that gives 401.
  for (const char* header : {"x-forwarded-for", "forwarded", "x-real-ip"}) {
    SCOPED_TRACE(header);
    EXPECT_EQ(api.call("GET", "/api/status", "", CallOptions{true, {{header, ""}}}).status, 401);
  }
}

TEST(AccessTest, TokenIsShownOnceStoredHashedAndNeverLogged) {
  // Both streams are captured for the harness's whole life, so any log line carrying the token
  // would be seen; they are restored before the assertions so that failures print normally.
  std::ostringstream captured_out, captured_err;
  auto* old_out = std::cout.rdbuf(captured_out.rdbuf());
  auto* old_err = std::cerr.rdbuf(captured_err.rdbuf());
  ApiHarness api;
  const nlohmann::json enabled = ApiHarness::json_of(api.call("POST", "/api/h5-access/enable"));
  const std::string token = enabled["token"];
  api.call("POST", "/api/h5-access/verify", "", bearer(token, false));
  api.call("POST", "/api/h5-access/verify", "", bearer(token + "z", false));
  std::cout.rdbuf(old_out);
  std::cerr.rdbuf(old_err);

  // 22 base64url characters carry 132 bits, the fewest that cover 128, since 21 carry only 126;
  // the 5 counts the prefix.
  EXPECT_GE(token.size(), 5u + 22u);  // prefix + at least 128 bits in base64url
  EXPECT_EQ(captured_out.str().find(token), std::string::npos);
  EXPECT_EQ(captured_err.str().find(token), std::string::npos);

  // Only the absence of the plain token in the stored file is checked here.
  const std::string stored = *zelvo::read_whole_file(api.home / "h5-access.json");
  EXPECT_EQ(stored.find(token), std::string::npos);
  const nlohmann::json read = ApiHarness::json_of(api.call("GET", "/api/h5-access"));
  EXPECT_EQ(read.dump().find(token), std::string::npos);
  EXPECT_EQ(read["settings"]["enabled"], true);
  const std::string preview = read["settings"]["tokenPreview"];
  EXPECT_NE(preview.find("••"), std::string::npos);
  // The preview's last four characters must appear in the token.
  EXPECT_NE(token.find(preview.substr(preview.size() - 4)), std::string::npos);

  // verify judges the token itself: even a loopback peer gets 401 without the right token.
  EXPECT_EQ(api.call("POST", "/api/h5-access/verify", "", bearer(token, true)).status, 200);
  EXPECT_EQ(api.call("POST", "/api/h5-access/verify", "", bearer("zvh5_wrong", true)).status, 401);
  EXPECT_EQ(api.call("POST", "/api/h5-access/verify").status, 401);
}

TEST(AccessTest, ConstantTimeCompareCoversLengthAndContent) {
  EXPECT_TRUE(storage::constant_time_equals("abc", "abc"));
  EXPECT_FALSE(storage::constant_time_equals("abc", "abd"));
  // Inputs of different lengths compare false even when one is a prefix of the other.
  EXPECT_FALSE(storage::constant_time_equals("abc", "abcd"));
  EXPECT_FALSE(storage::constant_time_equals("", "a"));
  EXPECT_TRUE(storage::constant_time_equals("", ""));
}

TEST(AccessTest, PublicAddressIsValidatedAndNormalised) {
  ApiHarness api;
  // Each case first clears the address, so a rejected value shows as null rather than the previous
  // case's value. A trailing slash and surrounding blanks are removed, an empty string clears the
  // address, and a bare address, a non-http scheme or a number gets 400.
  struct Case {
    nlohmann::json value;
    int status;
    nlohmann::json stored;
  } cases[] = {
      {"http://192.168.1.5:3456/", 200, "http://192.168.1.5:3456"},
      {"  https://agent.example.com/base  ", 200, "https://agent.example.com/base"},
      {"", 200, nullptr},
      {nullptr, 200, nullptr},
      {"192.168.1.5", 400, nullptr},
      {"javascript:alert(1)", 400, nullptr},
      {42, 400, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.dump());
    api.call("PUT", "/api/h5-access", R"({"publicBaseUrl":null})");
    http::Response response = api.call("PUT", "/api/h5-access", nlohmann::json{{"publicBaseUrl", c.value}}.dump());
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(ApiHarness::json_of(api.call("GET", "/api/h5-access"))["settings"]["publicBaseUrl"], c.stored);
  }
  api.call("PUT", "/api/h5-access", R"({"publicBaseUrl":"https://agent.example.com"})");
  // The diagnostics report "proxy" for this https host name and "unreachable" for the plain http
  // address set next.
  EXPECT_EQ(ApiHarness::json_of(api.call("GET", "/api/h5-access"))["diagnostics"]["storedHostStaleness"], "proxy");
  api.call("PUT", "/api/h5-access", R"({"publicBaseUrl":"http://203.0.113.77:3456"})");
  EXPECT_EQ(ApiHarness::json_of(api.call("GET", "/api/h5-access"))["diagnostics"]["storedHostStaleness"], "unreachable");
}

}  // namespace
}  // namespace vesper::http
