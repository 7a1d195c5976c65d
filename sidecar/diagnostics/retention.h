#pragma once
// Diagnostics do not pile up: events and exported bundles older than the
// retention period are dropped, at start and then once a day.
//
// Threading: any thread.

#include <chrono>
#include <cstddef>

namespace vesper::storage {
class DiagnosticsLog;
}

namespace vesper::diagnostics {

inline constexpr std::chrono::hours kRetentionSweepInterval{24};

struct PruneResult {
  std::size_t events = 0;
  std::size_t bundles = 0;
};

// Drops what is older than the log's retention period, measured from `now`.
PruneResult prune_expired(storage::DiagnosticsLog& log,
                          std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace vesper::diagnostics
