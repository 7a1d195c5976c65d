#pragma once
// Serves the built front end from one folder with the single-page fallback:
// an existing file is served as it is; a path that does not name an asset
// (no file extension) gets "index.html"; nothing outside the folder is ever
// read, whatever the encoding or symlinks.

#include <filesystem>
#include <optional>
#include <string>

#include "http/http_message.h"

namespace vesper::http {

std::string mime_type_for(const std::filesystem::path& file);

class StaticFiles {
 public:
  explicit StaticFiles(std::filesystem::path root);  // empty root = nothing to serve

  bool enabled() const { return !root_.empty(); }
  // For GET and HEAD of a non-API path.
  Response serve(const Request& request) const;

 private:
  // The file to send for an encoded request path, or nullopt for 404.
  std::optional<std::filesystem::path> resolve(const std::string& encoded_path) const;
  Response file_response(const std::filesystem::path& file, bool head_only) const;

  std::filesystem::path root_;  // canonical
};

}  // namespace vesper::http
