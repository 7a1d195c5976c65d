#pragma once
// A stand-in for the maker's cloud: a real HTTP server on 127.0.0.1 that
// speaks the cloud API of sidecar/README.md ("Cloud API"), records every
// request it receives and fails on demand. Who signs in decides what happens:
//
//   kAccount + kPassword        success (a fresh token, tenant, env)
//   kTwoFactorAccount           {"error":"TWO_FACTOR_REQUIRED"}
//   kSlowAccount                no answer until the server stops (a time-out)
//   anything else               {"error":"LOGIN_FAILED"}
//
// Any thread; each connection is served on its own thread.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/loopback_http_server.h"

namespace vesper::testing {

using CloudRequest = ReceivedRequest;

class FakeCloud {
 public:
  static constexpr const char* kAccount = "dev@example.com";
  static constexpr const char* kPassword = "fake-cloud-password-7Qx";
  static constexpr const char* kTwoFactorAccount = "sms@example.com";
  static constexpr const char* kSlowAccount = "slow@example.com";

  explicit FakeCloud(unsigned short port = 0);  // 0: any free port
  ~FakeCloud();
  FakeCloud(const FakeCloud&) = delete;
  FakeCloud& operator=(const FakeCloud&) = delete;

  unsigned short port() const;
  std::string base() const;  // "http://127.0.0.1:<port>"

  std::vector<CloudRequest> requests() const;
  std::vector<std::string> issued_tokens() const;
  // The projects GET /v1/projects lists (a default pair until set).
  void set_projects(nlohmann::json projects);
  // Every request, of any kind, waits without an answer until the server stops.
  void set_hang(bool hang);
  // Tokens issued so far stop working (the session expired in the cloud).
  void expire_tokens();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::unique_ptr<LoopbackHttpServer> server_;  // last: stops before the state goes
};

}  // namespace vesper::testing
