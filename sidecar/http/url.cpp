/*
 * Percent-decodes and percent-encodes request text, splits a target into its still-encoded path
 * and a decoded query map, and reduces a path to one canonical spelling. canonical_path builds on
 * decoded_segments, which builds on percent_decode, and percent_encode then re-encodes each kept
 * segment, so any two spellings of the same segments come out as the same string.
 */
#include "http/url.h"

#include <cctype>

namespace vesper::http {
namespace {

// Returns -1 for any character that is not a hex digit; percent_decode treats that as a broken
// escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      // A '%' needs two more characters after it, so a trailing "%" or "%4" fails the whole decode
      // instead of being copied through.
      if (i + 2 >= text.size()) return std::nullopt;
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // Decoded bytes, NUL and '/' among them, go into the output as they are; callers that split
      // on '/' must split before decoding.
      out.push_back(char(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    // Every byte outside the unreserved set is escaped, '/' included, so "a/b" as one segment
    // becomes "a%2Fb".
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(char(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

Target split_target(std::string_view target) {
  Target result;
  const auto mark = target.find('?');
  result.path = std::string(target.substr(0, mark));
  if (mark == std::string_view::npos) return result;
  std::string_view rest = target.substr(mark + 1);
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
    // Empty pairs from "&&" or a trailing "&" are skipped; a key without '=' maps to an empty
    // value, and a pair with a broken escape is dropped.
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    auto key = percent_decode(pair.substr(0, eq), true);
    auto value = eq == std::string_view::npos ? std::optional<std::string>("") : percent_decode(pair.substr(eq + 1), true);
    if (key && value) result.query.emplace(*key, *value);  // first occurrence wins
  }
  return result;
}

std::optional<std::vector<std::string>> decoded_segments(std::string_view path) {
  std::vector<std::string> segments;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    // Empty stretches between slashes are skipped, so "//a" and "/a/" both yield just ["a"], and
    // "/" yields no segments at all.
    if (slash > start) {
      auto decoded = percent_decode(path.substr(start, slash - start));
      if (!decoded) return std::nullopt;
      segments.push_back(std::move(*decoded));
    }
    start = slash + 1;
  }
  return segments;
}

std::optional<std::string> canonical_path(std::string_view raw_path) {
  if (raw_path.empty() || raw_path.front() != '/') return std::nullopt;
  auto segments = decoded_segments(raw_path);
  if (!segments) return std::nullopt;
  std::vector<std::string> kept;
  for (std::string& segment : *segments) {
    if (segment == ".") continue;
    if (segment == "..") {
      // A ".." with nothing left to remove rejects the path instead of stopping at the root.
      if (kept.empty()) return std::nullopt;
      kept.pop_back();
      continue;
    }
    kept.push_back(std::move(segment));
  }
  std::string path;
  for (const std::string& segment : kept) path += "/" + percent_encode(segment);
  // Example: "/a/./b/../c" keeps a and c and gives "/a/c"; a path left with no segments is "/".
  return path.empty() ? "/" : path;
}

}  // namespace vesper::http
