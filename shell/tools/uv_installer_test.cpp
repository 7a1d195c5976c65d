#include "shell/tools/uv_installer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <thread>
#include <vector>
#include <variant>

#include "shell/platform/process.h"
#include "shell/testing/temp_dir.h"
#include "common/sha256.h"

namespace zelvo::tools {
namespace {

namespace fs = std::filesystem;

// Writes a POSIX shell script with owner read, write and execute permission, creating parent
// folders as needed, so tar, uv and the tests can run it.
void write_script(const fs::path& file, const std::string& body) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(file, fs::perms::owner_all);
}

// Reads the whole file in binary mode, so tests compare installed scripts byte for byte, trailing
// newline included.
std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A private search path (fake uv, the real curl and tar), a local release
// folder reached through file://, and a private cache.
class UvInstaller : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = temp_.path();
    fs::create_directories(tool_bin());
    for (const char* tool : {"curl", "tar"}) provide_real(tool);
    // Every test starts with the uv on the search path rejected. Only a test that rewrites this
    // script reaches the search-path branch.
    write_script(tool_bin() / "uv", "exit 2");  // a broken uv counts as missing

    options_.cache_dir = root_ / "cache";
    options_.search_path = tool_bin().string();
    options_.download_base = "file://" + (root_ / "releases").string() + "/";
    // Fixed so asset names, extraction folders and expected log text stay the same on any build
    // machine.
    options_.target_triple = "x86_64-unknown-linux-gnu";
    // With nothing pinned, the installer must fetch the published .sha256. Tests that want the
    // pinned route add an entry themselves.
    options_.pinned_checksums.clear();
  }

  fs::path tool_bin() const { return root_ / "tool-bin"; }
  // Mirrors the download URL layout under the release folder: releases/<version>/<asset name>.
  fs::path asset_path() const { return root_ / "releases" / kUvVersion / uv_asset_name(options_.target_triple); }
  fs::path installed() const { return root_ / "cache" / "bin" / "uv"; }

  void provide_real(const char* tool) {
    const char* path = std::getenv("PATH");
    // Falls back to /usr/bin:/bin when PATH is unset. The test fails if the real tool cannot be
    // found there.
    auto real = platform::find_program(tool, path ? path : "/usr/bin:/bin");
    ASSERT_TRUE(real) << tool;
    // A symlink, so removing it from tool_bin() later makes the tool missing only for the
    // installer.
    fs::create_symlink(*real, tool_bin() / tool);
  }

  // Publishes a release archive holding `folder`/uv and `folder`/uvx; returns its digest.
  std::string publish_archive(const std::string& folder) {
    fs::path content = root_ / "archive-content";
    write_script(content / folder / "uv", "echo real uv");
    write_script(content / folder / "uvx", "echo real uvx");
    fs::create_directories(asset_path().parent_path());
    // Runs tar through the same private search path. -C puts `folder` at the top level of the
    // archive, which is the folder the installer expects to find after extraction.
    platform::SpawnRequest pack("tar", {"-czf", asset_path().string(), "-C", content.string(), folder});
    pack.search_path = tool_bin().string();
    auto packed = platform::run_to_completion(pack);
    EXPECT_TRUE(std::holds_alternative<platform::ExitStatus>(packed) && std::get<platform::ExitStatus>(packed).success());
    // Hashed after packing, so the digest matches exactly the bytes curl will fetch.
    return *sha256_file_hex(asset_path());
  }

  // The installer looks for uv-<target triple>/uv inside the archive, so this folder name makes a
  // valid release.
  std::string publish_good_archive() { return publish_archive("uv-" + options_.target_triple); }

  // Runs the installer and returns its log.
  std::string run(std::optional<fs::path>* result) {
    ::testing::internal::CaptureStderr();
    *result = ensure_uv(options_);
    // Returns everything the installer wrote to stderr during the call. An empty string means it
    // logged nothing.
    return ::testing::internal::GetCapturedStderr();
  }

  void expect_failed_without_leftovers(const std::optional<fs::path>& result, const std::string& log,
                                       const std::string& cause_start) {
    EXPECT_EQ(result, std::nullopt);
    // Matches only the start of the cause, because some causes end with details that vary, such as
    // a curl status.
    EXPECT_NE(log.find("[desktop] uv install failed: " + cause_start), std::string::npos) << log;
    // A failed attempt must never leave a usable uv in the cache. Otherwise the next start would
    // reuse it without a checksum check.
    EXPECT_FALSE(fs::exists(installed()));
  }

  zelvo::testing::TempDir temp_;
  fs::path root_;
  UvInstallerOptions options_;
};

TEST_F(UvInstaller, WorkingUvOnTheSearchPathIsUsedAsIs) {
  // The script succeeds only for --version and fails for any other argument.
  write_script(tool_bin() / "uv", "[ \"$1\" = --version ] && exit 0; exit 1");
  // A valid release is published anyway, so an empty log and a missing cache folder show that the
  // search-path check came first.
  publish_good_archive();
  std::optional<fs::path> result;
  std::string log = run(&result);
  EXPECT_EQ(result, fs::path("uv"));
  EXPECT_EQ(log, "");
  // The cache folder is never even created when the search-path uv works.
  EXPECT_FALSE(fs::exists(root_ / "cache"));
}

// No release is published, so any download attempt would fail and log. The empty log proves the
// cached copy was taken as is.
TEST_F(UvInstaller, InstalledCopyIsReusedWithoutDownloading) {
  write_script(installed(), "echo installed");
  std::optional<fs::path> result;
  EXPECT_EQ(run(&result), "");
  EXPECT_EQ(result, installed());
}

TEST_F(UvInstaller, PinnedChecksumMatchInstallsBothProgramsAndCleansUp) {
  // The pin holds the real digest, so the archive passes verification without a .sha256 file.
  options_.pinned_checksums[uv_asset_name(options_.target_triple)] = publish_good_archive();
  std::optional<fs::path> result;
  std::string log = run(&result);
  ASSERT_EQ(result, installed()) << log;
  EXPECT_EQ(log, "[desktop] downloading uv 0.11.16 from " + options_.download_base +
                     "0.11.16/uv-x86_64-unknown-linux-gnu.tar.gz\n");
  EXPECT_EQ(read_file(installed()), "#!/bin/sh\necho real uv\n");
  EXPECT_EQ(read_file(installed().parent_path() / "uvx"), "#!/bin/sh\necho real uvx\n");
  EXPECT_EQ(::access(installed().c_str(), X_OK), 0);
  // The downloaded archive is stored in the cache under its asset name and deleted once the
  // install succeeds.
  EXPECT_FALSE(fs::exists(root_ / "cache" / "uv-x86_64-unknown-linux-gnu.tar.gz"));
  // Extraction happens in a staging folder named uv-<version>-<target>, which is also removed once
  // both programs are moved into cache/bin.
  EXPECT_FALSE(fs::exists(root_ / "cache" / "uv-0.11.16-x86_64-unknown-linux-gnu"));
}

TEST_F(UvInstaller, PublishedChecksumIsUsedWhenNothingIsPinned) {
  std::string digest = publish_good_archive();
  std::ofstream(asset_path().string() + ".sha256") << digest << "  " << asset_path().filename().string() << "\n";
  std::optional<fs::path> result;
  std::string log = run(&result);
  EXPECT_EQ(result, installed()) << log;
  // The downloaded checksum file is deleted after use, like the archive.
  EXPECT_FALSE(fs::exists(root_ / "cache" / "uv-x86_64-unknown-linux-gnu.tar.gz.sha256"));
}

TEST_F(UvInstaller, ChecksumMismatchFailsAndDeletesTheArchive) {
  publish_good_archive();
  // 64 hex characters: well formed, but not the archive's digest.
  options_.pinned_checksums[uv_asset_name(options_.target_triple)] = std::string(64, 'a');
  std::optional<fs::path> result;
  std::string log = run(&result);
  expect_failed_without_leftovers(result, log,
                                  "checksum mismatch for uv-x86_64-unknown-linux-gnu.tar.gz: expected " +
                                      std::string(64, 'a') + ", got " + *sha256_file_hex(asset_path()));
  EXPECT_FALSE(fs::exists(root_ / "cache" / "uv-x86_64-unknown-linux-gnu.tar.gz"));
}

TEST_F(UvInstaller, MissingPublishedChecksumFailsAndDeletesTheArchive) {
  publish_good_archive();
  std::optional<fs::path> result;
  std::string log = run(&result);
  expect_failed_without_leftovers(result, log,
                                  "no checksum available for uv-x86_64-unknown-linux-gnu.tar.gz: curl exited with status ");
  EXPECT_FALSE(fs::exists(root_ / "cache" / "uv-x86_64-unknown-linux-gnu.tar.gz"));
}

TEST_F(UvInstaller, DownloadAndUnpackFailuresAreLogged) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string cause_start;
  };
  const std::string target = "x86_64-unknown-linux-gnu";
  const Case cases[] = {
      {"curl missing", [this] { fs::remove(tool_bin() / "curl"); }, "spawn curl: curl: not found"},
      {"release missing", [] {}, "curl exited with status 37"},
      {"tar missing",
       [this] {
         // Pinned first, so the run gets past verification and fails only at unpacking.
         options_.pinned_checksums[uv_asset_name(options_.target_triple)] = publish_good_archive();
         fs::remove(tool_bin() / "tar");
       },
       "spawn extractor: tar: not found"},
      {"archive without the expected folder",
       [this] { options_.pinned_checksums[uv_asset_name(options_.target_triple)] = publish_archive("uv-other"); },
       "expected " + (root_ / "cache" / ("uv-0.11.16-" + target) / ("uv-" + target) / "uv").string() +
           " after extraction, not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the state left by the previous case, including the cache and a published archive.
    // Then SetUp rebuilds tool-bin and resets the options, which drops any checksum pinned by the
    // previous case.
    for (const auto& entry : fs::directory_iterator(root_)) fs::remove_all(entry.path());
    SetUp();
    c.arrange();
    std::optional<fs::path> result;
    std::string log = run(&result);
    expect_failed_without_leftovers(result, log, c.cause_start);
  }
}

// A release host on loopback that answers every request with the start of a
// large archive and then sends nothing more, as a dead network path does.
class StallingReleaseHost {
 public:
  StallingReleaseHost() {
    // SOCK_CLOEXEC keeps the curl child spawned during the test from inheriting the listening
    // socket.
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The zeroed address has port 0, so bind picks a free loopback port and getsockname reads it
    // back.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "cannot listen on loopback";
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // Shutting down the listener makes the blocked accept4 fail, so serve returns and join
  // completes. Client sockets are closed only after the thread ends, so clients_ is never touched
  // by two threads at once.
  ~StallingReleaseHost() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
    for (int client : clients_) ::close(client);
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  void serve() {
    for (;;) {
      int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      char request[4096];
      (void)!::recv(client, request, sizeof request, 0);
      // Promises 50,000,000 bytes but sends 512, so curl waits for the rest and the transfer rate
      // drops to zero.
      const std::string start = "HTTP/1.1 200 OK\r\nContent-Length: 50000000\r\n\r\n" + std::string(512, 'x');
      (void)!::send(client, start.data(), start.size(), MSG_NOSIGNAL);
      // Closing the socket would end the transfer with a short-read error instead of a stall, so
      // it stays open.
      clients_.push_back(client);  // kept open and silent
    }
  }
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::vector<int> clients_;
};

TEST_F(UvInstaller, AStalledDownloadGivesUpInsteadOfHoldingUpTheStart) {
  StallingReleaseHost host;
  options_.download_base = host.base();
  // After the first 512 bytes nothing arrives, which is below kStallBytesPerSecond. With a
  // one-second limit, the test ends in about a second instead of thirty.
  options_.stall_limit = std::chrono::seconds(1);
  std::optional<fs::path> result;
  std::string log = run(&result);
  EXPECT_EQ(result, std::nullopt);
  // 28 is curl's "operation timed out": the stall limit ended the transfer.
  EXPECT_NE(log.find("[desktop] uv install failed: curl exited with status 28"), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(installed()));
}

// Guards the pinned table against a version bump without new digests. It also checks that the
// triple of the running build has an entry, so a real install never needs the published checksum.
TEST(PinnedUvChecksums, CoverThePublishedAssetsOfThePinnedVersion) {
  EXPECT_STREQ(kUvVersion, "0.11.16");
  const auto& pinned = pinned_uv_checksums();
  EXPECT_EQ(pinned.at(uv_asset_name("x86_64-unknown-linux-gnu")),
            "74947fe2c03315cf07e82ab3acc703eddef01aba4d5232a98e4c6825ec116131");
  EXPECT_EQ(pinned.at(uv_asset_name("aarch64-unknown-linux-gnu")),
            "8c9d0f0ee98166ae6ab198747519ba6f25db29d185bd2ae5960ecebc91a5c22a");
  EXPECT_TRUE(pinned.contains(uv_asset_name(uv_target_triple())));
}

}  // namespace
}  // namespace zelvo::tools
