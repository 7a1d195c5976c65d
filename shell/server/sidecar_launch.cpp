/*
 * Finds the directory of the running executable and the sidecar beside it, and reads the shell's
 * configuration-directory override from its own environment. When an override is set, it copies it
 * into a child's environment so the sidecar's configuration and cache both live under it.
 */
#include "shell/server/sidecar_launch.h"

#include <cstdlib>

#include "shell/platform/directories.h"
#include "shell/platform/text_lines.h"

namespace zelvo::server {

std::optional<std::filesystem::path> current_exe_dir(std::string* error) {
  std::string cause;
  auto executable = platform::executable_path(&cause);
  if (!executable) {
    if (error) *error = "resolve current exe path: " + cause;
    return std::nullopt;
  }
  // A bare file name with no directory part has no parent path, so this check stops an empty
  // directory from reaching sidecar_path.
  if (!executable->has_parent_path()) {
    if (error) *error = "current exe has no parent dir";
    return std::nullopt;
  }
  return executable->parent_path();
}

std::filesystem::path sidecar_path(const std::filesystem::path& exe_dir) { return exe_dir / kSidecarBaseName; }

std::optional<std::string> config_dir_override() {
  const char* value = std::getenv("ZELVOAGENT_CONFIG_DIR");
  if (!value || !*value) return std::nullopt;  // empty means unset
  std::string text(value);
  if (platform::decode_utf8_lossy(text) != text) return std::nullopt;  // not valid UTF-8
  return text;
}

std::filesystem::path override_cache_dir(const std::string& config_dir) {
  return std::filesystem::path(config_dir) / "Cache";
}

void apply_config_dir_override(Environment& environment, const std::string& config_dir) {
  set_variable(environment, "ZELVOAGENT_CONFIG_DIR", config_dir);
  // The cache follows the override. For example, a configuration directory of /tmp/z gives
  // XDG_CACHE_HOME=/tmp/z/Cache.
  set_variable(environment, "XDG_CACHE_HOME", override_cache_dir(config_dir).string());
}

}  // namespace zelvo::server
