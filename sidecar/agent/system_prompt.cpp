/*
 * Builds the system prompt from a fixed identity text, an environment section computed afresh on
 * each call (work folder, uname, local date, git branch and status), the instruction files, the
 * effort and language preferences, and the goal. find_instruction_files gathers files in a set
 * order, compose_prompt assembles sections in a fixed order, and build_system_prompt and
 * system_prompt_parts differ only in whether the files go into the text. Each call runs a git
 * status process limited to five seconds.
 */
#include "system_prompt.h"

#include <sys/utsname.h>

#include <cctype>
#include <ctime>
#include <fstream>
#include <sstream>

#include "git/process_runner.h"
#include "git/repository.h"

namespace vesper::agent {
namespace {

namespace fs = std::filesystem;

// At most this many status paths are listed; the rest are summarised as a count.
constexpr std::size_t kMaxStatusLines = 20;

// Reads one byte past the limit so truncation shows without asking the size: a 70000-byte file
// keeps its first 65536 bytes plus a note. A file that cannot be opened yields an empty string.
std::string read_capped(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string content(kMaxInstructionFileBytes + 1, '\0');
  in.read(content.data(), std::streamsize(content.size()));
  content.resize(static_cast<std::size_t>(in.gcount()));
  if (content.size() > kMaxInstructionFileBytes) {
    content.resize(kMaxInstructionFileBytes);
    content += "\n[… the rest of this file was left out]";
  }
  return content;
}

void add_files_in(const fs::path& dir, std::vector<InstructionFile>& files) {
  // Names are tried in kInstructionFileNames order, and each one present is added.
  for (const char* name : kInstructionFileNames) {
    const auto path = dir / name;
    std::error_code error;
    if (fs::is_regular_file(path, error)) files.push_back({path, read_capped(path)});
  }
}

std::string platform_name() {
  utsname name{};
  // When uname fails the line still appears, saying "unknown".
  if (::uname(&name) != 0) return "unknown";
  return std::string(name.sysname) + " " + name.release + " (" + name.machine + ")";
}

std::string date_text(std::chrono::system_clock::time_point now) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d", &local);
  return buffer;
}

// Branch and a short `git status`, or nothing outside a repository.
std::string git_summary(const fs::path& work_dir) {
  const auto top = git::toplevel(work_dir);
  if (!top) return "Git: not a repository.\n";
  std::string summary = "Git repository: " + top->string() + "\n";
  const auto branch = git::current_branch(work_dir);
  summary += "Current branch: " + (branch.empty() ? std::string("(detached HEAD)") : branch) + "\n";
  const auto status = git::run_process({"git", "status", "--porcelain", "--untracked-files=normal"}, work_dir,
                                       std::chrono::seconds(5));
  // When git status fails or times out, the repository and branch are still reported, without
  // status.
  if (!status.ok()) return summary;
  std::istringstream lines(status.out);
  std::string line;
  std::size_t count = 0;
  std::string listed;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    // Every non-empty porcelain line counts but only the first 20 are listed: 23 changes give 20
    // lines and "… and 3 more".
    if (++count <= kMaxStatusLines) listed += "  " + line + "\n";
  }
  if (count == 0) return summary + "Status: clean.\n";
  summary += "Status (" + std::to_string(count) + " changed " + (count == 1 ? "path" : "paths") + "):\n" + listed;
  if (count > kMaxStatusLines) summary += "  … and " + std::to_string(count - kMaxStatusLines) + " more\n";
  return summary;
}

std::string language_name(std::string value) {
  // Only the first character is capitalised, so "chinese" becomes "Chinese".
  if (!value.empty()) value[0] = char(std::toupper(static_cast<unsigned char>(value[0])));
  return value;
}

std::string effort_guidance(const std::string& effort) {
  if (effort == "low") return "Effort: low. Prefer the quickest adequate answer; keep exploration and prose short.";
  if (effort == "high") return "Effort: high. Investigate thoroughly and verify your changes before finishing.";
  if (effort == "max")
    return "Effort: maximum. Be exhaustive: explore alternatives, verify every change, and double-check the result.";
  // Any other value, empty included, gets the medium guidance.
  return "Effort: medium. Balance thoroughness with speed.";
}

constexpr const char* kIdentity =
    "You are Vesper, a coding agent working in the user's project folder through tools. Read before you change "
    "things, make focused edits, run the project's own checks when it has them, and report briefly what you did. "
    "Paths are relative to the work folder unless absolute. Never claim to have run or verified something you did "
    "not.";

// Sections go identity, sub-agent note, environment, project instructions (only when files is
// non-empty, each under a heading of its full path), preferences, language, goal.
std::string compose_prompt(const PromptSettings& settings, const std::vector<InstructionFile>& files) {
  std::string prompt = kIdentity;
  if (settings.sub_agent)
    prompt += "\n\nYou are a sub-agent given one task by the main agent. Work on it on your own (you cannot ask the "
              "user questions) and end with a concise report of what you found or did; that report is all the main "
              "agent sees.";
  prompt += "\n\n# Environment\nWork folder: " + settings.work_dir.string() + "\nPlatform: " + platform_name() +
            "\nToday's date: " + date_text(settings.now) + "\n" + git_summary(settings.work_dir);

  if (!files.empty()) {
    prompt += "\n# Project instructions\nThe user and the project keep these instructions; follow them.\n";
    for (const auto& file : files) prompt += "\n## " + file.path.string() + "\n" + file.content + "\n";
  }

  prompt += "\n# Preferences\n" + effort_guidance(settings.effort) + "\n";
  if (!settings.response_language.empty())
    prompt += "Always respond in " + language_name(settings.response_language) +
              ", whatever language the user writes in; keep code, identifiers and quoted text as they are.\n";
  if (!settings.goal.empty())
    prompt += "\n# Goal\nThe user set this completion goal for the session; keep working until it is met:\n" +
              settings.goal + "\n";
  return prompt;
}

}  // namespace

// Files from agent_home come first, then the repository's folders from the top down, so the
// nearest file comes last.
std::vector<InstructionFile> find_instruction_files(const fs::path& work_dir, const fs::path& agent_home) {
  std::vector<InstructionFile> files;
  if (!agent_home.empty()) add_files_in(agent_home, files);
  // Folders from the repository's top down to the work folder; outside a
  // repository only the work folder itself.
  std::vector<fs::path> folders;
  const auto top = git::toplevel(work_dir);
  std::error_code error;
  const auto start = fs::weakly_canonical(work_dir, error);
  // Starts at the canonical work folder when it can be computed, else the path as given, and
  // climbs until the repository top, the filesystem root or an empty path; outside a repository
  // only the first folder is taken.
  for (auto dir = error ? work_dir : start; !dir.empty(); dir = dir.parent_path()) {
    folders.push_back(dir);
    if (!top || dir == *top || dir == dir.parent_path()) break;
  }
  // Reversed so the top folder's files precede the work folder's.
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) add_files_in(*it, files);
  return files;
}

std::string build_system_prompt(const PromptSettings& settings) {
  return compose_prompt(settings, find_instruction_files(settings.work_dir, settings.agent_home));
}

SystemPromptParts system_prompt_parts(const PromptSettings& settings) {
  auto files = find_instruction_files(settings.work_dir, settings.agent_home);
  // The own text is composed with no files, so it lacks the instruction section; the files are
  // read once and returned beside it.
  return {compose_prompt(settings, {}), std::move(files)};
}

// 2048 tokens for low, 16384 for high, 32768 for max, and 8192 for medium or any other value; 0
// whenever thinking is off, whatever the effort.
int thinking_budget(const std::string& effort, bool thinking_enabled) {
  if (!thinking_enabled) return 0;
  if (effort == "low") return 2048;
  if (effort == "high") return 16384;
  if (effort == "max") return 32768;
  return 8192;
}

}  // namespace vesper::agent
