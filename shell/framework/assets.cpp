/*
 * Implements the embedded asset table. The constructor sorts assets by path so that lookups can
 * binary-search. resolve maps a request path to an exact asset or falls back to the entry
 * document. mime_type_for picks a content type from the lower-cased file extension.
 */
#include "shell/framework/assets.h"

#include <algorithm>
#include <array>
#include <utility>

namespace zelvo::framework {

AssetTable::AssetTable(std::vector<Asset> assets, std::string entry_path, std::vector<std::string> inline_script_hashes)
    : assets_(std::move(assets)), entry_path_(std::move(entry_path)), inline_script_hashes_(std::move(inline_script_hashes)) {
  std::sort(assets_.begin(), assets_.end(), [](const Asset& a, const Asset& b) { return a.path < b.path; });
}

const Asset* AssetTable::find(std::string_view path) const {
  auto it = std::lower_bound(assets_.begin(), assets_.end(), path,
                             [](const Asset& asset, std::string_view wanted) { return asset.path < wanted; });
  // lower_bound gives the first path not less than the wanted one, so equality must still be
  // checked; the comparison is case-sensitive.
  if (it == assets_.end() || it->path != path) return nullptr;
  return &*it;
}

const Asset* AssetTable::resolve(std::string_view request_path) const {
  // Query and fragment never name a file.
  request_path = request_path.substr(0, request_path.find_first_of("?#"));
  // After stripping, "/assets/app.js?v=2" finds "/assets/app.js", while an unknown path such as
  // "/settings/general" gets the entry document.
  if (request_path.empty() || request_path == "/") return entry();
  if (const Asset* exact = find(request_path)) return exact;
  return entry();
}

std::string_view mime_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kTypes{{
      {".html", "text/html"},
      {".htm", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain"},
      {".xml", "application/xml"},
  }};
  auto slash = path.rfind('/');
  auto dot = path.rfind('.');
  // A dot before the last slash belongs to a directory, as in "/dir.v2/file", so such a path has
  // no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  // The extension keeps its dot and is lower-cased, so ".JS" matches ".js".
  std::string extension(path.substr(dot));
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [suffix, mime] : kTypes) {
    if (suffix == extension) return mime;
  }
  return "application/octet-stream";
}

bool is_html(std::string_view mime) { return mime == "text/html"; }

}  // namespace zelvo::framework
