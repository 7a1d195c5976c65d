/*
 * Resolves the executable's location and the per-user configuration, cache, resource and runtime
 * folders on Linux. Every lookup except runtime_dir returns nullopt on failure, and the reason
 * goes through the optional error pointer via fail. The configuration and cache lookups share
 * xdg_base, which may fall back to home_dir. resource_dir builds on executable_dir, which reads
 * the /proc/self/exe link.
 */
#include "shell/platform/directories.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace zelvo::platform {
namespace fs = std::filesystem;

namespace {

// Writes the reason only when the caller passed a pointer, and returns nullopt so callers can
// report and return in one statement.
std::optional<fs::path> fail(std::string* error, std::string reason) {
  if (error) *error = std::move(reason);
  return std::nullopt;
}

std::optional<fs::path> xdg_base(const char* variable, const char* fallback_under_home, std::string* error) {
  // An unset, empty or relative value is ignored; for example XDG_CACHE_HOME="cache" falls back to
  // $HOME/.cache.
  if (const char* value = std::getenv(variable); value && *value && fs::path(value).is_absolute()) {
    return fs::path(value);
  }
  // On failure, home_dir has already written the reason into error, so it is passed on unchanged.
  auto home = home_dir(error);
  if (!home) return std::nullopt;
  return *home / fallback_under_home;
}

}  // namespace

std::optional<fs::path> executable_path(std::string* error) {
  std::error_code ec;
  fs::path path = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(error, "cannot read /proc/self/exe: " + ec.message());
  return path;
}

std::optional<fs::path> executable_dir(std::string* error) {
  auto exe = executable_path(error);
  if (!exe) return std::nullopt;
  // This covers a link target without a directory part, such as a bare "app".
  if (!exe->has_parent_path()) return fail(error, "executable path has no parent");
  return exe->parent_path();
}

std::optional<fs::path> home_dir(std::string* error) {
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
  // The password database is consulted only when HOME is unset or empty.
  if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir && *entry->pw_dir) {
    return fs::path(entry->pw_dir);
  }
  return fail(error, "home directory not found");
}

std::optional<fs::path> system_config_dir(std::string* error) {
  auto base = xdg_base("XDG_CONFIG_HOME", ".config", error);
  if (!base) return std::nullopt;
  return *base / kAppIdentifier;
}

std::optional<fs::path> app_cache_dir(std::string* error) {
  auto base = xdg_base("XDG_CACHE_HOME", ".cache", error);
  if (!base) return std::nullopt;
  return *base / kAppIdentifier;
}

std::optional<fs::path> resource_dir(std::string* error) {
  auto exe_dir = executable_dir(error);
  if (!exe_dir) return std::nullopt;
  std::error_code ec;
  // The first existing candidate wins; for example /opt/x/bin/../lib/zelvo-agent normalises to
  // /opt/x/lib/zelvo-agent. An is_directory error counts as "not a directory".
  for (const fs::path& candidate : {*exe_dir / "resources", *exe_dir / ".." / "lib" / "zelvo-agent"}) {
    if (fs::is_directory(candidate, ec)) return candidate.lexically_normal();
  }
  return fail(error, "resource directory not found beside " + exe_dir->string());
}

fs::path runtime_dir() {
  std::error_code ec;
  if (const char* value = std::getenv("XDG_RUNTIME_DIR"); value && *value && fs::is_directory(value, ec)) {
    return fs::path(value);
  }
  // On failure temp_directory_path(ec) returns an empty path, so callers must handle an empty
  // result.
  return fs::temp_directory_path(ec);
}

}  // namespace zelvo::platform
