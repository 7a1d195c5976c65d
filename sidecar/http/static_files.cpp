/*
 * Serves the built web front end from a root directory fixed at construction. The constructor
 * keeps the root only if it resolves to a real directory. serve() accepts only GET and HEAD.
 * resolve() maps the encoded request path to a file under the root, falling back to index.html for
 * paths that look like client-side routes. file_response() then reads the whole file and sets its
 * type, cache and content-security headers.
 */
#include "http/static_files.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>

#include "common/page_policy.h"
#include "http/url.h"

namespace vesper::http {

namespace fs = std::filesystem;


std::string mime_type_for(const fs::path& file) {
  static const std::pair<const char*, const char*> kTable[] = {
      {".html", "text/html; charset=utf-8"},  {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"}, {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},    {".json", "application/json; charset=utf-8"},
      {".map", "application/json; charset=utf-8"}, {".txt", "text/plain; charset=utf-8"},
      {".svg", "image/svg+xml"},              {".png", "image/png"},
      {".jpg", "image/jpeg"},                 {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},                  {".webp", "image/webp"},
      {".avif", "image/avif"},                {".bmp", "image/bmp"},
      {".ico", "image/x-icon"},               {".woff", "font/woff"},
      {".woff2", "font/woff2"},               {".ttf", "font/ttf"},
      {".otf", "font/otf"},                   {".wasm", "application/wasm"},
      {".webmanifest", "application/manifest+json"}, {".xml", "application/xml"},
      {".mp3", "audio/mpeg"},                 {".wav", "audio/wav"},
      {".mp4", "video/mp4"},                  {".webm", "video/webm"},
  };
  std::string ext = file.extension().string();
  // Extensions match regardless of case, so "logo.PNG" gets image/png.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  for (const auto& [suffix, type] : kTable) {
    if (ext == suffix) return type;
  }
  // Files with an unknown extension, or none, get a generic binary type.
  return "application/octet-stream";
}

StaticFiles::StaticFiles(fs::path root) {
  if (root.empty()) return;
  std::error_code ec;
  // The canonical form lets resolve compare symlink targets against the root element by element.
  fs::path canonical = fs::canonical(root, ec);
  // On any error, or when the path is not a directory, root_ stays empty.
  if (!ec && fs::is_directory(canonical, ec)) root_ = canonical;
}

std::optional<fs::path> StaticFiles::resolve(const std::string& encoded_path) const {
  auto segments = decoded_segments(encoded_path);
  if (!segments) return std::nullopt;
  fs::path candidate = root_;
  for (const std::string& segment : *segments) {
    // Decoded segments may hide "..", separators or NUL bytes ("%2e%2e", "%2f").
    if (segment == "." || segment == ".." || segment.find_first_of(std::string("/\\\0", 3)) != std::string::npos) {
      return std::nullopt;
    }
    candidate /= segment;
  }
  const fs::path index = root_ / "index.html";
  std::error_code ec;
  // The bare root path maps straight to index.html, without checking that the file exists.
  if (segments->empty()) return index;
  fs::path real = fs::canonical(candidate, ec);
  if (!ec) {
    // A symlink may point anywhere: the target must stay inside the root.
    auto [root_end, ignored] = std::mismatch(root_.begin(), root_.end(), real.begin(), real.end());
    if (root_end != root_.end()) return std::nullopt;
    if (fs::is_regular_file(real, ec)) return real;
    // A directory is served through its own index.html when it has one.
    if (fs::is_directory(real, ec) && fs::is_regular_file(real / "index.html", ec)) return real / "index.html";
  }
  // Paths that look like assets are missing files; everything else is a client-side route.
  if (fs::path(segments->back()).has_extension()) return std::nullopt;
  return index;
}

Response StaticFiles::file_response(const fs::path& file, bool head_only) const {
  std::ifstream in(file, std::ios::binary);
  // A file that resolved but cannot be opened, for example one removed in between, still answers
  // 404.
  if (!in) return error_response(404, "Not found", "NOT_FOUND");
  Response response;
  response.status = 200;
  const std::string type = mime_type_for(file);
  response.set_header("Content-Type", type);
  response.set_header("X-Content-Type-Options", "nosniff");
  std::ostringstream data;
  data << in.rdbuf();
  response.body = data.str();
  if (type.rfind("text/html", 0) == 0) {
    // The same policy as the desktop shell's, with the page's own inline scripts allowed by hash.
    response.set_header("Content-Security-Policy", zelvo::page_policy::for_document(response.body));
    response.set_header("Cache-Control", "no-cache");
  } else {
    const std::string relative = file.lexically_relative(root_).generic_string();
    // Hashed bundle files never change under one name.
    response.set_header("Cache-Control", relative.rfind("assets/", 0) == 0 ? "public, max-age=31536000, immutable" : "no-cache");
  }
  if (head_only) {
    // HEAD reports the length the full body would have had, then drops the body.
    response.set_header("Content-Length", std::to_string(response.body.size()));
    response.body.clear();
  }
  return response;
}

Response StaticFiles::serve(const Request& request) const {
  if (!enabled()) return error_response(404, "The web front end is not available on this server", "NOT_FOUND");
  if (request.method != "GET" && request.method != "HEAD") {
    Response response = error_response(405, "Method " + request.method + " is not allowed on this path", "METHOD_NOT_ALLOWED");
    // Allow lists exactly the two methods this handler serves.
    response.set_header("Allow", "GET, HEAD");
    return response;
  }
  auto file = resolve(request.path);
  if (!file) return error_response(404, "Not found: " + request.path, "NOT_FOUND");
  return file_response(*file, request.method == "HEAD");
}

}  // namespace vesper::http
