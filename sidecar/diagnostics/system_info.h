#pragma once
// Facts about the machine for diagnostics: the operating system and the
// versions of the outside programs the agent relies on.
//
// Threading: any thread.

#include <chrono>
#include <optional>
#include <string>

namespace vesper::diagnostics {

// The first line of `<program> --version` ("git version 2.39.5"); nullopt when
// the program is not on the search path, fails, or does not answer in time.
std::optional<std::string> program_version(const std::string& program,
                                           std::chrono::milliseconds timeout = std::chrono::milliseconds(1500));

// "Debian GNU/Linux 12 (bookworm); Linux 6.1.0 x86_64".
std::string os_description();

}  // namespace vesper::diagnostics
