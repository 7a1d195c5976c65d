#pragma once
// Replacing a file whole without ever leaving it half-written: the bytes go
// to a temporary file in the same folder, which is flushed and renamed into
// place, so readers see the old or the new content, never a mix. Shared by
// the shell and the agent server.
//
// Temporary files are named ".<name>.<pid>-<random>.tmp"; a process that
// dies mid-write leaves one behind, which remove_write_leftovers() clears.
//
// Threading: any thread; concurrent writers of one path: the last rename wins.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace zelvo {

// Permissions of a newly created file.
enum class FileAccess { owner_only, world_readable };

// Creates missing parent folders. Throws std::system_error naming the failed
// step; the previous file is then untouched.
void write_file_atomic(const std::filesystem::path& file, std::string_view bytes,
                       FileAccess access = FileAccess::owner_only);

// The same, reporting failure as false with the reason in *error.
bool write_file_atomically(const std::filesystem::path& file, std::string_view bytes, std::string* error,
                           FileAccess access = FileAccess::world_readable);

// JSON as stored on disk: indented for people who open the file, unless the
// value is nested so deeply that indentation would grow the file by more than
// a small factor; then compact. Invalid UTF-8 is replaced, never thrown on.
std::string dump_for_storage(const nlohmann::json& value);

// True for a temporary file name of write_file_atomic.
bool is_write_leftover(const std::string& file_name);

// Removes leftovers in `folder` (not recursive) whose writer is no longer
// running; returns the removed paths.
std::vector<std::filesystem::path> remove_write_leftovers(const std::filesystem::path& folder);

}  // namespace zelvo
