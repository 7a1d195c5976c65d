/*
 * Tests Router::dispatch through a fixture whose routes echo their name and any captured id in a
 * JSON body, plus two routes that throw. The cases cover literal-over-parameter precedence, 405
 * with an Allow list, 404 and 400 for unknown paths and bad escapes, and handler errors becoming
 * JSON without the exception text.
 */
#include "http/router.h"

#include <gtest/gtest.h>

namespace vesper::http {
namespace {

// Every test route answers 200 with {"route": name}, so a test can tell which route ran.
Response named(const std::string& name) { return json_response(200, {{"route", name}}); }

class RouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Parameter routes are added first on purpose: order must not matter.
    router.add("GET", "/api/sessions/{id}", [](Request& r) { return named("session:" + r.params["id"]); });
    router.add("DELETE", "/api/sessions/{id}", [](Request&) { return named("delete"); });
    router.add("POST", "/api/sessions/batch-delete", [](Request&) { return named("batch"); });
    router.add("GET", "/api/sessions/recent-projects", [](Request&) { return named("recent"); });
    router.add("GET", "/api/sessions/{id}/messages", [](Request& r) { return named("messages:" + r.params["id"]); });
    router.add("GET", "/api/fail", [](Request&) -> Response { throw HttpError{409, "conflict", "CODE"}; });
    router.add("GET", "/api/crash", [](Request&) -> Response { throw std::runtime_error("secret detail"); });
  }

  // Any method can be sent; the path stays encoded because dispatch decodes it itself.
  Response get(const std::string& method, const std::string& path) {
    Request request;
    request.method = method;
    request.path = path;
    return router.dispatch(request);
  }

  static nlohmann::json body(const Response& response) { return nlohmann::json::parse(response.body); }

  Router router;
};

TEST_F(RouterTest, MatchesLiteralSegmentsBeforeParameters) {
  struct Case {
    const char* method;
    const char* path;
    int status;
    const char* route;
  } cases[] = {
      {"GET", "/api/sessions/recent-projects", 200, "recent"},
      {"POST", "/api/sessions/batch-delete", 200, "batch"},
      {"GET", "/api/sessions/abc", 200, "session:abc"},
      {"GET", "/api/sessions/a%20b/messages", 200, "messages:a b"},
      // A literal path with another verb is 405, not a session lookup.
      {"GET", "/api/sessions/batch-delete", 405, nullptr},
      {"DELETE", "/api/sessions/recent-projects", 405, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    Response response = get(c.method, c.path);
    // The status is checked for every case, but the route name only where a case gives one, since
    // 405 bodies name no route.
    EXPECT_EQ(response.status, c.status);
    if (c.route) {
      EXPECT_EQ(body(response)["route"], c.route);
    }
  }
}

TEST_F(RouterTest, WrongMethodOnKnownPathIs405WithAllow) {
  // "/api/sessions/abc" matches only the two {id} routes, so Allow lists GET and DELETE in the
  // order they were added.
  Response response = get("PUT", "/api/sessions/abc");
  EXPECT_EQ(response.status, 405);
  EXPECT_EQ(response.header("Allow"), "GET, DELETE");
  EXPECT_TRUE(body(response)["message"].is_string());
}

TEST_F(RouterTest, UnknownPathsAndBrokenEscapesAreJsonErrors) {
  EXPECT_EQ(get("GET", "/api/mcp").status, 404);
  // Five segments match no template of any method, so this is 404 rather than 405.
  EXPECT_EQ(get("GET", "/api/sessions/abc/messages/extra").status, 404);
  EXPECT_EQ(body(get("GET", "/api/nothing"))["error"], "NOT_FOUND");
  // "%zz" is not a valid escape, so dispatch rejects the path with 400 before matching.
  EXPECT_EQ(get("GET", "/api/sessions/%zz").status, 400);
}

TEST_F(RouterTest, HandlerErrorsBecomeJsonWithoutInternals) {
  Response fail = get("GET", "/api/fail");
  EXPECT_EQ(fail.status, 409);
  // The HttpError's status, message and code pass unchanged into the response.
  EXPECT_EQ(body(fail), (nlohmann::json{{"message", "conflict"}, {"error", "CODE"}}));

  Response crash = get("GET", "/api/crash");
  EXPECT_EQ(crash.status, 500);
  // The runtime_error text must not reach the 500 body.
  EXPECT_EQ(crash.body.find("secret detail"), std::string::npos);
}

}  // namespace
}  // namespace vesper::http
