/*
 * Decides which folder holds the shell's configuration and records the user's choice of app mode.
 * AppPaths::from_environment gathers the override variable, the portable flag, the folder beside
 * the executable and the system folder, and the other functions are rules over that record and the
 * files on disk. At start, apply_startup_resolution runs resolve_portable_dir and exports its
 * choice through the environment. setup_webview_data_folder reads that variable back, so it must
 * run second. set_app_mode writes the record the next start reads, while get_app_mode and
 * detect_portable_dir report the state to the front end.
 */
#include "shell/paths.h"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "common/atomic_file.h"
#include "common/whole_file.h"
#include "common/desktop_log.h"
#include "shell/platform/directories.h"
#include "shell/text.h"

namespace zelvo {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The folder beside the executable has the same name as the override variable.
constexpr const char* kPortableFolderName = "ZELVOAGENT_CONFIG_DIR";

// Normal form for comparing paths component by component: "a/./b/" equals "a/b".
fs::path comparable(const fs::path& path) {
  // Example: "a/./b/" normalises to "a/b/", whose filename is empty, so parent_path gives "a/b". A
  // root such as "/" has no relative path and stays as it is.
  fs::path normal = path.lexically_normal();
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
  return normal;
}

// The comparison is purely lexical: symbolic links are not followed, so two spellings of one
// folder can still compare unequal.
bool same_path(const fs::path& a, const fs::path& b) { return comparable(a) == comparable(b); }

// An absent path and a path failing is_valid_utf8 both become JSON null, so a report never carries
// text that is not valid.
json path_or_null(const std::optional<fs::path>& path) {
  if (!path || !is_valid_utf8(path->native())) return nullptr;
  return path->string();
}

std::optional<std::string> valid_env(const char* name) {
  const char* value = std::getenv(name);
  // An empty value would make every shell file relative to the working
  // directory, so it counts as unset like a value that is not valid text.
  if (!value || !*value || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

// The chosen folder reaches this process and its children only through the environment, so a
// failed setenv ends the process with status 1.
void set_env(const char* name, const std::string& value) {
  if (::setenv(name, value.c_str(), 1) != 0) {
    log_line(std::string("failed to set ") + name);
    std::exit(1);
  }
}

}  // namespace

// The flag counts as set whenever the variable exists, even if it is empty. The override goes
// through valid_env. The portable folder is absent when the executable's folder is unknown.
AppPaths AppPaths::from_environment() {
  AppPaths paths;
  paths.config_override = valid_env(kConfigDirVariable);
  paths.portable_flag = std::getenv(kPortableFlagVariable) != nullptr;
  if (auto exe_dir = platform::executable_dir()) paths.default_portable_dir = *exe_dir / kPortableFolderName;
  paths.system_config_dir = platform::system_config_dir(&paths.system_config_error);
  return paths;
}

std::optional<fs::path> AppPaths::config_dir() const {
  if (config_override) return fs::path(*config_override);
  return system_config_dir;
}

bool has_config_data(const fs::path& dir) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return false;
  for (const char* file : {"settings.json", ".zelvoagent.json", ".mcp.json", "window-state.json", "terminal-config.json"}) {
    if (fs::is_regular_file(dir / file, ec)) return true;
  }
  for (const char* folder : {"Cache", "EBWebView", "projects", "skills", "plugins", "workspace_plugins", "tavlo"}) {
    if (fs::is_directory(dir / folder, ec)) return true;
  }
  return false;
}

std::optional<AppModeFile> read_app_mode_file(const fs::path& path) {
  const auto content = read_whole_file(path);
  if (!content) return std::nullopt;
  // Malformed text yields a discarded value, and the file then counts as absent. Valid JSON that
  // is not an object, such as [], still yields a default-mode record.
  json value = json::parse(*content, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  AppModeFile file;
  if (value.is_object()) {
    // Lower-casing lets "PorTable" satisfy is_portable. A mode that is not a string, such as 5,
    // leaves the default.
    if (auto mode = value.find("mode"); mode != value.end() && mode->is_string()) file.mode = ascii_lower(mode->get<std::string>());
    if (auto dir = value.find("portable_dir"); dir != value.end() && dir->is_string()) file.portable_dir = dir->get<std::string>();
  }
  return file;
}

std::string serialize_app_mode(const std::string& mode, const std::optional<std::string>& portable_dir) {
  json record = json::object();
  record["mode"] = mode;
  record["portable_dir"] = portable_dir ? json(*portable_dir) : json(nullptr);
  // The output uses an indent of two and keeps non-ASCII as is. Invalid UTF-8 is replaced rather
  // than making dump throw. For example, ("portable", none) gives {\n  "mode": "portable",\n
  // "portable_dir": null\n}.
  return record.dump(2, ' ', false, json::error_handler_t::replace);
}

void write_app_mode_file(const fs::path& dir, const std::string& mode, const std::optional<std::string>& portable_dir) {
  fs::path path = dir / kAppModeFileName;
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) {
    log_line("failed to create dir for app-mode.json: " + ec.message());
    return;
  }
  std::string bytes;
  // Serialisation errors are caught and logged here, because this function returns nothing and its
  // callers never check its outcome.
  try {
    bytes = serialize_app_mode(mode, portable_dir);
  } catch (const std::exception& error) {
    log_line(std::string("failed to serialize app-mode.json: ") + error.what());
    return;
  }
  std::string error;
  if (!write_file_atomically(path, bytes, &error)) log_line("failed to write app-mode.json: " + error);
}

// Each step is final once its file is found: first the record beside the executable, then the
// system folder's record, then data markers beside the executable. Example: the beside record says
// portable with "/custom", and the default folder holds projects/, so the default folder is
// returned. Without projects/, the result is "/custom".
std::optional<fs::path> resolve_portable_dir(const AppPaths& paths) {
  // Without the executable's folder nothing is chosen, even when the system record says portable.
  if (!paths.default_portable_dir) return std::nullopt;
  const fs::path& default_dir = *paths.default_portable_dir;

  if (auto beside = read_app_mode_file(default_dir / kAppModeFileName)) {
    // A non-portable beside record disables portable mode before the system record is read. This
    // includes valid JSON that is not an object.
    if (!beside->is_portable()) return std::nullopt;
    // Data already in the default folder outranks a custom folder named in the record.
    if (has_config_data(default_dir)) return default_dir;
    if (beside->portable_dir) return fs::path(*beside->portable_dir);
    return default_dir;
  }
  if (paths.system_config_dir) {
    if (auto system = read_app_mode_file(*paths.system_config_dir / kAppModeFileName)) {
      if (!system->is_portable()) return std::nullopt;
      if (system->portable_dir) return fs::path(*system->portable_dir);
      return default_dir;
    }
  }
  if (has_config_data(default_dir)) return default_dir;
  return std::nullopt;
}

// Each entry is copied into a std::string, so later setenv calls in this process leave the
// captured list unchanged.
std::vector<std::string> capture_launch_environment() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry && *entry; ++entry) entries.emplace_back(*entry);
  return entries;
}

void apply_startup_resolution() {
  // Raw getenv is used here because valid_env hides an empty value, which children would otherwise
  // inherit.
  if (const char* value = std::getenv(kConfigDirVariable); value && !*value) ::unsetenv(kConfigDirVariable);
  apply_startup_resolution(AppPaths::from_environment());
}

void apply_startup_resolution(const AppPaths& paths) {
  // An override from the caller wins and the flag stays unset, so get_app_mode reports its source
  // as the environment.
  if (paths.config_override) return;
  if (auto chosen = resolve_portable_dir(paths)) {
    set_env(kConfigDirVariable, chosen->string());
    // The flag marks the override as chosen by this resolution, and get_app_mode reports that
    // source as portable.
    set_env(kPortableFlagVariable, "1");
  }
}

void setup_webview_data_folder() {
  // The variable is read after step 1, so this also sees a folder chosen by resolution. Without an
  // override nothing is set.
  auto override_dir = valid_env(kConfigDirVariable);
  if (!override_dir) return;
  fs::path folder = fs::path(*override_dir) / kWebviewDataFolder;
  std::error_code ec;
  fs::create_directories(folder, ec);
  // A creation failure is only logged; the variable is still set to the folder.
  if (ec) log_line("failed to create EBWebView dir: " + ec.message());
  set_env(kWebviewDataVariable, folder.string());
}

// This makes the same choice as config_dir, but logs system_config_error when neither folder is
// known.
std::optional<fs::path> config_file_path(const AppPaths& paths, const std::string& name) {
  if (paths.config_override) return fs::path(*paths.config_override) / name;
  if (!paths.system_config_dir) {
    log_line("failed to resolve app config dir: " + paths.system_config_error);
    return std::nullopt;
  }
  return *paths.system_config_dir / name;
}

std::optional<fs::path> config_file_path(const std::string& name) {
  return config_file_path(AppPaths::from_environment(), name);
}

std::string locate_app_icon(const std::optional<fs::path>& exe_dir) {
  if (!exe_dir) return {};
  const fs::path icon = fs::path("hicolor") / "256x256" / "apps" / "zelvo-agent.png";
  // The build's folder is tried first. For example, with /opt/z/bin the second candidate is
  // /opt/z/share/icons/hicolor/256x256/apps/zelvo-agent.png.
  for (const fs::path& icons : {*exe_dir / "icons", exe_dir->parent_path() / "share" / "icons"}) {
    std::error_code ec;
    if (fs::is_regular_file(icons / icon, ec)) return (icons / icon).string();
  }
  return {};
}

json get_app_mode(const AppPaths& paths) {
  json answer = json::object();
  json default_dir = path_or_null(paths.default_portable_dir);
  // Any override counts as portable mode. configDirSource separates a folder chosen by start-up
  // resolution (flag set) from one named by the launching environment.
  if (paths.config_override) {
    answer["mode"] = "portable";
    answer["portableDir"] = *paths.config_override;
    answer["defaultPortableDir"] = default_dir;
    answer["activeConfigDir"] = *paths.config_override;
    answer["configDirSource"] = paths.portable_flag ? "portable" : "environment";
  } else {
    answer["mode"] = "default";
    // In default mode, portableDir still offers the default portable folder, which may be null.
    answer["portableDir"] = default_dir;
    answer["defaultPortableDir"] = default_dir;
    answer["activeConfigDir"] = path_or_null(paths.system_config_dir);
    answer["configDirSource"] = "system";
  }
  return answer;
}

json detect_portable_dir(const AppPaths& paths) {
  // This only inspects the folder. hasData is false when the executable's folder is unknown.
  return {{"defaultPortableDir", path_or_null(paths.default_portable_dir)},
          {"hasData", paths.default_portable_dir && has_config_data(*paths.default_portable_dir)}};
}

std::optional<std::string> set_app_mode(const AppPaths& paths, const std::string& mode,
                                        const std::optional<std::string>& portable_dir) {
  // The current folder must be known, since the record is written there whenever the checks below
  // pass.
  auto current = paths.config_dir();
  if (!current) return "resolve app config dir: " + paths.system_config_error;

  std::string record_mode = "default";
  std::optional<std::string> record_dir;
  std::optional<fs::path> target;
  // Only the exact text "portable" selects portable mode. Anything else, including "PORTABLE",
  // records default and ignores portable_dir, even though reading a record lower-cases its mode.
  if (mode == "portable") {
    // Blank or absent input falls back to the default portable folder. For example, "  /x\t" trims
    // to "/x".
    std::string trimmed = portable_dir ? trim_unicode_whitespace(*portable_dir) : std::string();
    if (!trimmed.empty()) {
      target = fs::path(trimmed);
    } else if (paths.default_portable_dir) {
      target = *paths.default_portable_dir;
    } else {
      return std::string("portable config directory is unavailable");
    }
    std::error_code ec;
    // A regular file at the target is rejected before anything is created or written.
    if (fs::exists(*target, ec) && !fs::is_directory(*target, ec)) {
      return "portable config path is not a directory: " + target->string();
    }
    fs::create_directories(*target, ec);
    if (ec) return "create portable config directory: " + ec.message();
    record_mode = "portable";
    // The default folder is stored as null, which resolve_portable_dir maps back to the folder
    // beside whichever executable reads it.
    bool is_default = paths.default_portable_dir && same_path(*target, *paths.default_portable_dir);
    if (!is_default) record_dir = target->string();
  }

  // Each folder gets the record once, and same_path skips one already written. Example: with no
  // override, system folder S and target C, the record is written to S and C only.
  write_app_mode_file(*current, record_mode, record_dir);
  if (target && !same_path(*target, *current)) write_app_mode_file(*target, record_mode, record_dir);
  if (paths.system_config_dir && !same_path(*paths.system_config_dir, *current)) {
    write_app_mode_file(*paths.system_config_dir, record_mode, record_dir);
  }
  return std::nullopt;
}

}  // namespace zelvo
