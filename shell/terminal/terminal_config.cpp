/*
 * Keeps the single "bash_path" setting in a small JSON file. Reading is lenient: any problem
 * yields nullopt. Writing first validates and trims the path, then makes sure the directory
 * exists, serializes, and writes the file through write_file_atomic. Every failure is rethrown as
 * TerminalError so its text can go to the front end.
 */
#include "shell/terminal/terminal_config.h"

#include <system_error>

#include <nlohmann/json.hpp>

#include "common/atomic_file.h"
#include "shell/terminal/json_file.h"
#include "shell/terminal/terminal_host.h"

namespace zelvo::terminal {

namespace fs = std::filesystem;

// A present but non-text "bash_path", such as a number, reads as absent.
std::optional<std::string> read_bash_path(const std::optional<fs::path>& config_file) {
  if (!config_file) return std::nullopt;
  nlohmann::json config = read_json_file(*config_file);
  if (!config.is_object()) return std::nullopt;
  auto it = config.find("bash_path");
  if (it == config.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

void write_bash_path(const std::optional<fs::path>& config_file, const std::optional<std::string>& path) {
  nlohmann::json value = nullptr;
  // Validation comes before the config_file check, so a bad path is reported even when there is
  // nowhere to store it.
  if (path) {
    std::string trimmed = trim(*path);
    if (!trimmed.empty()) {
      std::error_code ignored;
      if (!fs::is_regular_file(trimmed, ignored)) throw TerminalError("terminal bash path does not exist: " + trimmed);
      value = trimmed;
    }
  }
  if (!config_file) throw TerminalError("terminal config path is unavailable");

  std::error_code error;
  // A bare file name has no parent to create. create_directories reports no error for a directory
  // that already exists.
  if (config_file->has_parent_path()) fs::create_directories(config_file->parent_path(), error);
  if (error) throw TerminalError("create terminal config directory: " + error.message());

  std::string content;
  try {
    // nlohmann's dump throws a type error on invalid UTF-8 in a string, which is why serialization
    // can fail here.
    content = nlohmann::json{{"bash_path", value}}.dump(2);
  } catch (const nlohmann::json::exception& e) {
    throw TerminalError(std::string("serialize terminal config: ") + e.what());
  }
  try {
    // Only std::system_error is translated, and it is reported by the message of its error code.
    write_file_atomic(*config_file, content, FileAccess::world_readable);
  } catch (const std::system_error& e) {
    throw TerminalError("write terminal config: " + e.code().message());
  }
}

}  // namespace zelvo::terminal
