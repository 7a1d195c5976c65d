#pragma once
// Taking secrets and the user's identity out of what leaves the machine in a
// diagnostics bundle.
//
// Two layers: every string value that a stored file keeps under a
// secret-looking name is collected and scrubbed wherever it appears (logs
// included), and settings are redacted by shape (secret-looking names and
// values, credentials and queries in addresses). The home folder becomes
// "~", and its name, wherever it shows as a path segment, "<user>".
//
// Threading: any thread (immutable after construction).

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vesper::diagnostics {

inline constexpr const char* kRedacted = "[redacted]";

// Member names that hold credentials: keys, tokens, passwords, secrets, ...
bool is_secret_name(std::string_view name);
// A value that reads as a credential whatever its name (known key prefixes,
// bearer values, long random-looking strings).
bool looks_like_secret(std::string_view value);
// The string leaves under secret-looking names anywhere in `value`.
void collect_secrets(const nlohmann::json& value, std::vector<std::string>& out);

class Redactor {
 public:
  Redactor(std::vector<std::string> secrets, std::filesystem::path user_home);

  // Known secrets and the home folder replaced.
  std::string text(std::string_view input) const;
  // A copy with secret members and secret-looking strings replaced, addresses
  // without user information or query values, and every string through text().
  nlohmann::json settings(const nlohmann::json& value) const;

 private:
  std::string string_value(const std::string& value) const;

  std::vector<std::string> secrets_;  // longest first, so no secret is left half-replaced
  std::string home_;
  std::string home_name_;
};

}  // namespace vesper::diagnostics
