// What one simple command does, as far as its words tell: which programs it
// starts (through wrappers such as `env`, `sudo`, `timeout`, `xargs`,
// `find -exec`, `busybox`), which scripts it hands to a shell (`sh -c`,
// `eval`), which paths it reads and which it writes (writer commands'
// targets such as `cp`/`mv`/`tee`/`rm`/`dd of=`/`sed -i`, and options that
// write such as `--output`, `curl -o`, `sort -o`).
//
// Known limits: what a program does by its own logic (a Python or awk
// script, a build tool, a sed script's `w` command) is not seen here; that
// is the sandbox's job. Arguments are taken as paths when they look like one
// (`/`, `~`, `.` at the start, a `/` inside) or, for bare names, when the
// caller finds them on disk.
//
// Threading: pure functions.
#pragma once

#include <string>
#include <vector>

#include "permissions/shell_command.h"

namespace vesper::agent::permissions {

struct CommandEffects {
  // Every program the command starts, as it starts it: `sudo env rm x` gives
  // `sudo env rm x`, `env rm x` and `rm x`. Words only known when the command
  // runs (xargs input, find's `{}`) are non-literal words.
  std::vector<std::vector<ShellWord>> runs;
  // A program is started whose name only expansion or a script we do not
  // see decides (`$(…) x`, `sh script.sh`, `echo … | sh`, `source f`).
  bool runs_unknown = false;
  std::vector<std::string> scripts;  // command lines run by a shell (`sh -c '…'`, `eval …`)
  std::vector<std::string> reads;    // paths read, as written (`~/…` for the home folder)
  std::vector<std::string> lists;    // paths whose names (not contents) it lists: `ls`, `find`
  std::vector<std::string> writes;   // paths written, as written; `<folder>/*` for files it names itself
  bool reads_unknown = false;        // a read path that only expansion names
  bool lists_unknown = false;
  bool writes_unknown = false;       // a written path that only expansion names
};

CommandEffects command_effects(const SimpleCommand& command);

// The program a word names: the last part of a path (`/bin/rm` → `rm`).
std::string program_name(const std::string& word);

// True for a word that only assigns a variable (`NAME=value`).
bool is_assignment(const ShellWord& word);

}  // namespace vesper::agent::permissions
