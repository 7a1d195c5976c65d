/*
 * Turns a typed message into a SlashAction: parse_slash_command reads "/name rest",
 * resolve_slash_command looks the name up in the built-in table and among Markdown command files,
 * and list_slash_commands offers the same set for display. Command files are read from the user
 * folder and then the project folder on every call, with no cache, so a project file replaces a
 * user file of the same name. Built-ins of kind clear, compact and goal always win; built-ins that
 * expand or reply give way to a file of the same name.
 */
#include "slash_commands.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

namespace vesper::agent {
namespace {

namespace fs = std::filesystem;

// Larger command files are skipped entirely, not cut.
constexpr std::size_t kMaxCommandFileBytes = 64 * 1024;
// Folders at this depth are not entered, so files sit in at most three nested folders and a name
// has at most four parts, e.g. a/b/c/d.md gives "a:b:c:d".
constexpr int kMaxCommandDepth = 3;

// One built-in command: name, description and argument_hint feed the listing, and kind decides
// what resolve_slash_command does with it.
struct BuiltIn {
  const char* name;
  const char* description;
  const char* argument_hint;
  SlashAction::Kind kind;
  const char* text;  // the prompt or the answer
};

// The listing shows built-ins in this table's order. Entries of kind clear, compact and goal leave
// text empty because the server acts on them itself.
constexpr BuiltIn kBuiltIns[] = {
    {"compact", "Compact conversation context", "[instructions]", SlashAction::Kind::compact, ""},
    {"clear", "Clear conversation history", "", SlashAction::Kind::clear, ""},
    {"goal", "Set a completion goal", "[<condition> | clear]", SlashAction::Kind::goal, ""},
    {"review", "Review code changes", "[focus]", SlashAction::Kind::expand,
     "Review the uncommitted changes in this repository (git status, and git diff HEAD including untracked files). "
     "Look for bugs, missing error handling, security problems, missing tests and unclear code. Report the findings "
     "ordered by severity with file and line references, and say plainly when you find nothing worth changing. Do "
     "not modify any files."},
    {"commit", "Create a git commit", "[message hints]", SlashAction::Kind::expand,
     "Create a git commit of the current changes. Look at git status, git diff and recent git log messages first; "
     "stage the files that belong to the change (never secrets or build output), and write a concise commit message "
     "in the repository's style that says what changed and why. Do not push."},
    {"pr", "Create a pull request", "[notes]", SlashAction::Kind::expand,
     "Create a pull request for the current branch. Check git status and the commits since the base branch, push "
     "the branch if needed, and open the pull request with the GitHub CLI (gh) when it is installed, with a title "
     "and a description of what changed and how it was tested. If gh is not available, say so and give the "
     "description to paste."},
    {"init", "Initialize project AGENTS.md", "", SlashAction::Kind::expand,
     "Create an AGENTS.md file at the root of this project (or improve the existing one) for coding agents working "
     "here: what the project is, how to build, run and test it (exact commands), the layout of the code, and the "
     "conventions to follow. Read the project's files first; keep it short and factual."},
    {"bug", "Report a bug", "", SlashAction::Kind::reply,
     "To report a problem, open Settings → Diagnostics and export a diagnostics bundle, then send it with a short "
     "description of what you did and what happened. The bundle contains logs, never your keys."},
    {"config", "Open configuration", "", SlashAction::Kind::reply,
     "Settings live in the settings dialog (the gear in the sidebar): providers and models, permissions, general "
     "preferences, MCP servers and more."},
    {"login", "Switch Hollin accounts", "", SlashAction::Kind::reply,
     "Sign in to a model service, or switch accounts, in Settings → Providers."},
    {"logout", "Sign out of current account", "", SlashAction::Kind::reply,
     "Sign out of a model service in Settings → Providers."},
    {"model", "Switch AI model", "[model]", SlashAction::Kind::reply,
     "Choose the model for this conversation with the model picker under the message box; Settings → Providers "
     "adds more models."},
    {"permissions", "View or manage tool permissions", "", SlashAction::Kind::reply,
     "Change how much the agent may do without asking with the permission mode picker under the message box. Allow "
     "and deny rules are kept in the agent's settings file and in the project's .vesper/settings.json."},
    {"terminal-setup", "Set up terminal integration", "", SlashAction::Kind::reply,
     "The built-in terminal needs no setup: open it from the terminal panel of the window."},
    {"vim", "Toggle vim editing mode", "", SlashAction::Kind::reply,
     "Vim editing mode is not available in this message box."},
};

// Exact, case-sensitive match by linear scan; nullptr for any name not in kBuiltIns.
const BuiltIn* find_built_in(std::string_view name) {
  for (const auto& built_in : kBuiltIns)
    if (name == built_in.name) return &built_in;
  return nullptr;
}

// Strips spaces, tabs, CR and LF from both ends; empty or all-whitespace input gives an empty
// string.
std::string trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1));
}

// '/' is not allowed, so "/usr/bin/ls" does not parse as a command, and file paths have their
// separators turned into ':' before this check.
bool valid_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == ':' || c == '.';
}

struct CommandFile {
  SlashCommandInfo info;
  std::string body;
};

// Splits optional front matter ("---" lines) from the body.
CommandFile parse_command_file(std::string name, const std::string& text) {
  // Without front matter the whole text is the body, with empty description and hint.
  CommandFile file{{std::move(name), {}, {}}, text};
  if (text.rfind("---", 0) != 0) return file;
  const auto first_line_end = text.find('\n');
  // The first line must be exactly "---" after trimming, so "---\r" counts while "----x" passes
  // the prefix test but fails here.
  if (first_line_end == std::string::npos || trim(std::string_view(text).substr(0, first_line_end)) != "---") return file;
  // The closing marker is the first later line starting with "---"; without one the file has no
  // front matter and stays all body.
  const auto close = text.find("\n---", first_line_end);
  if (close == std::string::npos) return file;
  std::istringstream lines(text.substr(first_line_end + 1, close - first_line_end - 1));
  std::string line;
  // Each line splits at its first colon, so values may contain colons; lines without one and
  // unknown keys are ignored, and a repeated key keeps its last value.
  while (std::getline(lines, line)) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    const auto key = trim(std::string_view(line).substr(0, colon));
    auto value = trim(std::string_view(line).substr(colon + 1));
    // One pair of matching surrounding quotes is removed: "\"Fix it\"" becomes "Fix it"; a lone or
    // mismatched quote stays.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    if (key == "description") file.info.description = value;
    if (key == "argument-hint") file.info.argument_hint = value;
  }
  // The body starts after the closing marker's line; when that line is the last, the body is
  // empty.
  const auto body_start = text.find('\n', close + 1);
  file.body = body_start == std::string::npos ? std::string() : text.substr(body_start + 1);
  return file;
}

// The size is checked before reading. Returns nullopt when the size cannot be read, exceeds
// kMaxCommandFileBytes, or reading stops before end of file; the caller then skips the file.
std::optional<std::string> read_small_file(const fs::path& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  if (error || size > kMaxCommandFileBytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  if (!in && !in.eof()) return std::nullopt;
  return content.str();
}

// Keys each .md file by its path relative to root without the extension, with '/' turned into ':',
// e.g. ops/deploy.md gives "ops:deploy". insert_or_assign lets a later folder replace a same-named
// entry. An iteration error ends the walk quietly, keeping what was collected.
void collect_folder(const fs::path& root, std::map<std::string, CommandFile>& commands) {
  std::error_code error;
  if (!fs::is_directory(root, error)) return;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    // Disabling recursion at this entry keeps the walk from descending into it when it is a
    // folder.
    if (it.depth() >= kMaxCommandDepth) it.disable_recursion_pending();
    std::error_code type_error;
    // Only regular files with the exact lowercase extension ".md" count; a status error counts as
    // not a regular file.
    if (!it->is_regular_file(type_error) || it->path().extension() != ".md") continue;
    auto relative = it->path().lexically_relative(root);
    relative.replace_extension();
    std::string name = relative.generic_string();
    std::replace(name.begin(), name.end(), '/', ':');
    // A name with any disallowed character, such as a space, could never be typed as a command, so
    // its file is skipped.
    if (name.empty() || !std::all_of(name.begin(), name.end(), valid_name_char)) continue;
    const auto text = read_small_file(it->path());
    if (!text) continue;
    commands.insert_or_assign(name, parse_command_file(name, *text));
  }
}

// The user's commands, then the project's over them.
std::map<std::string, CommandFile> command_files(const CommandFolders& folders) {
  // The map keeps names sorted, which sets the order files appear in the listing.
  std::map<std::string, CommandFile> commands;
  if (!folders.user.empty()) collect_folder(folders.user, commands);
  if (!folders.project.empty()) collect_folder(folders.project, commands);
  return commands;
}

// With "$ARGUMENTS" present every occurrence becomes the arguments: "Fix issue $ARGUMENTS, then
// $ARGUMENTS again." with "12" gives "Fix issue 12, then 12 again.". Without it, non-empty
// arguments follow the trimmed body after a blank line; empty arguments leave the body untouched.
std::string substitute_arguments(std::string body, const std::string& arguments) {
  const std::string_view marker = "$ARGUMENTS";
  if (body.find(marker) == std::string::npos) {
    if (!arguments.empty()) body = trim(body) + "\n\n" + arguments;
    return body;
  }
  // Searching resumes after the inserted text, so arguments that themselves contain "$ARGUMENTS"
  // are not replaced again and the loop ends.
  for (auto at = body.find(marker); at != std::string::npos; at = body.find(marker, at + arguments.size()))
    body.replace(at, marker.size(), arguments);
  return body;
}

}  // namespace

// An empty agent home or work folder gives an empty path, which command_files skips.
CommandFolders CommandFolders::for_session(const fs::path& agent_home, const fs::path& work_dir) {
  return {agent_home.empty() ? fs::path() : agent_home / "commands",
          work_dir.empty() ? fs::path() : work_dir / ".vesper" / "commands"};
}

// The name runs from after the slash to the first character outside valid_name_char, which must be
// a space, tab or newline, or the end. "/team:deploy now" gives {"team:deploy", "now"}; "/" and
// "please /compact" give nullopt.
std::optional<SlashInvocation> parse_slash_command(std::string_view content) {
  const auto text = trim(content);
  if (text.size() < 2 || text.front() != '/') return std::nullopt;
  std::size_t end = 1;
  while (end < text.size() && valid_name_char(text[end])) ++end;
  // end == 1 means no name character followed the slash.
  if (end == 1 || (end < text.size() && text[end] != ' ' && text[end] != '\t' && text[end] != '\n')) return std::nullopt;
  return SlashInvocation{text.substr(1, end - 1), trim(std::string_view(text).substr(end))};
}

// Order: a built-in the server acts on itself; a command file; a built-in reply, which ignores
// arguments; a built-in prompt, with arguments after "The user added: "; otherwise the default
// pass_through with empty text.
SlashAction resolve_slash_command(std::string_view content, const CommandFolders& folders) {
  const auto invocation = parse_slash_command(content);
  if (!invocation) return {};
  const auto* built_in = find_built_in(invocation->name);
  // clear, compact and goal are the server's own; the prompt commands can be
  // replaced by the user's files.
  if (built_in && built_in->kind != SlashAction::Kind::expand && built_in->kind != SlashAction::Kind::reply) {
    return {built_in->kind, invocation->arguments};
  }
  // Files are read only after the server-handled built-ins have been ruled out.
  const auto files = command_files(folders);
  if (const auto file = files.find(invocation->name); file != files.end())
    return {SlashAction::Kind::expand, substitute_arguments(file->second.body, invocation->arguments)};
  if (!built_in) return {};
  if (built_in->kind == SlashAction::Kind::reply) return {SlashAction::Kind::reply, built_in->text};
  std::string prompt = built_in->text;
  if (!invocation->arguments.empty()) prompt += "\n\nThe user added: " + invocation->arguments;
  return {SlashAction::Kind::expand, prompt};
}

// Built-ins come first, then command files by name. A file without a description uses its first
// non-blank body line, trimmed and cut to 100 bytes.
std::vector<SlashCommandInfo> list_slash_commands(const CommandFolders& folders) {
  std::vector<SlashCommandInfo> commands;
  for (const auto& built_in : kBuiltIns) commands.push_back({built_in.name, built_in.description, built_in.argument_hint});
  for (auto& [command_name, file] : command_files(folders)) {
    const std::string& name = command_name;  // a plain reference: clang 14 cannot capture a structured binding
    auto info = std::move(file.info);
    if (info.description.empty()) {
      // The body's first line says what the command does well enough.
      std::istringstream body(file.body);
      std::string line;
      while (std::getline(body, line) && trim(line).empty()) {
      }
      info.description = trim(line).substr(0, 100);
    }
    // Map names are unique, so a match here can only be a built-in, and find_built_in below never
    // returns null.
    const auto existing = std::find_if(commands.begin(), commands.end(), [&](const auto& c) { return c.name == name; });
    // A file named clear, compact or goal is left out of the listing, as resolve_slash_command
    // never runs such a file.
    if (existing == commands.end()) {
      commands.push_back(std::move(info));
    } else if (find_built_in(name)->kind == SlashAction::Kind::expand || find_built_in(name)->kind == SlashAction::Kind::reply) {
      *existing = std::move(info);  // the user's file replaces that built-in
    }
  }
  return commands;
}

}  // namespace vesper::agent
