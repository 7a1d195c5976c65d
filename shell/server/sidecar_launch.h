#pragma once
// What the agent server and the adapters share when they launch the sidecar:
// where the shell's executable lives, the sidecar path beside it, and the
// variables that follow a configuration-directory override.
//
// Threading: any thread.

#include <filesystem>
#include <optional>
#include <string>

#include "shell/server/child_environment.h"

namespace zelvo::server {

inline constexpr const char* kSidecarBaseName = "vesper-sidecar";

// The directory of the running executable. Failure texts:
// "resolve current exe path: <cause>", "current exe has no parent dir".
std::optional<std::filesystem::path> current_exe_dir(std::string* error);

// The sidecar beside the shell's executable.
std::filesystem::path sidecar_path(const std::filesystem::path& exe_dir);

// The shell's own ZELVOAGENT_CONFIG_DIR when it is set and valid UTF-8
// (it is set only while a configuration-directory override is in force).
std::optional<std::string> config_dir_override();

// The "Cache" folder the sidecars use under an overridden configuration directory.
std::filesystem::path override_cache_dir(const std::string& config_dir);

// Sets ZELVOAGENT_CONFIG_DIR and XDG_CACHE_HOME for a sidecar under an override.
void apply_config_dir_override(Environment& environment, const std::string& config_dir);

}  // namespace zelvo::server
