/*
 * Reads a file's whole content into a string by streaming its buffer, giving nullopt when the file
 * cannot be opened or a read error occurs.
 */
#include "common/whole_file.h"

#include <fstream>
#include <sstream>

namespace zelvo {

std::optional<std::string> read_whole_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return content.str();
}

}  // namespace zelvo
