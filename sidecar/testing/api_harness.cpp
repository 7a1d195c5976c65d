/*
 * Test support around the sidecar. TempDir creates a randomly named folder under the system temp
 * folder and removes it recursively when destroyed. ClosedFolder stops new files in a folder,
 * first with the Linux immutable flag set by ioctl and otherwise with a read-only mode, and undoes
 * both when destroyed. Small helpers write files, run commands that must succeed, and build a
 * one-commit git repository. ApiHarness builds Services over its own TempDir home, registers every
 * route and wraps them in a RequestPipeline, so tests pass a built Request straight to the
 * handlers without sockets.
 */
#include "testing/api_harness.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <fstream>

#include "git/process_runner.h"
#include "http/url.h"
#include "util/random.h"

namespace vesper::testing {

namespace fs = std::filesystem;

// A random token in the name keeps concurrent test runs from sharing a folder.
TempDir::TempDir() : path_(fs::temp_directory_path() / ("vesper-test-" + util::random_token(8))) {
  fs::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing when removal fails.
  fs::remove_all(path_, ec);
}

namespace {

// Reads the current flags and changes only the immutable bit, keeping the rest; false when the
// open or either ioctl fails.
bool set_immutable(const fs::path& path, bool immutable) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
  ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

ClosedFolder::ClosedFolder(fs::path folder) : folder_(std::move(folder)) {
  // When the flag takes, the mode is left alone.
  immutable_ = set_immutable(folder_, true);
  if (immutable_) return;
  // Without the flag only the mode is left, and modes do not stop root.
  fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec);
  // Root ignores the mode, so only a non-root user counts as closed out; for root without the flag
  // holds() is false.
  read_only_ = ::geteuid() != 0;
}

ClosedFolder::~ClosedFolder() {
  // The flag goes first, because an immutable folder also refuses a mode change; full owner rights
  // then let TempDir remove it.
  if (immutable_) set_immutable(folder_, false);
  std::error_code ec;
  fs::permissions(folder_, fs::perms::owner_all, ec);
}

void write_text(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  // Parent folders are created first; binary mode writes the text byte for byte.
  std::ofstream(file, std::ios::binary) << text;
}

std::string run_checked(const std::vector<std::string>& argv, const fs::path& cwd) {
  const git::ProcessResult result = git::run_process(argv, cwd);
  // EXPECT rather than ASSERT: the test is marked failed but goes on, and the output is still
  // returned.
  EXPECT_EQ(result.exit_code, 0) << argv[0] << ' ' << (argv.size() > 1 ? argv[1] : "") << ": " << result.err;
  return result.out;
}

void make_git_repo(const fs::path& dir) {
  fs::create_directories(dir);
  run_checked({"git", "init", "-q", "-b", "main"}, dir);
  // Identity is set in the repository itself, so the commit below needs no global git
  // configuration.
  run_checked({"git", "config", "user.email", "test@example.invalid"}, dir);
  run_checked({"git", "config", "user.name", "Test"}, dir);
  write_text(dir / "README.md", "hello\n");
  run_checked({"git", "add", "README.md"}, dir);
  run_checked({"git", "commit", "-q", "-m", "first"}, dir);
}

// `home` is declared before `services`, so the temporary folder exists when Services is built over
// it.
ApiHarness::ApiHarness() : services(std::make_unique<api::Services>(home.path())) {
  api::add_all_routes(router_, *services);
  // An empty root for static files: the harness serves API routes.
  static_files_ = std::make_unique<http::StaticFiles>(fs::path{});
  access_ = std::make_unique<http::AccessPolicy>(services->h5);
  pipeline_ = std::make_unique<http::RequestPipeline>(router_, *static_files_, *access_);
}

http::Response ApiHarness::call(const std::string& method, const std::string& target, const std::string& body,
                                 const CallOptions& options) {
  http::Request request;
  request.method = method;
  http::Target parts = http::split_target(target);
  request.path = parts.path;
  request.query = parts.query;
  request.headers = options.headers;
  request.body = body;
  request.peer_is_loopback = options.loopback;
  request.local_address = options.local_address;
  request.local_port = options.local_port;
  // Goes through the full pipeline, so the access policy sees the loopback flag and local address
  // set from `options`.
  return pipeline_->handle(request);
}

nlohmann::json ApiHarness::json_of(const http::Response& response) {
  // Parsing with exceptions off gives a discarded value on bad input; the test is failed but the
  // value is still returned.
  nlohmann::json parsed = nlohmann::json::parse(response.body, nullptr, false);
  EXPECT_FALSE(parsed.is_discarded()) << "not JSON: " << response.body;
  return parsed;
}

}  // namespace vesper::testing
