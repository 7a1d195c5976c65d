#pragma once
// Small JSON files that the terminal service reads (writes go through
// zelvo::write_file_atomic).
//
// Threading: any thread.

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace zelvo::terminal {

// The parsed content, or a discarded value (is_discarded()) when the file is
// missing, unreadable or not JSON.
nlohmann::json read_json_file(const std::filesystem::path& file);

}  // namespace zelvo::terminal
