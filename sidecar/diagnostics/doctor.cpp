/*
 * Builds the doctor report: a fixed list of checks over the agent home, its stored files, kept
 * damaged copies, interrupted-write leftovers, free disk space, the git and rg programs and the
 * default model provider. Each check reduces to an id, a status of "ok", "warn" or "error", a
 * summary, details and a repairable flag. doctor_report starts the provider probe and the two
 * program lookups on their own threads, runs the file checks on the calling thread, then collects
 * everything in a fixed order. The report's status is the most severe status among its checks. The
 * only writes are the probe files that agent_home_check creates and removes.
 */
#include "diagnostics/doctor.h"

#include <unistd.h>

#include <future>
#include <map>
#include <string>

#include "common/atomic_file.h"
#include "common/json_reader.h"
#include "common/whole_file.h"
#include "diagnostics/home_inventory.h"
#include "diagnostics/system_info.h"
#include "util/random.h"
#include "util/time_format.h"

namespace vesper::diagnostics {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// One check's result, serialised as one entry of the report's "checks" array; repairable is false
// unless a check sets it.
struct Check {
  std::string id;
  std::string status;  // "ok", "warn", "error"
  std::string summary;
  json details = json::object();
  bool repairable = false;

  json to_json() const {
    return {{"id", id}, {"status", status}, {"summary", summary}, {"details", details}, {"repairable", repairable}};
  }
};

// Ranks statuses for the overall result; any other string ranks as "ok".
int severity(const std::string& status) { return status == "error" ? 2 : status == "warn" ? 1 : 0; }

// Home-relative names keep full paths out of the listed details.
json relative_names(const std::vector<fs::path>& paths, const fs::path& home) {
  json names = json::array();
  for (const fs::path& path : paths) names.push_back(home_relative(path, home));
  return names;
}

// Whole mebibytes, rounded down: 1572864 bytes gives "1 MB".
std::string megabytes(std::uintmax_t bytes) { return std::to_string(bytes / (1024 * 1024)) + " MB"; }

// Writing for real is the only test that sees read-only mounts, full disks and ACLs.
std::optional<std::string> write_probe_error(const fs::path& folder) {
  // The process id and a random token make the name unique to this probe, so two reports at once
  // never share a file.
  const fs::path probe = folder / (".doctor-probe-" + std::to_string(::getpid()) + "-" + util::random_token(6));
  std::string error;
  if (!zelvo::write_file_atomically(probe, "probe", &error)) return error;
  std::error_code ec;
  // A failed removal is ignored; the folder was shown writable by the write.
  fs::remove(probe, ec);
  return std::nullopt;
}

// Missing home: error and repairable, with nothing else probed; otherwise unwritable storage
// folders make an error, and missing expected folders make a warning only when everything could be
// written.
Check agent_home_check(const fs::path& home) {
  Check check{"agent-home", "ok", "The agent home and its folders exist and are writable.", {{"path", home.string()}}};
  std::error_code ec;
  if (!fs::is_directory(home, ec)) {
    check.status = "error";
    check.summary = "The agent home folder is missing.";
    check.repairable = true;
    return check;
  }
  json unwritable = json::array();
  for (const fs::path& folder : storage_folders(home)) {
    // A storage folder that is missing is not probed; it shows up in the missing list instead, if
    // it is one of the expected folders.
    if (!fs::is_directory(folder, ec)) continue;
    if (auto error = write_probe_error(folder)) unwritable.push_back({{"folder", home_relative(folder, home)}, {"error", *error}});
  }
  json missing = json::array();
  for (const fs::path& folder : expected_folders(home))
    if (!fs::is_directory(folder, ec)) missing.push_back(home_relative(folder, home));
  if (!unwritable.empty()) {
    check.status = "error";
    check.summary = "Settings cannot be saved: " + std::to_string(unwritable.size()) +
                    " folder(s) of the agent home cannot be written to.";
    check.details["unwritableFolders"] = std::move(unwritable);
  } else if (!missing.empty()) {
    check.status = "warn";
    check.summary = "The agent home is writable; some of its folders are missing.";
  }
  // Missing folders are listed and marked repairable even when the status is already "error".
  if (!missing.empty()) {
    check.details["missingFolders"] = std::move(missing);
    check.repairable = true;
  }
  return check;
}

// A file counts against the check either when it cannot be read or when it does not parse within
// the stored-file depth limit; e.g. "{\"env\": " is "damaged", with the parser's error.
Check stored_files_check(const fs::path& home) {
  Check check{"stored-files", "ok", ""};
  json files = json::array();
  std::size_t damaged = 0;
  for (const fs::path& file : stored_files(home)) {
    json entry = {{"name", home_relative(file, home)}, {"state", "ok"}};
    if (const auto text = zelvo::read_whole_file(file); !text) {
      entry["state"] = "unreadable";
    } else if (auto parsed = zelvo::json::parse(*text, zelvo::json::kStoredFileMaxDepth); !parsed.ok()) {
      entry["state"] = "damaged";
      entry["error"] = parsed.error;
    }
    if (entry["state"] != "ok") ++damaged;
    files.push_back(std::move(entry));
  }
  check.details["files"] = std::move(files);
  if (damaged > 0) {
    check.status = "error";
    check.summary = std::to_string(damaged) + " stored file(s) cannot be read; a repair sets them aside so defaults apply.";
    check.repairable = true;
  } else {
    check.summary = "Every stored file can be read.";
  }
  return check;
}

Check damaged_copies_check(const fs::path& home) {
  Check check{"damaged-copies", "ok", "No copies of damaged files are kept."};
  const std::vector<DamagedCopy> copies = damaged_copies(home);
  if (copies.empty()) return check;
  std::map<fs::path, std::size_t> per_file;
  json listed = json::array();
  for (const DamagedCopy& copy : copies) {
    // Counted per folder and original name, so files with the same name in different folders are
    // counted apart.
    ++per_file[copy.path.parent_path() / copy.original];
    std::error_code ec;
    const auto size = fs::file_size(copy.path, ec);
    // A copy whose size cannot be read is listed with 0 bytes.
    listed.push_back({{"name", home_relative(copy.path, home)}, {"original", copy.original}, {"bytes", ec ? 0 : size}});
  }
  check.details["copies"] = std::move(listed);
  check.status = "warn";
  check.summary = std::to_string(copies.size()) +
                  " copy(ies) of damaged files are kept from earlier; their settings were replaced by defaults.";
  // Repairable when any one file has more copies than kDamagedCopiesKept.
  for (const auto& [file, count] : per_file) check.repairable |= count > kDamagedCopiesKept;
  return check;
}

Check leftovers_check(const fs::path& home) {
  const std::vector<fs::path> leftovers = write_leftovers(home);
  // Leftovers are only a warning and are always repairable.
  if (leftovers.empty()) return {"write-leftovers", "ok", "No temporary files of interrupted writes."};
  return {"write-leftovers", "warn",
          std::to_string(leftovers.size()) + " temporary file(s) of interrupted writes are left over.",
          {{"files", relative_names(leftovers, home)}}, true};
}

Check program_check(const std::string& id, const std::optional<std::string>& version, const std::string& program,
                    const std::string& missing_effect) {
  // A found program's version becomes the summary; a missing one is only a warning, since the
  // summary says what still works without it.
  if (version) return {id, "ok", *version, {{"program", program}, {"version", *version}}};
  return {id, "warn", program + " was not found on the search path; " + missing_effect, {{"program", program}}};
}

Check provider_check(const DoctorSetup& setup) {
  // No callback, or a callback returning nothing, means no provider, and the check is skipped as
  // ok.
  const auto connection = setup.default_connection ? setup.default_connection() : std::nullopt;
  if (!connection)
    return {"provider", "ok", "No model provider is configured, so there is nothing to reach.", {{"skipped", true}}};
  models::Connection bounded = *connection;
  // The connect timeout is capped at the doctor's limit, so connecting alone cannot take longer
  // than the whole probe may.
  bounded.connect_timeout = std::min(bounded.connect_timeout, setup.provider_timeout);
  const models::ProbeResult probe = models::probe_connection(bounded, setup.provider_timeout);
  json details = {{"format", models::api_format_name(connection->format)},
                  {"model", connection->model},
                  {"latencyMs", probe.latency_ms}};
  // The details take the format and model from the connection as configured, not from the bounded
  // copy.
  if (probe.success) return {"provider", "ok", "The default model provider answered.", details};
  details["error"] = probe.error;
  return {"provider", "error", "The default model provider could not be reached: " + probe.error, details};
}

Check disk_space_check(const DoctorSetup& setup) {
  std::error_code ec;
  const fs::space_info space = fs::space(setup.agent_home, ec);
  // A failed measurement is only a warning, not an error.
  if (ec) return {"disk-space", "warn", "Free disk space could not be measured: " + ec.message()};
  json details = {{"availableBytes", space.available}, {"capacityBytes", space.capacity}};
  // The error threshold is tested first, so space below both thresholds gives "error".
  if (space.available < setup.low_space_error)
    return {"disk-space", "error", "Only " + megabytes(space.available) + " free under the agent home.", details};
  if (space.available < setup.low_space_warning)
    return {"disk-space", "warn", "Disk space is low: " + megabytes(space.available) + " free.", details};
  return {"disk-space", "ok", megabytes(space.available) + " free under the agent home.", details};
}

}  // namespace

json doctor_report(const DoctorSetup& setup) {
  // The slow checks (programs, a network request) run beside the disk checks.
  auto provider = std::async(std::launch::async, [&setup] { return provider_check(setup); });
  auto git = std::async(std::launch::async, [] { return program_version("git"); });
  auto rg = std::async(std::launch::async, [] { return program_version("rg"); });

  // These run on this thread while the three tasks above are still running.
  std::vector<Check> checks{agent_home_check(setup.agent_home), stored_files_check(setup.agent_home),
                            damaged_copies_check(setup.agent_home), leftovers_check(setup.agent_home),
                            disk_space_check(setup)};
  // get() waits for each task; the checks are added in a fixed order, whatever order the tasks
  // finish in.
  checks.push_back(program_check("git", git.get(), "git", "sessions cannot show branches, worktrees or diffs."));
  checks.push_back(program_check("ripgrep", rg.get(), "rg", "searches use the slower built-in engine."));
  checks.push_back(provider.get());

  json out = json::array();
  std::string worst = "ok";
  for (const Check& check : checks) {
    // Strictly greater, so the first status of the highest rank is kept.
    if (severity(check.status) > severity(worst)) worst = check.status;
    out.push_back(check.to_json());
  }
  return {{"generatedAt", util::iso8601_now()},
          {"status", worst},
          {"agentHome", setup.agent_home.string()},
          {"checks", std::move(out)}};
}

}  // namespace vesper::diagnostics
