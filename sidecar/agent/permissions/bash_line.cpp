#include "permissions/bash_line.h"

#include <algorithm>
#include <array>

#include "permissions/command_effects.h"
#include "storage/agent_home.h"

namespace vesper::agent::permissions {
namespace {

namespace fs = std::filesystem;

// Where a path written on the line leads from `folder`, before its links are
// followed (".." is left for `final_target`, which takes it after a link);
// empty when only the shell knows.
fs::path absolute_in(const fs::path& folder, const std::string& path, bool home_known = true) {
  if (path == "~" || path.rfind("~/", 0) == 0) {
    if (!home_known) return {};
    return storage::user_home_directory() / path.substr(std::min<std::size_t>(2, path.size()));
  }
  if (fs::path(path).is_absolute()) return path;
  if (folder.empty()) return {};
  return folder / path;
}

bool is_device(const std::string& path) {
  static constexpr std::array<std::string_view, 8> kDevices{"/dev/null",  "/dev/stdout", "/dev/stderr", "/dev/tty",
                                                            "/dev/stdin", "/dev/zero",   "/dev/random", "/dev/urandom"};
  return std::find(kDevices.begin(), kDevices.end(), path) != kDevices.end() || path.rfind("/dev/fd/", 0) == 0;
}

constexpr std::size_t kMaxShellFolders = 32;
constexpr int kMaxScriptDepth = 4;

// `cd`, `pushd`, `popd`, also behind `builtin` or `command`.
bool moves_folder(const SimpleCommand& part) {
  const auto& words = part.words;
  const bool prefixed =
      words.size() > 1 && words[0].literal && (words[0].text == "builtin" || words[0].text == "command");
  const std::size_t at = prefixed ? 1 : 0;
  if (at >= words.size() || !words[at].literal) return false;
  const auto& name = words[at].text;
  return name == "cd" || name == "pushd" || name == "popd";
}

// Where a folder change leads from `folder`; empty when only the shell knows
// (anything but `cd <literal folder>`: no argument, `-`, an expansion, the
// directory stack).
fs::path cd_target(const fs::path& folder, const SimpleCommand& cd) {
  if (folder.empty() || cd.words.size() != 2 || cd.words[0].text != "cd" || !cd.words[1].literal) return {};
  const auto& to = cd.words[1].text;
  if (to.empty() || to == "-") return {};
  return absolute_in(folder, to).lexically_normal();
}

class BashLineReader {
 public:
  // A line that mentions HOME or CDPATH may change where `~` and `cd` lead
  // (also in a loop, before the words that use them): those become unknown.
  BashLineReader(BashLine& line, std::string_view text)
      : line_(line),
        home_known_(text.find("HOME") == std::string_view::npos),
        cd_known_(text.find("CDPATH") == std::string_view::npos && home_known_) {}

  // False when the line (or a script in it) cannot be read with certainty.
  bool read(std::string_view text, std::vector<fs::path>& folders, int depth) {
    const auto parts = split_shell_command(text);
    if (!parts || depth > kMaxScriptDepth) return false;
    for (const auto& part : *parts) {
      const auto effects = command_effects(part);
      line_.commands.push_back(part);
      for (const auto& run : effects.runs) line_.runs.push_back(run);
      line_.runs_unknown = line_.runs_unknown || effects.runs_unknown;
      line_.reads_unknown = line_.reads_unknown || effects.reads_unknown || effects.lists_unknown;
      if (effects.writes_unknown) line_.writes.emplace_back();
      for (const auto& folder : folders) {
        for (const auto& file : effects.writes)
          if (!is_device(file)) line_.writes.push_back(absolute_in(folder, file, home_known_));
        add_reads(effects.reads, folder, line_.reads);
        add_reads(effects.lists, folder, line_.lists);
      }
      for (const auto& script : effects.scripts)
        if (!read(script, folders, depth + 1)) return false;
      if (moves_folder(part)) move(folders, part);
    }
    return true;
  }

 private:
  // Arguments are taken as paths when they look like one or name something
  // that exists; a bare word that names nothing is not a path.
  void add_reads(const std::vector<std::string>& texts, const fs::path& folder, std::vector<fs::path>& into) {
    for (const auto& text : texts) {
      if (is_device(text)) continue;
      const auto path = absolute_in(folder, text, home_known_);
      if (path.empty()) {
        line_.reads_unknown = true;
        continue;
      }
      std::error_code error;
      const bool looks_like_path = text.find('/') != std::string::npos || text.front() == '.' || text.front() == '~';
      if (looks_like_path || fs::exists(fs::symlink_status(path, error))) into.push_back(path);
    }
  }

  // Relative paths land where the command runs: the session's folder, or
  // where a `cd` earlier on the line went. A `cd` may sit in a subshell and
  // not count, so every folder the line may be in by then is kept (one we
  // cannot follow is empty: paths relative to it are unknown).
  void move(std::vector<fs::path>& folders, const SimpleCommand& part) const {
    const auto before = folders.size();
    for (std::size_t i = 0; i < before; ++i) {
      auto moved = cd_known_ ? cd_target(folders[i], part) : fs::path();
      if (std::find(folders.begin(), folders.end(), moved) == folders.end()) folders.push_back(std::move(moved));
    }
    if (folders.size() > kMaxShellFolders) folders = {fs::path()};
  }

  BashLine& line_;
  const bool home_known_;
  const bool cd_known_;
};

}  // namespace

std::optional<BashLine> read_bash_line(std::string_view command, const fs::path& start_folder) {
  BashLine line;
  std::vector<fs::path> folders{start_folder};
  if (!BashLineReader(line, command).read(command, folders, 0)) return std::nullopt;
  return line;
}

}  // namespace vesper::agent::permissions
