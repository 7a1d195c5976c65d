/*
 * Decides whether a project's settings file is approved and records approvals.
 * review_project_settings reads the file, hashes its text, collects the allow and deny rule lists,
 * and looks the file up in the approvals record under its resolved path. approve_project_settings
 * repeats that review, checks the digest the caller saw against the current one, then rewrites the
 * whole record atomically.
 */
#include "storage/project_trust.h"

#include <chrono>
#include <mutex>

#include <nlohmann/json.hpp>

#include "common/atomic_file.h"
#include "common/json_reader.h"
#include "common/sha256.h"
#include "common/whole_file.h"

namespace vesper::storage {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Approvals are keyed by where the file really is, however the folder is named.
std::string approval_key(const fs::path& settings_file) {
  std::error_code error;
  // weakly_canonical follows links for the part of the path that exists; if resolving fails, the
  // path is only normalised lexically.
  const auto resolved = fs::weakly_canonical(settings_file, error);
  return (error ? settings_file.lexically_normal() : resolved).string();
}

json parse_object(const std::string& text) {
  auto parsed = zelvo::json::parse(text, zelvo::json::kStoredFileMaxDepth);
  // Text that does not parse, or that parses to something other than an object, counts as an empty
  // object.
  return parsed.ok() && parsed.value.is_object() ? std::move(parsed.value) : json::object();
}

json read_approvals(const fs::path& agent_home) {
  const auto text = zelvo::read_whole_file(project_trust_file(agent_home));
  return text ? parse_object(*text) : json::object();  // a damaged record approves nothing
}

bool is_approved(const json& approvals, const std::string& key, const std::string& sha256) {
  const auto files = approvals.find("files");
  if (files == approvals.end() || !files->is_object()) return false;
  const auto entry = files->find(key);
  if (entry == files->end() || !entry->is_object()) return false;
  const auto digest = entry->find("sha256");
  // An approval holds only while the stored digest equals the file's current one, so any edit to
  // the file revokes it.
  return digest != entry->end() && digest->is_string() && *digest == sha256;
}

std::vector<std::string> rule_texts(const json& settings, const char* list) {
  std::vector<std::string> texts;
  const auto permissions = settings.find("permissions");
  if (permissions == settings.end() || !permissions->is_object()) return texts;
  const auto entries = permissions->find(list);
  if (entries == permissions->end() || !entries->is_array()) return texts;
  for (const auto& entry : *entries)
    if (entry.is_string()) texts.push_back(entry.get<std::string>());
  return texts;
}

}  // namespace

fs::path project_settings_file(const fs::path& work_dir) { return work_dir / ".vesper" / "settings.json"; }

fs::path project_trust_file(const fs::path& agent_home) { return agent_home / "approved-project-settings.json"; }

ProjectSettingsReview review_project_settings(const fs::path& agent_home, const fs::path& work_dir) {
  ProjectSettingsReview review;
  if (work_dir.empty()) return review;
  review.file = project_settings_file(work_dir);
  auto text = zelvo::read_whole_file(review.file);
  if (!text) return review;
  review.exists = true;
  review.text = std::move(*text);
  review.sha256 = zelvo::sha256_hex(review.text);
  const auto settings = parse_object(review.text);
  review.allow = rule_texts(settings, "allow");
  review.deny = rule_texts(settings, "deny");
  // Without an agent home there is no record to consult, so the file is never approved.
  review.approved = !agent_home.empty() && is_approved(read_approvals(agent_home), approval_key(review.file), review.sha256);
  return review;
}

bool approve_project_settings(const fs::path& agent_home, const fs::path& work_dir, std::string_view sha256) {
  // The static mutex serialises writers within this process, so two approvals cannot read the same
  // record and overwrite each other's entry.
  static std::mutex writing;
  const std::lock_guard lock(writing);
  const auto review = review_project_settings(agent_home, work_dir);
  // Reviewing again here rejects content changed since the caller hashed it, and a file that has
  // since gone.
  if (!review.exists || review.sha256 != sha256) return false;
  auto approvals = read_approvals(agent_home);
  // A missing or non-object files entry is replaced, so an unreadable record ends up holding only
  // this approval.
  if (!approvals["files"].is_object()) approvals["files"] = json::object();
  const auto now =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  approvals["files"][approval_key(review.file)] = json{{"sha256", review.sha256}, {"approvedAt", now.count()}};
  zelvo::write_file_atomic(project_trust_file(agent_home), zelvo::dump_for_storage(approvals));
  return true;
}

}  // namespace vesper::storage
