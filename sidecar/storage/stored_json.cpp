/*
 * Implements the stored-file helpers declared in stored_json.h. load_stored_json reads and parses
 * with a depth limit and checks the top-level kind. On any failure it renames the file aside with
 * keep_damaged_file and calls StoredFileReports::damaged, which writes to stderr and, when a
 * DiagnosticsLog was given, appends an event. Lenient readers share one mutex-guarded set per
 * reports object, so each distinct field problem is printed once. Saves go through an atomic
 * writer, and remove_interrupted_writes clears its temporary files from the home and diagnostics
 * folders.
 */
#include "storage/stored_json.h"

#include <iostream>

#include "common/atomic_file.h"
#include "common/whole_file.h"
#include "storage/diagnostics_log.h"
#include "util/time_format.h"

namespace vesper::storage {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// "2026-01-02T03:04:05.678Z" without the colons, which some tools mangle.
std::string file_name_timestamp() {
  std::string stamp = util::iso8601_now();
  for (char& c : stamp)
    if (c == ':') c = '-';
  return stamp;
}

}  // namespace

StoredFileReports::StoredFileReports(DiagnosticsLog* diagnostics) : diagnostics_(diagnostics) {}

StoredFileReports& StoredFileReports::console() {
  // A single function-local instance with no log, so its set of reported problems is shared by
  // every store that uses console().
  static StoredFileReports reports;
  return reports;
}

void StoredFileReports::record(const std::string& severity, const std::string& summary, json details) const {
  std::cerr << summary << '\n';
  // stderr always gets the summary; a failure to append to the log is caught so that reporting
  // never throws out of a load.
  if (!diagnostics_) return;
  try {
    diagnostics_->append(json{{"type", "storage"}, {"severity", severity}, {"summary", summary}, {"details", std::move(details)}});
  } catch (const std::exception& error) {
    std::cerr << "could not record the event in the diagnostics log: " << error.what() << '\n';
  }
}

void StoredFileReports::damaged(const fs::path& file, const fs::path& kept_as, const std::string& reason) const {
  // An empty kept_as means the rename failed and the damaged file is still in place.
  const std::string summary = kept_as.empty()
                                  ? "stored file " + file.string() + " is damaged (" + reason + ") and could not be moved aside; using defaults"
                                  : "stored file " + file.string() + " is damaged (" + reason + "); kept as " +
                                        kept_as.filename().string() + ", using defaults";
  record("error", summary, json{{"file", file.string()}, {"keptAs", kept_as.string()}, {"reason", reason}});
}

void StoredFileReports::removed_leftover(const fs::path& file) const {
  std::cerr << "removed the temporary file of an interrupted write: " << file.string() << '\n';
}

zelvo::json::ProblemSink StoredFileReports::field_problems() const {
  // The sink captures this, so the reports object must outlive every reader that holds it.
  return [this](const std::string& problem) {
    {
      std::lock_guard lock(mutex_);
      // set::insert reports an already-seen problem with second == false; the lock is released
      // before printing.
      if (!reported_.insert(problem).second) return;
    }
    std::cerr << "skipping a stored field: " << problem << '\n';
  };
}

zelvo::json::JsonReader StoredFileReports::reader(const json& value, const fs::path& file) const {
  return zelvo::json::JsonReader(value, file.filename().string(), field_problems());
}

std::optional<fs::path> keep_damaged_file(const fs::path& file) {
  const std::string base = file.filename().string() + ".corrupt-" + file_name_timestamp();
  std::error_code ec;
  // Tries "name.corrupt-<stamp>", then "-1" up to "-99" when earlier names are taken, and gives up
  // after 100 tries.
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path target = file.parent_path() / (attempt == 0 ? base : base + "-" + std::to_string(attempt));
    if (fs::exists(target, ec)) continue;
    fs::rename(file, target, ec);
    // A failed rename ends the search at once instead of trying the next name.
    if (ec) return std::nullopt;
    return target;
  }
  return std::nullopt;
}

StoredLoad load_stored_json(const fs::path& file, const StoredFileReports& reports, StoredKind kind) {
  std::error_code ec;
  // A missing file, or one whose existence cannot be checked, reads as missing without being
  // reported or moved.
  if (!fs::exists(file, ec)) return {};
  std::string reason;
  json value;
  // A file that exists but cannot be read is handled like unparsable content: moved aside and
  // reported.
  if (auto text = zelvo::read_whole_file(file); !text) {
    reason = "cannot be read";
  } else {
    auto parsed = zelvo::json::parse(*text, zelvo::json::kStoredFileMaxDepth);
    if (!parsed.ok()) {
      reason = parsed.error;
    } else if (kind == StoredKind::object && !parsed.value.is_object()) {
      reason = "the top level is not an object";
    } else {
      return {std::move(parsed.value), false};
    }
  }
  // The file is moved before reporting, so the report can name where its bytes were kept.
  const auto kept = keep_damaged_file(file);
  reports.damaged(file, kept.value_or(fs::path()), reason);
  return {std::nullopt, true};
}

void save_stored_json(const fs::path& file, const json& value) {
  zelvo::write_file_atomic(file, zelvo::dump_for_storage(value));
}

void remove_interrupted_writes(const fs::path& agent_home, const StoredFileReports& reports) {
  // Only these two folders are cleaned; leftovers anywhere else stay.
  for (const fs::path& folder : {agent_home, agent_home / "diagnostics"}) {
    for (const fs::path& removed : zelvo::remove_write_leftovers(folder)) reports.removed_leftover(removed);
  }
}

}  // namespace vesper::storage
