// WebSearch: a search through the service whose key the user saved in Settings
// (Tavily or Brave Search).
#include <cctype>
#include <cstdlib>
#include <variant>
#include <vector>

#include "common/json_reader.h"
#include "tool_descriptor.h"
#include "web_request.h"

namespace vesper::agent::tools {
namespace {

using nlohmann::json;

// The number of results asked of either service; domain filtering afterwards can leave fewer.
constexpr int kResults = 8;

// One result in the form common to both services, after the service-specific field names have been
// read.
struct SearchHit {
  std::string title;
  std::string url;
  std::string snippet;
};

// The service picked from settings and the key to send with the request.
struct Service {
  std::string name;  // "tavily" or "brave"
  std::string key;
};

// The environment variable overrides the service address; an empty value counts as unset. The
// tests use this to point both services at a local fake.
std::string base_url(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  return value && *value ? value : fallback;
}

// The service to use, or the error the model reads.
std::variant<Service, std::string> pick_service(const json& settings) {
  // Missing or non-object settings behave like an empty object, so every field reads as "" and the
  // mode becomes "auto".
  const auto search = settings.find("webSearch");
  const json config = search != settings.end() && search->is_object() ? *search : json::object();
  const auto text = [&](const char* field) {
    const auto found = config.find(field);
    return found != config.end() && found->is_string() ? found->get<std::string>() : std::string();
  };
  // Any mode other than disabled, tavily or brave falls through to the auto choice at the end.
  const std::string mode = text("mode").empty() ? "auto" : text("mode");
  const std::string tavily = text("tavilyApiKey");
  const std::string brave = text("braveApiKey");
  if (mode == "disabled") return std::string("Web search is turned off in Settings → General → Web search.");
  if (mode == "tavily") {
    if (tavily.empty()) return std::string("Web search is set to Tavily, but no Tavily API key is saved in Settings → General → Web search.");
    return Service{"tavily", tavily};
  }
  if (mode == "brave") {
    if (brave.empty()) return std::string("Web search is set to Brave, but no Brave API key is saved in Settings → General → Web search.");
    return Service{"brave", brave};
  }
  // "auto", and the vendor's own search, which this server cannot reach: any saved key.
  if (!tavily.empty()) return Service{"tavily", tavily};
  if (!brave.empty()) return Service{"brave", brave};
  return std::string("Web search needs a search service key: add a Tavily or Brave Search API key in Settings → "
                     "General → Web search.");
}

std::string domain_of(const std::string& url) {
  // An address, or a bare domain name.
  auto start = url.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  const auto end = url.find_first_of("/:?#", start);
  std::string host = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  for (auto& c : host) c = char(std::tolower(static_cast<unsigned char>(c)));
  return host;
}

// A host matches a domain exactly, or as a subdomain with a dot boundary. "blog.rust-lang.org"
// matches "rust-lang.org"; "myrust-lang.org" does not. An empty list never matches.
bool in_domains(const std::string& host, const std::vector<std::string>& domains) {
  for (const auto& domain : domains) {
    if (host == domain || (host.size() > domain.size() && host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
                           host[host.size() - domain.size() - 1] == '.')) {
      return true;
    }
  }
  return false;
}

// Entries that are not objects, or that lack a string url, are dropped; a missing title or snippet
// becomes "".
std::vector<SearchHit> read_hits(const json& items, const char* snippet_field) {
  std::vector<SearchHit> hits;
  if (!items.is_array()) return hits;
  for (const auto& item : items) {
    if (!item.is_object()) continue;
    const auto field = [&](const char* name) {
      const auto found = item.find(name);
      return found != item.end() && found->is_string() ? found->get<std::string>() : std::string();
    };
    if (field("url").empty()) continue;
    hits.push_back({field("title"), field("url"), field(snippet_field)});
  }
  return hits;
}

// Removes the key from anything a service sent back, before the model sees it.
std::string without_key(std::string text, const std::string& key) {
  // The empty-key guard is needed because searching for "" matches at every position. Example:
  // with key "k1", "k1 and k1" becomes "*** and ***".
  for (auto at = text.find(key); !key.empty() && at != std::string::npos; at = text.find(key, at)) text.replace(at, key.size(), "***");
  return text;
}

ToolOutcome run(const JsonReader& input, const ToolContext& context) {
  const auto query = input["query"].string();
  // A query of zero or one characters is refused before settings are read or anything is sent.
  if (query.size() < 2) return tool_error("The query needs at least two characters.");
  std::vector<std::string> allowed;
  for (const auto& item : input["allowed_domains"].items_or_none()) allowed.push_back(domain_of(item.string()));
  std::vector<std::string> blocked;
  for (const auto& item : input["blocked_domains"].items_or_none()) blocked.push_back(domain_of(item.string()));
  const auto picked = pick_service(context.settings);
  if (const auto* message = std::get_if<std::string>(&picked)) return tool_error(*message);
  const auto& service = std::get<Service>(picked);

  WebRequest request;
  // With redirects off, the key header is sent only to the configured service address and never on
  // to another host.
  request.max_redirects = 0;  // the key travels in a header
  request.max_bytes = 2 * 1024 * 1024;
  request.proxy = proxy_from_settings(context.settings);
  request.control = context.budget.control;
  if (service.name == "tavily") {
    request.method = "POST";
    request.url = base_url("VESPER_TAVILY_URL", "https://api.tavily.com") + "/search";
    request.headers = {"Content-Type: application/json", "Authorization: Bearer " + service.key};
    json body{{"query", query}, {"max_results", kResults}, {"search_depth", "basic"}};
    // Tavily also filters on its side; Brave is sent no domain filter, so for it only the local
    // filter below applies.
    if (!allowed.empty()) body["include_domains"] = allowed;
    if (!blocked.empty()) body["exclude_domains"] = blocked;
    request.body = body.dump();
  } else {
    // The query is percent-encoded, so "rust edition" is sent as "q=rust%20edition&count=8".
    request.url = base_url("VESPER_BRAVE_URL", "https://api.search.brave.com") + "/res/v1/web/search?q=" +
                  url_encode(query) + "&count=" + std::to_string(kResults);
    request.headers = {"Accept: application/json", "X-Subscription-Token: " + service.key};
  }
  const std::string service_name = service.name == "tavily" ? "Tavily" : "Brave Search";
  const auto response = send_web_request(request);
  if (!response.ok) return tool_error(service_name + " could not be reached: " + response.error + ".");
  if (response.status != 200) {
    // Parsing with exceptions off yields a discarded value for a body that is not JSON, so
    // is_object fails and the first 300 bytes of the body are used as the detail.
    const auto parsed = json::parse(response.body, nullptr, false);
    std::string detail = response.body.substr(0, 300);
    if (parsed.is_object()) {
      // When several of these fields are present, the later one wins: message over error over
      // detail. A value that is not a string is shown as its JSON text.
      for (const char* field : {"detail", "error", "message"}) {
        if (parsed.contains(field)) detail = parsed[field].is_string() ? parsed[field].get<std::string>() : parsed[field].dump();
      }
    }
    // Services may echo the key in an error, for example "Invalid key bad-key-123", which becomes
    // "Invalid key ***".
    std::string message = without_key(service_name + " answered HTTP " + std::to_string(response.status) + ": " + detail, service.key);
    if (response.status == 401 || response.status == 403) {
      // Chooses " " or ". " so that the hint follows a full stop exactly once.
      message += (message.back() == '.' ? " " : ". ") + std::string("Check the API key in Settings → General → Web search.");
    }
    return tool_error(std::move(message));
  }
  const auto parsed = zelvo::json::parse(response.body);
  if (!parsed.ok() || !parsed.value.is_object()) return tool_error(service_name + " sent an answer that is not JSON.");
  // Tavily lists hits under results with the excerpt in content; Brave lists them under
  // web.results with the excerpt in description.
  auto hits = service.name == "tavily" ? read_hits(parsed.value.value("results", json()), "content")
                                       : read_hits(parsed.value.value("web", json::object()).value("results", json()), "description");
  // Blocked domains win over allowed ones; an empty allowed list lets every host through.
  std::erase_if(hits, [&](const SearchHit& hit) {
    const auto host = domain_of(hit.url);
    return (!allowed.empty() && !in_domains(host, allowed)) || in_domains(host, blocked);
  });
  // The structured output carries only titles and addresses; the excerpts appear only in the text.
  json structured{{"query", query}, {"service", service.name}, {"results", json::array()}};
  if (hits.empty()) return tool_text("No results for \"" + query + "\" (" + service_name + ").", structured);
  std::string text = "Results for \"" + query + "\" (" + service_name + "):\n";
  for (std::size_t i = 0; i < hits.size(); ++i) {
    // Numbering starts at 1, and a hit without a title is shown by its address.
    text += "\n" + std::to_string(i + 1) + ". " + (hits[i].title.empty() ? hits[i].url : hits[i].title) + "\n   " + hits[i].url;
    if (!hits[i].snippet.empty()) text += "\n   " + hits[i].snippet;
    text += "\n";
    structured["results"].push_back({{"title", hits[i].title}, {"url", hits[i].url}});
  }
  text += "\nCite the pages you use by their address; fetch one with WebFetch for its full text.";
  // The whole reply is scrubbed, since titles and excerpts also come from the service.
  return tool_text(without_key(std::move(text), service.key), structured);
}

}  // namespace

// Built once on first call and then shared; only query is required by the schema.
const ToolDescriptor& web_search_tool() {
  static const ToolDescriptor descriptor{
      "WebSearch",
      "Searches the web and returns titles, addresses and short excerpts of the top results, through the search "
      "service set in the user's settings (Tavily or Brave Search). Use it for current information beyond your "
      "knowledge; follow up with WebFetch to read a page.",
      object_schema(
          {{"query", string_field("The search query.")},
           {"allowed_domains", {{"type", "array"}, {"items", {{"type", "string"}}},
                                {"description", "Only results from these domains (and their subdomains)."}}},
           {"blocked_domains", {{"type", "array"}, {"items", {{"type", "string"}}},
                                {"description", "Never results from these domains."}}}},
          {"query"}),
      run};
  return descriptor;
}

}  // namespace vesper::agent::tools
