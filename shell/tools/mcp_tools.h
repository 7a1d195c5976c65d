#pragma once
// Staging of the MCP tool files shipped among the application's resources
// into the per-user cache, where the agent server is told to find them
// (ZELVO_MCP_TOOLS_DIR). The copy is refreshed only when the resources'
// fingerprint changes or the staged copy has lost a required file.
//
// Threading: any thread; staging runs on the main thread during server start.

#include <filesystem>
#include <optional>
#include <string>

namespace zelvo::tools {

inline constexpr const char* kMcpToolsDirName = "zelvo_agent_mcp_tools";
inline constexpr const char* kStagedVersionFile = ".zelvo-mcp-version";

// A directory holds usable tools when every "bin" of its manifest is a file
// (each a safe relative path), or else when the four legacy files are there.
bool is_valid_mcp_tools_dir(const std::filesystem::path& directory);

// True when a manifest "bin" stays inside its directory: relative, no ".."
// component, no root or drive prefix ("/" and "\" both count as separators).
bool is_safe_relative_bin(const std::string& bin);

// The trimmed "manifest.json", else the trimmed "CHECKSUMS.sha256", else "".
std::string mcp_tools_fingerprint(const std::filesystem::path& directory);

// Copies a tree, skipping "__pycache__" folders. Symbolic links are copied as
// links, never followed. Returns the first failure as text.
std::optional<std::string> copy_dir_recursive(const std::filesystem::path& source,
                                              const std::filesystem::path& destination);

struct McpStagingLocations {
  std::optional<std::filesystem::path> resource_dir;  // nullopt: cannot be resolved
  std::optional<std::filesystem::path> cache_dir;     // nullopt: cannot be resolved

  // The framework's resource directory and the application cache directory.
  static McpStagingLocations detect();
};

// Picks the first valid resource copy and makes sure the staged directory
// matches it. Returns the staged directory, or nullopt when there is nothing
// to stage or staging failed (failures are logged as one "[desktop] " line).
std::optional<std::filesystem::path> stage_mcp_tools(const McpStagingLocations& locations);

}  // namespace zelvo::tools
