#pragma once
// Small JSON files that the terminal service reads and writes.
//
// Threading: any thread.

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace zelvo::terminal {

// The parsed content, or a discarded value (is_discarded()) when the file is
// missing, unreadable or not JSON.
nlohmann::json read_json_file(const std::filesystem::path& file);

// Replaces `file` with `content` through a temporary file in the same folder,
// so readers see the old or the new content, never a mix. Throws
// std::system_error.
void replace_file_contents(const std::filesystem::path& file, const std::string& content);

}  // namespace zelvo::terminal
