#pragma once
// The signed-in cloud account of this computer: the stored credential
// ("zelvo-credentials.json" in the agent home, mode 0600, where the bundled
// MCP tools read it), sign-in and sign-out against the cloud, and the cloud
// projects with a short cache. The token and the password never leave this
// class except towards the cloud. Any thread; network calls run without the
// lock held.

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "cloud/cloud_client.h"

namespace vesper::cloud {

inline constexpr const char* kBuiltInCloudBase = "https://api.quarn.zelvo.ai";

struct CloudConfig {
  std::string default_base = kBuiltInCloudBase;
  CloudTimeouts timeouts;
  std::chrono::seconds projects_cache_age{60};

  // VESPER_CLOUD_BASE (the default cloud address) and VESPER_CLOUD_TIMEOUT_MS
  // (the total time allowed per cloud request).
  static CloudConfig from_environment();
};

struct SignInRequest {
  std::string account;
  std::string password;
  std::string environment = "prod";
  std::string cloud_base;  // empty: the stored or configured default
};

struct ProjectsAnswer {
  nlohmann::json projects = nlohmann::json::array();  // cloud projects only
  bool signed_in = false;
  bool needs_login = false;  // signed in, but the cloud refused the stored token
  nlohmann::json errors = nlohmann::json::array();
  std::string fetched_at;  // ISO 8601; empty when never fetched
};

class CloudAccount {
 public:
  CloudAccount(const std::filesystem::path& agent_home, CloudConfig config);

  void configure(CloudConfig config);
  // {loginKeyPresent, account, cloudBase, tenantId, tenantName, env}
  nlohmann::json status() const;
  // The new status, or the cloud's refusal. Nothing is stored on failure.
  CloudResult<nlohmann::json> sign_in(const SignInRequest& request);
  // Forgets the credential (and asks the cloud to forget the token); the
  // cloud address in use is kept.
  void sign_out();
  // The cloud projects, from the cache unless `refresh` or the cache is old.
  ProjectsAnswer projects(bool refresh);

  const std::filesystem::path& credential_file() const { return file_; }

 private:
  struct Cache {
    std::string token;  // the credential the projects were fetched with
    nlohmann::json projects = nlohmann::json::array();
    std::chrono::steady_clock::time_point when;
    std::string fetched_at;
    nlohmann::json errors = nlohmann::json::array();
    bool token_rejected = false;
  };

  nlohmann::json stored_locked() const;
  std::string base_locked(const nlohmann::json& stored) const;
  CloudClient client_for(const std::string& base) const;  // takes the lock

  std::filesystem::path file_;
  mutable std::mutex mutex_;
  CloudConfig config_;
  std::optional<Cache> cache_;
};

}  // namespace vesper::cloud
