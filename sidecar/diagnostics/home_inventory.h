#pragma once
// What the agent home holds, as the doctor sees it: the stored files the
// server reads, the folders it writes into, the temporary files interrupted
// writes left behind and the copies of damaged files it set aside.
//
// Threading: any thread; reads the disk only.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vesper::diagnostics {

// Regular files directly in `folder` whose names `keep` accepts, sorted.
std::vector<std::filesystem::path> files_in(const std::filesystem::path& folder,
                                            const std::function<bool(const std::string&)>& keep);
// Folders the server writes stored files into (atomically, via temporary files).
std::vector<std::filesystem::path> storage_folders(const std::filesystem::path& home);
// Folders the server expects; missing ones are recreated by a repair.
std::vector<std::filesystem::path> expected_folders(const std::filesystem::path& home);
// The stored JSON files that exist now (fixed names and per-session files).
std::vector<std::filesystem::path> stored_files(const std::filesystem::path& home);
// Temporary files of interrupted writes in the storage folders. A write takes
// milliseconds, so one untouched for a minute was abandoned, whoever its
// writer was; younger ones may still be renamed into place.
inline constexpr std::chrono::seconds kAbandonedWriteAge{60};
std::vector<std::filesystem::path> write_leftovers(const std::filesystem::path& home);

struct DamagedCopy {
  std::filesystem::path path;
  std::string original;  // the file name it was kept for ("settings.json")
  std::filesystem::file_time_type modified;
};
// "<name>.corrupt-<timestamp>" copies in the storage folders, oldest first.
std::vector<DamagedCopy> damaged_copies(const std::filesystem::path& home);

// `path` relative to the home when below it, for short messages.
std::string home_relative(const std::filesystem::path& path, const std::filesystem::path& home);

}  // namespace vesper::diagnostics
