// Splits a shell command line into the simple commands it would run, so a
// rule that allows `git status` cannot be stretched to `git status; rm -rf x`.
//
// Understood: quotes and escapes, the separators `&&`, `||`, `;`, `|`, `&` and
// newlines, subshells `( )`, command substitution `$( )` and backticks,
// process substitution `<( )` / `>( )`, parameter expansion, comments and
// redirections. Commands nested in substitutions are listed as commands of
// their own. Anything else that could hide a command (here-documents,
// function definitions, unbalanced quotes or brackets) makes the split fail,
// and the caller asks the user.
//
// Threading: pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesper::agent::permissions {

struct ShellWord {
  std::string text;        // with quotes and escapes removed
  bool literal = true;     // false when part of it is only known when the shell expands it
};

struct SimpleCommand {
  std::vector<ShellWord> words;          // command name first; may be empty (`> file` alone)
  std::vector<std::string> writes;       // files that output redirections write to, as written
  bool writes_unknown_file = false;      // a redirection target that only expansion decides
};

std::optional<std::vector<SimpleCommand>> split_shell_command(std::string_view text);

}  // namespace vesper::agent::permissions
