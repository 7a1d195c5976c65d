#pragma once
// Where the shell finds itself and the per-user folders (Linux: XDG rules).
// Each lookup answers nullopt when the folder cannot be determined; the
// optional error out-parameter then receives the reason as text.
//
// Threading: any thread (reads the environment and /proc only).

#include <filesystem>
#include <optional>
#include <string>

namespace zelvo::platform {

// Application identifier joined onto the per-user configuration and cache folders.
inline constexpr const char* kAppIdentifier = "com.tavlo.desktop";

std::optional<std::filesystem::path> executable_path(std::string* error = nullptr);
std::optional<std::filesystem::path> executable_dir(std::string* error = nullptr);

// $HOME, else the password database entry of the current user.
std::optional<std::filesystem::path> home_dir(std::string* error = nullptr);

// $XDG_CONFIG_HOME (absolute), else ~/.config — joined with kAppIdentifier.
std::optional<std::filesystem::path> system_config_dir(std::string* error = nullptr);

// $XDG_CACHE_HOME (absolute), else ~/.cache — joined with kAppIdentifier.
std::optional<std::filesystem::path> app_cache_dir(std::string* error = nullptr);

// <exe dir>/resources when it exists, else <exe dir>/../lib/zelvo-agent when it
// exists, else nullopt.
std::optional<std::filesystem::path> resource_dir(std::string* error = nullptr);

// $XDG_RUNTIME_DIR when set and a directory, else the system temporary folder.
std::filesystem::path runtime_dir();

}  // namespace zelvo::platform
