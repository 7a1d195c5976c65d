/*
 * Builds a compressed diagnostics archive in the diagnostics folder. It holds redacted event
 * lines, the collected log files, a versions text and a settings summary, all under one top folder
 * named like the file. Secrets are first gathered from the stored settings and credential files,
 * and the Redactor built from them scrubs each part before it enters the archive. The file name
 * carries a UTC stamp and, when that name is taken, a counter. is_bundle_name and remove_bundles
 * recognise the same prefix and suffix for clean-up.
 */
#include "diagnostics/bundle.h"

#include <algorithm>
#include <ctime>
#include <fstream>
#include <sstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/atomic_file.h"
#include "common/json_reader.h"
#include "common/whole_file.h"
#include "diagnostics/home_inventory.h"
#include "diagnostics/redaction.h"
#include "diagnostics/system_info.h"
#include "diagnostics/tar_gz.h"

namespace vesper::diagnostics {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view kBundlePrefix = "zelvo-diagnostics-";
constexpr std::string_view kBundleSuffix = ".tar.gz";

// Stored files whose settings go into the summary, redacted.
const char* const kSummarisedFiles[] = {"settings.json",    "agent-preferences.json", "desktop-ui-preferences.json",
                                        "tavlo/settings.json", "providers.json",      "h5-access.json"};
// Stored files that are only credentials and personal details: their secrets
// are scrubbed everywhere, but the summary only says whether they exist.
const char* const kPresenceOnlyFiles[] = {"official-accounts.json", "zelvo-credentials.json"};

std::optional<json> read_json_file(const fs::path& file) {
  const auto text = zelvo::read_whole_file(file);
  if (!text) return std::nullopt;
  auto parsed = zelvo::json::parse(*text, zelvo::json::kStoredFileMaxDepth);
  if (!parsed.ok()) return std::nullopt;
  return std::move(parsed.value);
}

// Credential files are read here only so that their values can be scrubbed from other content;
// missing or unreadable files add nothing.
std::vector<std::string> known_secrets(const fs::path& home) {
  std::vector<std::string> secrets;
  const auto collect = [&](const auto& names) {
    for (const char* name : names)
      if (const auto value = read_json_file(home / name)) collect_secrets(*value, secrets);
  };
  collect(kSummarisedFiles);
  collect(kPresenceOnlyFiles);
  return secrets;
}

std::string settings_summary(const fs::path& home, const Redactor& redactor) {
  json summary = json::object();
  for (const char* name : kSummarisedFiles) {
    std::error_code ec;
    // A file that does not exist is left out of the summary, while one that cannot be parsed gets
    // a note instead.
    if (!fs::exists(home / name, ec)) continue;
    const auto value = read_json_file(home / name);
    summary[name] = value ? redactor.settings(*value) : json("(present but not readable as JSON)");
  }
  for (const char* name : kPresenceOnlyFiles) {
    std::error_code ec;
    summary[name] = fs::exists(home / name, ec) ? "present (not included)" : "absent";
  }
  // The replace handler substitutes invalid UTF-8 instead of throwing while the summary is
  // written.
  return summary.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

std::string redacted_events(const fs::path& file, const Redactor& redactor) {
  std::string out;
  std::ifstream in(file, std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    const auto parsed = zelvo::json::parse(line, zelvo::json::kStoredFileMaxDepth);
    if (!parsed.ok()) continue;  // a torn line carries nothing worth the risk
    out += redactor.settings(parsed.value).dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  }
  return out;
}

std::string versions(const BundleSources& sources) {
  std::ostringstream out;
  out << "app: Zelvo Agent " << sources.version << "\n"
      << "server: vesper-sidecar " << sources.version << "\n"
      << "system: " << os_description() << "\n";
  for (const char* program : {"git", "rg"})
    out << program << ": " << program_version(program).value_or("not found") << "\n";
  return out.str();
}

// Current logs and one rotated copy are collected: "server.log" and "server.log.1" are, but
// "server.log.2" and a bare ".log" are not.
bool is_collected_log(const std::string& name) {
  const auto ends_with = [&](std::string_view suffix) {
    return name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  return ends_with(".log") || ends_with(".log.1");
}

std::vector<fs::path> log_files(const fs::path& dir) { return files_in(dir, is_collected_log); }

std::string utc_stamp(std::time_t now) {
  std::tm parts{};
  gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &parts);
  return text;
}

}  // namespace

ExportedBundle export_bundle(const BundleSources& sources) {
  const Redactor redactor(known_secrets(sources.agent_home), sources.user_home);
  const std::time_t now = std::time(nullptr);

  fs::create_directories(sources.diagnostics_dir);
  std::string stem = std::string(kBundlePrefix) + utc_stamp(now);
  // The counter starts at 2, so a second export within the same second gets the stem plus "-2",
  // then "-3".
  for (int n = 2; fs::exists(sources.diagnostics_dir / (stem + std::string(kBundleSuffix))); ++n)
    stem = std::string(kBundlePrefix) + utc_stamp(now) + "-" + std::to_string(n);

  TarGzWriter archive;
  // Every entry sits under stem/ and carries the export time as its modification time.
  const auto add = [&](const std::string& name, const std::string& bytes) { archive.add_file(stem + "/" + name, bytes, now); };
  add("events.jsonl", redacted_events(sources.diagnostics_dir / "events.jsonl", redactor));
  for (const fs::path& log : log_files(sources.diagnostics_dir))
    add(log.filename().string(), redactor.text(zelvo::read_whole_file(log).value_or("")));
  add("versions.txt", redactor.text(versions(sources)));
  add("settings-summary.json", settings_summary(sources.agent_home, redactor));

  const std::string file_name = stem + std::string(kBundleSuffix);
  const fs::path path = sources.diagnostics_dir / file_name;
  // Written atomically, so a partial archive never appears under the final name.
  zelvo::write_file_atomic(path, archive.finish());
  return {path, file_name};
}

bool is_bundle_name(const std::string& file_name) {
  // The name must be longer than prefix plus suffix, so a name made of only the two does not
  // count.
  return file_name.size() > kBundlePrefix.size() + kBundleSuffix.size() && file_name.rfind(kBundlePrefix, 0) == 0 &&
         file_name.compare(file_name.size() - kBundleSuffix.size(), kBundleSuffix.size(), kBundleSuffix) == 0;
}

std::size_t remove_bundles(const fs::path& dir, fs::file_time_type cutoff) {
  std::size_t removed = 0;
  std::error_code ec;
  // An error opening or advancing the directory ends the loop, and the count so far is returned.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!is_bundle_name(it->path().filename().string())) continue;
    std::error_code entry_error;
    // Bundles modified at or after the cutoff are kept, as are those whose time cannot be read.
    if (it->last_write_time(entry_error) >= cutoff || entry_error) continue;
    if (fs::remove(it->path(), entry_error)) ++removed;
  }
  return removed;
}

void remove_log_files(const fs::path& dir) {
  for (const fs::path& file : log_files(dir)) {
    std::error_code ec;
    fs::remove(file, ec);
  }
}

}  // namespace vesper::diagnostics
