#pragma once

#include <chrono>
#include <string>

namespace zelvo {

// ISO 8601 in UTC with milliseconds, e.g. "2026-01-02T03:04:05.678Z".
std::string iso8601(std::chrono::system_clock::time_point when);
std::string iso8601_now();

}  // namespace zelvo
