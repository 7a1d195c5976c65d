/*
 * Formats a time point as a UTC ISO 8601 string with milliseconds, truncating any finer precision.
 */
#include "common/time_format.h"

#include <cstdio>
#include <ctime>

namespace zelvo {

std::string iso8601(std::chrono::system_clock::time_point when) {
  // Whole seconds go through gmtime_r and strftime, and the remainder is printed as three digits:
  // 1500 ms after the epoch gives "1970-01-01T00:00:01.500Z".
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
  const std::time_t seconds = std::time_t(ms / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  char out[48];
  std::snprintf(out, sizeof out, "%s.%03dZ", text, int(ms % 1000));
  return out;
}

std::string iso8601_now() { return iso8601(std::chrono::system_clock::now()); }

}  // namespace zelvo
