#pragma once
// The cloud's account API, as this server speaks it (documented in
// sidecar/README.md, "Cloud API"). Blocking; any thread.

#include <chrono>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace vesper::cloud {

struct CloudTimeouts {
  std::chrono::milliseconds connect{5000};
  std::chrono::milliseconds total{20000};
};

// A failed call: `code` is what the page maps ("LOGIN_FAILED",
// "TWO_FACTOR_REQUIRED", "ROUTE_TIMEOUT", "TOKEN_REJECTED", "CLOUD_ERROR",
// "INVALID_CLOUD_BASE"); `message` is safe to show and log.
struct CloudError {
  std::string code;
  std::string message;
};

struct SignIn {
  std::string token;
  std::string account;
  nlohmann::json tenant_id;    // text or null
  nlohmann::json tenant_name;  // text or null
  nlohmann::json env;          // object
};

template <typename T>
struct CloudResult {
  T value{};
  std::optional<CloudError> error;
  bool ok() const { return !error; }
};

// The base address without trailing "/", or an error: only https, or http to
// a loopback host (a password never travels in the clear over a network).
CloudResult<std::string> checked_cloud_base(const std::string& text);

// Every call carries a password or a token, so each one first checks the
// address as checked_cloud_base does and sends nothing to any other
// (INVALID_CLOUD_BASE), wherever the address came from: the sign-in form,
// the stored credential or the configured default.
class CloudClient {
 public:
  CloudClient(std::string base, CloudTimeouts timeouts) : base_(std::move(base)), timeouts_(timeouts) {}

  CloudResult<SignIn> sign_in(const std::string& account, const std::string& password,
                              const std::string& environment) const;
  // Best effort: the cloud forgets the token.
  CloudResult<bool> sign_out(const std::string& token) const;
  // [{key, name, kind, tenantName, ownerName}], checked and normalised.
  CloudResult<nlohmann::json> list_projects(const std::string& token) const;

 private:
  std::optional<CloudError> refused_base() const;

  std::string base_;
  CloudTimeouts timeouts_;
};

}  // namespace vesper::cloud
