/*
 * Tests the WebFetch and WebSearch tools end to end against local HTTP servers that return canned
 * responses and record every request. A fake site covers page-to-text conversion, redirects, the
 * size and text caps, binary content and failures. Fixtures that register a server's port as this
 * process's own check that every spelling of a loopback address, a redirect into it or a proxy
 * route is refused with nothing sent. A fake search service speaking both wire formats checks
 * service choice, request format, domain filtering and key scrubbing.
 */
#include <cstdlib>

#include "http/own_listeners.h"
#include "loopback_http_server.h"
#include "tool_test_support.h"

namespace vesper::agent {
namespace {

using nlohmann::json;
using testing::CannedResponse;
using testing::LoopbackHttpServer;
using testing::RecordedRequest;
using testing::ToolTest;

// Holds a style block, a script, named and numeric entities, a list, an HTML comment and both an
// absolute and a relative link, so that one page exercises each conversion rule.
constexpr const char* kPage = R"(<!doctype html><html><head><title>Tea &amp; Biscuits</title>
<style>body { color: red }</style><script>var hidden = "script text";</script></head>
<body><h1>Brewing</h1><p>Water at 95&deg;C &mdash; or &#8220;nearly&#8221; boiling.</p>
<ul><li>Green</li><li>Black</li></ul><!-- a comment -->
<p>See <a href="https://example.com/tea">the guide</a> or <a href="/local">this</a>.</p></body></html>)";

// Routes by request target; any other path gets a 404, which the "not found" case relies on.
CannedResponse site(const RecordedRequest& request) {
  if (request.target == "/page") return {200, {"Content-Type: text/html; charset=utf-8"}, kPage};
  if (request.target == "/old") return {302, {"Location: /page"}, ""};
  if (request.target == "/loop") return {302, {"Location: /loop"}, ""};
  // Six MB exceeds the 5 MB default max_bytes, so the fetch is cut and reported while still
  // counting as success.
  if (request.target == "/big") return {200, {"Content-Type: text/plain"}, std::string(6 * 1024 * 1024, 'x')};
  if (request.target == "/image") return {200, {"Content-Type: image/png"}, "\x89PNG...."};
  return {404, {"Content-Type: text/plain"}, "nothing here"};
}

class WebFetchTest : public ToolTest {
 protected:
  LoopbackHttpServer server{site};
};

TEST_F(WebFetchTest, PagesBecomeReadableTextAfterRedirects) {
  const auto text = text_of("WebFetch", {{"url", server.base_url() + "/old"}, {"prompt", "brewing temperature"}});
  // The expectation shows a redirect reported with both addresses, style, script and comment
  // dropped, &mdash; and the numeric quotes decoded while &deg; stays as written, and the relative
  // link kept only as its text.
  EXPECT_EQ(text, "URL: " + server.base_url() + "/page\n(Redirected from " + server.base_url() +
                      "/old)\nTitle: Tea & Biscuits\nLooking for: brewing temperature\n\n# Brewing\n\nWater at 95&deg;C "
                      "\u2014 or \u201cnearly\u201d boiling.\n\n- Green\n- Black\n\nSee [the guide](https://example.com/tea) "
                      "or this.");
}

TEST_F(WebFetchTest, LimitsAndFailuresAreReportedClearly) {
  struct Case {
    const char* name;
    std::string url;
    bool is_error;
    const char* part;
  } cases[] = {
      {"size cap", server.base_url() + "/big", false, "(The page is larger than 5 MB; only its first 5 MB were read.)"},
      {"text cap", server.base_url() + "/big", false, "(The text is cut at 100000 characters.)"},
      {"redirect loop", server.base_url() + "/loop", true, "more than 5 redirects"},
      {"not found", server.base_url() + "/missing", true, "HTTP 404 from"},
      {"binary", server.base_url() + "/image", false, "it is not text and is not shown"},
      {"other scheme", "file:///etc/passwd", true, "Only http and https"},
      {"nobody listening", "http://127.0.0.1:9/", true, "Could not fetch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto outcome = run("WebFetch", {{"url", c.url}});
    EXPECT_EQ(outcome.is_error, c.is_error) << outcome.content;
    EXPECT_NE(outcome.content.get<std::string>().find(c.part), std::string::npos) << outcome.content.get<std::string>().substr(0, 400);
  }
}

// The server trusts loopback peers as its desktop client; here `server`
// plays the agent server (its port registered as this process's own).
class OwnServerFetchTest : public WebFetchTest {
 protected:
  // The port is the text after the last ':' of the base URL.
  std::string port = server.base_url().substr(server.base_url().rfind(':') + 1);
  http::OwnListeningPort own{static_cast<unsigned short>(std::stoi(port))};
};

TEST_F(OwnServerFetchTest, EveryAddressOfTheServerIsRefusedBeforeAnythingIsSent) {
  // Serves /docs itself but redirects every other path onto the own server, so only the hop check
  // can stop the redirect case.
  LoopbackHttpServer elsewhere([this](const RecordedRequest& request) -> CannedResponse {
    if (request.target == "/docs") return {200, {"Content-Type: text/plain"}, "local docs"};
    return {302, {"Location: http://127.0.0.1:" + port + "/page"}, ""};
  });
  LoopbackHttpServer proxy([](const RecordedRequest&) -> CannedResponse {
    return {200, {"Content-Type: text/plain"}, "relayed"};
  });
  struct Case {
    const char* name;
    std::string url;
    bool through_proxy = false;
  } cases[] = {
      {"loopback address", "http://127.0.0.1:" + port + "/page"},
      {"localhost", "http://localhost:" + port + "/page"},
      {"short form", "http://127.1:" + port + "/page"},
      {"decimal", "http://2130706433:" + port + "/page"},
      {"hexadecimal", "http://0x7f000001:" + port + "/page"},
      {"octal", "http://0177.0.0.1:" + port + "/page"},
      {"another loopback address", "http://127.0.0.2:" + port + "/page"},
      {"unspecified", "http://0.0.0.0:" + port + "/page"},
      {"IPv6 loopback", "http://[::1]:" + port + "/page"},
      {"IPv4-mapped", "http://[::ffff:127.0.0.1]:" + port + "/page"},
      {"credentials in the address", "http://user:pw@127.0.0.1:" + port + "/page"},
      {"redirect from another local service", elsewhere.base_url() + "/into"},
      {"through a proxy", "http://127.0.0.1:" + port + "/page", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The proxy case sets a manual proxy, so the only dialled address is the proxy's and the URL
    // check before each hop must catch it.
    context.settings = c.through_proxy ? json{{"network", {{"proxy", {{"mode", "manual"}, {"url", proxy.base_url()}}}}}}
                                       : json::object();
    const auto outcome = run("WebFetch", {{"url", c.url}});
    EXPECT_TRUE(outcome.is_error);
    EXPECT_NE(outcome.content.get<std::string>().find("the agent server itself"), std::string::npos) << outcome.content;
  }
  // Proves the refusals happened before any byte reached the own server or the proxy.
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(proxy.requests().empty());
  // Other services on this machine stay reachable.
  context.settings = json::object();
  EXPECT_NE(text_of("WebFetch", {{"url", elsewhere.base_url() + "/docs"}}).find("local docs"), std::string::npos);
}

// Fakes of the two search services, speaking their wire formats.
CannedResponse search_service(const RecordedRequest& request) {
  // The target tells the two formats apart. Headers are looked up by lowercase name, and a missing
  // key header reads as "".
  const bool tavily = request.target == "/search";
  const std::string key = tavily ? request.headers.count("authorization") ? request.headers.at("authorization") : ""
                                 : request.headers.count("x-subscription-token") ? request.headers.at("x-subscription-token") : "";
  // The 401 body echoes the key it received, so the tool's scrubbing can be checked.
  if (key.find("bad-key") != std::string::npos) {
    return {401, {"Content-Type: application/json"}, json{{"detail", "Invalid key " + key}}.dump()};
  }
  // The second result lies under example.net, which the tests block, so a correct filter leaves
  // only the first.
  const json results = json::array({{{"title", "Rust 2024"}, {"url", "https://blog.rust-lang.org/2024"}, {"snippet", "The edition."}},
                                     {{"title", "Spam"}, {"url", "https://spam.example.net/x"}, {"snippet", "Buy now."}}});
  json body;
  if (tavily) {
    body["results"] = json::array();
    for (const auto& result : results) {
      body["results"].push_back({{"title", result["title"]}, {"url", result["url"]}, {"content", result["snippet"]}, {"score", 0.9}});
    }
  } else {
    body["web"]["results"] = json::array();
    for (const auto& result : results) {
      body["web"]["results"].push_back({{"title", result["title"]}, {"url", result["url"]}, {"description", result["snippet"]}});
    }
  }
  return {200, {"Content-Type: application/json"}, body.dump()};
}

class WebSearchTest : public ToolTest {
 protected:
  // Both service addresses point at the local fake for the fixture's lifetime; the destructor
  // unsets them so later tests see the defaults again.
  WebSearchTest() {
    ::setenv("VESPER_TAVILY_URL", server.base_url().c_str(), 1);
    ::setenv("VESPER_BRAVE_URL", server.base_url().c_str(), 1);
  }
  ~WebSearchTest() override {
    ::unsetenv("VESPER_TAVILY_URL");
    ::unsetenv("VESPER_BRAVE_URL");
  }
  // Replaces all settings with only a webSearch block, so no proxy is configured.
  void use(const json& web_search) { context.settings = {{"webSearch", web_search}}; }
  LoopbackHttpServer server{search_service};
};

TEST_F(WebSearchTest, TavilyAndBraveAreAskedInTheirOwnFormats) {
  const std::string expected =
      "Results for \"rust edition\" (SERVICE):\n\n1. Rust 2024\n   https://blog.rust-lang.org/2024\n   The edition.\n\n"
      "Cite the pages you use by their address; fetch one with WebFetch for its full text.";
  // In auto mode with both keys saved, Tavily must be chosen.
  use({{"mode", "auto"}, {"tavilyApiKey", "tvly-secret"}, {"braveApiKey", "brave-secret"}});
  const json input{{"query", "rust edition"}, {"blocked_domains", {"example.net"}}};
  auto text = text_of("WebSearch", input);
  EXPECT_EQ(text, std::string(expected).replace(expected.find("SERVICE"), 7, "Tavily"));
  auto sent = server.requests().back();
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.headers["authorization"], "Bearer tvly-secret");
  const auto body = json::parse(sent.body);
  EXPECT_EQ(body["query"], "rust edition");
  EXPECT_EQ(body["exclude_domains"], json({"example.net"}));

  // An explicit brave mode overrides the Tavily preference even though both keys are saved.
  use({{"mode", "brave"}, {"tavilyApiKey", "tvly-secret"}, {"braveApiKey", "brave-secret"}});
  text = text_of("WebSearch", input);
  EXPECT_EQ(text, std::string(expected).replace(expected.find("SERVICE"), 7, "Brave Search"));
  sent = server.requests().back();
  EXPECT_EQ(sent.method, "GET");
  EXPECT_EQ(sent.target, "/res/v1/web/search?q=rust%20edition&count=8");
  EXPECT_EQ(sent.headers["x-subscription-token"], "brave-secret");

  // In auto mode with only a Brave key, Brave is used, and an allowed parent domain keeps its
  // subdomain blog.rust-lang.org.
  use({{"mode", "auto"}, {"braveApiKey", "brave-secret"}});
  EXPECT_NE(text_of("WebSearch", {{"query", "rust"}, {"allowed_domains", {"rust-lang.org"}}}).find("1. Rust 2024"),
            std::string::npos);
}

TEST_F(WebSearchTest, MissingKeysTurnedOffAndRefusedKeysGiveClearErrorsWithoutTheKey) {
  struct Case {
    const char* name;
    json settings;
    const char* part;
  } cases[] = {
      {"no keys", {{"mode", "auto"}}, "needs a search service key"},
      {"no settings at all", nullptr, "needs a search service key"},
      {"turned off", {{"mode", "disabled"}, {"tavilyApiKey", "tvly-secret"}}, "turned off"},
      {"chosen service without key", {{"mode", "tavily"}, {"braveApiKey", "brave-secret"}}, "no Tavily API key"},
      {"refused key", {{"mode", "brave"}, {"braveApiKey", "bad-key-123"}}, "HTTP 401: Invalid key ***. Check the API key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A null entry stands for settings with no webSearch block at all.
    context.settings = c.settings.is_null() ? json::object() : json{{"webSearch", c.settings}};
    const auto message = error_of("WebSearch", {{"query", "anything"}});
    EXPECT_NE(message.find(c.part), std::string::npos) << message;
    // The refused key must not appear in any message; for the other cases the check is trivially
    // true.
    EXPECT_EQ(message.find("bad-key-123"), std::string::npos);
  }
}

}  // namespace
}  // namespace vesper::agent
