/*
 * Builds prefixed random ids from one process-wide Mersenne Twister, seeded once and shared by all
 * threads behind a mutex, and hands the current-time string to a shared formatter.
 */
#include "ids.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <random>

#include "common/time_format.h"

namespace vesper::agent {

std::string random_id(std::string_view prefix) {
  static std::mutex mutex;
  static std::mt19937_64 engine{std::random_device{}()};
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  {
    std::lock_guard lock(mutex);
    high = engine();
    low = engine();
  }
  char digits[40];
  // Keeps the top 32 bits of `high` as 8 hex digits and all of `low` as 16, so the id is the
  // prefix plus exactly 24 hex digits.
  std::snprintf(digits, sizeof digits, "%08llx%016llx", static_cast<unsigned long long>(high >> 32),
                static_cast<unsigned long long>(low));
  return std::string(prefix) + digits;
}

std::string now_iso8601() { return zelvo::iso8601_now(); }

}  // namespace vesper::agent
