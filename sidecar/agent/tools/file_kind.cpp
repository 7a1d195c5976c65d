/*
 * Classifies a file from its leading bytes. sniff_file reads at most the first 8192 bytes and
 * passes them to sniff_bytes. sniff_bytes checks the image and PDF signatures before the NUL-byte
 * test, so an image that contains NUL bytes is still reported as an image.
 */
#include "file_kind.h"

#include <fstream>
#include <string>

namespace vesper::agent::tools {

SniffedFile sniff_bytes(std::string_view head) {
  const auto starts = [&](std::string_view magic) { return head.substr(0, magic.size()) == magic; };
  if (starts("\x89PNG\r\n\x1a\n")) return {FileKind::image, "image/png"};
  if (starts("\xff\xd8\xff")) return {FileKind::image, "image/jpeg"};
  if (starts("GIF87a") || starts("GIF89a")) return {FileKind::image, "image/gif"};
  if (starts("RIFF") && head.size() >= 12 && head.substr(8, 4) == "WEBP") return {FileKind::image, "image/webp"};
  if (starts("%PDF-")) return {FileKind::pdf, ""};
  if (looks_binary(head)) return {FileKind::binary, ""};
  return {};
}

SniffedFile sniff_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string head(8192, '\0');
  in.read(head.data(), std::streamsize(head.size()));
  // gcount is how much was really read, so a short file is sniffed by its own length, and a file
  // that cannot be opened is sniffed as empty text.
  head.resize(std::size_t(in.gcount()));
  return sniff_bytes(head);
}

}  // namespace vesper::agent::tools
