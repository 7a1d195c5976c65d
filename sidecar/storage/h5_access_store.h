#pragma once
// H5 (browser) access: whether it is on, the token's digest, its masked
// preview and the public address. The token itself is never stored; it is
// returned once by enable/regenerate. Any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "storage/json_document.h"

namespace vesper::storage {

struct H5Settings {
  bool enabled = false;
  std::optional<std::string> token_preview;
  std::vector<std::string> allowed_origins;
  std::optional<std::string> public_base_url;

  nlohmann::json to_json() const;
};

class H5AccessStore {
 public:
  explicit H5AccessStore(const std::filesystem::path& agent_home,
                         const StoredFileReports& reports = StoredFileReports::console());

  H5Settings settings() const;
  // Turns access on with a fresh token; returns the token.
  std::string enable();
  // Replaces the token (access stays as it is); returns the new token.
  std::string regenerate();
  // Turns access off and forgets the token.
  void disable();
  void set_public_base_url(const std::optional<std::string>& url);

  // True only while access is on and `token` is the current one (constant time).
  bool verify(const std::string& token) const;

  static std::string mask(const std::string& token);

 private:
  std::string install_new_token(bool enable);

  JsonDocument document_;
};

// Equal-length-independent comparison whose time depends only on the lengths.
bool constant_time_equals(const std::string& a, const std::string& b);

}  // namespace vesper::storage
