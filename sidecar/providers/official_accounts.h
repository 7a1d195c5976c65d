#pragma once
// The two official services a user signs in to instead of entering a key:
// the vendor's own service and ChatGPT. Their tokens live in one owner-only
// file, "official-accounts.json" in the agent home:
//   {vendor: {accessToken, refreshToken, expiresAt, subscriptionType},
//    chatgpt: {accessToken, refreshToken, expiresAt, email, accountId}}
// Tokens never leave this class except as a request credential.
//
// Threading: any thread.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "storage/json_document.h"

namespace vesper::providers {

enum class OfficialService { vendor, chatgpt };

const char* service_key(OfficialService service);  // "vendor", "chatgpt"

struct OfficialAccount {
  std::string access_token;
  std::string refresh_token;
  std::int64_t expires_at_ms = 0;  // 0: unknown (never refreshed early)
  std::string subscription_type;   // vendor
  std::string email;               // ChatGPT
  std::string account_id;          // ChatGPT
};

class OfficialAccounts {
 public:
  OfficialAccounts(const std::filesystem::path& agent_home, const storage::StoredFileReports& reports);

  std::optional<OfficialAccount> account(OfficialService service) const;
  bool signed_in(OfficialService service) const { return account(service).has_value(); }
  void save(OfficialService service, const OfficialAccount& account);
  void remove(OfficialService service);

  // {loggedIn, subscriptionType?} for the vendor, {loggedIn, email?, accountId?} for ChatGPT.
  nlohmann::json status(OfficialService service) const;

 private:
  storage::JsonDocument file_;
};

}  // namespace vesper::providers
