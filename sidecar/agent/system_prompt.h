// The system prompt of a turn: who the agent is, where it works (folder,
// platform, date, Git branch and a short status), the project's instruction
// files, and the user's response language and effort.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace vesper::agent {

// Instruction files read into the prompt, in this order of names, from the
// work folder and each parent up to the repository's top folder (nearest
// last, so it has the final word), after the user's own file in the agent home.
inline constexpr const char* kInstructionFileNames[] = {"AGENTS.md", "VESPER.md"};
inline constexpr std::size_t kMaxInstructionFileBytes = 64 * 1024;

struct PromptSettings {
  std::filesystem::path work_dir;
  std::filesystem::path agent_home;   // holds the user's own VESPER.md / AGENTS.md
  std::string response_language;      // the user's setting; empty: answer in the user's language
  std::string effort;                 // "low", "medium", "high", "max"
  std::string goal;                   // the session's completion goal, if any
  bool sub_agent = false;             // a sub-agent's prompt: no questions to the user
  std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
};

struct InstructionFile {
  std::filesystem::path path;
  std::string content;  // cut at kMaxInstructionFileBytes
};

std::vector<InstructionFile> find_instruction_files(const std::filesystem::path& work_dir,
                                                    const std::filesystem::path& agent_home);

std::string build_system_prompt(const PromptSettings& settings);

// The prompt in two parts, for showing what fills the context window: its
// own text (without the instruction files) and the instruction files.
struct SystemPromptParts {
  std::string own_text;
  std::vector<InstructionFile> instruction_files;
};
SystemPromptParts system_prompt_parts(const PromptSettings& settings);

// How many tokens of extended thinking a request may use: none when the user
// switched thinking off, else more with each effort level.
int thinking_budget(const std::string& effort, bool thinking_enabled);

}  // namespace vesper::agent
