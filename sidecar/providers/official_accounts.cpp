/*
 * Keeps one JSON document with a record per official service, keyed "vendor" or "chatgpt". account
 * parses a record, save replaces it, remove deletes it, and status reports what can be shown
 * without the tokens. Every call goes through the document's read or update, so nothing is cached
 * here and each read sees the file as it is now.
 */
#include "providers/official_accounts.h"

namespace vesper::providers {

using nlohmann::json;

// Any value other than vendor maps to "chatgpt".
const char* service_key(OfficialService service) { return service == OfficialService::vendor ? "vendor" : "chatgpt"; }

OfficialAccounts::OfficialAccounts(const std::filesystem::path& agent_home, const storage::StoredFileReports& reports)
    : file_(agent_home / "official-accounts.json", reports) {}

std::optional<OfficialAccount> OfficialAccounts::account(OfficialService service) const {
  const json stored = file_.read();
  const auto reader = file_.reader(stored)[service_key(service)];
  // A missing entry, or one that is not an object, means not signed in.
  if (!reader.is_object()) return std::nullopt;
  OfficialAccount account;
  account.access_token = reader["accessToken"].string_or("");
  // A record with no access token counts as signed out, even if it holds a refresh token.
  if (account.access_token.empty()) return std::nullopt;
  account.refresh_token = reader["refreshToken"].string_or("");
  // An absent expiresAt gives 0, which means the expiry is unknown.
  account.expires_at_ms = reader["expiresAt"].integer_or(0, 0);
  account.subscription_type = reader["subscriptionType"].string_or("");
  account.email = reader["email"].string_or("");
  account.account_id = reader["accountId"].string_or("");
  return account;
}

void OfficialAccounts::save(OfficialService service, const OfficialAccount& account) {
  json entry = {{"accessToken", account.access_token},
                {"refreshToken", account.refresh_token},
                {"expiresAt", account.expires_at_ms}};
  if (!account.subscription_type.empty()) entry["subscriptionType"] = account.subscription_type;
  if (!account.email.empty()) entry["email"] = account.email;
  if (!account.account_id.empty()) entry["accountId"] = account.account_id;
  // The whole entry is replaced, so an optional field that is empty in `account` is dropped from
  // the file and not kept from before.
  file_.update([&](json& stored) { stored[service_key(service)] = std::move(entry); });
}

void OfficialAccounts::remove(OfficialService service) {
  file_.update([&](json& stored) { stored.erase(service_key(service)); });
}

json OfficialAccounts::status(OfficialService service) const {
  const auto signed_in_account = account(service);
  // Tokens are never copied into the status.
  json status = {{"loggedIn", signed_in_account.has_value()}};
  if (!signed_in_account) return status;
  if (service == OfficialService::vendor) {
    if (!signed_in_account->subscription_type.empty()) status["subscriptionType"] = signed_in_account->subscription_type;
  } else {
    if (!signed_in_account->email.empty()) status["email"] = signed_in_account->email;
    if (!signed_in_account->account_id.empty()) status["accountId"] = signed_in_account->account_id;
  }
  return status;
}

}  // namespace vesper::providers
