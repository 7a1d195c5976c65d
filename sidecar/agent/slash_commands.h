// Slash commands the server acts on: its built-in ones ("/clear",
// "/compact", "/goal", prompts such as "/review", short answers such as
// "/model") and the user's own commands, Markdown files in
// <agent home>/commands/ and <work folder>/.vesper/commands/ (the project's
// win over the user's; a sub-folder gives "folder:name"). A command file may
// open with front matter (`description:`, `argument-hint:`); its body is the
// prompt, with `$ARGUMENTS` replaced by what follows the command's name.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesper::agent {

struct SlashCommandInfo {
  std::string name;
  std::string description;
  std::string argument_hint;  // empty when it takes none
};

struct CommandFolders {
  std::filesystem::path user;     // <agent home>/commands
  std::filesystem::path project;  // <work folder>/.vesper/commands

  static CommandFolders for_session(const std::filesystem::path& agent_home, const std::filesystem::path& work_dir);
};

struct SlashAction {
  enum class Kind {
    pass_through,  // not a command the server knows: the text goes to the model as typed
    clear,         // forget the conversation
    compact,       // summarise now; `text` = the user's focus instructions
    goal,          // set, clear or show the completion goal; `text` = the argument
    expand,        // `text` is the prompt the model gets instead of the typed command
    reply,         // `text` is the server's own answer
  };
  Kind kind = Kind::pass_through;
  std::string text;
};

// "/name rest" → {name, rest}; nullopt when the text is not a command.
struct SlashInvocation {
  std::string name;
  std::string arguments;
};
std::optional<SlashInvocation> parse_slash_command(std::string_view content);

SlashAction resolve_slash_command(std::string_view content, const CommandFolders& folders);

// The built-in commands followed by the user's own, by name.
std::vector<SlashCommandInfo> list_slash_commands(const CommandFolders& folders);

}  // namespace vesper::agent
