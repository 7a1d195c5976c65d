/*
 * Works out, from the words of one simple shell command, which programs it starts, which paths it
 * reads, lists and writes, and which literal scripts (`sh -c`, `eval`, `watch`, `trap`, `find
 * -exec`) the caller must read in turn. `command_effects` runs an Analysis whose `command` drops
 * leading assignments, unwraps wrapper programs by recursion up to kMaxNesting, and sends each
 * program to its own rule; other programs' operands count as reads. Options are split by
 * `parse_words` against a per-program OptionTable, and `general_options` collects output files and
 * valued options. Where the words cannot settle something, an *_unknown flag is set instead of a
 * path. The reads, writes and unknown flags the SimpleCommand already carries are added at the
 * end.
 */
#include "permissions/command_effects.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string_view>

namespace vesper::agent::permissions {
namespace {

using Words = std::vector<ShellWord>;

// Wrappers inside wrappers beyond this are not followed: the command counts as unknown.
constexpr int kMaxNesting = 8;

// This overload takes inline lists. The one below takes the vectors held in OptionTable.
bool is_one_of(std::string_view word, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

bool is_one_of(std::string_view word, const std::vector<std::string_view>& words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// `substr` clamps to the text's length, so a text shorter than the prefix simply compares unequal.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Tells `parse_words` how to split one program's options. A letter or long name that is in none of
// the lists is still recorded, without a value, and marks the words unreadable only when `strict`
// is set.
struct OptionTable {
  std::string_view flags;                       // letters without a value
  std::string_view valued;                      // letters followed by a value (attached or the next word)
  std::string_view attached;                    // letters whose value can only be attached (`sed -i.bak`)
  std::vector<std::string_view> long_valued;  // `--name value` as well as `--name=value`
  std::vector<std::string_view> long_flags;
  bool strict = false;  // an option not listed makes the words unreadable
};

// `value` stays empty for a flag. Otherwise it holds the attached text or the following word,
// keeping that word's literal and pattern marks.
struct Option {
  std::string name;  // "o" or "output"
  std::optional<ShellWord> value;
};

struct ParsedWords {
  std::vector<Option> options;
  // These are indexes rather than copies, so callers can reach the original ShellWord with its
  // literal flag.
  std::vector<std::size_t> operands;  // indexes into the words
  bool unknown_option = false;

  bool has(std::string_view name) const {
    return std::any_of(options.begin(), options.end(), [&](const Option& o) { return o.name == name; });
  }
  // Returns the first option with a value whose name is listed; options without a value are
  // skipped. The pointer refers into this ParsedWords and is valid only while it lives.
  const ShellWord* value(std::initializer_list<std::string_view> names) const {
    for (const auto& option : options)
      if (option.value && is_one_of(option.name, names)) return &*option.value;
    return nullptr;
  }
};

// Options that name a file the command writes, for every program.
bool is_output_option(std::string_view name) {
  // `parse_words` applies these to every program: a long option with one of these names takes the
  // next word as its value even when the table does not list it.
  return is_one_of(name, {"output", "output-file", "output-document", "outfile", "out-file", "log-file"});
}
// Options that name a folder the command writes files into.
bool is_output_folder_option(std::string_view name) {
  return is_one_of(name, {"output-dir", "output-directory", "outdir", "out-dir", "directory-prefix"});
}

// Reads options from `words[at]` on. `options_first`: the first operand ends
// the options (wrappers); otherwise options and operands mix until `--`.
ParsedWords parse_words(const Words& words, std::size_t at, const OptionTable& table, bool options_first) {
  // Walks the words once, sorting each into an option (possibly with a value) or an operand. A
  // value that is a separate word is consumed by advancing `i`.
  ParsedWords parsed;
  bool options_done = false;
  for (std::size_t i = at; i < words.size(); ++i) {
    const auto& word = words[i];
    const std::string& text = word.text;
    // Non-literal words, a lone `-` and words without a leading dash are operands. With
    // `options_first`, the first operand ends option parsing, so in `env -i ls -l` the `-l` is an
    // operand left for `ls`.
    if (options_done || !word.literal || text.size() < 2 || text[0] != '-') {
      parsed.operands.push_back(i);
      if (options_first) options_done = true;
      continue;
    }
    // `--` is consumed and not recorded; every later word is an operand.
    if (text == "--") {
      options_done = true;
      continue;
    }
    if (starts_with(text, "--")) {
      const auto equals = text.find('=');
      // The name stops at `=`. For example, `--output=a.txt` gives the name "output" and the
      // literal value "a.txt".
      Option option{text.substr(2, equals == std::string::npos ? std::string::npos : equals - 2), std::nullopt};
      if (equals != std::string::npos) {
        option.value = ShellWord{text.substr(equals + 1), true};
      } else if (is_one_of(option.name, table.long_valued) || is_output_option(option.name) ||
                 is_output_folder_option(option.name)) {
        // When no word follows, the option is recorded without a value.
        if (i + 1 < words.size()) option.value = words[++i];
      } else if (table.strict && !is_one_of(option.name, table.long_flags)) {
        parsed.unknown_option = true;
      }
      parsed.options.push_back(std::move(option));
      continue;
    }
    // Reads a bundle of short letters. In `-xvf a.tar` with `f` valued, `x` and `v` are flags and
    // `f` takes the next word. The first valued or attached-only letter ends the bundle: `-ofile`
    // gives `o` = "file". An attached-only letter at the end of the word (`sed -i`) gets no value
    // and never takes the next word.
    for (std::size_t j = 1; j < text.size(); ++j) {
      const char letter = text[j];
      Option option{std::string(1, letter), std::nullopt};
      const bool valued = table.valued.find(letter) != std::string_view::npos;
      if (valued || table.attached.find(letter) != std::string_view::npos) {
        if (j + 1 < text.size()) {
          option.value = ShellWord{text.substr(j + 1), true};
        } else if (valued && i + 1 < words.size()) {
          option.value = words[++i];
        }
        parsed.options.push_back(std::move(option));
        break;
      }
      if (table.strict && table.flags.find(letter) == std::string_view::npos) parsed.unknown_option = true;
      // `-I../include`: what follows the letters may be a path.
      if (!table.strict && (letter == '/' || letter == '~' || letter == '.')) {
        option.name = "attached-path";
        option.value = ShellWord{text.substr(j), true};
        parsed.options.push_back(std::move(option));
        break;
      }
      parsed.options.push_back(std::move(option));
    }
  }
  return parsed;
}

// Describes a program that runs the command written after its own options. `wrapped` uses it to
// find where that inner command starts.
struct Wrapper {
  std::string_view name;
  OptionTable options;
  int leading_operands = 0;       // operands before the command (timeout's duration)
  bool assignments = false;       // NAME=value words may come before the command
  std::string_view shell_options; // options that run a shell of their own: the command is unknown
};

const Wrapper* find_wrapper(std::string_view name) {
  // Every table here is strict, so an option not listed makes `wrapped` treat the command as
  // unknown rather than guess which word is the inner command.
  static const Wrapper kWrappers[] = {
      {"env", {"i0v", "uCP", "", {"unset", "chdir"}, {"ignore-environment", "null", "debug"}, true}, 0, true, "S"},
      {"command", {"pvV", "", "", {}, {}, true}, 0, false, ""},
      {"builtin", {"", "", "", {}, {}, true}, 0, false, ""},
      {"exec", {"cl", "a", "", {}, {}, true}, 0, false, ""},
      {"nice", {"0123456789", "n", "", {"adjustment"}, {}, true}, 0, false, ""},
      {"nohup", {"", "", "", {}, {}, true}, 0, false, ""},
      {"timeout", {"v", "sk", "", {"signal", "kill-after"}, {"preserve-status", "foreground", "verbose"}, true}, 1, false, ""},
      {"time", {"pavq", "of", "", {"format"}, {"append", "portability", "verbose", "quiet"}, true}, 0, false, ""},
      {"stdbuf", {"", "ioe", "", {"input", "output", "error"}, {}, true}, 0, false, ""},
      {"ionice", {"tPu", "cnp", "", {"class", "classdata", "pid"}, {"ignore"}, true}, 0, false, ""},
      {"setsid", {"cfw", "", "", {}, {"ctty", "fork", "wait"}, true}, 0, false, ""},
      {"sudo", {"AbEHKklnPSVsie", "uUgChprtTD", "", {"user", "group", "host", "prompt", "role", "type", "other-user", "chdir", "close-from", "command-timeout"},
                {"preserve-env", "non-interactive", "stdin", "background", "askpass", "set-home", "reset-timestamp", "remove-timestamp"}, true},
       0, true, "sie"},
      {"doas", {"ns", "uC", "", {}, {}, true}, 0, false, "s"},
      {"busybox", {"", "", "", {}, {}, true}, 0, false, ""},
      {"toybox", {"", "", "", {}, {}, true}, 0, false, ""},
      {"xargs", {"0rtpxo", "adEILnPs", "eil", {"arg-file", "delimiter", "max-args", "max-procs", "max-chars", "process-slot-var"},
                 {"null", "no-run-if-empty", "verbose", "interactive", "exit", "open-tty", "show-limits", "replace", "eof", "max-lines"}, true},
       0, false, ""},
  };
  for (const auto& wrapper : kWrappers)
    if (wrapper.name == name) return &wrapper;
  return nullptr;
}

// Programs that start another program in ways not followed here: what they
// start counts as unknown.
bool starts_other_program(std::string_view name) {
  // `command` counts these as unknown only when they are given arguments; one run alone starts
  // nothing.
  return is_one_of(name, {"strace", "ltrace", "taskset", "chrt", "flock", "su", "runuser", "chroot", "unshare",
                          "nsenter", "script", "caffeinate", "valgrind", "firejail", "proot", "fakeroot", "pkexec",
                          "unbuffer", "parallel", "systemd-run", "xvfb-run", "expect", "entr", "sg", "newgrp"});
}

bool is_shell(std::string_view name) {
  return is_one_of(name, {"sh", "bash", "dash", "zsh", "ksh", "ash", "mksh", "yash", "posh", "rbash", "fish", "csh", "tcsh"});
}

// Programs that do not take paths as arguments (or only test them).
bool takes_no_paths(std::string_view name) {
  return is_one_of(name, {"echo", "printf", "true", "false", ":", "sleep", "kill", "exit", "return", "export", "unset",
                          "set", "shift", "read", "wait", "test", "[", "[[", "which", "type", "hash", "unalias",
                          "declare", "local", "typeset", "readonly", "trap", "umask", "ulimit", "jobs", "fg", "bg",
                          "disown", "getopts", "seq", "yes", "date", "whoami", "id", "uname", "hostname", "pwd",
                          "basename", "dirname", "expr", "cd", "pushd", "popd", "let", "history"});
}

// Programs that list names (not contents) of the paths they are given.
bool lists_names(std::string_view name) {
  // Their operands go to `lists`, not `reads`, and with no operand `program` lists ".".
  return is_one_of(name, {"ls", "dir", "du", "tree", "stat", "realpath", "readlink"});
}

// Programs whose every operand is a path they change.
bool writes_operands(std::string_view name) {
  return is_one_of(name, {"rm", "rmdir", "unlink", "shred", "touch", "mkdir", "truncate", "mkfifo", "mknod", "tee",
                          "chmod", "chown", "chgrp", "chattr", "setfacl", "ed", "ex", "vi", "vim", "nvim", "nano",
                          "emacs"});
}

// Programs that write their last operand (or `-t folder`) from the others.
bool copies_to_target(std::string_view name) { return is_one_of(name, {"cp", "mv", "install", "ln", "rsync", "scp"}); }

// Programs whose `-o` names the file they write.
bool writes_with_o(std::string_view name) {
  return is_one_of(name, {"sort", "cc", "gcc", "g++", "c++", "clang", "clang++", "ld", "as", "curl", "go", "pandoc",
                          "strace", "ltrace", "patch", "objcopy"});
}

// `host:path` names a file on another machine.
bool is_remote(const std::string& text) {
  // A colon counts only when it is not first and comes before any slash. A missing slash (npos)
  // counts as after the colon. Traces: "host:dir/f" has the colon at 4 and the slash at 8, so it
  // is remote; "dir/a:b" has the slash at 3 before the colon at 5, so it is local.
  const auto colon = text.find(':');
  return colon != std::string::npos && colon > 0 && text.find('/') > colon;
}

std::string join_texts(const Words& words, std::size_t from) {
  std::string joined;
  // Rejoins the words with single spaces, so the caller splits the resulting script again as shell
  // text.
  for (std::size_t i = from; i < words.size(); ++i) joined += (i == from ? "" : " ") + words[i].text;
  return joined;
}

bool all_literal(const Words& words, std::size_t from) {
  // `from` is clamped, so a start past the end gives an empty range, for which `all_of` is true.
  return std::all_of(words.begin() + static_cast<std::ptrdiff_t>(std::min(from, words.size())), words.end(),
                     [](const ShellWord& word) { return word.literal; });
}

// Where a pattern word's files lie: the folder before its first pattern character.
std::string pattern_folder(const std::string& text) {
  const auto wildcard = text.find_first_of("*?[");
  const auto slash = text.rfind('/', wildcard);
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : text.substr(0, slash);
}

// Variables that make a shell run code of their choosing.
bool sets_shell_code(const ShellWord& word) {
  // Matches by prefix, so `BASH_FUNC_` catches any exported function name, while the others need
  // the exact name followed by `=`.
  for (const char* name : {"BASH_ENV=", "ENV=", "PROMPT_COMMAND=", "PS4=", "SHELLOPTS=", "BASHOPTS=", "BASH_FUNC_"})
    if (starts_with(word.text, name)) return true;
  return false;
}

// Gathers effects into `out_` across recursive calls. Each nested command (through a wrapper,
// `find -exec`, `xargs`) adds its own entry to `runs`.
class Analysis {
 public:
  explicit Analysis(CommandEffects& out) : out_(out) {}

  void command(const Words& words, int depth) {
    // The depth grows by one for each wrapper or `-exec`, so a chain deeper than kMaxNesting is
    // not followed.
    if (depth > kMaxNesting) {
      out_.runs_unknown = true;
      return;
    }
    std::size_t at = 0;
    // Leading `NAME=value` words set the environment of the program that follows. For example,
    // `BASH_ENV=x make` still runs `make`, but it is marked unknown because a shell would run that
    // file first.
    for (; at < words.size() && is_assignment(words[at]); ++at)
      if (sets_shell_code(words[at])) out_.runs_unknown = true;
    // A line made only of assignments starts no program.
    if (at >= words.size()) return;
    Words run(words.begin() + static_cast<std::ptrdiff_t>(at), words.end());
    // Recorded from the program word on, wrapper included. So `sudo rm x` adds `sudo rm x` here
    // and `rm x` through the recursion in `wrapped`.
    out_.runs.push_back(run);
    if (!run.front().literal) {
      out_.runs_unknown = true;
      return;
    }
    // Drops the folder, so `/usr/bin/env` is treated as `env`.
    const auto name = program_name(run.front().text);
    if (const auto* wrapper = find_wrapper(name)) return wrapped(*wrapper, run, depth);
    if (is_shell(name)) return shell(run);
    if (name == "eval") {
      // Only all-literal arguments can be rejoined into the script that `eval` will run.
      if (all_literal(run, 1)) {
        out_.scripts.push_back(join_texts(run, 1));
      } else {
        out_.runs_unknown = true;
      }
      return;
    }
    // The sourced script's text is not seen, so what it runs is unknown, but the named files still
    // count as reads.
    if (name == "source" || name == ".") {
      out_.runs_unknown = true;
      for (std::size_t i = 1; i < run.size(); ++i) read(run[i]);
      return;
    }
    if (name == "find") return find(run, depth);
    if (name == "watch") {  // runs its words through `sh -c`
      // The four listed options skip the word after them as well; any other dashed word is skipped
      // alone.
      std::size_t i = 1;
      while (i < run.size() && run[i].literal && starts_with(run[i].text, "-"))
        i += is_one_of(run[i].text, {"-n", "--interval", "-q", "--equexit"}) ? 2 : 1;
      // For example, `watch -n 2 ls -l` yields the script "ls -l". A non-literal command word
      // makes the command unknown instead.
      if (all_literal(run, i) && i < run.size()) {
        out_.scripts.push_back(join_texts(run, i));
      } else if (i < run.size()) {
        out_.runs_unknown = true;
      }
      return;
    }
    if (starts_other_program(name)) {
      if (run.size() > 1) out_.runs_unknown = true;
      return;
    }
    if (name == "trap") {  // `trap 'script' SIGNAL` runs the script later
      // In `trap 'rm -f tmp' EXIT`, "rm -f tmp" becomes a script. A `-` or `--` first argument, or
      // a non-literal one, is not taken as a script.
      if (run.size() > 2 && run[1].literal && run[1].text != "-" && run[1].text != "--") {
        out_.scripts.push_back(run[1].text);
      } else if (run.size() > 2) {
        out_.runs_unknown = true;
      }
      return;
    }
    // An alias, a remembered path (`hash -p /bin/rm ls`) or a loaded builtin
    // makes a later word run something else.
    if (name == "alias" || name == "enable" ||
        (name == "hash" && std::any_of(run.begin(), run.end(), [](const ShellWord& w) { return starts_with(w.text, "-p"); }))) {
      if (run.size() > 1) out_.runs_unknown = true;
      return;
    }
    // Any name not handled above falls to the per-program rules in `program`.
    program(name, run);
  }

 private:
  void read(const ShellWord& word) { path(word, out_.reads, out_.reads_unknown, false); }
  void write(const ShellWord& word) { path(word, out_.writes, out_.writes_unknown, true); }
  void write_into(const ShellWord& folder) {
    if (!folder.literal) {
      out_.writes_unknown = true;
    } else {
      out_.writes.push_back(folder.text + "/*");
    }
  }

  void path(const ShellWord& word, std::vector<std::string>& into, bool& unknown, bool writing) {
    if (word.literal) {
      if (!word.text.empty() && word.text != "-") into.push_back(word.text);
    } else if (word.only_pattern) {
      const auto folder = pattern_folder(word.text);
      into.push_back(writing ? folder + "/*" : folder);
    } else {
      unknown = true;
    }
  }

  void wrapped(const Wrapper& wrapper, const Words& run, int depth) {
    // Parsing with options first makes the first operand the start of the inner command.
    const auto parsed = parse_words(run, 1, wrapper.options, true);
    // An option missing from the strict table means the inner command cannot be located, so it is
    // handled like an option that runs a shell.
    bool shell = parsed.unknown_option;
    for (const auto& option : parsed.options)
      if (option.name.size() == 1 && wrapper.shell_options.find(option.name[0]) != std::string_view::npos) shell = true;
    if (wrapper.name == "env" && (parsed.has("split-string") || parsed.has("chdir") || parsed.has("C"))) shell = true;
    if (wrapper.name == "sudo" && (parsed.has("shell") || parsed.has("login") || parsed.has("edit"))) shell = true;
    if (shell) {
      out_.runs_unknown = true;
      if (wrapper.name == "sudo" && (parsed.has("e") || parsed.has("edit"))) out_.writes_unknown = true;  // sudoedit
      return;
    }
    // The values of `time -o` and `xargs -a` are files the wrapper itself writes or reads, apart
    // from the inner command.
    if (const auto* output = parsed.value({"o", "output"}); output && wrapper.name == "time") write(*output);
    if (const auto* file = parsed.value({"a", "arg-file"}); file && wrapper.name == "xargs") read(*file);
    // With no operand the index is past the end, so no inner command remains.
    std::size_t index = parsed.operands.empty() ? run.size() : parsed.operands.front();
    // Skips words such as timeout's duration: in `timeout 5 make`, the index moves past "5" to
    // "make".
    for (int skip = 0; skip < wrapper.leading_operands && index < run.size(); ++skip) ++index;
    for (; wrapper.assignments && index < run.size() && is_assignment(run[index]); ++index)
      if (sets_shell_code(run[index])) out_.runs_unknown = true;
    Words inner(run.begin() + static_cast<std::ptrdiff_t>(std::min(index, run.size())), run.end());
    // The arguments `xargs` reads arrive as a non-literal word, and with no command it runs
    // `echo`. So `xargs rm` becomes `rm {input}`, whose operand sets writes_unknown.
    if (wrapper.name == "xargs") {
      if (inner.empty()) inner.push_back(ShellWord{"echo", true});
      inner.push_back(ShellWord{"{input}", false});  // arguments read from its input
    }
    if (!inner.empty()) command(inner, depth + 1);
  }

  // `sh -c 'script'` runs the script; `sh file`, `sh` reading its input and
  // `sh -s` run a script we do not see.
  void shell(const Words& run) {
    // Scans option words that start with `-` or `+`. A `c` anywhere in a bundle (`-ec`, `-lc`)
    // marks a script option, and an `o` or `O` letter also consumes the option name after it.
    bool script_option = false;
    std::size_t i = 1;
    for (; i < run.size(); ++i) {
      const auto& word = run[i];
      if (!word.literal || word.text.size() < 2 || (word.text[0] != '-' && word.text[0] != '+')) break;
      if (word.text == "--") {
        ++i;
        break;
      }
      if (starts_with(word.text, "--")) {
        // The rc file's contents are read, and the scan goes on past its name.
        if (is_one_of(word.text, {"--rcfile", "--init-file"}) && i + 1 < run.size()) read(run[++i]);
        continue;
      }
      if (word.text.find('c') != std::string::npos) script_option = true;
      if (word.text.find_first_of("oO") != std::string::npos) ++i;  // `-o option`
    }
    // The script is the first word after the options. For example, `bash -lc 'make test'` passes
    // "make test" on to the caller.
    if (script_option && i < run.size() && run[i].literal) {
      out_.scripts.push_back(run[i].text);
      return;
    }
    out_.runs_unknown = true;
    // In `sh file`, the file is read but what it runs stays unknown.
    if (!script_option && i < run.size()) read(run[i]);
  }

  void find(const Words& run, int depth) {
    std::size_t i = 1;
    while (i < run.size() && run[i].literal && is_one_of(run[i].text, {"-H", "-L", "-P"})) ++i;
    std::vector<const ShellWord*> starts;
    // Start paths run up to the first dashed word or expression operator.
    for (; i < run.size(); ++i) {
      const auto& word = run[i];
      if (word.literal && (starts_with(word.text, "-") || is_one_of(word.text, {"(", "!", ")", ","}))) break;
      starts.push_back(&word);
    }
    const ShellWord here{".", true};
    // `here` is a local, so the pointer is used only within this call.
    if (starts.empty()) starts.push_back(&here);
    for (const auto* start : starts) path(*start, out_.lists, out_.lists_unknown, false);
    for (; i < run.size(); ++i) {
      const auto& word = run[i];
      if (!word.literal) continue;
      // Collects the command up to `;` or `+`, turning `{}` non-literal because find fills in each
      // name. So `find . -exec rm {} ;` gives `rm {}`, which sets writes_unknown.
      if (is_one_of(word.text, {"-exec", "-execdir", "-ok", "-okdir"})) {
        Words nested;
        for (++i; i < run.size() && !(run[i].literal && (run[i].text == ";" || run[i].text == "+")); ++i)
          nested.push_back(run[i].literal && run[i].text == "{}" ? ShellWord{"{}", false} : run[i]);
        if (i >= run.size()) out_.runs_unknown = true;  // no end: not what it seems
        if (!nested.empty()) command(nested, depth + 1);
      } else if (word.text == "-delete") {
        // `-delete` removes files under every start path, so each start counts as written.
        for (const auto* start : starts) write(*start);
      } else if (is_one_of(word.text, {"-fprint", "-fprint0", "-fprintf", "-fls"}) && i + 1 < run.size()) {
        write(run[++i]);
      }
    }
  }

  void program(const std::string& name, const Words& run) {
    if (takes_no_paths(name)) return;
    // Splits `key=value` operands, keeping the word's literal and pattern marks. `dd if=a of=b`
    // reads "a" and writes "b"; other keys are ignored.
    if (name == "dd") {
      for (std::size_t i = 1; i < run.size(); ++i) {
        const auto& text = run[i].text;
        const auto equals = text.find('=');
        if (equals == std::string::npos) continue;
        const ShellWord value{text.substr(equals + 1), run[i].literal, run[i].only_pattern};
        if (starts_with(text, "of=")) write(value);
        if (starts_with(text, "if=")) read(value);
      }
      return;
    }
    // An unknown program gets an empty, non-strict table: every short letter is then a flag, so
    // `-o x` leaves "x" as an operand.
    const auto table = option_table(name);
    const auto parsed = parse_words(run, 1, table, false);
    std::vector<const ShellWord*> operands;
    for (auto index : parsed.operands) operands.push_back(&run[index]);
    // Output options and other valued options are handled before the program's own rule, so those
    // rules deal only with operands.
    if (name != "tar") general_options(name, parsed);  // tar reads its own options

    // With no operand the current folder is listed, as `ls` alone would.
    if (lists_names(name)) {
      for (const auto* operand : operands) path(*operand, out_.lists, out_.lists_unknown, false);
      if (operands.empty()) out_.lists.push_back(".");
      return;
    }
    if (writes_operands(name)) {
      for (const auto* operand : operands) write(*operand);
      return;
    }
    if (copies_to_target(name)) return copy(name, parsed, operands);
    if (name == "sed") return sed(parsed, operands);
    if (name == "tar") return tar(run);
    if (name == "curl" || name == "wget") return download(name, parsed, operands);
    if (name == "git") return git(parsed, operands, run);
    if (name == "uniq") {
      if (!operands.empty()) read(*operands[0]);
      if (operands.size() > 1) write(*operands[1]);
      return;
    }
    // Without `-d`, the patched files are named inside the patch, so everything below "." counts
    // as written. The first operand is the file to patch and the second is the patch.
    if (name == "patch") {
      if (const auto* folder = parsed.value({"d", "directory"})) {
        write_into(*folder);
      } else {
        out_.writes.push_back("./*");  // the files the patch names
      }
      if (!operands.empty()) write(*operands[0]);
      if (operands.size() > 1) read(*operands[1]);
      return;
    }
    // Extracts into "." unless `-d` names a folder; the first operand is the archive read.
    if (name == "unzip") {
      const auto* folder = parsed.value({"d"});
      write_into(folder ? *folder : ShellWord{".", true});
      if (!operands.empty()) read(*operands[0]);
      return;
    }
    // The first operand is the archive written; the rest are files it reads.
    if (name == "zip") {
      if (!operands.empty()) write(*operands[0]);
      for (std::size_t i = 1; i < operands.size(); ++i) read(*operands[i]);
      return;
    }
    if (name == "rg" || name == "ag" || name == "ack" ||
        (name == "grep" && (parsed.has("r") || parsed.has("R") || parsed.has("recursive") ||
                            parsed.has("dereference-recursive")))) {
      // Searches its folder when given only a pattern.
      if (operands.size() <= 1 && !parsed.value({"e", "f", "regexp", "file"})) out_.reads.push_back(".");
    }
    // Every operand counts as read, a search pattern included. `read_bash_line` keeps a bare word
    // only when it names something that exists.
    for (const auto* operand : operands) read(*operand);
  }

  static OptionTable option_table(const std::string& name) {
    // The listed letters take values so that those values are not taken for operands. For example,
    // `cp -t dest a b` gives t = "dest" and the operands "a" and "b". No table here is strict.
    if (name == "touch") return {"", "rdt", "", {"reference", "date"}, {}, false};
    if (name == "truncate") return {"", "sr", "", {"size", "reference"}, {}, false};
    if (name == "mkdir") return {"", "m", "", {"mode"}, {}, false};
    if (name == "shred") return {"", "ns", "", {"iterations", "size", "random-source"}, {}, false};
    if (name == "cp" || name == "mv" || name == "ln") return {"", "St", "", {"suffix", "target-directory"}, {}, false};
    if (name == "install") return {"", "gmoSt", "", {"group", "mode", "owner", "suffix", "target-directory"}, {}, false};
    if (name == "rsync") return {"", "eBfT", "", {"rsh", "rsync-path", "filter", "exclude", "include", "temp-dir", "files-from", "exclude-from", "include-from"}, {}, false};
    if (name == "scp") return {"", "cFiJloPS", "", {}, {}, false};
    if (name == "sed") return {"", "efl", "i", {"expression", "file", "line-length"}, {}, false};
    if (name == "sort") return {"", "kStTo", "", {"key", "buffer-size", "temporary-directory", "field-separator"}, {}, false};
    if (name == "uniq") return {"", "fsw", "", {"skip-fields", "skip-chars", "check-chars"}, {}, false};
    if (name == "curl") return {"", "oKTdFbcDHXAeuUrwmxEkYyzCQtP", "", {"data", "data-binary", "data-urlencode", "data-ascii", "form", "upload-file", "config", "cookie", "cookie-jar", "dump-header", "header", "request", "user", "trace", "trace-ascii", "stderr", "libcurl", "etag-save", "json"}, {}, false};
    if (name == "wget") return {"", "OoaPiUeTtwQ", "", {"post-file", "body-file", "load-cookies", "save-cookies", "input-file", "append-output"}, {}, false};
    if (name == "git") return {"", "Cco", "", {"git-dir", "work-tree", "config-env"}, {}, false};
    if (name == "patch") return {"", "oidrpBDFVxYz", "", {"directory", "input", "reject-file", "strip"}, {}, false};
    if (name == "unzip") return {"", "dPxZ", "", {}, {}, false};
    if (name == "grep" || name == "rg") return {"", "efmABCd", "", {"regexp", "file", "max-count", "glob", "type", "after-context", "before-context", "context"}, {}, false};
    // Reached only by programs in writes_with_o that have no table above, such as `gcc`. For them
    // only `-o` takes a value.
    if (writes_with_o(name)) return {"", "o", "", {}, {}, false};
    return {};
  }

  // Options any program may take: `--output FILE`, `-o FILE` where it means
  // output; other `--name=value` values may be paths it reads.
  void general_options(const std::string& name, const ParsedWords& parsed) {
    // Traced for `gcc -o out main.c`: `o` with writes_with_o writes "out", and "main.c" is left as
    // an operand for `program`.
    for (const auto& option : parsed.options) {
      if (!option.value) continue;
      if (is_output_option(option.name) || (option.name == "o" && writes_with_o(name))) {
        write(*option.value);
      } else if (is_output_folder_option(option.name)) {
        write_into(*option.value);
      } else if (is_one_of(option.name, {"in-place", "suffix", "backup", "target-directory", "e", "expression", "regexp"}) ||
                 (name == "sed" && option.name == "i")) {
        continue;  // a suffix, a pattern or a target handled by the program's own rules
      } else if (option.name.size() > 1 || !option.value->literal ||
                 is_one_of(option.name, {"r", "f", "i", "a", "K", "T"})) {
        read(*option.value);  // the caller keeps it only when it names a path
      }
    }
  }

  // The target is `-t`'s value or else the last operand. Traced: `cp src/a.txt out` writes "out"
  // and "out/a.txt" and reads "src/a.txt".
  void copy(const std::string& name, const ParsedWords& parsed, const std::vector<const ShellWord*>& operands) {
    std::vector<const ShellWord*> sources = operands;
    const ShellWord* target = parsed.value({"t", "target-directory"});
    // `install -d` creates every operand as a folder, so there are no sources.
    if (name == "install" && parsed.has("d")) {
      for (const auto* operand : operands) write(*operand);
      return;
    }
    if (!target && !sources.empty()) {
      target = sources.back();
      sources.pop_back();
    }
    // The value of `-e` or `--rsh` is a program that rsync starts, which is not followed.
    if (parsed.value({"e", "rsh", "rsync-path"})) out_.runs_unknown = true;  // rsync runs that command
    // A `host:path` target writes on another machine, so nothing local is recorded for it.
    if (target && !(target->literal && is_remote(target->text))) {
      write(*target);
      // Into a folder: the files land below it, where a rule may be about them.
      for (const auto* source : sources)
        if (target->literal && source->literal && !is_remote(source->text))
          out_.writes.push_back(target->text + "/" + program_name(source->text));
    }
    for (const auto* source : sources) {
      if (source->literal && is_remote(source->text)) continue;
      // `mv` changes its sources as well, so they count as written.
      if (name == "mv") {
        write(*source);
      } else if (name == "ln") {
        // Writing through the new link writes where it points; a relative
        // target counts from the link's folder (the target, or its parent).
        write(*source);
        // Traced: `ln -s data link` writes "data", "link/data" and "link/../data", besides "link"
        // itself.
        if (target && target->literal && source->literal && !starts_with(source->text, "/")) {
          out_.writes.push_back(target->text + "/" + source->text);
          out_.writes.push_back(target->text + "/../" + source->text);
        }
      } else {
        read(*source);
      }
    }
  }

  void sed(const ParsedWords& parsed, const std::vector<const ShellWord*>& operands) {
    const bool in_place = parsed.has("i") || parsed.has("in-place");
    // Without `-e` or `-f`, the first operand is the script and is skipped. Because `-i` is
    // attached-only, `sed -i 's/a/b/' f.txt` keeps the script as an operand and writes only
    // "f.txt".
    const bool script_in_option = parsed.value({"e", "expression", "f", "file"}) != nullptr;
    for (std::size_t i = script_in_option ? 0 : 1; i < operands.size(); ++i) {
      if (in_place) {
        write(*operands[i]);
      } else {
        read(*operands[i]);
      }
    }
  }

  void tar(const Words& run) {
    // The first word may hold the letters without a dash (`tar czf out.tgz src`).
    Words words(run.begin() + 1, run.end());
    // Traced: `tar czf out.tgz src` becomes `-czf`, so `c` and `z` are flags, `f` takes "out.tgz",
    // and "src" is an operand.
    if (!words.empty() && words[0].literal && !starts_with(words[0].text, "-")) words[0].text = "-" + words[0].text;
    const OptionTable table{"", "fCTXbKNgLVIF", "", {"file", "directory", "files-from", "exclude-from"}, {}, false};
    const auto parsed = parse_words(words, 0, table, false);
    // These options name programs tar starts, which are not followed.
    for (const auto* runner : {"I", "F", "to-command", "use-compress-program", "checkpoint-action", "info-script",
                               "new-volume-script", "rsh-command", "rmt-command"})
      if (parsed.has(runner)) out_.runs_unknown = true;
    const bool extract = parsed.has("x") || parsed.has("extract") || parsed.has("get");
    const bool creates = parsed.has("c") || parsed.has("create") || parsed.has("r") || parsed.has("append") ||
                         parsed.has("u") || parsed.has("update");
    const ShellWord* archive = parsed.value({"f", "file"});
    const ShellWord* folder = parsed.value({"C", "directory"});
    // The archive is written when creating, appending or updating, and read otherwise.
    if (archive) {
      if (creates) {
        write(*archive);
      } else {
        read(*archive);
      }
    }
    if (const auto* list = parsed.value({"T", "files-from"})) read(*list);
    // Extraction writes below the `-C` folder, or below "." without one.
    if (extract) {
      write_into(folder ? *folder : ShellWord{".", true});
      return;
    }
    // Listing or other modes add nothing beyond the archive and the file list.
    if (!creates) return;
    for (auto index : parsed.operands) {
      const auto& member = words[index];
      // Relative members resolve under `-C`. For example, `tar -cf a.tar -C src lib` reads
      // "src/lib". A non-literal folder is read as itself, which marks reads unknown.
      if (folder && member.literal && !starts_with(member.text, "/")) {
        read(folder->literal ? ShellWord{folder->text + "/" + member.text, true} : *folder);
      } else {
        read(member);
      }
    }
  }

  void download(const std::string& name, const ParsedWords& parsed, const std::vector<const ShellWord*>& operands) {
    const auto* folder = parsed.value({"P", "directory-prefix", "output-dir"});
    const ShellWord here{".", true};
    if (name == "curl") {
      // These options name files curl writes, except `-`, which means a standard stream.
      for (const char* option : {"D", "c", "dump-header", "cookie-jar", "trace", "trace-ascii", "stderr", "libcurl", "etag-save"})
        if (const auto* file = parsed.value({option}); file && file->text != "-") write(*file);
      if (parsed.has("O") || parsed.has("remote-name") || parsed.has("remote-name-all")) write_into(folder ? *folder : here);
      // `-d @file`, `-F name=@file`, `-T file` send a file's content.
      for (const auto& option : parsed.options) {
        if (!option.value || !option.value->literal) continue;
        const auto& text = option.value->text;
        // Takes the file after `@` or `<` up to any `;`. For example, `-F
        // 'doc=@notes.txt;type=text/plain'` reads "notes.txt".
        const auto at = text.find_first_of("@<");
        if (at != std::string::npos && is_one_of(option.name, {"d", "data", "data-binary", "data-urlencode", "data-ascii", "F", "form", "json"}))
          read(ShellWord{text.substr(at + 1).substr(0, text.substr(at + 1).find(';')), true});
      }
      for (const auto* operand : operands)
        if (operand->literal && starts_with(operand->text, "file://")) read(ShellWord{operand->text.substr(7), true});
      return;
    }
    const auto* document = parsed.value({"O", "output-document"});
    // The value of `wget -O` is the single file written (`-` is a standard stream). Without it,
    // downloads land in the prefix folder or in ".".
    if (document) {
      if (document->text != "-") write(*document);
    } else {
      write_into(folder ? *folder : here);
    }
    // Log and cookie files that wget writes.
    for (const char* option : {"o", "a", "append-output", "save-cookies"})
      if (const auto* file = parsed.value({option})) write(*file);
  }

  void git(const ParsedWords& parsed, const std::vector<const ShellWord*>& operands, const Words& run) {
    // Settings that name a program git runs.
    for (const auto& option : parsed.options) {
      // The whole `key=value` text is lowercased and searched, so `git -c core.pager=less log`
      // matches "pager". A missing or non-literal value also counts as unknown.
      if (option.name != "c" && option.name != "config-env") continue;
      std::string key = option.value ? option.value->text : "";
      for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      for (const char* risky : {"pager", "editor", "external", "command", "alias", "hook", "fsmonitor", "askpass",
                                "program", "textconv", "filter", "proxy", "helper", "sequence", "tool"})
        if (!option.value || !option.value->literal || key.find(risky) != std::string::npos) out_.runs_unknown = true;
    }
    // `git -C dir` runs in that folder, which counts as read.
    if (const auto* folder = parsed.value({"C"})) read(*folder);
    if (operands.empty()) return;
    const auto& subcommand = operands.front()->text;
    if (const auto* output = parsed.value({"o"}); output && (subcommand == "format-patch" || subcommand == "archive"))
      write(*output);
    if (subcommand == "clone" || subcommand == "init") {
      // `git clone url dir` has three operands, so "dir" is written; with no folder, the new
      // repository lands below ".". `init` needs only two.
      if (operands.size() >= (subcommand == "clone" ? 3u : 2u)) {
        write(*operands.back());
      } else {
        write_into(ShellWord{".", true});
      }
      return;
    }
    // Three operands mean a value is being set, as in `git config user.name x`. `--global` is
    // parsed as an option, so it is looked for among the raw words.
    if (subcommand == "config" && operands.size() >= 3) {  // setting a value
      const bool global = std::any_of(run.begin(), run.end(), [](const ShellWord& w) { return w.text == "--global"; });
      out_.writes.push_back(global ? "~/.gitconfig" : ".git/config");
      return;
    }
    // For other subcommands, the operands after the subcommand count as reads.
    for (std::size_t i = 1; i < operands.size(); ++i) read(*operands[i]);
  }

  CommandEffects& out_;
};

}  // namespace

std::string program_name(const std::string& word) {
  const auto slash = word.rfind('/');
  // Keeps the text after the last slash, so `/usr/bin/env` gives "env" and a word with no slash is
  // returned unchanged.
  return slash == std::string::npos ? word : word.substr(slash + 1);
}

bool is_assignment(const ShellWord& word) {
  const auto& text = word.text;
  const auto equals = text.find('=');
  // Needs a name before `=`. The name must not start with a digit and may contain only letters,
  // digits and underscores, with one `+` allowed directly before `=`. So `A_1=x` and `PATH+=:/bin`
  // pass, while `1A=x`, `=x` and `a-b=c` do not.
  if (equals == std::string::npos || equals == 0) return false;
  if (std::isdigit(static_cast<unsigned char>(text[0]))) return false;
  for (std::size_t i = 0; i < equals; ++i) {
    const char c = text[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && !(c == '+' && i + 1 == equals)) return false;
  }
  return true;
}

CommandEffects command_effects(const SimpleCommand& command) {
  CommandEffects effects;
  Analysis(effects).command(command.words, 0);
  // The Analysis sees only words, so the reads, writes and unknown flags that the SimpleCommand
  // records are merged in afterwards.
  for (const auto& file : command.reads) effects.reads.push_back(file);
  for (const auto& file : command.writes) effects.writes.push_back(file);
  effects.reads_unknown = effects.reads_unknown || command.reads_unknown_file;
  effects.writes_unknown = effects.writes_unknown || command.writes_unknown_file;
  return effects;
}

}  // namespace vesper::agent::permissions
