/*
 * Reads a file whole and parses it under the stored-file depth limit; unreadable files give a
 * discarded value.
 */
#include "shell/terminal/json_file.h"

#include "common/json_reader.h"
#include "common/whole_file.h"

namespace zelvo::terminal {

nlohmann::json read_json_file(const std::filesystem::path& file) {
  const auto content = read_whole_file(file);
  if (!content) return nlohmann::json::value_t::discarded;
  return json::parse(*content, json::kStoredFileMaxDepth).value;
}

}  // namespace zelvo::terminal
