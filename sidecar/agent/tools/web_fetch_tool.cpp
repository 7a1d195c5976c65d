// WebFetch: a web page as readable text.
#include "html_text.h"
#include "tool_descriptor.h"
#include "web_request.h"

namespace vesper::agent::tools {
namespace {

using nlohmann::json;

// Limits for one fetch: kPageBytes caps the bytes read, and kTextChars caps the text returned
// after conversion.
constexpr std::size_t kPageBytes = 5 * 1024 * 1024;
constexpr std::size_t kTextChars = 100000;

// An empty type counts as text, so an untyped body is shown as it is unless it contains "<html".
bool is_textual(const std::string& type) {
  return type.empty() || type.rfind("text/", 0) == 0 || type.find("json") != std::string::npos ||
         type.find("xml") != std::string::npos || type.find("javascript") != std::string::npos;
}

ToolOutcome run(const JsonReader& input, const ToolContext& context) {
  auto url = input["url"].string();
  const auto prompt = input["prompt"].string_or("");
  // Checked before any request is made; any other scheme is refused.
  if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) {
    return tool_error("Only http and https addresses can be fetched.");
  }
  WebRequest request;
  request.url = url;
  request.headers = {"Accept: text/html,application/xhtml+xml,text/plain;q=0.9,*/*;q=0.5"};
  request.max_bytes = kPageBytes;
  request.proxy = proxy_from_settings(context.settings);
  request.control = context.budget.control;
  const auto response = send_web_request(request);
  if (!response.ok) return tool_error("Could not fetch " + url + ": " + response.error + ".");
  // Drops the parameters: "text/html; charset=utf-8" becomes "text/html".
  const std::string type = response.content_type.substr(0, response.content_type.find(';'));
  std::string text;
  std::string title;
  if (type == "text/html" || type == "application/xhtml+xml" ||
      (type.empty() && response.body.find("<html") != std::string::npos)) {
    auto page = html_to_text(response.body);
    title = std::move(page.title);
    text = std::move(page.text);
  } else if (is_textual(type)) {
    text = response.body;
  } else {
    // A body that is not text is replaced by a note giving its type and size.
    text = "(The answer is " + type + ", " + std::to_string(response.body.size()) + " bytes; it is not text and is not shown.)";
  }
  std::string notes;
  if (response.truncated) notes += "(The page is larger than 5 MB; only its first 5 MB were read.)\n";
  // The cut counts bytes of the converted text: a 150000-byte text keeps its first 100000 and
  // gains a note.
  if (text.size() > kTextChars) {
    text.resize(kTextChars);
    notes += "(The text is cut at " + std::to_string(kTextChars) + " characters.)\n";
  }
  std::string out = "URL: " + response.final_url + "\n";
  // final_url differs from url when the request followed a redirect.
  if (response.final_url != url) out += "(Redirected from " + url + ")\n";
  if (!title.empty()) out += "Title: " + title + "\n";
  if (!prompt.empty()) out += "Looking for: " + prompt + "\n";
  out += "\n" + text + (notes.empty() ? "" : "\n\n" + notes);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  json structured{{"url", response.final_url}, {"code", response.status}, {"bytes", response.body.size()},
                  {"contentType", type}};
  // A status of 400 or more is an error outcome carrying the status, the final address and at most
  // 2000 characters of text, without title or notes; the structured data is still attached.
  if (response.status >= 400) {
    return {json("HTTP " + std::to_string(response.status) + " from " + response.final_url + "\n\n" + text.substr(0, 2000)),
            true, structured};
  }
  return tool_text(std::move(out), structured);
}

}  // namespace

// Built once on the first call; every later call returns the same descriptor.
const ToolDescriptor& web_fetch_tool() {
  static const ToolDescriptor descriptor{
      "WebFetch",
      "Fetches a web page (http or https) and returns it as readable text: title, headings, paragraphs, lists and "
      "links as [text](address). Follows up to 5 redirects; reads at most 5 MB within 30 seconds and returns at "
      "most 100,000 characters. Say in `prompt` what you are looking for.",
      object_schema({{"url", string_field("The address to fetch, beginning with http:// or https://.")},
                     {"prompt", string_field("What to look for on the page.")}},
                    {"url"}),
      run};
  return descriptor;
}

}  // namespace vesper::agent::tools
