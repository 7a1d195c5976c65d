/*
 * A fake cloud service for tests, served by a LoopbackHttpServer whose every request goes to
 * Impl::answer. Under one mutex, answer records the request and replies with canned JSON for
 * login, logout and project listing, tracking the issued and still-valid bearer tokens. Two
 * "/_fake" routes let a test in another process read back the recorded requests with passwords
 * blanked and expire all tokens; those calls are not recorded. FakeCloud's accessors and setters
 * take the same mutex, and set_hang makes every recorded request go unanswered.
 */
#include "testing/fake_cloud.h"

#include <mutex>
#include <optional>
#include <random>
#include <set>

namespace vesper::testing {

using nlohmann::json;

namespace {

// A JSON reply with no extra headers.
CannedReply reply(int status, const json& body) { return {status, "application/json", body.dump(), {}}; }

std::string fresh_token() {
  static const char* const digits = "0123456789abcdef";
  // A fresh random_device per token; 32 hex characters follow the prefix.
  std::random_device random;
  std::string token = "fake-token-";
  for (int i = 0; i < 32; ++i) token += digits[random() % 16];
  return token;
}

}  // namespace

struct FakeCloud::Impl {
  mutable std::mutex mutex;
  bool hang = false;
  std::vector<CloudRequest> requests;
  std::vector<std::string> issued;
  std::set<std::string> valid_tokens;
  json projects = json::array({
      {{"key", "proj-own-1"}, {"name", "Robotics"}, {"kind", "own"}, {"tenantName", "Acme Labs"}, {"ownerName", "Dev"}},
      {{"key", "proj-shared-2"}, {"name", "Shared Data"}, {"kind", "shared"}, {"tenantName", "Acme Labs"}, {"ownerName", "Kim"}},
  });

  bool bearer_ok(const CloudRequest& request) {
    const auto found = request.headers.find("authorization");
    // Header names are looked up in lower case; the 7 characters of "Bearer " are stripped and the
    // rest must be a token still in valid_tokens.
    if (found == request.headers.end() || found->second.rfind("Bearer ", 0) != 0) return false;
    return valid_tokens.count(found->second.substr(7)) > 0;
  }

  // What a browser test may read back: the requests, passwords blanked out.
  json recorded_for_tests() const {
    json list = json::array();
    for (const CloudRequest& request : requests) {
      json body = json::parse(request.body, nullptr, false);
      if (body.is_object() && body.contains("password")) body["password"] = "[redacted]";
      list.push_back({{"method", request.method}, {"target", request.target}, {"body", body.is_discarded() ? json() : body}});
    }
    return list;
  }

  // Answers one request; nullopt: no answer at all.
  std::optional<CannedReply> answer(const CloudRequest& request) {
    // Held for the whole answer, so recording and token changes never interleave with the
    // accessors.
    std::unique_lock lock(mutex);
    // Controls for tests in another process; not part of the cloud API and never recorded.
    if (request.method == "GET" && request.target == "/_fake/requests") {
      return reply(200, json{{"requests", recorded_for_tests()}});
    }
    if (request.method == "POST" && request.target == "/_fake/expire-tokens") {
      valid_tokens.clear();
      return reply(200, json{{"ok", true}});
    }
    // Recorded before the hang check, so a test can see requests that got no answer.
    requests.push_back(request);
    if (hang) return std::nullopt;
    if (request.method == "POST" && request.target == "/v1/auth/login") {
      const json body = json::parse(request.body, nullptr, false);
      const std::string account = body.is_object() ? body.value("account", "") : "";
      const std::string password = body.is_object() ? body.value("password", "") : "";
      // The slow account gets no answer at all, and the two-factor account is always refused with
      // 401.
      if (account == kSlowAccount) return std::nullopt;
      if (account == kTwoFactorAccount) {
        return reply(401, json{{"error", "TWO_FACTOR_REQUIRED"}, {"message", "SMS verification required"}});
      }
      if (account != kAccount || password != kPassword) {
        return reply(401, json{{"error", "LOGIN_FAILED"}, {"message", "Wrong account or password"}});
      }
      const std::string token = fresh_token();
      issued.push_back(token);
      valid_tokens.insert(token);
      return reply(200, json{{"token", token},
                             {"account", account},
                             {"tenant", {{"id", "t-100"}, {"name", "Acme Labs"}}},
                             {"env", {{"environment", body.value("environment", "prod")}, {"region", "loopback"}}}});
    }
    if (request.method == "POST" && request.target == "/v1/auth/logout") {
      const auto found = request.headers.find("authorization");
      // Removes whatever follows the first 7 characters from the valid tokens; the reply is 204
      // with or without a token.
      if (found != request.headers.end() && found->second.size() > 7) valid_tokens.erase(found->second.substr(7));
      return CannedReply{204, "", "", {}};
    }
    if (request.method == "GET" && request.target == "/v1/projects") {
      // After expire_tokens, or logout, a formerly valid token gets 401 TOKEN_EXPIRED.
      if (!bearer_ok(request)) return reply(401, json{{"error", "TOKEN_EXPIRED"}, {"message", "Sign in again"}});
      return reply(200, json{{"projects", projects}});
    }
    return reply(404, json{{"error", "NOT_FOUND"}, {"message", "No such cloud route"}});
  }
};

FakeCloud::FakeCloud(unsigned short port)
    : impl_(std::make_unique<Impl>()),
      server_(std::make_unique<LoopbackHttpServer>(
          LoopbackHttpServer::answering([this](const CloudRequest& request) { return impl_->answer(request); }), port)) {}

// Stopping the server in the body runs before impl_ is destroyed, so no request reaches a
// destroyed Impl.
FakeCloud::~FakeCloud() { server_.reset(); }

unsigned short FakeCloud::port() const { return server_->port(); }
std::string FakeCloud::base() const { return server_->base(); }

std::vector<CloudRequest> FakeCloud::requests() const {
  // Copies are made under the mutex, so callers never share state with the server thread.
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

std::vector<std::string> FakeCloud::issued_tokens() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->issued;
}

void FakeCloud::set_projects(json projects) {
  std::lock_guard lock(impl_->mutex);
  impl_->projects = std::move(projects);
}

void FakeCloud::set_hang(bool hang) {
  std::lock_guard lock(impl_->mutex);
  impl_->hang = hang;
}

void FakeCloud::expire_tokens() {
  std::lock_guard lock(impl_->mutex);
  impl_->valid_tokens.clear();
}

}  // namespace vesper::testing
