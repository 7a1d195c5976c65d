/*
 * Exercises the asset table's resolution and MIME lookup, the generated front-end table and the
 * policy's source merging. It also covers the bridge's request parsing, page check, event
 * escaping, answer format, key generation and bootstrap script.
 */
#include "shell/framework/assets.h"

#include <gtest/gtest.h>

#include "shell/framework/bridge.h"
#include "shell/framework/csp.h"

namespace zelvo::framework {
namespace {

// String literals include their terminating zero, which is why the sizes below subtract one.
const unsigned char kIndex[] = "<!doctype html>";
const unsigned char kScript[] = "console.log(1)";

AssetTable table() {
  return AssetTable({{"/assets/app.js", "text/javascript", kScript, sizeof kScript - 1, "b"},
                     {"/index.html", "text/html", kIndex, sizeof kIndex - 1, "a"}},
                    "/index.html", {"'sha256-abc'"});
}

TEST(AssetTable, ServesExactPathsAndFallsBackToTheEntryDocument) {
  AssetTable assets = table();
  struct Case {
    const char* request;
    const char* served;
  };
  // The cases cover the root and the empty path, an exact asset, a query to strip, a client-side
  // route, a missing asset and different letter case. All of them except the exact matches end at
  // the entry document.
  for (const Case& c : {Case{"/", "/index.html"}, Case{"", "/index.html"}, Case{"/assets/app.js", "/assets/app.js"},
                        Case{"/assets/app.js?v=2", "/assets/app.js"}, Case{"/settings/general", "/index.html"},
                        Case{"/assets/missing.js", "/index.html"}, Case{"/ASSETS/APP.JS", "/index.html"}}) {
    const Asset* asset = assets.resolve(c.request);
    ASSERT_NE(asset, nullptr) << c.request;
    EXPECT_EQ(asset->path, c.served) << c.request;
  }
  // With no assets the entry lookup itself fails, which is the only way resolve returns null.
  EXPECT_EQ(AssetTable({}, "/index.html", {}).resolve("/"), nullptr);
}

TEST(AssetTable, MimeTypesByExtension) {
  EXPECT_EQ(mime_type_for("/a/b.JS"), "text/javascript");
  EXPECT_EQ(mime_type_for("/x.woff2"), "font/woff2");
  EXPECT_EQ(mime_type_for("/x.svg"), "image/svg+xml");
  EXPECT_EQ(mime_type_for("/dir.v2/file"), "application/octet-stream");
  EXPECT_EQ(mime_type_for("/noext"), "application/octet-stream");
}

TEST(AssetTable, TheEmbeddedFrontEndHasAnEntryDocument) {
  const Asset* entry = embedded_assets().entry();
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->mime, "text/html");
  EXPECT_GT(entry->size, 0u);
  // Reading one byte past size relies on the generated blobs carrying a trailing zero.
  EXPECT_EQ(entry->data[entry->size], 0) << "blobs are terminated";
}

TEST(ContentSecurityPolicy, AddsScriptHashesWithoutDuplicates) {
  ContentSecurityPolicy policy({{"default-src", {"'self'"}}, {"script-src", {"'self'"}}});
  policy.add_sources("script-src", {"'sha256-abc'", "'self'", "'sha256-abc'"});
  policy.add_sources("media-src", {"blob:"});
  // Duplicates and already-present sources are skipped, and a new directive is appended after the
  // existing ones.
  EXPECT_EQ(policy.to_string(), "default-src 'self'; script-src 'self' 'sha256-abc'; media-src blob:");
}

TEST(Bridge, AcceptsOnlyWellFormedRequestsWithThePagesKey) {
  std::string error;
  auto request = parse_bridge_request(R"({"key":"k1","cmd":"get_app_mode","args":{"a":1}})", "k1", &error);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->cmd, "get_app_mode");
  EXPECT_EQ(request->args["a"], 1);
  for (const char* bad : {R"({"key":"other","cmd":"x"})", R"({"cmd":"x"})", R"({"key":"k1"})", R"({"key":"k1","cmd":5})",
                          "not json", "[]"}) {
    EXPECT_FALSE(parse_bridge_request(bad, "k1", &error)) << bad;
  }
  EXPECT_TRUE(is_app_page("zelvo://localhost/"));
  EXPECT_TRUE(is_app_page("zelvo://localhost/settings"));
  // Only the exact origin or the origin followed by a slash counts, so a longer host name that
  // shares the prefix does not.
  EXPECT_FALSE(is_app_page("zelvo://localhost.evil/"));
  EXPECT_FALSE(is_app_page("http://127.0.0.1:3000/"));
}

TEST(Bridge, EventScriptsCannotBreakOutOfTheirStrings) {
  // The payload holds a line separator, a closing script tag and a quote; the checks expect the
  // separator as an escape sequence and the quote escaped with a backslash.
  std::string script = event_script("open-settings-tab", {{"tab", "\u2028</script>\");alert(1)//"}});
  EXPECT_EQ(script.find("\u2028"), std::string::npos);
  EXPECT_NE(script.find("\\u2028"), std::string::npos);
  EXPECT_NE(script.find("\\\");alert(1)"), std::string::npos);
  // Keys come out in sorted order, which is why error comes before ok.
  EXPECT_EQ(bridge_answer(CommandResult::failure("bad")), R"({"error":"bad","ok":false})");
}

TEST(Bridge, BootstrapCarriesTheKeyAndDocumentsThePluginCommands) {
  std::string key = make_bridge_key();
  EXPECT_EQ(key.size(), 32u);
  EXPECT_NE(make_bridge_key(), key);
  std::string script = bootstrap_script(key);
  EXPECT_NE(script.find("\"" + key + "\""), std::string::npos);
  EXPECT_NE(script.find("plugin:notification|notify"), std::string::npos);
}

}  // namespace
}  // namespace zelvo::framework
