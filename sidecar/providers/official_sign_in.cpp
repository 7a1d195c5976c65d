/*
 * Runs an OAuth authorization-code sign-in with PKCE for the two official services and keeps their
 * access tokens fresh. start builds the authorize link and stores a pending entry under a random
 * state. The browser's redirect then brings that state to finish, which exchanges the code at the
 * token endpoint and saves the account through OfficialAccounts. access_token reads the saved
 * account and, holding the same mutex, refreshes it when it nears expiry. Endpoints, client id and
 * scope are read from environment variables first and then from the agent settings.
 */
#include "providers/official_sign_in.h"

#include <cstdlib>

#include "cloud/cloud_http.h"
#include "common/json_reader.h"
#include "common/sha256.h"
#include "http/url.h"
#include "models/service_errors.h"
#include "util/random.h"

namespace vesper::providers {

using nlohmann::json;

namespace {

// A pending sign-in lasts ten minutes from start. After that finish rejects it, and the next start
// prunes it.
constexpr auto kPendingLifetime = std::chrono::minutes(10);
// A token is refreshed once fewer than 300000 ms of its life remain.
constexpr std::int64_t kRefreshMarginMs = 5 * 60 * 1000;

struct ConfigNames {
  const char* authorize;
  const char* token;
  const char* client;
  const char* scope;
  const char* base;
  const char* default_base;
};

ConfigNames names_of(OfficialService service) {
  if (service == OfficialService::vendor)
    return {"VESPER_OAUTH_AUTHORIZE_URL", "VESPER_OAUTH_TOKEN_URL", "VESPER_OAUTH_CLIENT_ID", "VESPER_OAUTH_SCOPE",
            "VESPER_OFFICIAL_BASE_URL", "https://api.vesper.ai"};
  return {"TAVLO_OPENAI_OAUTH_AUTHORIZE_URL", "TAVLO_OPENAI_OAUTH_TOKEN_URL", "TAVLO_OPENAI_OAUTH_CLIENT_ID",
          "TAVLO_OPENAI_OAUTH_SCOPE", "TAVLO_OPENAI_BASE_URL", "https://api.openai.com/v1"};
}

// An unset variable and an empty one both give "", so pick treats an empty variable as absent.
std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Values are percent-encoded but keys are not. std::map yields the fields in key order, so
// {{"b","2"},{"a","1"}} becomes "a=1&b=2".
std::string form(const std::map<std::string, std::string>& fields) {
  std::string out;
  for (const auto& [key, value] : fields) out += (out.empty() ? "" : "&") + key + "=" + http::percent_encode(value);
  return out;
}

// The claims of a JSON Web Token, unverified: only used to show who signed in.
json token_claims(const std::string& jwt) {
  // Takes the payload, the text between the first two dots. A token with fewer than two dots gives
  // an empty object.
  const auto first = jwt.find('.');
  const auto second = jwt.find('.', first + 1);
  if (first == std::string::npos || second == std::string::npos) return json::object();
  std::string payload = jwt.substr(first + 1, second - first - 1);
  // The base64url alphabet. Decoding stops at the first character outside it, such as '=' padding.
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string bytes;
  int buffer = 0, bits = 0;
  for (char c : payload) {
    const auto index = alphabet.find(c);
    if (index == std::string::npos) break;
    // Each character adds 6 bits, and a byte is emitted whenever 8 or more are pending. Four
    // characters give 24 bits and three bytes; two characters give one byte, and the 4 bits left
    // over are dropped.
    buffer = (buffer << 6) | static_cast<int>(index);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<char>((buffer >> bits) & 0xff));
    }
  }
  // An undecodable payload gives an empty object, so the claim lookups below fall back to what the
  // account already holds.
  auto parsed = zelvo::json::parse(bytes);
  return parsed.ok() && parsed.value.is_object() ? parsed.value : json::object();
}

// Reads a token endpoint answer into `account` (keeping what it does not carry).
void read_token_answer(const json& answer, OfficialService service, OfficialAccount& account) {
  const zelvo::json::JsonReader in(answer, "token answer");
  // A required field: if the answer has no access_token, this throws the reader's error, which
  // finish reports as an unusable answer.
  account.access_token = in["access_token"].string();
  // A refresh answer that omits refresh_token keeps the one already saved.
  account.refresh_token = in["refresh_token"].string_or(account.refresh_token);
  const std::int64_t expires_in = in["expires_in"].integer_or(0, 0);
  // expires_in is in seconds. For example, 3600 gives now plus 3600000 ms. A missing or
  // non-positive value gives 0 (unknown), and access_token never refreshes such a token early.
  account.expires_at_ms = expires_in > 0 ? now_ms() + expires_in * 1000 : 0;
  const json claims = token_claims(in["id_token"].string_or(""));
  const zelvo::json::JsonReader claim(claims);
  if (service == OfficialService::vendor) {
    // The order of precedence is the answer's own field, then the id_token claim, then the value
    // the account already had.
    account.subscription_type = in["subscription_type"].string_or(claim["subscription_type"].string_or(account.subscription_type));
  } else {
    account.email = in["email"].string_or(claim["email"].string_or(account.email));
    // The account id falls back to the token's "sub" claim.
    account.account_id = in["account_id"].string_or(claim["sub"].string_or(account.account_id));
  }
}

// `text` without the form's secrets (code, verifier, refresh token): some
// servers quote the request in their error description.
std::string without_sent_secrets(std::string text, const std::map<std::string, std::string>& fields) {
  for (const auto& [name, value] : fields) {
    // Only the three secret fields are scrubbed, and empty values are skipped.
    if (value.empty() || (name != "code" && name != "code_verifier" && name != "refresh_token")) continue;
    // Both the raw and the percent-encoded form are removed, since a server may quote either one.
    text = models::without_secret(models::without_secret(std::move(text), value), http::percent_encode(value));
  }
  return text;
}

// POSTs a form to the token endpoint. The answer's own error text is passed
// on; the request body (code, verifier, refresh token) never is.
json token_request(const OAuthSettings& settings, const std::map<std::string, std::string>& fields) {
  cloud::HttpExchange exchange;
  exchange.method = "POST";
  exchange.url = settings.token_url;
  exchange.headers = {"Content-Type: application/x-www-form-urlencoded", "Accept: application/json"};
  exchange.body = form(fields);
  const cloud::HttpOutcome outcome = cloud::perform(exchange);
  if (outcome.transport != cloud::Transport::ok) throw SignInError("The sign-in server could not be reached: " + outcome.error);
  auto parsed = zelvo::json::parse(outcome.body);
  // The reason is error_description, else a string "error", else "HTTP <status>". For example,
  // status 400 with {"error":"invalid_grant"} gives "invalid_grant".
  if (outcome.status < 200 || outcome.status >= 300) {
    std::string reason = "HTTP " + std::to_string(outcome.status);
    if (parsed.ok() && parsed.value.is_object()) {
      const zelvo::json::JsonReader in(parsed.value);
      reason = in["error_description"].string_or(in["error"].is_string() ? in["error"].string() : reason);
    }
    throw SignInError("The sign-in server refused the request: " + without_sent_secrets(reason, fields));
  }
  // A 2xx answer still has to be a JSON object.
  if (!parsed.ok() || !parsed.value.is_object()) throw SignInError("The sign-in server sent an unreadable answer.");
  return parsed.value;
}

}  // namespace

// The local path placed in each service's redirect URI.
std::string callback_path(OfficialService service) {
  return service == OfficialService::vendor ? "/api/tavlo-oauth/callback" : "/api/tavlo-openai-oauth/callback";
}

// Base64 of the SHA-256 digest, turned into base64url: '+' becomes '-', '/' becomes '_', and
// trailing '=' padding is stripped.
std::string pkce_challenge(const std::string& verifier) {
  std::string text = zelvo::sha256_base64(verifier);
  for (char& c : text) c = c == '+' ? '-' : c == '/' ? '_' : c;
  while (!text.empty() && text.back() == '=') text.pop_back();
  return text;
}

OAuthSettings oauth_settings(OfficialService service, const json& agent_settings) {
  const ConfigNames names = names_of(service);
  // A settings value that is not an object is treated as empty, and the reader's error callback
  // ignores problems. Missing keys therefore just give empty strings.
  const json settings = agent_settings.is_object() ? agent_settings : json::object();
  const zelvo::json::JsonReader configured(settings, "settings", [](const std::string&) {});
  const auto section = configured["officialSignIn"][service_key(service)];
  // A non-empty environment variable wins, then the section's key, then the fallback. Only
  // apiBaseUrl has a fallback, the service's default base.
  auto pick = [&](const char* variable, const char* key, const std::string& fallback = {}) {
    std::string value = environment(variable);
    return value.empty() ? section[key].string_or(fallback) : value;
  };
  return {pick(names.authorize, "authorizeUrl"), pick(names.token, "tokenUrl"), pick(names.client, "clientId"),
          pick(names.scope, "scope"), pick(names.base, "apiBaseUrl", names.default_base)};
}

OfficialSignIn::OfficialSignIn(OfficialAccounts& accounts, std::function<json()> settings_source)
    : accounts_(accounts), settings_source_(std::move(settings_source)) {}

// Settings are read again on every call, so an edited settings file applies to the next sign-in or
// refresh.
OAuthSettings OfficialSignIn::settings(OfficialService service) const { return oauth_settings(service, settings_source_()); }

std::string OfficialSignIn::start(OfficialService service, unsigned short port) {
  const OAuthSettings config = settings(service);
  if (!config.configured())
    throw SignInError("Official sign-in is not configured on this computer (no authorization server is set).");
  if (port == 0) throw SignInError("Cannot determine the server port for the sign-in redirect.");
  // The verifier stays in the pending entry for finish, and only its challenge is sent. The
  // redirect goes to the loopback address on the given port.
  Pending pending{service, util::random_token(32), "http://127.0.0.1:" + std::to_string(port) + callback_path(service),
                  std::chrono::steady_clock::now()};
  const std::string state = util::random_token(24);
  std::map<std::string, std::string> query = {{"response_type", "code"},
                                              {"client_id", config.client_id},
                                              {"redirect_uri", pending.redirect_uri},
                                              {"code_challenge", pkce_challenge(pending.verifier)},
                                              {"code_challenge_method", "S256"},
                                              {"state", state}};
  // The scope parameter is left out when no scope is configured.
  if (!config.scope.empty()) query["scope"] = config.scope;
  {
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    // Stale entries are pruned under the lock before the new one is added, so abandoned sign-ins
    // do not pile up.
    std::erase_if(pending_, [&](const auto& entry) { return now - entry.second.created > kPendingLifetime; });
    pending_[state] = std::move(pending);
  }
  // An authorize URL that already has a query string gets '&' instead of '?'.
  const char joiner = config.authorize_url.find('?') == std::string::npos ? '?' : '&';
  return config.authorize_url + joiner + form(query);
}

OfficialService OfficialSignIn::finish(const std::string& state, const std::string& code, const std::string& error) {
  Pending pending;
  {
    std::lock_guard lock(mutex_);
    const auto found = pending_.find(state);
    // A state is good for one answer only, and only for a while.
    if (state.empty() || found == pending_.end() || std::chrono::steady_clock::now() - found->second.created > kPendingLifetime) {
      if (found != pending_.end()) pending_.erase(found);
      throw SignInError("This sign-in link is unknown or has expired. Start the sign-in again from Settings.");
    }
    // The entry is taken out before the code exchange. A second callback with the same state
    // therefore fails even when this exchange fails.
    pending = std::move(found->second);
    pending_.erase(found);
  }
  // The server's error parameter is checked only after the state has been used up.
  if (!error.empty()) throw SignInError("The sign-in was not completed: " + error);
  if (code.empty()) throw SignInError("The sign-in server sent no authorization code.");
  // Settings are read for the service recorded at start, not for one chosen by the callback.
  const OAuthSettings config = settings(pending.service);
  const json answer = token_request(config, {{"grant_type", "authorization_code"},
                                             {"code", code},
                                             {"redirect_uri", pending.redirect_uri},
                                             {"client_id", config.client_id},
                                             {"code_verifier", pending.verifier}});
  // A fresh account, so nothing from an earlier sign-in of this service carries over.
  OfficialAccount account;
  try {
    read_token_answer(answer, pending.service, account);
  } catch (const zelvo::json::JsonReadError& bad) {
    throw SignInError(std::string("The sign-in server sent an unusable answer: ") + bad.what());
  }
  accounts_.save(pending.service, account);
  return pending.service;
}

std::optional<std::string> OfficialSignIn::access_token(OfficialService service) {
  // This is the same mutex that guards pending_, so a refresh also holds up start and finish while
  // they touch that map.
  std::lock_guard lock(mutex_);  // one refresh at a time; a refresh token may be single-use
  auto account = accounts_.account(service);
  if (!account) return std::nullopt;
  // A known expiry with less than five minutes left counts as expiring. For example, 240000 ms
  // left is under 300000, so a refresh is attempted. An expiry of 0 hands the token out as is.
  const bool expiring = account->expires_at_ms > 0 && account->expires_at_ms - now_ms() < kRefreshMarginMs;
  if (!expiring) return account->access_token;
  const bool expired = account->expires_at_ms <= now_ms();
  // Without a refresh token, a token that is still valid is served until it expires, and then
  // nothing is returned.
  if (account->refresh_token.empty()) return expired ? std::nullopt : std::optional(account->access_token);
  const OAuthSettings config = settings(service);
  try {
    const json answer = token_request(config, {{"grant_type", "refresh_token"},
                                               {"refresh_token", account->refresh_token},
                                               {"client_id", config.client_id}});
    // The answer updates the saved account in place, so fields the answer omits keep their saved
    // values.
    read_token_answer(answer, service, *account);
    accounts_.save(service, *account);
    return account->access_token;
  } catch (const std::exception&) {
    // Unreachable or refused: the current token serves while it lasts.
    return expired ? std::nullopt : std::optional(account->access_token);
  }
}

}  // namespace vesper::providers
