/*
 * Decides whether a folder holds usable MCP tools and keeps a copy of such a folder in the cache.
 * A folder is usable when its manifest names bins that all exist, or, when the manifest cannot
 * decide, when the four legacy files exist. stage_mcp_tools takes the first usable resource
 * candidate and compares its fingerprint with the one written beside the staged copy. Only when
 * they differ, or the staged copy is unusable, does it remove that copy whole and copy the tree
 * again, writing the fingerprint last.
 */
#include "shell/tools/mcp_tools.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <vector>

#include "common/desktop_log.h"
#include "common/whole_file.h"
#include "shell/platform/directories.h"

namespace zelvo::tools {
namespace {

namespace fs = std::filesystem;

constexpr const char* kManifestFile = "manifest.json";
constexpr const char* kChecksumsFile = "CHECKSUMS.sha256";
constexpr const char* kSkippedDirName = "__pycache__";

// Without a usable manifest a tools directory must hold exactly these.
const fs::path kLegacyFiles[] = {"scripts/run_zelvo_vc_mcp.sh", "bin/zelvo_quarn_vc_login",
                                 "bin/zelvo_quarn_vc_Retrieve", "bin/zelvo_quarn_vc_diagnosis"};

// For "  ab \n", first is 2 and the last non-space is at 3, so the two characters "ab" come back;
// an all-space text gives "".
std::string trim(const std::string& text) {
  constexpr const char* kSpace = " \t\r\n\v\f";
  auto first = text.find_first_not_of(kSpace);
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// A missing or unreadable file reads as "", the same as an empty one.
std::string trimmed_file(const fs::path& file) { return trim(read_whole_file(file).value_or("")); }

bool is_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

// The bins a manifest names, or nullopt when the manifest cannot decide
// (unreadable, malformed, unsupported, no servers, or an unsafe/missing bin).
std::optional<std::vector<std::string>> manifest_bins(const fs::path& directory) {
  auto text = read_whole_file(directory / kManifestFile);
  if (!text) return std::nullopt;
  // Parsing without exceptions yields a discarded value for malformed text instead of throwing.
  auto manifest = nlohmann::json::parse(*text, nullptr, false);
  if (manifest.is_discarded() || !manifest.is_object()) return std::nullopt;

  auto supported = manifest.find("supported");
  // An absent or null "supported" allows the manifest; any other value except true makes it
  // undecided.
  if (supported != manifest.end() && !supported->is_null()) {
    if (!supported->is_boolean()) return std::nullopt;
    if (!supported->get<bool>()) return std::nullopt;
  }
  auto servers = manifest.find("servers");
  if (servers == manifest.end() || servers->is_null()) return std::nullopt;
  if (!servers->is_array()) return std::nullopt;

  std::vector<std::string> bins;
  // One bad server, bin or unsafe path leaves the whole manifest undecided, not just that entry.
  for (const auto& server : *servers) {
    if (!server.is_object()) return std::nullopt;
    auto bin = server.find("bin");
    if (bin == server.end() || bin->is_null()) return std::nullopt;
    if (!bin->is_string()) return std::nullopt;
    auto path = bin->get<std::string>();
    if (!is_safe_relative_bin(path)) return std::nullopt;
    bins.push_back(std::move(path));
  }
  if (bins.empty()) return std::nullopt;
  return bins;
}

std::string describe(const std::error_code& error) { return error.message(); }

}  // namespace

bool is_safe_relative_bin(const std::string& bin) {
  // A leading separator marks a rooted path and is rejected before splitting.
  if (bin.empty() || bin.front() == '/' || bin.front() == '\\') return false;
  std::size_t start = 0;
  bool first = true;
  // Using <= means the text after the last separator is checked too. "bin/../../a" splits into
  // "bin" and then "..", where it stops; "c:a" fails as a first component whose second character
  // is a colon.
  while (start <= bin.size()) {
    std::size_t end = bin.find_first_of("/\\", start);
    if (end == std::string::npos) end = bin.size();
    std::string component = bin.substr(start, end - start);
    if (component == "..") return false;
    // "C:" and the like: a drive prefix where the tools may also run on Windows.
    if (first && component.size() >= 2 && component[1] == ':') return false;
    first = false;
    start = end + 1;
  }
  return true;
}

bool is_valid_mcp_tools_dir(const fs::path& directory) {
  // A manifest that decides is final: a missing bin makes the folder invalid even when the legacy
  // files exist.
  if (auto bins = manifest_bins(directory)) {
    for (const auto& bin : *bins) {
      if (!is_file(directory / bin)) return false;
    }
    return true;
  }
  for (const auto& file : kLegacyFiles) {
    if (!is_file(directory / file)) return false;
  }
  return true;
}

std::string mcp_tools_fingerprint(const fs::path& directory) {
  std::string manifest = trimmed_file(directory / kManifestFile);
  if (!manifest.empty()) return manifest;
  return trimmed_file(directory / kChecksumsFile);
}

std::optional<std::string> copy_dir_recursive(const fs::path& source, const fs::path& destination) {
  std::error_code error;
  fs::directory_iterator entries(source, error);
  if (error) return "read_dir " + source.string() + ": " + describe(error);
  for (auto it = fs::begin(entries); it != fs::end(entries); it.increment(error)) {
    if (error) return "read_dir entry: " + describe(error);
    const fs::path from = it->path();
    const fs::path name = from.filename();
    // The skipped name matches files as well as folders, at every depth.
    if (name == kSkippedDirName) continue;
    const fs::path to = destination / name;
    // symlink_status does not follow links, so a link to a folder is copied as a link below rather
    // than recursed into.
    fs::file_status status = it->symlink_status(error);
    if (error) return "read_dir entry: " + describe(error);

    if (fs::is_directory(status)) {
      fs::create_directories(to, error);
      if (error) return "create " + to.string() + ": " + describe(error);
      if (auto failure = copy_dir_recursive(from, to)) return failure;
      continue;
    }
    fs::create_directories(to.parent_path(), error);
    if (error) return "create " + to.parent_path().string() + ": " + describe(error);
    if (fs::is_symlink(status)) {
      // copy_symlink does not replace an existing entry, so any old entry is removed first; the
      // removal's error is then overwritten by the copy's result.
      fs::remove(to, error);
      fs::copy_symlink(from, to, error);
    } else {
      fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
    }
    if (error) return "copy " + from.string() + " \u2192 " + to.string() + ": " + describe(error);
  }
  // If the last increment fails and the loop ends on it, the error is still reported here.
  if (error) return "read_dir entry: " + describe(error);
  return std::nullopt;
}

McpStagingLocations McpStagingLocations::detect() {
  return {platform::resource_dir(), platform::app_cache_dir()};
}

std::optional<fs::path> stage_mcp_tools(const McpStagingLocations& locations) {
  if (!locations.resource_dir) return std::nullopt;
  const fs::path& resources = *locations.resource_dir;
  // Candidates are tried in this order, and the first usable one becomes the source.
  const fs::path candidates[] = {resources / kMcpToolsDirName, resources / "_up_" / "resources" / kMcpToolsDirName,
                                 resources / "resources" / kMcpToolsDirName};
  const fs::path* source = nullptr;
  for (const auto& candidate : candidates) {
    if (is_valid_mcp_tools_dir(candidate)) {
      source = &candidate;
      break;
    }
  }
  if (!source || !locations.cache_dir) return std::nullopt;

  const fs::path staged = *locations.cache_dir / kMcpToolsDirName;
  const std::string fingerprint = mcp_tools_fingerprint(*source);
  const std::string staged_version = trimmed_file(staged / kStagedVersionFile);
  // An empty fingerprint accepts any usable staged copy, so a legacy folder without manifest or
  // checksums is copied only once.
  if (is_valid_mcp_tools_dir(staged) && (fingerprint.empty() || fingerprint == staged_version)) return staged;

  auto fail = [](const std::string& text) -> std::optional<fs::path> {
    log_line("failed to stage zelvo mcp tools: " + text);
    return std::nullopt;
  };
  std::error_code error;
  // symlink_status makes a dangling link at the staged path count as present, so it is removed
  // too.
  if (fs::exists(fs::symlink_status(staged, error))) {
    fs::remove_all(staged, error);
    if (error) return fail("remove " + staged.string() + ": " + describe(error));
  }
  fs::create_directories(staged, error);
  if (error) return fail("create " + staged.string() + ": " + describe(error));
  if (auto failure = copy_dir_recursive(*source, staged)) return fail(*failure);
  // When there is a fingerprint, writing it after the copy means a copy that stopped midway never
  // matches and is redone on the next call.
  if (!fingerprint.empty()) {
    std::ofstream(staged / kStagedVersionFile, std::ios::binary | std::ios::trunc) << fingerprint;
  }
  return staged;
}

}  // namespace zelvo::tools
