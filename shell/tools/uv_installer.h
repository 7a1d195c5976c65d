#pragma once
// Makes sure the `uv` tool runner is available to the agent server: a `uv`
// on the search path, else a copy installed earlier in the application
// cache, else a pinned release downloaded with curl, checked against its
// SHA-256 and unpacked with tar. Never fails the server start: failures are
// logged and answer nullopt.
//
// Threading: any thread; runs on the main thread during server start.

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace zelvo::tools {

inline constexpr const char* kUvVersion = "0.11.16";
inline constexpr int kStallBytesPerSecond = 1024;

// SHA-256 of each published archive of kUvVersion, by asset name.
const std::map<std::string, std::string>& pinned_uv_checksums();

// "x86_64-unknown-linux-gnu" or "aarch64-unknown-linux-gnu" for this build.
const char* uv_target_triple();

// "uv-<target>.tar.gz".
std::string uv_asset_name(const std::string& target_triple);

struct UvInstallerOptions {
  std::optional<std::filesystem::path> cache_dir;  // nullopt: cannot be resolved
  std::string search_path;                         // where "uv", "curl" and "tar" are looked up
  std::string download_base;                       // release location, ends with "/"
  std::string version = kUvVersion;
  std::string target_triple = uv_target_triple();
  std::map<std::string, std::string> pinned_checksums = pinned_uv_checksums();
  // A download gives up when no connection is made within `connect_timeout`,
  // or when less than kStallBytesPerSecond arrive for `stall_limit`, so a
  // dead or silent network cannot hold up the server start for long.
  std::chrono::seconds connect_timeout{15};
  std::chrono::seconds stall_limit{30};

  // The application cache, this process's PATH and the build's download location.
  static UvInstallerOptions detect();
};

// "uv" (usable on the search path), the installed program's path, or nullopt.
std::optional<std::filesystem::path> ensure_uv(const UvInstallerOptions& options);

}  // namespace zelvo::tools
