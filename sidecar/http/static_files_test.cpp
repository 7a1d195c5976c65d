/*
 * Tests StaticFiles against a temporary tree: a dist folder holding an index page, a hashed script
 * and an SVG, next to an outside folder whose secret file can also be reached through a symlink
 * inside dist. Every request goes through get(), which builds a new StaticFiles over dist, so no
 * state carries from one request to the next. The tests cover content types and the route
 * fallback, the security headers on HTML compared with assets, that encoded, doubled-slash,
 * backslash, NUL and symlinked paths never return outside bytes, and the answers for other methods
 * and for a disabled folder.
 */
#include "http/static_files.h"

#include <gtest/gtest.h>

#include "common/sha256.h"
#include "testing/api_harness.h"

namespace vesper::http {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_text;

constexpr const char* kIndex = "<!doctype html>INDEX<script>watchdog()</script>";

class StaticFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_text(dist / "index.html", kIndex);
    write_text(dist / "assets/app-1234.js", "console.log(1)");
    write_text(dist / "logo.svg", "<svg/>");
    write_text(outside / "secret.txt", "SECRET");
    // The link sits inside dist but points outside it, so serving it would read the secret; the
    // tests expect 404 for it.
    fs::create_symlink(outside / "secret.txt", dist / "link.txt");
  }

  // Sends a bare request that carries only a method and a path.
  Response get(const std::string& path, const std::string& method = "GET") {
    StaticFiles files(dist);
    Request request;
    request.method = method;
    request.path = path;
    return files.serve(request);
  }

  TempDir root;
  fs::path dist = root / "dist";
  fs::path outside = root / "outside";
};

// The two route cases differ only by extension: /settings/general has none and falls back to
// index.html, while /assets/missing.js has one and gets 404 rather than the page.
TEST_F(StaticFilesTest, ServesFilesWithTypesAndFallsBackForRoutes) {
  struct Case {
    const char* path;
    int status;
    const char* body;
    const char* type;
  } cases[] = {
      {"/", 200, kIndex, "text/html; charset=utf-8"},
      {"/assets/app-1234.js", 200, "console.log(1)", "text/javascript; charset=utf-8"},
      {"/logo.svg", 200, "<svg/>", "image/svg+xml"},
      {"/settings/general", 200, kIndex, "text/html; charset=utf-8"},  // client-side route
      {"/assets/missing.js", 404, nullptr, nullptr},                                   // an asset that is not there
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Response response = get(c.path);
    EXPECT_EQ(response.status, c.status);
    if (c.body) {
      EXPECT_EQ(response.body, c.body);
    }
    if (c.type) {
      EXPECT_EQ(response.header("Content-Type"), c.type);
    }
  }
}

TEST_F(StaticFilesTest, HtmlCarriesThePolicyAndHashedAssetsAreImmutable) {
  // The inline boot script runs only because its hash is part of script-src.
  const std::string policy = get("/").header("Content-Security-Policy");
  // The expected hash covers exactly the inline script text between the tags of kIndex, so any
  // edit to kIndex changes the expected policy.
  EXPECT_NE(policy.find("script-src 'self' 'sha256-" + zelvo::sha256_base64("watchdog()") + "';"), std::string::npos) << policy;
  EXPECT_NE(policy.find("connect-src 'self' ws://127.0.0.1:*"), std::string::npos) << policy;
  EXPECT_NE(get("/assets/app-1234.js").header("Cache-Control").find("immutable"), std::string::npos);
  // Only HTML responses carry the policy; the script answers with an empty header.
  EXPECT_EQ(get("/assets/app-1234.js").header("Content-Security-Policy"), "");
}

TEST_F(StaticFilesTest, NothingOutsideTheFolderIsEverServed) {
  for (const char* path : {"/../outside/secret.txt", "/%2e%2e/outside/secret.txt", "/%2E%2E%2Foutside%2Fsecret.txt",
                           "/assets/..%2f..%2foutside/secret.txt", "//etc/passwd", "/%2fetc%2fpasswd",
                           "/link.txt", "/a%00.js", "/..\\outside\\secret.txt"}) {
    SCOPED_TRACE(path);
    Response response = get(path);
    // These body checks apply whatever the status, because some of these paths may fall back to
    // index.html; the status is pinned only for the symlink and the encoded dot-dot below.
    EXPECT_EQ(response.body.find("SECRET"), std::string::npos);
    EXPECT_EQ(response.body.find("root:"), std::string::npos);
  }
  EXPECT_EQ(get("/link.txt").status, 404);
  EXPECT_EQ(get("/%2e%2e/outside/secret.txt").status, 404);
}

TEST_F(StaticFilesTest, OnlyReadMethodsAndAMissingFolderAnswersJson404) {
  EXPECT_EQ(get("/", "POST").status, 405);
  Response head = get("/", "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_TRUE(head.body.empty());

  // An empty root turns serving off, so even "/" gets a JSON 404 instead of the page.
  StaticFiles none(fs::path{});
  Request request;
  request.method = "GET";
  request.path = "/";
  Response response = none.serve(request);
  EXPECT_EQ(response.status, 404);
  EXPECT_NE(response.header("Content-Type").find("application/json"), std::string::npos);
}

}  // namespace
}  // namespace vesper::http
