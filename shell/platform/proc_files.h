#pragma once
// Reads small files under /proc. A process may end while its files are read,
// which makes read() fail with ESRCH; that reads as "gone" (nullopt) here
// instead of the exception a stream buffer iterator would throw.
//
// Threading: any thread.

#include <filesystem>
#include <optional>
#include <string>

namespace zelvo::platform {

std::optional<std::string> read_proc_file(const std::filesystem::path& file);

}  // namespace zelvo::platform
