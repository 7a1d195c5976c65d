// What a file holds, judged from its first bytes: an image the model can see,
// a PDF, other binary data, or text. Shared by Read and the built-in search.
#pragma once

#include <filesystem>
#include <string_view>

namespace vesper::agent::tools {

enum class FileKind { text, image, pdf, binary };

struct SniffedFile {
  FileKind kind = FileKind::text;
  const char* media_type = "";  // for images
};

SniffedFile sniff_bytes(std::string_view head);
SniffedFile sniff_file(const std::filesystem::path& file);

// Text unless a NUL byte occurs, as Git and ripgrep decide.
inline bool looks_binary(std::string_view bytes) { return bytes.find('\0') != std::string_view::npos; }

}  // namespace vesper::agent::tools
