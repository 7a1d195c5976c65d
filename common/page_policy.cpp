/*
 * Builds the content security policy header value for one HTML document: a fixed, ordered list of
 * directives, plus a 'sha256-…' source in script-src for each distinct inline script body.
 * for_document copies the base directives, hashes the inline scripts, merges them into script-src,
 * then renders the list as "name source …" entries joined by "; ". Directives is a vector rather
 * than a map, so the rendered order is base_directives' order followed by any directive that
 * add_sources appends.
 */
#include "common/page_policy.h"

#include <algorithm>
#include <cctype>

#include "common/ascii_case.h"
#include "common/sha256.h"

namespace zelvo::page_policy {
namespace {

// True when an opening tag's text (lower-cased, without "<script") names a src attribute.
bool has_src_attribute(std::string_view tag) {
  // An occurrence of "src" counts only as a whole attribute name: it must follow whitespace, so
  // "data-src" is rejected, and after optional spaces it must be followed by the tag end, '=', '/'
  // or '>'. For ` type=module src="/x.js"` the space before and the '=' after make it true.
  for (std::size_t at = tag.find("src"); at != std::string_view::npos; at = tag.find("src", at + 1)) {
    const bool starts_name = at > 0 && std::isspace(static_cast<unsigned char>(tag[at - 1]));
    std::size_t after = at + 3;
    while (after < tag.size() && std::isspace(static_cast<unsigned char>(tag[after]))) ++after;
    if (starts_name && (after == tag.size() || tag[after] == '=' || tag[after] == '/' || tag[after] == '>')) return true;
  }
  return false;
}

}  // namespace

Directives base_directives() {
  return {
      {"default-src", {"'self'"}},
      {"script-src", {"'self'"}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"img-src",
       {"'self'", "data:", "blob:", "asset:", "https://asset.localhost", "http://127.0.0.1:*", "http://localhost:*"}},
      {"font-src", {"'self'", "data:"}},
      {"connect-src", {"'self'", "ws://127.0.0.1:*", "http://127.0.0.1:*", "ws://localhost:*", "http://localhost:*"}},
      {"media-src", {"'self'", "blob:"}},
  };
}

std::vector<std::string> inline_script_sources(std::string_view html) {
  std::vector<std::string> sources;
  const std::string folded = ascii_lower(html);
  std::size_t at = 0;
  // Offsets are found in the lower-cased copy so that <SCRIPT> and </Script> match, but the hash
  // is taken from the original html at the same offsets, so the body is hashed as written; at + 7
  // skips the "<script" text.
  while ((at = folded.find("<script", at)) != std::string::npos) {
    const std::size_t tag_end = folded.find('>', at);
    // An opener with no '>' or no later "</script" ends the scan, so an unterminated script adds
    // no hash.
    if (tag_end == std::string::npos) break;
    const std::size_t close = folded.find("</script", tag_end);
    if (close == std::string::npos) break;
    const std::string_view tag = std::string_view(folded).substr(at + 7, tag_end - at - 7);
    if (!has_src_attribute(tag)) {
      std::string source = "'sha256-" + sha256_base64(html.substr(tag_end + 1, close - tag_end - 1)) + "'";
      if (std::find(sources.begin(), sources.end(), source) == sources.end()) sources.push_back(std::move(source));
    }
    at = close;
  }
  return sources;
}

void add_sources(Directives& directives, const std::string& directive, const std::vector<std::string>& sources) {
  auto entry = std::find_if(directives.begin(), directives.end(), [&](const auto& d) { return d.first == directive; });
  // A missing directive is appended at the end, keeping the existing order. Sources already
  // present are skipped, so repeating a call with the same list changes nothing.
  if (entry == directives.end()) entry = directives.insert(directives.end(), {directive, {}});
  for (const std::string& source : sources) {
    if (std::find(entry->second.begin(), entry->second.end(), source) == entry->second.end()) {
      entry->second.push_back(source);
    }
  }
}

std::string render(const Directives& directives) {
  std::string text;
  for (const auto& [name, sources] : directives) {
    if (!text.empty()) text += "; ";
    text += name;
    for (const std::string& source : sources) text += " " + source;
  }
  return text;
}

std::string for_document(std::string_view html) {
  Directives directives = base_directives();
  add_sources(directives, "script-src", inline_script_sources(html));
  return render(directives);
}

}  // namespace zelvo::page_policy
