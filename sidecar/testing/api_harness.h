#pragma once
// Test support: a temporary folder, and the whole request pipeline over a
// temporary agent home, called without sockets.

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "api/routes.h"
#include "api/services.h"
#include "http/request_pipeline.h"

namespace vesper::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Closes a folder to new files for whoever runs the test, root included: the
// immutable flag stops root, a read-only mode stops a user who may not set the
// flag. Opened again when it goes out of scope.
class ClosedFolder {
 public:
  explicit ClosedFolder(std::filesystem::path folder);
  ~ClosedFolder();
  ClosedFolder(const ClosedFolder&) = delete;
  ClosedFolder& operator=(const ClosedFolder&) = delete;
  // False when neither way closes it to the current user (root on a file system without the flag).
  bool holds() const { return immutable_ || read_only_; }

 private:
  std::filesystem::path folder_;
  bool immutable_ = false;
  bool read_only_ = false;
};

void write_text(const std::filesystem::path& file, const std::string& text);
// Runs a command (argument list) in `cwd`; fails the test when it fails.
std::string run_checked(const std::vector<std::string>& argv, const std::filesystem::path& cwd);
// `git init` with one commit on "main", identity set locally.
void make_git_repo(const std::filesystem::path& dir);

struct CallOptions {
  bool loopback = true;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string local_address = "127.0.0.1";     // where the client connected to
  unsigned short local_port = 3456;
};

class ApiHarness {
 public:
  ApiHarness();

  http::Response call(const std::string& method, const std::string& target, const std::string& body = {},
                      const CallOptions& options = {});
  // Parses the response body; fails the test when it is not JSON.
  static nlohmann::json json_of(const http::Response& response);

  TempDir home;
  std::unique_ptr<api::Services> services;

 private:
  http::Router router_;
  std::unique_ptr<http::StaticFiles> static_files_;
  std::unique_ptr<http::AccessPolicy> access_;
  std::unique_ptr<http::RequestPipeline> pipeline_;
};

}  // namespace vesper::testing
