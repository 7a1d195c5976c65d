// The doctor's repair: only steps that cannot lose anything the user made.
// Missing folders are created, temporary files of finished or abandoned
// writes removed, damaged stored files set aside (kept, not deleted) so
// defaults apply, and old copies of damaged files beyond the newest few
// removed. Transcripts, settings that read fine, checkpoints and credentials
// are never touched.

#include <map>
#include <string>

#include "common/json_reader.h"
#include "common/whole_file.h"
#include "diagnostics/doctor.h"
#include "diagnostics/home_inventory.h"
#include "storage/stored_json.h"
#include "util/time_format.h"

namespace vesper::diagnostics {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

struct Action {
  std::string id;
  std::string done;  // what the summary says when everything went
  std::vector<std::string> paths = {};
  std::vector<std::string> errors = {};

  bool taken() const { return !paths.empty() || !errors.empty(); }
  json to_json() const {
    std::string summary = done;
    if (!errors.empty()) summary += (paths.empty() ? "" : "; ") + std::to_string(errors.size()) + " could not be";
    json out = {{"id", id}, {"ok", errors.empty()}, {"summary", summary}, {"paths", paths}};
    if (!errors.empty()) out["errors"] = errors;
    return out;
  }
};

Action create_missing_folders(const fs::path& home) {
  Action action{"create-folders", "Created missing folders"};
  for (const fs::path& folder : expected_folders(home)) {
    std::error_code ec;
    if (fs::is_directory(folder, ec)) continue;
    if (fs::create_directories(folder, ec) || fs::is_directory(folder, ec)) action.paths.push_back(home_relative(folder, home));
    else action.errors.push_back(home_relative(folder, home) + ": " + ec.message());
  }
  return action;
}

Action remove_leftovers(const fs::path& home) {
  Action action{"remove-write-leftovers", "Removed temporary files of interrupted writes"};
  for (const fs::path& leftover : write_leftovers(home)) {
    std::error_code ec;
    if (fs::remove(leftover, ec)) action.paths.push_back(home_relative(leftover, home));
    else if (ec) action.errors.push_back(home_relative(leftover, home) + ": " + ec.message());
  }
  return action;
}

Action set_aside_damaged(const fs::path& home) {
  Action action{"set-aside-damaged", "Set damaged stored files aside (kept as .corrupt- copies); defaults apply"};
  for (const fs::path& file : stored_files(home)) {
    const auto text = zelvo::read_whole_file(file);
    if (text && zelvo::json::parse(*text, zelvo::json::kStoredFileMaxDepth).ok()) continue;
    if (const auto kept = storage::keep_damaged_file(file)) action.paths.push_back(home_relative(*kept, home));
    else action.errors.push_back(home_relative(file, home));
  }
  return action;
}

Action prune_damaged_copies(const fs::path& home) {
  Action action{"prune-damaged-copies", "Removed old copies of damaged files (the newest " +
                                            std::to_string(kDamagedCopiesKept) + " of each are kept)"};
  std::map<fs::path, std::vector<fs::path>> per_file;  // oldest first, as listed
  for (const DamagedCopy& copy : damaged_copies(home)) per_file[copy.path.parent_path() / copy.original].push_back(copy.path);
  for (const auto& [file, copies] : per_file) {
    for (std::size_t i = 0; i + kDamagedCopiesKept < copies.size(); ++i) {
      std::error_code ec;
      if (fs::remove(copies[i], ec)) action.paths.push_back(home_relative(copies[i], home));
      else if (ec) action.errors.push_back(home_relative(copies[i], home) + ": " + ec.message());
    }
  }
  return action;
}

}  // namespace

json doctor_repair(const DoctorSetup& setup) {
  const fs::path& home = setup.agent_home;
  // Folders first: everything after works inside them.
  const Action actions[] = {create_missing_folders(home), remove_leftovers(home), set_aside_damaged(home),
                            prune_damaged_copies(home)};
  json taken = json::array();
  bool changed = false;
  bool failed = false;
  for (const Action& action : actions) {
    if (!action.taken()) continue;
    changed |= !action.paths.empty();
    failed |= !action.errors.empty();
    taken.push_back(action.to_json());
  }
  const std::string summary = taken.empty() ? "Nothing needed repair."
                              : failed      ? "Some repairs could not be made."
                                            : "Repairs made: " + std::to_string(taken.size()) + ".";
  return {{"repairedAt", util::iso8601_now()}, {"changed", changed}, {"summary", summary}, {"actions", std::move(taken)}};
}

}  // namespace vesper::diagnostics
