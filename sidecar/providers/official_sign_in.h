#pragma once
// Signing in to the two official services with OAuth 2 (authorization code
// with PKCE, S256) and a loopback redirect back to this server:
//
//   start()   -> the authorization address the front end opens in a browser;
//                a fresh verifier and state are kept for ten minutes
//   finish()  <- the browser's redirect to /api/tavlo-oauth/callback (or the
//                ChatGPT one): the state is checked and used up, the code is
//                exchanged at the token endpoint, the tokens are saved
//   access_token() -> a token valid for a while yet, refreshed when it
//                expires within five minutes
//
// Endpoints and client ids come from configuration, the environment first,
// then the agent settings file's `officialSignIn` object:
//   vendor:  VESPER_OAUTH_AUTHORIZE_URL, VESPER_OAUTH_TOKEN_URL,
//            VESPER_OAUTH_CLIENT_ID, VESPER_OAUTH_SCOPE, VESPER_OFFICIAL_BASE_URL
//   ChatGPT: TAVLO_OPENAI_OAUTH_AUTHORIZE_URL, TAVLO_OPENAI_OAUTH_TOKEN_URL,
//            TAVLO_OPENAI_OAUTH_CLIENT_ID, TAVLO_OPENAI_OAUTH_SCOPE, TAVLO_OPENAI_BASE_URL
//   settings: {"officialSignIn": {"vendor"|"chatgpt": {authorizeUrl, tokenUrl,
//              clientId, scope, apiBaseUrl}}}
// Tokens and codes are never logged or put into error texts.
//
// Threading: any thread.

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "providers/official_accounts.h"

namespace vesper::providers {

struct OAuthSettings {
  std::string authorize_url;
  std::string token_url;
  std::string client_id;
  std::string scope;
  std::string api_base_url;  // where model requests go once signed in
  bool configured() const { return !authorize_url.empty() && !token_url.empty() && !client_id.empty(); }
};

OAuthSettings oauth_settings(OfficialService service, const nlohmann::json& agent_settings);

// Where the browser comes back to for `service`.
std::string callback_path(OfficialService service);

// A sign-in that cannot start or finish; what() is for the user.
class SignInError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class OfficialSignIn {
 public:
  // `settings_source` reads the agent settings object (for configuration).
  OfficialSignIn(OfficialAccounts& accounts, std::function<nlohmann::json()> settings_source);

  // The authorization address; the browser comes back to
  // http://127.0.0.1:<port><callback_path>. Throws SignInError.
  std::string start(OfficialService service, unsigned short port);
  // Completes the sign-in the state belongs to. Throws SignInError.
  OfficialService finish(const std::string& state, const std::string& code, const std::string& error);
  // nullopt when signed out, or when the token expired and could not be refreshed.
  std::optional<std::string> access_token(OfficialService service);
  OAuthSettings settings(OfficialService service) const;

 private:
  struct Pending {
    OfficialService service;
    std::string verifier;
    std::string redirect_uri;
    std::chrono::steady_clock::time_point created;
  };

  OfficialAccounts& accounts_;
  std::function<nlohmann::json()> settings_source_;
  std::mutex mutex_;  // guards pending_ and serialises refreshes
  std::map<std::string, Pending> pending_;
};

// PKCE S256 challenge of a verifier (unpadded base64url of its SHA-256).
std::string pkce_challenge(const std::string& verifier);

}  // namespace vesper::providers
