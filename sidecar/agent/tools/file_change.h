// Changing a file for a tool: read what is there, replace it whole with the
// new bytes (atomically, keeping its permission bits, through symbolic links),
// and tell the checkpoint hook before the first byte changes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tools.h"

namespace vesper::agent::tools {

struct FileBefore {
  std::filesystem::path target;  // the real file (links followed)
  bool exists = false;
  std::string text;
};

// Error text when the path is a folder, a binary file or unreadable.
std::optional<std::string> read_before_change(const std::filesystem::path& path, FileBefore& before);

// Error text when the write fails; the file is then unchanged.
std::optional<std::string> write_change(const ToolContext& context, const FileBefore& before, std::string_view bytes);

// A few lines around `offset` in `text`, numbered like Read's output, so the
// model sees the result of its change.
std::string numbered_excerpt(std::string_view text, std::size_t offset, std::size_t length, int context_lines = 3);

struct Replacement {
  std::string old_text;
  std::string new_text;
  bool all = false;
};

// Replaces in `text`; on success the number of replacements and the offset of
// the first, else the error the model reads.
struct ReplaceResult {
  std::size_t count = 0;
  std::size_t first_offset = 0;
  std::string error;
};
ReplaceResult apply_replacement(std::string& text, const Replacement& replacement);

}  // namespace vesper::agent::tools
