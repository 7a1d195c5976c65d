#pragma once
// Pieces of a request target: percent-decoding, path segments and the query.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesper::http {

// Decodes %XX escapes ("+" as a space when `plus_is_space`); nullopt for a broken escape.
std::optional<std::string> percent_decode(std::string_view text, bool plus_is_space = false);
std::string percent_encode(std::string_view text);

struct Target {
  std::string path;  // still encoded
  std::map<std::string, std::string> query;
};
Target split_target(std::string_view target);

// Non-empty segments of an encoded path, each decoded; nullopt when any escape is broken.
std::optional<std::vector<std::string>> decoded_segments(std::string_view path);

// The one spelling of a request path that access checks and routing both
// see: segments decoded, empty and "." segments dropped, ".." applied, then
// each segment re-encoded ("//ws/a", "/%77s/a" and "/x/../ws/a" all become
// "/ws/a"). nullopt for a broken escape, a ".." above the root, or a target
// that is not a path.
std::optional<std::string> canonical_path(std::string_view raw_path);

}  // namespace vesper::http
