/*
 * Plays an OAuth authorization server on a loopback HTTP server. Every request goes through
 * answer() under one mutex: /authorize stores a code with its challenge and redirect URI, and
 * /token trades such a code or a held refresh token for a new token set from issue_tokens(). Codes
 * and refresh tokens are erased when spent, so a replay fails.
 */
#include "testing/fake_oauth.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "common/sha256.h"
#include "http/url.h"

namespace vesper::testing {

using nlohmann::json;

namespace {

// Builds a JSON answer with no extra headers; the 302 from /authorize is built by hand instead.
CannedReply json_reply(int status, const json& body) { return {status, "application/json", body.dump(), {}}; }

CannedReply oauth_error(const std::string& code, const std::string& description) {
  return json_reply(400, {{"error", code}, {"error_description", description}});
}

// Base64url without padding: bits are packed into a buffer and cut into 6-bit groups, and a
// leftover of 2 or 4 bits is shifted left to fill one last character. Example: "ab" is 16 bits,
// which gives two characters with 4 bits left over, so three characters in all.
std::string base64url(const std::string& bytes) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  int buffer = 0, bits = 0;
  for (unsigned char c : bytes) {
    buffer = (buffer << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(alphabet[(buffer >> bits) & 63]);
    }
  }
  if (bits > 0) out.push_back(alphabet[(buffer << (6 - bits)) & 63]);
  return out;
}

// The S256 challenge for a verifier is its SHA-256 digest, base64url-encoded; /token compares this
// with the challenge saved at /authorize.
std::string s256(const std::string& verifier) {
  const auto digest = zelvo::sha256(verifier);
  return base64url(std::string(digest.begin(), digest.end()));
}

}  // namespace

// The server is the last member initialised, so the state the handler reads already exists when
// the first request can arrive.
FakeOAuth::FakeOAuth()
    : server_(std::make_unique<LoopbackHttpServer>(
          LoopbackHttpServer::answering([this](const ReceivedRequest& request) { return answer(request); }))) {}

// Resetting first stops the server and joins its threads, so no handler is still inside answer()
// when the mutex and maps go.
FakeOAuth::~FakeOAuth() { server_.reset(); }

std::string FakeOAuth::base() const { return server_->base(); }

void FakeOAuth::set_expires_in(int seconds) {
  std::lock_guard lock(mutex_);
  expires_in_ = seconds;
}

void FakeOAuth::refuse_token_requests(int times) {
  std::lock_guard lock(mutex_);
  refusals_ = times;
}

std::vector<ReceivedRequest> FakeOAuth::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<std::string> FakeOAuth::access_tokens() const {
  std::lock_guard lock(mutex_);
  return access_tokens_;
}

// Callers hold mutex_. Each call bumps serial_, so tokens are numbered 1, 2, 3 in issue order; the
// id_token has a header, the fixed claims and an empty signature.
CannedReply FakeOAuth::issue_tokens() {
  ++serial_;
  const std::string access = "fake-access-" + std::to_string(serial_) + "-x9";
  const std::string refresh = "fake-refresh-" + std::to_string(serial_) + "-x9";
  access_tokens_.push_back(access);
  refresh_tokens_.push_back(refresh);
  const json claims = {{"sub", kAccountId}, {"email", kEmail}};
  const std::string id_token = base64url(R"({"alg":"none"})") + "." + base64url(claims.dump()) + ".";
  return json_reply(200, {{"access_token", access},
                          {"refresh_token", refresh},
                          {"token_type", "Bearer"},
                          {"expires_in", expires_in_},
                          {"id_token", id_token},
                          {"subscription_type", kSubscription}});
}

// Requests are recorded before any check, so refused and malformed ones also show in requests().
std::optional<CannedReply> FakeOAuth::answer(const ReceivedRequest& request) {
  std::lock_guard lock(mutex_);
  requests_.push_back(request);
  const auto target = http::split_target(request.target);
  if (request.method == "GET" && target.path == "/authorize") {
    auto param = [&](const char* name) {
      const auto found = target.query.find(name);
      return found == target.query.end() ? std::string{} : found->second;
    };
    if (param("response_type") != "code" || param("client_id") != kClientId || param("code_challenge_method") != "S256" ||
        param("code_challenge").empty() || param("state").empty() || param("redirect_uri").empty())
      return oauth_error("invalid_request", "missing or wrong authorization parameters");
    const std::string code = "fake-code-" + std::to_string(codes_.size() + 1);
    codes_[code] = {param("code_challenge"), param("redirect_uri")};
    // The redirect carries the code and the caller's state, percent-encoded, as if the user
    // approved at once.
    const std::string location =
        param("redirect_uri") + "?code=" + http::percent_encode(code) + "&state=" + http::percent_encode(param("state"));
    return CannedReply{302, "text/plain", "", {{"Location", location}}};
  }
  if (request.method == "POST" && target.path == "/token") {
    const auto fields = form_fields(request.body);
    auto field = [&](const char* name) {
      const auto found = fields.find(name);
      return found == fields.end() ? std::string{} : found->second;
    };
    // Refusals are counted before the client is checked, so any token request, well-formed or not,
    // uses one up.
    if (refusals_ > 0) {
      --refusals_;
      return oauth_error("invalid_grant", "rejected request: " + request.body);
    }
    if (field("client_id") != kClientId) return oauth_error("invalid_client", "unknown client");
    if (field("grant_type") == "authorization_code") {
      const auto found = codes_.find(field("code"));
      if (found == codes_.end()) return oauth_error("invalid_grant", "unknown or used code");
      // The pair is copied out because the erase below invalidates found.
      const auto [challenge, redirect_uri] = found->second;
      codes_.erase(found);  // single use
      // The code is already spent here, so a wrong redirect URI or verifier still costs the client
      // its code.
      if (redirect_uri != field("redirect_uri")) return oauth_error("invalid_grant", "redirect_uri mismatch");
      if (s256(field("code_verifier")) != challenge) return oauth_error("invalid_grant", "PKCE verification failed");
      return issue_tokens();
    }
    if (field("grant_type") == "refresh_token") {
      // Only refresh tokens not yet spent are held, so reusing a rotated one gives invalid_grant.
      const auto found = std::find(refresh_tokens_.begin(), refresh_tokens_.end(), field("refresh_token"));
      if (found == refresh_tokens_.end()) return oauth_error("invalid_grant", "unknown refresh token");
      refresh_tokens_.erase(found);  // rotated
      return issue_tokens();
    }
    return oauth_error("unsupported_grant_type", "unsupported grant type");
  }
  return json_reply(404, {{"error", "not_found"}});
}

}  // namespace vesper::testing
