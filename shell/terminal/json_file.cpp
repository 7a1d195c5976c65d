#include "shell/terminal/json_file.h"

#include <fstream>
#include <sstream>

#include "common/atomic_file.h"
#include "common/json_reader.h"

namespace zelvo::terminal {

nlohmann::json read_json_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return nlohmann::json::value_t::discarded;
  std::stringstream content;
  content << in.rdbuf();
  if (in.bad()) return nlohmann::json::value_t::discarded;
  return json::parse(content.str(), json::kStoredFileMaxDepth).value;
}

void replace_file_contents(const std::filesystem::path& file, const std::string& content) {
  write_file_atomic(file, content, FileAccess::world_readable);
}

}  // namespace zelvo::terminal
