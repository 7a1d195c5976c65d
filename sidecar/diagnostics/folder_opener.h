#pragma once
// Showing a folder in the desktop's file manager: the one place that knows
// which program does that on this platform (`xdg-open` on Linux, or the
// program named by VESPER_FOLDER_OPENER). The program is started directly,
// never through a shell, with the path as its single argument.
//
// Threading: any thread; may wait up to two seconds for the opener to report
// a failure.

#include <filesystem>
#include <optional>
#include <string>

namespace vesper::diagnostics {

// nullopt when the folder was handed to the file manager; else why not.
std::optional<std::string> open_folder(const std::filesystem::path& folder);

}  // namespace vesper::diagnostics
