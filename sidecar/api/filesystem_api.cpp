// Folder browsing, file search for "@" mentions, and image previews.

#include <algorithm>
#include <fstream>
#include <sstream>

#include "api/request_values.h"
#include "common/ascii_case.h"
#include "api/routes.h"
#include "http/static_files.h"
#include "storage/agent_home.h"
#include "storage/file_index.h"

namespace vesper::api {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Files over 20 MiB (20,971,520 bytes) are refused with 413 before any byte is read into memory.
constexpr std::uintmax_t kMaxPreviewBytes = 20 * 1024 * 1024;

json entry_json(const fs::directory_entry& entry, const fs::path& base) {
  std::error_code ec;
  // Errors are not fatal here. An entry whose type cannot be read is listed as a file, and its
  // size is left out if it cannot be read.
  const bool is_dir = entry.is_directory(ec);
  const std::string name = entry.path().filename().string();
  json value = {{"name", name},
                {"path", entry.path().string()},
                {"type", is_dir ? "directory" : "file"},
                {"isDirectory", is_dir},
                {"isHidden", !name.empty() && name[0] == '.'}};
  // relativePath uses forward slashes and is set only for search hits, which pass the search root.
  // Folder listings pass an empty base.
  if (!base.empty()) value["relativePath"] = entry.path().lexically_relative(base).generic_string();
  if (!is_dir) {
    const auto size = entry.file_size(ec);
    if (!ec) value["size"] = size;
  }
  return value;
}

fs::path browse_root(const http::Request& request) {
  std::string path = request.query_value("path");
  if (path.empty()) return storage::user_home_directory();
  if (!fs::path(path).is_absolute()) throw http::HttpError{400, "Path must be absolute: " + path, "BAD_REQUEST"};
  std::error_code ec;
  // Normalising is purely lexical: ".." parts are folded without resolving symlinks.
  fs::path dir = fs::path(path).lexically_normal();
  if (!fs::exists(dir, ec)) throw http::HttpError{404, "Folder not found: " + path, "NOT_FOUND"};
  if (!fs::is_directory(dir, ec)) throw http::HttpError{400, "Not a folder: " + path, "BAD_REQUEST"};
  std::string text = dir.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

json parent_of(const fs::path& dir) {
  const fs::path parent = dir.parent_path();
  // The root is its own parent, so / answers null for parentPath.
  return parent.empty() || parent == dir ? json(nullptr) : json(parent.string());
}

json list_folder(const fs::path& dir, bool include_files) {
  json folders = json::array();
  json files = json::array();
  std::error_code ec;
  // Entries the process may not open are skipped. Any other error ends the loop and becomes a 403
  // below.
  for (fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code type_ec;
    // An entry whose type cannot be read counts as not a folder, so it appears only when files are
    // wanted.
    if (it->is_directory(type_ec)) {
      folders.push_back(entry_json(*it, {}));
    } else if (include_files) {
      files.push_back(entry_json(*it, {}));
    }
  }
  if (ec) throw http::HttpError{403, "Cannot read folder " + dir.string() + ": " + ec.message(), "FORBIDDEN"};
  // Names are compared by their ASCII lower case, e.g. notes.txt, pic.png, README.md. Files are
  // appended after all folders.
  auto by_name = [](const json& a, const json& b) { return zelvo::ascii_lower(a["name"].get<std::string>()) < zelvo::ascii_lower(b["name"].get<std::string>()); };
  std::sort(folders.begin(), folders.end(), by_name);
  std::sort(files.begin(), files.end(), by_name);
  for (json& file : files) folders.push_back(std::move(file));
  return folders;
}

json search_results(storage::FileIndex& index, const fs::path& root, const storage::FileSearch& search) {
  json results = json::array();
  for (const std::string& relative : index.search(root, search)) {
    std::error_code ec;
    const fs::directory_entry entry(root / relative, ec);
    // Each hit is checked on disk, and its size comes from this fresh entry rather than from the
    // index.
    if (!ec && entry.exists(ec)) results.push_back(entry_json(entry, root));  // not removed a moment ago
  }
  return results;
}

http::Response file_preview(const http::Request& request) {
  const std::string path = request.query_value("path");
  if (path.empty() || !fs::path(path).is_absolute()) {
    throw http::HttpError{400, "Query parameter path must be an absolute file path", "BAD_REQUEST"};
  }
  std::error_code ec;
  // canonical resolves symlinks and ".." parts, so the checks below apply to the real target. Any
  // resolution error is answered as 404.
  const fs::path real = fs::canonical(path, ec);
  if (ec) throw http::HttpError{404, "File not found: " + path, "NOT_FOUND"};
  if (!fs::is_regular_file(real, ec)) throw http::HttpError{400, "Not a regular file: " + path, "BAD_REQUEST"};
  const std::string type = http::mime_type_for(real);
  // Previews are for images only; other files stay behind the agent's tools.
  if (type.rfind("image/", 0) != 0) throw http::HttpError{415, "Not an image file: " + path, "UNSUPPORTED_MEDIA_TYPE"};
  // When file_size fails it returns the largest uintmax_t value, which also trips this limit.
  if (fs::file_size(real, ec) > kMaxPreviewBytes) throw http::HttpError{413, "The file is too large to preview", "TOO_LARGE"};
  std::ifstream in(real, std::ios::binary);
  if (!in) throw http::HttpError{403, "Cannot read file: " + path, "FORBIDDEN"};
  std::ostringstream data;
  data << in.rdbuf();
  http::Response response;
  response.set_header("Content-Type", type);
  // nosniff keeps browsers from treating the bytes as a type other than the one sent.
  response.set_header("X-Content-Type-Options", "nosniff");
  // SVG can carry script: keep it inert when opened directly.
  response.set_header("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; sandbox");
  response.body = data.str();
  return response;
}

}  // namespace

void add_filesystem_routes(http::Router& router, Services& services) {
  router.add("GET", "/api/filesystem/browse", [&services](http::Request& request) {
    const fs::path dir = browse_root(request);
    // Only the exact text "true" includes files, both in listings and in search.
    const bool include_files = request.query_value("includeFiles") == "true";
    const std::string search = request.query_value("search");
    json body = {{"currentPath", dir.string()}, {"parentPath", parent_of(dir)}};
    if (!search.empty()) {
      // maxResults defaults to 200 and is clamped into 1..1000, so 0 asks for one result and 5000
      // for 1000.
      const std::size_t max_results = std::clamp<std::size_t>(query_count(request, "maxResults", 200), 1, 1000);
      body["entries"] = search_results(services.file_index, dir, {search, max_results, include_files});
    } else {
      body["entries"] = list_folder(dir, include_files);
    }
    return http::json_response(200, body);
  });

  router.add("GET", "/api/filesystem/file", [](http::Request& request) { return file_preview(request); });
}

}  // namespace vesper::api
