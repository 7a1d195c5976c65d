#pragma once
// The configuration directory in force, app mode ("app-mode.json"), the
// webview data folder and the rule by which the shell finds its own files.
//
// Everything that depends on the process (environment, executable location)
// is gathered once into AppPaths, so the rules themselves are plain functions
// of that record and of the folders on disk.
//
// Threading: any thread; only the start-up steps change the environment and
// they run before any other thread exists.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zelvo {

inline constexpr const char* kConfigDirVariable = "ZELVOAGENT_CONFIG_DIR";
inline constexpr const char* kPortableFlagVariable = "TAVLO_APP_PORTABLE_DIR";
inline constexpr const char* kWebviewDataVariable = "WEBVIEW2_USER_DATA_FOLDER";
inline constexpr const char* kAppModeFileName = "app-mode.json";
inline constexpr const char* kWebviewDataFolder = "EBWebView";

struct AppPaths {
  std::optional<std::string> config_override;               // ZELVOAGENT_CONFIG_DIR, when valid text
  bool portable_flag = false;                                 // TAVLO_APP_PORTABLE_DIR present
  std::optional<std::filesystem::path> default_portable_dir;  // <exe dir>/ZELVOAGENT_CONFIG_DIR
  std::optional<std::filesystem::path> system_config_dir;
  std::string system_config_error;  // why system_config_dir is missing

  static AppPaths from_environment();

  // ZELVOAGENT_CONFIG_DIR when set, else the system configuration directory.
  std::optional<std::filesystem::path> config_dir() const;
};

struct AppModeFile {
  std::string mode = "default";            // lower-cased when read
  std::optional<std::string> portable_dir;  // absent when not a string
  bool is_portable() const { return mode == "portable"; }
};

// True when `dir` is a directory holding any of the shell's or the agent's files.
bool has_config_data(const std::filesystem::path& dir);

// Nullopt when the file is missing, unreadable or not JSON.
std::optional<AppModeFile> read_app_mode_file(const std::filesystem::path& path);

// Serialises {"mode", "portable_dir"} with two-space indentation.
std::string serialize_app_mode(const std::string& mode, const std::optional<std::string>& portable_dir);

// Writes "app-mode.json" into `dir`, creating it; failures are logged only.
void write_app_mode_file(const std::filesystem::path& dir, const std::string& mode,
                         const std::optional<std::string>& portable_dir);

// The portable directory chosen at start-up, or nullopt for no override.
// Pure: reads only the two folders' files.
std::optional<std::filesystem::path> resolve_portable_dir(const AppPaths& paths);

// This process's environment as it was handed over ("NAME=value" entries).
// Taken before the start-up steps set variables for this run, so that a
// relaunch decides the configuration directory afresh from the mode files.
std::vector<std::string> capture_launch_environment();

// Start-up step 1: applies resolve_portable_dir to this process's environment.
// An empty override is removed first, so that neither this process nor any
// child (agent server, adapters, terminals) reads it as a directory.
void apply_startup_resolution();
void apply_startup_resolution(const AppPaths& paths);
// Start-up step 2: places the webview profile under the override, if any.
void setup_webview_data_folder();

// The path of a shell file N in the configuration directory; nullopt (logged)
// when the system configuration directory cannot be resolved.
std::optional<std::filesystem::path> config_file_path(const AppPaths& paths, const std::string& name);
std::optional<std::filesystem::path> config_file_path(const std::string& name);

// The application icon (its largest bitmap) from the icon set beside the
// program ("icons", a build) or installed with it ("../share/icons"); empty
// when neither is there.
std::string locate_app_icon(const std::optional<std::filesystem::path>& exe_dir);

nlohmann::json get_app_mode(const AppPaths& paths);
nlohmann::json detect_portable_dir(const AppPaths& paths);
// Nullopt on success, else the error text for the front end.
std::optional<std::string> set_app_mode(const AppPaths& paths, const std::string& mode,
                                        const std::optional<std::string>& portable_dir);

}  // namespace zelvo
