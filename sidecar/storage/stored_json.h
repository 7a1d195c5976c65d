#pragma once
// Reading and writing the server's stored JSON files without ever losing one.
//
// A file that cannot be read back (not JSON, nested too deeply, the wrong
// kind of top-level value) is never silently replaced: it is moved aside as
// "<name>.corrupt-<timestamp>" next to where it was, reported once on stderr
// and in the diagnostics log, and the caller works from defaults. Single
// fields of the wrong type are skipped by lenient JsonReaders, each reported
// once.
//
// Threading: any thread.

#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "common/json_reader.h"

namespace vesper::storage {

class DiagnosticsLog;

class StoredFileReports {
 public:
  // Without a log, reports go to stderr only.
  explicit StoredFileReports(DiagnosticsLog* diagnostics = nullptr);

  // For stores created outside a server (tools, tests): stderr only.
  static StoredFileReports& console();

  void damaged(const std::filesystem::path& file, const std::filesystem::path& kept_as,
               const std::string& reason) const;
  void removed_leftover(const std::filesystem::path& file) const;
  // A sink for lenient reading: each distinct problem is reported once.
  zelvo::json::ProblemSink field_problems() const;
  // A lenient reader over `value`, named after the file.
  zelvo::json::JsonReader reader(const nlohmann::json& value, const std::filesystem::path& file) const;

 private:
  void record(const std::string& severity, const std::string& summary, nlohmann::json details) const;

  DiagnosticsLog* diagnostics_;
  mutable std::mutex mutex_;
  mutable std::set<std::string> reported_;
};

enum class StoredKind { object, any };

struct StoredLoad {
  std::optional<nlohmann::json> value;  // nullopt: missing or damaged
  bool damaged = false;
};

// The file's content. A damaged file is moved aside and reported first.
StoredLoad load_stored_json(const std::filesystem::path& file, const StoredFileReports& reports,
                            StoredKind kind = StoredKind::object);

// Writes `value` atomically, compact or with bounded indentation, owner-only.
// Throws std::system_error; the previous file is then untouched.
void save_stored_json(const std::filesystem::path& file, const nlohmann::json& value);

// Moves `file` to "<name>.corrupt-<timestamp>" beside it; returns the new path
// (nullopt when the rename failed).
std::optional<std::filesystem::path> keep_damaged_file(const std::filesystem::path& file);

// Clears temporary files of interrupted writes from the server's folders.
void remove_interrupted_writes(const std::filesystem::path& agent_home, const StoredFileReports& reports);

}  // namespace vesper::storage
