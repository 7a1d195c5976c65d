#pragma once
// Replaces a file whole without ever leaving it half-written: the bytes go to
// a temporary file in the same folder, which is flushed and renamed into place.
//
// Threading: any thread; concurrent writers of one path: the last rename wins.

#include <filesystem>
#include <string>

namespace zelvo {

// False with the reason in *error when any step fails; the target is then unchanged.
bool write_file_atomically(const std::filesystem::path& path, const std::string& bytes, std::string* error);

}  // namespace zelvo
