/*
 * Makes a uv program available. ensure_uv first runs "uv --version" on the configured search path,
 * then reuses a uv already installed under the cache's bin folder, and only then installs one.
 * Installing downloads the archive with curl and checks its SHA-256 against a pinned digest or the
 * one published beside it. It then extracts the archive with tar into a per-version folder and
 * copies uv, plus uvx when present, into place. Every step reports failure by throwing
 * InstallFailure, which only ensure_uv catches, logging one line and returning nullopt.
 */
#include "shell/tools/uv_installer.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <variant>

#include "common/desktop_log.h"
#include "shell/platform/directories.h"
#include "shell/platform/process.h"
#include "common/sha256.h"

#ifndef ZELVO_UV_DOWNLOAD_BASE
// The URL is built from this base, the version, "/" and the asset name, so the base must end in a
// slash.
#define ZELVO_UV_DOWNLOAD_BASE "https://github.com/astral-sh/uv/releases/download/"
#endif

namespace zelvo::tools {
namespace {

namespace fs = std::filesystem;

// Carries an installation failure's text to the one log line.
struct InstallFailure {
  std::string text;
};

void make_directory(const fs::path& directory) {
  std::error_code error;
  fs::create_directories(directory, error);
  if (error) throw InstallFailure{"create " + directory.string() + ": " + error.message()};
}

// Runs a tool found on the installer's search path; throws with
// "<spawn_prefix>: <cause>" or "<status_prefix> <code>".
void run_tool(const UvInstallerOptions& options, const std::string& program, std::vector<std::string> arguments,
              const std::string& spawn_prefix, const std::string& status_prefix) {
  platform::SpawnRequest request(program, std::move(arguments));
  request.search_path = options.search_path;
  auto result = platform::run_to_completion(request);
  if (auto* error = std::get_if<std::string>(&result)) throw InstallFailure{spawn_prefix + ": " + *error};
  const auto& status = std::get<platform::ExitStatus>(result);
  if (status.success()) return;
  // An exit code of 2 gives "curl exited with status 2"; a process ended by signal 9 with no code
  // gives "... status signal 9".
  std::string code = status.code ? std::to_string(*status.code) : "signal " + std::to_string(status.signal.value_or(0));
  throw InstallFailure{status_prefix + " " + code};
}

void download(const UvInstallerOptions& options, const std::string& url, const fs::path& target) {
  // -f turns HTTP errors into a failing exit, and curl gives up when the transfer rate stays below
  // kStallBytesPerSecond for stall_limit seconds.
  run_tool(options, "curl",
           {"-fsSL", "--retry", "3", "--retry-delay", "2", "--connect-timeout",
            std::to_string(options.connect_timeout.count()), "--speed-limit", std::to_string(kStallBytesPerSecond),
            "--speed-time", std::to_string(options.stall_limit.count()), "-o", target.string(), url},
           "spawn curl", "curl exited with status");
}

bool is_sha256_hex(const std::string& text) {
  // Requires exactly 64 hex digits in either case; callers lower-case the digest before comparing.
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The pinned digest of the asset, else the one published beside it
// ("<hex>  <file name>").
std::string expected_checksum(const UvInstallerOptions& options, const std::string& asset, const std::string& url,
                              const fs::path& archive) {
  // With a pinned digest, nothing is fetched for the checksum.
  if (auto pinned = options.pinned_checksums.find(asset); pinned != options.pinned_checksums.end()) {
    return lower(pinned->second);
  }
  fs::path checksum_file = archive;
  checksum_file += ".sha256";
  std::string digest;
  try {
    download(options, url + ".sha256", checksum_file);
    // Only the first whitespace-separated word of the published file is read, which is the hex
    // digest.
    std::ifstream in(checksum_file);
    in >> digest;
  } catch (const InstallFailure& failure) {
    std::error_code ignored;
    // Without a checksum the archive is never used, so it is deleted along with the checksum file.
    fs::remove(checksum_file, ignored);
    fs::remove(archive, ignored);
    throw InstallFailure{"no checksum available for " + asset + ": " + failure.text};
  }
  std::error_code ignored;
  fs::remove(checksum_file, ignored);
  // An empty or garbled file leaves a digest that fails here, and the archive is deleted as well.
  if (!is_sha256_hex(digest)) {
    fs::remove(archive, ignored);
    throw InstallFailure{"no checksum available for " + asset + ": the published checksum file is unreadable"};
  }
  return lower(digest);
}

void verify_archive(const fs::path& archive, const std::string& asset, const std::string& expected) {
  auto actual = sha256_file_hex(archive);
  // sha256_file_hex gives nullopt for an unreadable archive, which counts as a mismatch.
  if (actual && *actual == expected) return;
  std::error_code ignored;
  fs::remove(archive, ignored);
  throw InstallFailure{"checksum mismatch for " + asset + ": expected " + expected + ", got " +
                       actual.value_or("an unreadable file") + "; the download was deleted"};
}

// Replaces `target` whole, so an interrupted copy never leaves a half-written program.
void install_program(const fs::path& source, const fs::path& target) {
  fs::path partial = target;
  // The sibling lives in the target's folder, so the final rename stays on one file system; each
  // step runs only if the previous one succeeded.
  partial += ".partial";
  std::error_code error;
  fs::copy_file(source, partial, fs::copy_options::overwrite_existing, error);
  if (!error) {
    fs::permissions(partial,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                        fs::perms::others_exec,
                    error);
  }
  if (!error) fs::rename(partial, target, error);
  if (error) {
    std::error_code ignored;
    // Any failure removes the partial file, so no stray copy is left beside the target.
    fs::remove(partial, ignored);
    throw InstallFailure{error.message()};
  }
}

fs::path install(const UvInstallerOptions& options, const fs::path& cache_dir, const fs::path& installed) {
  const std::string asset = uv_asset_name(options.target_triple);
  // For triple x86_64-unknown-linux-gnu, the archive is
  // <cache>/uv-x86_64-unknown-linux-gnu.tar.gz, and it is extracted into
  // <cache>/uv-<version>-x86_64-unknown-linux-gnu, whose uv-x86_64-unknown-linux-gnu folder holds
  // uv.
  const std::string url = options.download_base + options.version + "/" + asset;
  const fs::path archive = cache_dir / asset;
  const fs::path extraction_dir = cache_dir / ("uv-" + options.version + "-" + options.target_triple);
  const fs::path extracted_root = extraction_dir / ("uv-" + options.target_triple);

  make_directory(installed.parent_path());
  make_directory(cache_dir);
  log_line("downloading uv " + options.version + " from " + url);
  download(options, url, archive);
  // The expected digest is fetched after the archive, since both of its failure paths delete the
  // archive.
  verify_archive(archive, asset, expected_checksum(options, asset, url, archive));

  std::error_code ignored;
  // Clearing the folder first keeps files from an earlier extraction from being installed.
  fs::remove_all(extraction_dir, ignored);
  make_directory(extraction_dir);
  run_tool(options, "tar", {"-xzf", archive.string(), "-C", extraction_dir.string()}, "spawn extractor",
           "archive extraction failed:");

  const fs::path extracted_uv = extracted_root / "uv";
  if (!fs::is_regular_file(extracted_uv, ignored)) {
    throw InstallFailure{"expected " + extracted_uv.string() + " after extraction, not found"};
  }
  try {
    install_program(extracted_uv, installed);
  } catch (const InstallFailure& failure) {
    throw InstallFailure{"install uv binary: " + failure.text};
  }
  const fs::path extracted_uvx = extracted_root / "uvx";
  if (fs::is_regular_file(extracted_uvx, ignored)) {
    try {
      install_program(extracted_uvx, installed.parent_path() / "uvx");
    } catch (const InstallFailure&) {
      // uvx is a convenience; uv alone is enough for the server.
    }
  }
  // The archive and extraction folder are removed only after the programs are placed.
  fs::remove_all(extraction_dir, ignored);
  fs::remove(archive, ignored);
  return installed;
}

}  // namespace

// Keys are asset names in the form uv_asset_name builds; an asset missing here falls back to the
// published checksum.
const std::map<std::string, std::string>& pinned_uv_checksums() {
  static const std::map<std::string, std::string> checksums{
      {"uv-x86_64-unknown-linux-gnu.tar.gz", "74947fe2c03315cf07e82ab3acc703eddef01aba4d5232a98e4c6825ec116131"},
      {"uv-aarch64-unknown-linux-gnu.tar.gz", "8c9d0f0ee98166ae6ab198747519ba6f25db29d185bd2ae5960ecebc91a5c22a"},
      {"uv-x86_64-pc-windows-msvc.zip", "dd9d6d6554bfab265bfa98aa8e8a406c5c3a7b97582f93de1f4d48d9154a0395"},
  };
  return checksums;
}

// The triple is chosen by the architecture this program is built for; any non-ARM64 build asks for
// the x86_64 asset.
const char* uv_target_triple() {
#if defined(__aarch64__)
  return "aarch64-unknown-linux-gnu";
#else
  return "x86_64-unknown-linux-gnu";
#endif
}

std::string uv_asset_name(const std::string& target_triple) { return "uv-" + target_triple + ".tar.gz"; }

UvInstallerOptions UvInstallerOptions::detect() {
  UvInstallerOptions options;
  options.cache_dir = platform::app_cache_dir();
  const char* path = std::getenv("PATH");
  // An unset PATH becomes an empty search path.
  options.search_path = path ? path : "";
  options.download_base = ZELVO_UV_DOWNLOAD_BASE;
  return options;
}

std::optional<fs::path> ensure_uv(const UvInstallerOptions& options) {
  platform::SpawnRequest probe_request("uv", {"--version"});
  probe_request.search_path = options.search_path;
  auto probe = platform::run_to_completion(probe_request);
  // A spawn failure or a non-zero exit falls through to the cached install; success returns the
  // bare name, to be found through the search path.
  if (auto* status = std::get_if<platform::ExitStatus>(&probe); status && status->success()) return fs::path("uv");

  if (!options.cache_dir) return std::nullopt;
  const fs::path installed = *options.cache_dir / "bin" / "uv";
  std::error_code error;
  // An existing cached uv is reused as it is, with no download.
  if (fs::is_regular_file(installed, error)) return installed;

  try {
    return install(options, *options.cache_dir, installed);
  } catch (const InstallFailure& failure) {
    log_line("uv install failed: " + failure.text);
    return std::nullopt;
  }
}

}  // namespace zelvo::tools
