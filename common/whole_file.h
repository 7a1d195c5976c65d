#pragma once
// Reading a file whole, the counterpart of write_file_atomic for the small
// files both programs keep (settings, state, manifests).
//
// Threading: any thread.

#include <filesystem>
#include <optional>
#include <string>

namespace zelvo {

// The file's bytes; nullopt when it is missing or cannot be read.
std::optional<std::string> read_whole_file(const std::filesystem::path& file);

}  // namespace zelvo
