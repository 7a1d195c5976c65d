#include "diagnostics/retention.h"

#include <filesystem>

#include "diagnostics/bundle.h"
#include "storage/diagnostics_log.h"
#include "util/time_format.h"

namespace vesper::diagnostics {

PruneResult prune_expired(storage::DiagnosticsLog& log, std::chrono::system_clock::time_point now) {
  const auto cutoff = now - std::chrono::hours(24) * storage::DiagnosticsLog::kRetentionDays;
  PruneResult result;
  result.events = log.prune_before(util::iso8601(cutoff));
  // Bundles carry file times, which count from the file clock's own epoch.
  const auto file_cutoff = std::filesystem::file_time_type::clock::now() - (now - cutoff);
  result.bundles = remove_bundles(log.directory(), file_cutoff);
  return result;
}

}  // namespace vesper::diagnostics
