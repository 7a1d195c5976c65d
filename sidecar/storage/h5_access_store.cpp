/*
 * Keeps H5 access settings in one JsonDocument file. enable and regenerate draw a random prefixed
 * token, store only its SHA-256 digest and a masked preview, and hand the token back once. verify
 * hashes a presented token and compares digests. Every call reads or rewrites the file afresh, so
 * edits made outside the process are seen.
 */
#include "storage/h5_access_store.h"

#include "util/random.h"
#include "common/sha256.h"

namespace vesper::storage {

using nlohmann::json;

namespace {
constexpr const char* kTokenPrefix = "zvh5_";
constexpr std::size_t kTokenBytes = 24;  // 192 bits
}  // namespace

bool constant_time_equals(const std::string& a, const std::string& b) {
  // Unequal lengths already count as a difference, and the shorter string is padded with zeros so
  // the loop always runs max(len) times; for example, "ab" against "abc" gives a difference of 1
  // from the length alone.
  unsigned char difference = a.size() == b.size() ? 0 : 1;
  const std::size_t n = std::max(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    difference |= static_cast<unsigned char>(x ^ y);
  }
  return difference == 0;
}

json H5Settings::to_json() const {
  return {{"enabled", enabled},
          {"tokenPreview", token_preview ? json(*token_preview) : json(nullptr)},
          {"allowedOrigins", allowed_origins},
          {"publicBaseUrl", public_base_url ? json(*public_base_url) : json(nullptr)}};
}

H5AccessStore::H5AccessStore(const std::filesystem::path& agent_home, const StoredFileReports& reports)
    : document_(agent_home / "h5-access.json", reports) {}

H5Settings H5AccessStore::settings() const {
  const json stored = document_.read();
  const auto file = document_.reader(stored);
  H5Settings settings;
  // A stored enabled flag without a token digest reads as off, the same rule verify applies.
  settings.enabled = file["enabled"].boolean_or(false) && file["tokenHash"].is_string();
  settings.token_preview = file["tokenPreview"].optional_string();
  for (const auto& origin : file["allowedOrigins"].items_or_none()) {
    if (auto text = origin.optional_string()) settings.allowed_origins.push_back(std::move(*text));
  }
  settings.public_base_url = file["publicBaseUrl"].optional_string();
  return settings;
}

std::string H5AccessStore::mask(const std::string& token) {
  // Tokens under 12 characters show only the mask; longer ones keep the prefix plus two characters
  // and the last four, so "zvh5_abcdefghwxyz" becomes "zvh5_ab", the mask, then "wxyz".
  if (token.size() < 12) return "••••••••";
  return token.substr(0, std::string(kTokenPrefix).size() + 2) + "••••••••" + token.substr(token.size() - 4);
}

std::string H5AccessStore::install_new_token(bool enable) {
  const std::string token = kTokenPrefix + util::random_token(kTokenBytes);
  document_.update([&](json& stored) {
    stored["tokenHash"] = zelvo::sha256_hex(token);
    stored["tokenPreview"] = mask(token);
    // regenerate passes false, so the enabled field is left as it was and a disabled store stays
    // off with a new digest.
    if (enable) stored["enabled"] = true;
  });
  return token;
}

std::string H5AccessStore::enable() { return install_new_token(true); }

std::string H5AccessStore::regenerate() { return install_new_token(false); }

void H5AccessStore::disable() {
  document_.update([](json& stored) {
    stored["enabled"] = false;
    // Without a digest, settings and verify both treat access as off even if enabled is later set
    // to true by hand.
    stored.erase("tokenHash");
    stored["tokenPreview"] = nullptr;
  });
}

void H5AccessStore::set_public_base_url(const std::optional<std::string>& url) {
  document_.update([&](json& stored) { stored["publicBaseUrl"] = url ? json(*url) : json(nullptr); });
}

bool H5AccessStore::verify(const std::string& token) const {
  const json stored = document_.read();
  const auto file = document_.reader(stored);
  const auto digest = file["tokenHash"].optional_string();
  if (!file["enabled"].boolean_or(false) || !digest) return false;
  // Comparing digests keeps the work independent of how much of the token matches.
  return constant_time_equals(zelvo::sha256_hex(token), *digest);
}

}  // namespace vesper::storage
