// Which project settings files the user trusts. A project's shared settings
// file (`<work folder>/.vesper/settings.json`) comes with the repository, so
// whoever wrote it could allow anything: its allow rules apply only once the
// user approved that exact file (its path and content), like trusting a
// folder. Its deny rules need no approval.
//
// Stored in the agent home as "approved-project-settings.json":
//   {"files": {"<settings file, links followed>": {"sha256": "<content digest>", "approvedAt": <epoch ms>}}}
// A file edited since its approval is no longer approved.
//
// Threading: reads are free (the record is replaced whole); approve may be
// called from any thread, one write at a time.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vesper::storage {

std::filesystem::path project_settings_file(const std::filesystem::path& work_dir);
std::filesystem::path project_trust_file(const std::filesystem::path& agent_home);

// What a project's settings file holds and whether its allow rules apply.
struct ProjectSettingsReview {
  std::filesystem::path file;      // empty without a work folder
  bool exists = false;
  std::string text;                // the file's content
  std::string sha256;              // of `text`; empty when the file is missing
  std::vector<std::string> allow;  // `permissions.allow` / `permissions.deny` entries, as written
  std::vector<std::string> deny;
  bool approved = false;
};

ProjectSettingsReview review_project_settings(const std::filesystem::path& agent_home,
                                              const std::filesystem::path& work_dir);

// Records the approval of the settings file whose content has `sha256`; false
// (nothing stored) when the file's content is no longer that, so the user
// approves only what they saw. Throws std::system_error when the record
// cannot be written.
bool approve_project_settings(const std::filesystem::path& agent_home, const std::filesystem::path& work_dir,
                              std::string_view sha256);

}  // namespace vesper::storage
