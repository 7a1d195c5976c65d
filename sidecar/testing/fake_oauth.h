#pragma once
// A stand-in for an OAuth 2 authorization server (authorization code with
// PKCE), on 127.0.0.1:
//
//   GET  /authorize?response_type=code&client_id&redirect_uri&state&code_challenge&code_challenge_method=S256
//        -> 302 to redirect_uri?code=...&state=... (the user "approved")
//   POST /token  grant_type=authorization_code (code, redirect_uri, client_id, code_verifier)
//              | grant_type=refresh_token (refresh_token, client_id)
//        -> {access_token, refresh_token, expires_in, token_type, id_token, subscription_type}
//
// The verifier must hash to the challenge, codes are single-use and refresh
// tokens rotate, as a real server enforces. Requests are recorded; token
// requests can be refused on demand.
//
// Any thread.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "testing/loopback_http_server.h"

namespace vesper::testing {

class FakeOAuth {
 public:
  static constexpr const char* kClientId = "zelvo-desktop-test";
  static constexpr const char* kEmail = "signed-in@example.com";
  static constexpr const char* kAccountId = "acct-7781";
  static constexpr const char* kSubscription = "max";

  FakeOAuth();
  ~FakeOAuth();
  FakeOAuth(const FakeOAuth&) = delete;
  FakeOAuth& operator=(const FakeOAuth&) = delete;

  std::string base() const;
  std::string authorize_url() const { return base() + "/authorize"; }
  std::string token_url() const { return base() + "/token"; }

  // Lifetime given to tokens issued from now on (seconds).
  void set_expires_in(int seconds);
  // The next `times` token requests are refused with an error description
  // that quotes the request body back, as careless servers do.
  void refuse_token_requests(int times);
  std::vector<ReceivedRequest> requests() const;
  // Access tokens issued so far, oldest first.
  std::vector<std::string> access_tokens() const;

 private:
  std::optional<CannedReply> answer(const ReceivedRequest& request);
  CannedReply issue_tokens();

  mutable std::mutex mutex_;
  int expires_in_ = 3600;
  int refusals_ = 0;
  int serial_ = 0;
  std::vector<ReceivedRequest> requests_;
  std::map<std::string, std::pair<std::string, std::string>> codes_;  // code -> {challenge, redirect_uri}
  std::vector<std::string> refresh_tokens_;                            // still valid
  std::vector<std::string> access_tokens_;
  std::unique_ptr<LoopbackHttpServer> server_;  // last: stops before the state above goes
};

}  // namespace vesper::testing
