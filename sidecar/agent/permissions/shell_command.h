// Splits a shell command line into the simple commands it would run, so a
// rule that allows `git status` cannot be stretched to `git status; rm -rf x`.
//
// Read as the shell reads it: quotes and escapes, `$'…'`, the separators
// `&&`, `||`, `;`, `|`, `|&`, `&` and newlines, subshells `( )`, command
// substitution `$( )` and backticks (an escaped backtick inside backticks
// starts a nested substitution, as in the shell), process substitution
// `<( )` / `>( )`, parameter expansion, comments, redirections, here-documents
// (the body of one with an unquoted delimiter is searched for substitutions;
// a quoted delimiter makes it data), and the words that open and close
// `if`/`while`/`until`/`for`/`{ }` blocks. Commands nested in substitutions
// are listed as commands of their own, before the command that uses them.
//
// Arithmetic (`$(( ))`, `$[ ]`, `(( ))`, `let`, `[[ … -eq … ]]`, array
// subscripts) may run commands hidden in variable values; where it names a
// variable, it is listed as a command whose name is not known.
//
// Anything else that could hide a command (`case`, function definitions,
// `${…}` holding a substitution, unbalanced quotes or brackets, a
// here-document without its end) makes the split fail, and the caller asks.
//
// Threading: pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesper::agent::permissions {

struct ShellWord {
  // With quotes and escapes removed. A leading `~` (home folder) is kept as
  // written and the word stays literal; the caller resolves it.
  std::string text;
  bool literal = true;     // false when part of it is only known when the shell expands it
  // Not literal only because of file-name patterns (`*`, `?`, `[`): the
  // files it names lie in the folder written before the first pattern.
  bool only_pattern = false;
};

struct SimpleCommand {
  std::vector<ShellWord> words;          // command name first; may be empty (`> file` alone)
  std::vector<std::string> writes;       // files that output redirections write to, as written
  bool writes_unknown_file = false;      // a redirection target that only expansion decides
  std::vector<std::string> reads;        // files that input redirections read, as written
  bool reads_unknown_file = false;
};

std::optional<std::vector<SimpleCommand>> split_shell_command(std::string_view text);

}  // namespace vesper::agent::permissions
