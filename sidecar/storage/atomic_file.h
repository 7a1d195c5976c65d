#pragma once
// Whole-file writes that never leave a partial file behind: the data goes to
// a temporary file in the same folder, is flushed, and is renamed into place.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vesper::storage {

// Creates missing parent folders. Throws std::runtime_error on failure,
// leaving any previous file untouched.
void write_file_atomic(const std::filesystem::path& file, std::string_view data);
void write_json_atomic(const std::filesystem::path& file, const nlohmann::json& value);

// nullopt when the file does not exist or cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& file);
// nullopt when missing; a file that does not parse is reported on stderr and
// treated as missing so a damaged file never stops the server.
std::optional<nlohmann::json> read_json(const std::filesystem::path& file);

}  // namespace vesper::storage
