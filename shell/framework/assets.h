#pragma once
// The embedded front end: files by path with their MIME type and hash, and the
// single-page fallback to the entry document for every path that is not an asset.
//
// Threading: immutable; any thread.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo::framework {

struct Asset {
  std::string_view path;  // "/index.html", "/assets/app-1a2b.js"
  std::string_view mime;
  const unsigned char* data;
  std::size_t size;
  std::string_view sha256;  // hex, doubles as the entity tag
};

class AssetTable {
 public:
  AssetTable(std::vector<Asset> assets, std::string entry_path, std::vector<std::string> inline_script_hashes);

  // The asset at an exact request path ("/" means the entry document), else the
  // entry document; null only when the table has no entry document.
  const Asset* resolve(std::string_view request_path) const;
  const Asset* find(std::string_view path) const;
  const Asset* entry() const { return find(entry_path_); }

  // CSP sources ('sha256-…') of the inline scripts of the embedded HTML files.
  const std::vector<std::string>& inline_script_hashes() const { return inline_script_hashes_; }
  std::size_t size() const { return assets_.size(); }

 private:
  std::vector<Asset> assets_;  // sorted by path
  std::string entry_path_;
  std::vector<std::string> inline_script_hashes_;
};

// MIME type by file extension; "application/octet-stream" when unknown.
std::string_view mime_type_for(std::string_view path);

// Whether a response of this type is a document that the policy must govern.
bool is_html(std::string_view mime);

// The table generated from the front end's build at compile time.
const AssetTable& embedded_assets();

}  // namespace zelvo::framework
