/*
 * Tests that only inline scripts are hashed, that the hashes land in script-src of the rendered
 * policy, and that add_sources creates missing directives and skips duplicate sources.
 */
#include "common/page_policy.h"

#include <gtest/gtest.h>

#include "common/sha256.h"

namespace zelvo::page_policy {
namespace {

std::string source_of(std::string_view script) { return "'sha256-" + sha256_base64(script) + "'"; }

// The cases separate external scripts from lookalike attributes such as data-src, fold case only
// for finding tags, hash the body byte for byte, and ignore a script with no closing tag.
TEST(PagePolicy, HashesOnlyInlineScriptsInDocumentOrder) {
  struct Case {
    const char* name;
    std::string html;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"none", "<html><body>hi</body></html>", {}},
      {"inline", "<script>boot()</script>", {source_of("boot()")}},
      {"attributes and case", "<SCRIPT type=\"module\">a()</Script>", {source_of("a()")}},
      {"external skipped", "<script type=module src=\"/assets/x.js\"></script><script>b()</script>", {source_of("b()")}},
      {"data-src is not src", "<script data-src=\"x\">c()</script>", {source_of("c()")}},
      {"duplicates once", "<script>d()</script><script>d()</script>", {source_of("d()")}},
      {"whitespace kept exactly", "<script>\n  e();\n</script>", {source_of("\n  e();\n")}},
      {"unterminated ignored", "<script>f()", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(inline_script_sources(c.html), c.expected) << c.name;
}

TEST(PagePolicy, DocumentPolicyAddsHashesToScriptSrcOnly) {
  const std::string policy = for_document("<script>boot()</script>");
  // rfind(..., 0) == 0 checks a prefix: the hash must follow 'self' in script-src, and style-src
  // must come right after it.
  EXPECT_EQ(policy.rfind("default-src 'self'; script-src 'self' " + source_of("boot()") + "; style-src", 0), 0u) << policy;
  EXPECT_NE(policy.find("connect-src 'self' ws://127.0.0.1:* http://127.0.0.1:* ws://localhost:* http://localhost:*"),
            std::string::npos);
  EXPECT_NE(policy.find("img-src 'self' data: blob: asset: https://asset.localhost"), std::string::npos);
}

TEST(PagePolicy, AddSourcesCreatesMissingDirectiveAndSkipsDuplicates) {
  Directives directives{{"script-src", {"'self'"}}};
  add_sources(directives, "script-src", {"'self'", "'x'"});
  add_sources(directives, "worker-src", {"blob:"});
  EXPECT_EQ(render(directives), "script-src 'self' 'x'; worker-src blob:");
}

}  // namespace
}  // namespace zelvo::page_policy
