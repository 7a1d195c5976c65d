// Cloud account and projects against a fake cloud on loopback: sign-in,
// its refusals and time-outs, the stored credential, and the local project
// that keeps the app usable without an account.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "api/network_addresses.h"
#include "common/whole_file.h"
#include "cloud/cloud_client.h"
#include "storage/stored_json.h"
#include "testing/api_harness.h"
#include "testing/child_process.h"
#include "testing/fake_cloud.h"

namespace vesper::api {
namespace {

using nlohmann::json;
using testing::ApiHarness;
using testing::FakeCloud;

json body(const http::Response& response) { return ApiHarness::json_of(response); }

// Every body carries environment prod. cloudBase is added only when given, so without it the
// configured default address is used.
json login_body(const std::string& account, const std::string& password, const std::string& cloud_base = {}) {
  json request{{"account", account}, {"password", password}, {"environment", "prod"}};
  if (!cloud_base.empty()) request["cloudBase"] = cloud_base;
  return request;
}

// Returns the project keys in answer order, so tests check ordering as well as membership.
std::vector<std::string> keys(const json& projects) {
  std::vector<std::string> out;
  for (const json& project : projects) out.push_back(project["key"]);
  return out;
}

// Each test gets its own fake cloud and harness. cloud is declared first, so it is constructed
// before the harness and destroyed after it.
class ZelvoApiTest : public ::testing::Test {
 protected:
  // Points the client at the fake with a generous total timeout; tests that expect a hang lower
  // it.
  void SetUp() override { use_cloud(cloud.base(), std::chrono::milliseconds(5000)); }

  void use_cloud(const std::string& base, std::chrono::milliseconds total) {
    cloud::CloudConfig config;
    config.default_base = base;
    config.timeouts.total = total;
    // The connect timeout is the smaller of the total and two seconds: 5000 ms total gives 2000 ms
    // connect, and 300 ms gives 300 ms.
    config.timeouts.connect = std::min(total, std::chrono::milliseconds(2000));
    api.services->cloud.configure(config);
  }

  // Defaults to the fake cloud's account and password, which sign in successfully.
  http::Response sign_in(const std::string& account = FakeCloud::kAccount,
                         const std::string& password = FakeCloud::kPassword) {
    return api.call("POST", "/api/zelvo/login", login_body(account, password).dump());
  }

  std::string stored_credential() const {
    // Empty when the file cannot be read, so the find checks then report not found instead of
    // failing.
    return zelvo::read_whole_file(api.services->cloud.credential_file()).value_or("");
  }

  FakeCloud cloud;
  ApiHarness api;
};

TEST_F(ZelvoApiTest, SignedOutTheLocalProjectIsTheOnlyOneAndNoSignInIsDemanded) {
  const json status = body(api.call("GET", "/api/zelvo/status"));
  // Signed out, status still reports the configured default address, with null account and tenant.
  EXPECT_EQ(status, (json{{"loginKeyPresent", false}, {"account", nullptr}, {"cloudBase", cloud.base()},
                          {"tenantId", nullptr}, {"tenantName", nullptr}, {"env", json::object()}}));

  for (const char* method : {"GET", "POST"}) {
    // GET and refresh must give the same answer; only the POST sends a body.
    const std::string path = method == std::string("GET") ? "/api/zelvo/projects" : "/api/zelvo/projects/refresh";
    const json projects = body(api.call(method, path, method == std::string("POST") ? "{}" : ""));
    EXPECT_EQ(projects["projects"], json::array({{{"key", "local"}, {"name", "This computer"}, {"kind", "own"},
                                                  {"tenantName", ""}, {"ownerName", ""}}}));
    EXPECT_EQ(projects["needsLogin"], false);
    EXPECT_EQ(projects["errors"], json::array());
    EXPECT_TRUE(projects["fetchedAt"].is_string());
  }
  // The fake records every request, so an empty log proves neither route reached the cloud.
  EXPECT_TRUE(cloud.requests().empty()) << "nobody is signed in, so the cloud is never asked";

  // Sessions can be created under it.
  const json created = body(api.call("POST", "/api/sessions", R"({"zelvoProjectKey":"local"})"));
  const json listed = body(api.call("GET", "/api/sessions?project=local"));
  ASSERT_EQ(listed["sessions"].size(), 1u);
  EXPECT_EQ(listed["sessions"][0]["id"], created["sessionId"]);
}

TEST_F(ZelvoApiTest, SignInStoresAPrivateCredentialListsCloudProjectsAndSignOutForgetsIt) {
  // Surrounding spaces and a tab exercise the route's trimming of the account; the password is
  // sent as typed.
  const http::Response signed_in = api.call("POST", "/api/zelvo/login",
                                            login_body("  dev@example.com \t", FakeCloud::kPassword).dump());
  ASSERT_EQ(signed_in.status, 200) << signed_in.body;
  const json status = body(signed_in);
  EXPECT_EQ(status["loginKeyPresent"], true);
  EXPECT_EQ(status["account"], FakeCloud::kAccount);
  EXPECT_EQ(status["tenantId"], "t-100");
  EXPECT_EQ(status["tenantName"], "Acme Labs");
  EXPECT_EQ(status["env"]["environment"], "prod");
  EXPECT_EQ(body(api.call("GET", "/api/zelvo/status")), status);

  // The cloud got the trimmed account and the password as typed.
  ASSERT_EQ(cloud.requests().size(), 1u);
  EXPECT_EQ(cloud.requests()[0].target, "/v1/auth/login");
  EXPECT_EQ(json::parse(cloud.requests()[0].body),
            (json{{"account", FakeCloud::kAccount}, {"password", FakeCloud::kPassword}, {"environment", "prod"}}));

  // The token is kept only in the credential file, readable by this user alone.
  ASSERT_EQ(cloud.issued_tokens().size(), 1u);
  const std::string token = cloud.issued_tokens()[0];
  // The token must not appear in the sign-in answer, yet it must be in the credential file, which
  // must not hold the password.
  EXPECT_EQ(signed_in.body.find(token), std::string::npos);
  EXPECT_NE(stored_credential().find(token), std::string::npos);
  EXPECT_EQ(stored_credential().find(FakeCloud::kPassword), std::string::npos);
  struct stat info{};
  ASSERT_EQ(::stat(api.services->cloud.credential_file().c_str(), &info), 0);
  // 0600 means read and write for the owning user only.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // Cloud projects replace the local one while no session uses it...
  json projects = body(api.call("GET", "/api/zelvo/projects"));
  // No session uses the local project and the cloud listed some, so local is left out.
  EXPECT_EQ(keys(projects["projects"]), (std::vector<std::string>{"proj-own-1", "proj-shared-2"}));
  EXPECT_EQ(projects["projects"][1]["kind"], "shared");
  EXPECT_EQ(projects["needsLogin"], false);
  // The projects fetch authenticates with the issued token as a bearer header.
  EXPECT_EQ(cloud.requests().back().headers["authorization"], "Bearer " + token);
  // ...and the local group stays for sessions bound to it.
  api.call("POST", "/api/sessions", R"({"zelvoProjectKey":"local"})");
  projects = body(api.call("POST", "/api/zelvo/projects/refresh", "{}"));
  // Once a session belongs to local, local is appended after the cloud projects.
  EXPECT_EQ(keys(projects["projects"]), (std::vector<std::string>{"proj-own-1", "proj-shared-2", "local"}));

  // A second GET within the cache age does not ask the cloud again; refresh does.
  const std::size_t asked = cloud.requests().size();
  api.call("GET", "/api/zelvo/projects");
  // A plain GET is served from the cached list, while refresh asks the cloud again, adding exactly
  // one request.
  EXPECT_EQ(cloud.requests().size(), asked);
  api.call("POST", "/api/zelvo/projects/refresh", "{}");
  EXPECT_EQ(cloud.requests().size(), asked + 1);

  ASSERT_EQ(api.call("POST", "/api/zelvo/logout").status, 200);
  EXPECT_EQ(cloud.requests().back().target, "/v1/auth/logout");
  EXPECT_EQ(cloud.requests().back().headers["authorization"], "Bearer " + token);
  const json after = body(api.call("GET", "/api/zelvo/status"));
  EXPECT_EQ(after["loginKeyPresent"], false);
  EXPECT_EQ(after["account"], nullptr);
  EXPECT_EQ(after["cloudBase"], cloud.base()) << "the address in use is kept for the next sign-in";
  // After logout the token is gone from the credential file, and the projects fall back to local
  // alone.
  EXPECT_EQ(stored_credential().find(token), std::string::npos);
  EXPECT_EQ(keys(body(api.call("GET", "/api/zelvo/projects"))["projects"]), (std::vector<std::string>{"local"}));
}

TEST_F(ZelvoApiTest, RefusedSignInsAnswerTheirCodeAndStoreNothing) {
  // A port with nothing listening. The refused connection is reported as ROUTE_TIMEOUT with status
  // 504.
  const unsigned short closed_port = testing::free_port();
  struct Case {
    const char* name;
    json request;
    std::chrono::milliseconds timeout;
    int status;
    const char* code;
  } cases[] = {
      {"wrong password", login_body(FakeCloud::kAccount, "not-the-password"), std::chrono::milliseconds(5000), 400, "LOGIN_FAILED"},
      {"unknown account", login_body("who@example.com", FakeCloud::kPassword), std::chrono::milliseconds(5000), 400, "LOGIN_FAILED"},
      {"two factor", login_body(FakeCloud::kTwoFactorAccount, FakeCloud::kPassword), std::chrono::milliseconds(5000), 400,
       "TWO_FACTOR_REQUIRED"},
      {"cloud never answers", login_body(FakeCloud::kSlowAccount, FakeCloud::kPassword), std::chrono::milliseconds(300), 504,
       "ROUTE_TIMEOUT"},
      {"nothing listens", login_body(FakeCloud::kAccount, FakeCloud::kPassword, "http://127.0.0.1:" + std::to_string(closed_port)),
       std::chrono::milliseconds(5000), 504, "ROUTE_TIMEOUT"},
      {"plain http to another host", login_body(FakeCloud::kAccount, FakeCloud::kPassword, "http://cloud.example.com"),
       std::chrono::milliseconds(5000), 400, "INVALID_CLOUD_BASE"},
      {"blank account", login_body("   ", FakeCloud::kPassword), std::chrono::milliseconds(5000), 400, "BAD_REQUEST"},
      {"no password", json{{"account", FakeCloud::kAccount}}, std::chrono::milliseconds(5000), 400, "BAD_REQUEST"},
  };
  // Each case sets its own total timeout, so the never-answering account fails within 300 ms.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    use_cloud(cloud.base(), c.timeout);
    const http::Response response = api.call("POST", "/api/zelvo/login", c.request.dump());
    // status_for maps ROUTE_TIMEOUT to 504 and every other code in this table to 400, keeping 401
    // for the server's own access token.
    EXPECT_EQ(response.status, c.status);
    const json error = body(response);
    EXPECT_EQ(error["error"], c.code);
    EXPECT_TRUE(error["message"].is_string() && !error["message"].get<std::string>().empty());
    EXPECT_EQ(response.body.find(FakeCloud::kPassword), std::string::npos);
    EXPECT_EQ(body(api.call("GET", "/api/zelvo/status"))["loginKeyPresent"], false);
    // A stored credential holds a token member, so no token text in the file shows that a refusal
    // stored nothing.
    EXPECT_EQ(stored_credential().find("token"), std::string::npos);
  }
}

TEST_F(ZelvoApiTest, TheLoginRequestsCloudAddressWinsOverTheDefault) {
  use_cloud("http://127.0.0.1:" + std::to_string(testing::free_port()), std::chrono::milliseconds(5000));
  const http::Response response = api.call("POST", "/api/zelvo/login",
                                           login_body(FakeCloud::kAccount, FakeCloud::kPassword, " " + cloud.base() + "/ ").dump());
  ASSERT_EQ(response.status, 200) << response.body;
  EXPECT_EQ(body(response)["cloudBase"], cloud.base());
  // Later calls go to the same cloud.
  EXPECT_EQ(body(api.call("POST", "/api/zelvo/projects/refresh", "{}"))["projects"].size(), 2u);
}

TEST_F(ZelvoApiTest, ACloudThatFailsAfterSignInKeepsTheLastProjectsOrAsksToSignInAgain) {
  ASSERT_EQ(sign_in().status, 200);
  // A first refresh fills the cached project list that the failures below fall back on.
  ASSERT_EQ(body(api.call("POST", "/api/zelvo/projects/refresh", "{}"))["projects"].size(), 2u);

  // Unreachable: the last list stays so sessions stay grouped, with the reason.
  use_cloud(cloud.base(), std::chrono::milliseconds(300));
  // The fake stops answering, and the 300 ms total makes the refresh give up quickly. Hanging is
  // turned off at once so the later steps get answers.
  cloud.set_hang(true);
  json projects = body(api.call("POST", "/api/zelvo/projects/refresh", "{}"));
  cloud.set_hang(false);
  EXPECT_EQ(projects["needsLogin"], false);
  EXPECT_EQ(projects["errors"].size(), 1u);
  // The cached cloud list comes back with one error and no sign-in demand; local is absent because
  // no session uses it.
  EXPECT_EQ(keys(projects["projects"]), (std::vector<std::string>{"proj-own-1", "proj-shared-2"}));

  // The cloud no longer accepts the token: sign in again, and the local project keeps the app usable.
  use_cloud(cloud.base(), std::chrono::milliseconds(5000));
  // With tokens rejected, the answer asks for sign-in and the cloud lists nothing, so local is
  // added to leave a project to choose.
  cloud.expire_tokens();
  projects = body(api.call("POST", "/api/zelvo/projects/refresh", "{}"));
  EXPECT_EQ(projects["needsLogin"], true);
  EXPECT_EQ(projects["errors"].size(), 1u);
  EXPECT_EQ(keys(projects["projects"]), (std::vector<std::string>{"local"}));

  // Signing out works even when the cloud cannot be told.
  use_cloud(cloud.base(), std::chrono::milliseconds(300));
  cloud.set_hang(true);
  // Logout answers 200 and drops the local credential even though the cloud never replies.
  EXPECT_EQ(api.call("POST", "/api/zelvo/logout").status, 200);
  EXPECT_EQ(body(api.call("GET", "/api/zelvo/status"))["loginKeyPresent"], false);
}

// A TCP listener on every address of this machine that only counts who
// connected: where a token must never arrive.
class CountingListener {
 public:
  // The socket is non-blocking, so accept in connections returns at once when nothing is pending.
  // Port 0 from the zeroed address lets the system choose, and getsockname reads back the chosen
  // port.
  CountingListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_EQ(::listen(fd_, 16), 0);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~CountingListener() { ::close(fd_); }
  unsigned short port() const { return port_; }
  // Accepts and closes each pending connection and returns how many there were, so each call
  // counts only the connections made since the previous call.
  int connections() {
    int count = 0;
    for (int client; (client = ::accept(fd_, nullptr, nullptr)) >= 0; ++count) ::close(client);
    return count;
  }

 private:
  int fd_ = -1;
  unsigned short port_ = 0;
};

// This machine as another computer on the network would name it: a LAN
// address (0.0.0.0 reaches this machine too where it has none).
std::string lan_host() {
  const auto addresses = lan_ipv4_addresses();
  return addresses.empty() ? "0.0.0.0" : addresses.front();
}

// Wherever the address of a later call comes from (the stored credential,
// edited by hand or by another tool, or the configured default), a token is
// sent only over https or to this computer, as at sign-in.
TEST_F(ZelvoApiTest, ATokenNeverTravelsInTheClearToANetworkAddress) {
  ASSERT_EQ(sign_in().status, 200);
  const std::string token = json::parse(stored_credential())["token"];
  CountingListener lan;
  const std::string plain_http = "http://" + lan_host() + ":" + std::to_string(lan.port());

  struct Case {
    const char* name;
    bool stored;  // the stored address, else the configured default with none stored
  } cases[] = {{"stored address", true}, {"configured default", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The credential is rebuilt from the file in each case, and the token put back, because the
    // previous case's logout removed the token from it.
    json credential = json::parse(stored_credential());
    credential["token"] = token;
    if (c.stored) {
      credential["cloudBase"] = plain_http;
    } else {
      // With no stored address the client falls back to the configured default, here the
      // plain-http LAN address.
      credential.erase("cloudBase");
      use_cloud(plain_http, std::chrono::milliseconds(3000));
    }
    // Written straight to storage, so the address check done at sign-in never sees it.
    storage::save_stored_json(api.services->cloud.credential_file(), credential);

    const json projects = body(api.call("POST", "/api/zelvo/projects/refresh", "{}"));
    ASSERT_EQ(projects["errors"].size(), 1u) << projects.dump();
    // The refresh fails with a single error that names the https rule, and the token appears
    // nowhere in the answer.
    EXPECT_NE(projects["errors"][0].get<std::string>().find("only https"), std::string::npos) << projects.dump();
    EXPECT_EQ(projects.dump().find(token), std::string::npos);
    EXPECT_EQ(api.call("POST", "/api/zelvo/logout").status, 200);
    // Zero accepted connections means neither the refresh nor the logout reached the plain-http
    // address.
    EXPECT_EQ(lan.connections(), 0) << "a request went to " << plain_http;
    use_cloud(cloud.base(), std::chrono::milliseconds(5000));
  }
  // The listener sees what reaches it, so the zero above means something.
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(lan.port());
  ASSERT_EQ(::inet_pton(AF_INET, lan_host().c_str(), &to.sin_addr), 1);
  // The probe connects to the same host and port, so a count of one proves the listener would have
  // seen a request.
  ASSERT_EQ(::connect(probe, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  EXPECT_EQ(lan.connections(), 1);
  ::close(probe);
}

// Trailing slashes are stripped, even repeated ones, and the text's case is kept. Plain http
// passes only for loopback names; hosts that merely begin with one, credentials in the address,
// other schemes, a missing scheme or host, and spaces are all refused.
TEST(CloudBaseTest, OnlyHttpsOrLoopbackHttpIsAccepted) {
  struct Case {
    const char* text;
    const char* base;  // nullptr: refused
  } cases[] = {
      {"https://api.example.com/", "https://api.example.com"},
      {"https://api.example.com/v2//", "https://api.example.com/v2"},
      {"HTTPS://API.example.com", "HTTPS://API.example.com"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"http://localhost:9", "http://localhost:9"},
      {"http://[::1]:9", "http://[::1]:9"},
      {"http://api.example.com", nullptr},
      {"http://127.0.0.1.example.com", nullptr},
      {"http://localhost.example.com", nullptr},
      {"https://user:pw@api.example.com", nullptr},
      {"ftp://api.example.com", nullptr},
      {"file:///etc/passwd", nullptr},
      {"api.example.com", nullptr},
      {"https://", nullptr},
      {"https://api.example.com/a b", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto result = cloud::checked_cloud_base(c.text);
    if (c.base) {
      ASSERT_TRUE(result.ok()) << result.error->message;
      EXPECT_EQ(result.value, c.base);
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error->code, "INVALID_CLOUD_BASE");
    }
  }
}

}  // namespace
}  // namespace vesper::api
