/*
 * Tests the terminal settings helpers. They cover reading and writing the bash path kept in
 * terminal-config.json, picking the default shell from that path or the host environment, locating
 * the agent settings file, and choosing a startup shell from its desktopTerminal section. Each
 * test works in a fresh TempDir, writes inputs with write_file and checks exact bytes with
 * read_file. host_with fakes environment variables by replacing a TerminalHost's variable lookup.
 * Case tables pair inputs with expected results, and failures are checked through returned error
 * text or a thrown TerminalError.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "shell/terminal/shell_choice.h"
#include "shell/terminal/terminal_service.h"

namespace zelvo::terminal {
namespace {

namespace fs = std::filesystem;

// Scratch directory deleted on destruction; the name joins the process id with a per-process
// counter, so two instances in one run or tests in parallel processes get separate folders.
class TempDir {
 public:
  TempDir() {
    path_ = fs::temp_directory_path() / ("zelvo-terminal-settings-" + std::to_string(::getpid()) + "-" +
                                         std::to_string(counter_++));
    // Clears anything an earlier process with the same pid left behind, so every test starts from
    // an empty folder.
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  // Not atomic, so names stay distinct only while instances are built on one thread.
  static inline int counter_ = 0;
  fs::path path_;
};

// Creates missing parent folders first; binary mode keeps the bytes exactly as given, so later
// exact comparisons hold.
void write_file(const fs::path& file, const std::string& content) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
}

// Reads the whole file as raw bytes; a missing file yields an empty string rather than an error.
std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// Only the variable lookup is replaced, so any name absent from the map reads as unset even if the
// real environment defines it; the map is captured by value so the lambda outlives the argument.
TerminalHost host_with(std::map<std::string, std::string> variables) {
  TerminalHost host = TerminalHost::system();
  host.variable = [variables](const std::string& name) -> std::optional<std::string> {
    auto it = variables.find(name);
    if (it == variables.end()) return std::nullopt;
    return it->second;
  };
  return host;
}

// ---- terminal-config.json ----

TEST(TerminalBashPath, RoundTripWritesPrettyJsonWithoutTrailingLineBreak) {
  TempDir dir;
  const fs::path config = dir.path() / "nested" / "folder" / "terminal-config.json";
  const fs::path bash = dir.path() / "bash";
  write_file(bash, "#!/bin/sh\n");

  // A missing file reads as null even though its nested parent folders don't exist yet.
  EXPECT_EQ(get_terminal_bash_path(config).value, nullptr) << "missing file reads as null";

  // The leading spaces and trailing tab are trimmed before storing, as the expected file content
  // shows.
  auto stored = set_terminal_bash_path(config, "  " + bash.string() + "\t");
  ASSERT_TRUE(stored.ok) << stored.error;
  // Expected form is a two-space indent and no final line break; the path is encoded with
  // nlohmann::json so its escaping matches.
  EXPECT_EQ(read_file(config), "{\n  \"bash_path\": " + nlohmann::json(bash.string()).dump() + "\n}");
  EXPECT_EQ(get_terminal_bash_path(config).value, bash.string());

  // The stored value is answered unchecked, even once the file is gone.
  fs::remove(bash);
  EXPECT_EQ(get_terminal_bash_path(config).value, bash.string());

  // Both no value and a whitespace-only string reset the stored value to JSON null.
  for (const std::optional<std::string>& reset : {std::optional<std::string>(), std::optional<std::string>("   ")}) {
    ASSERT_TRUE(set_terminal_bash_path(config, reset).ok);
    EXPECT_EQ(read_file(config), "{\n  \"bash_path\": null\n}");
    EXPECT_EQ(get_terminal_bash_path(config).value, nullptr);
  }

  // Only the config file may remain in its folder, which catches any temporary file the write
  // leaves behind.
  std::vector<fs::path> left_over;
  for (const auto& entry : fs::directory_iterator(config.parent_path())) left_over.push_back(entry.path());
  EXPECT_EQ(left_over, std::vector<fs::path>{config}) << "temporary files must not stay behind";
}

TEST(TerminalBashPath, RejectedPathsLeaveTheStoredFileUnchanged) {
  TempDir dir;
  const fs::path config = dir.path() / "terminal-config.json";
  write_file(config, "{\n  \"bash_path\": \"/kept\"\n}");
  const fs::path missing = dir.path() / "no-such-shell";

  struct Case {
    std::string path;
    std::string error;
  };
  // A missing path and a directory are rejected with the same message, which names the path after
  // trimming.
  const Case cases[] = {
      {"  " + missing.string() + " ", "terminal bash path does not exist: " + missing.string()},
      {dir.path().string(), "terminal bash path does not exist: " + dir.path().string()},
  };
  for (const auto& c : cases) {
    auto result = set_terminal_bash_path(config, c.path);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, c.error);
    // After every rejection the earlier content is still there byte for byte.
    EXPECT_EQ(read_file(config), "{\n  \"bash_path\": \"/kept\"\n}");
  }
}

TEST(TerminalBashPath, UnreadableOrForeignContentReadsAsNull) {
  TempDir dir;
  const fs::path config = dir.path() / "terminal-config.json";
  // An empty file, invalid JSON, a non-object, a non-string bash_path and a missing key all read
  // as null instead of failing.
  for (const char* content : {"", "not json", "[\"/bin/bash\"]", "{\"bash_path\": 42}", "{\"other\": \"x\"}"}) {
    write_file(config, content);
    EXPECT_EQ(get_terminal_bash_path(config).value, nullptr) << content;
  }
  // Members other than bash_path are ignored.
  write_file(config, "{\"bash_path\": \"/opt/bash\", \"extra\": true}");
  EXPECT_EQ(get_terminal_bash_path(config).value, "/opt/bash");
}

// Each failing step prefixes its error with its own label; rfind with position 0 acts as a
// starts-with test.
TEST(TerminalBashPath, FailuresNameTheirStep) {
  TempDir dir;
  EXPECT_EQ(get_terminal_bash_path(std::nullopt).value, nullptr);
  auto no_path = set_terminal_bash_path(std::nullopt, std::nullopt);
  EXPECT_EQ(no_path.error, "terminal config path is unavailable");

  const fs::path blocker = dir.path() / "a-file";
  write_file(blocker, "x");
  // A regular file stands where a parent folder must be created, so directory creation fails.
  auto blocked = set_terminal_bash_path(blocker / "sub" / "terminal-config.json", std::nullopt);
  EXPECT_EQ(blocked.error.rfind("create terminal config directory: ", 0), 0u) << blocked.error;

  const fs::path folder_in_the_way = dir.path() / "terminal-config.json";
  fs::create_directories(folder_in_the_way / "inside");
  // A directory occupies the config path itself, so writing fails, and the next check confirms
  // that directory and its contents survive.
  auto unwritable = set_terminal_bash_path(folder_in_the_way, std::nullopt);
  EXPECT_EQ(unwritable.error.rfind("write terminal config: ", 0), 0u) << unwritable.error;
  EXPECT_TRUE(fs::exists(folder_in_the_way / "inside"));

  // The name holds a byte that isn't valid UTF-8; the file exists so the existence check passes,
  // and the failure surfaces at JSON serialisation.
  const fs::path odd_name = dir.path() / "bad\xFFname";
  write_file(odd_name, "#!/bin/sh\n");
  auto unserialisable = set_terminal_bash_path(dir.path() / "c.json", odd_name.string());
  EXPECT_EQ(unserialisable.error.rfind("serialize terminal config: ", 0), 0u) << unserialisable.error;
}

// ---- the program a terminal starts ----

TEST(TerminalShellChoice, DefaultShellPrefersAnExistingConfiguredFile) {
  TempDir dir;
  const fs::path bash = dir.path() / "bash";
  write_file(bash, "#!/bin/sh\n");
  const TerminalHost with_shell = host_with({{"SHELL", "/usr/bin/zsh"}});
  const TerminalHost without_shell = host_with({});
  const TerminalHost odd_shell = host_with({{"SHELL", "/bin/\xFFsh"}});

  struct Case {
    const char* name;
    std::optional<std::string> configured;
    const TerminalHost* host;
    std::string program;
  };
  // The configured value wins only when, after trimming, it names an existing file; otherwise
  // $SHELL is used, and /bin/sh when $SHELL is unset or not valid UTF-8.
  const Case cases[] = {
      {"configured file, blank around it", " " + bash.string() + " ", &with_shell, bash.string()},
      {"configured file deleted", (dir.path() / "gone").string(), &with_shell, "/usr/bin/zsh"},
      {"configured folder", dir.path().string(), &with_shell, "/usr/bin/zsh"},
      {"nothing configured", std::nullopt, &with_shell, "/usr/bin/zsh"},
      {"blank configured", "   ", &with_shell, "/usr/bin/zsh"},
      {"no $SHELL", std::nullopt, &without_shell, "/bin/sh"},
      {"$SHELL not UTF-8", std::nullopt, &odd_shell, "/bin/sh"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_default_shell(c.configured, *c.host), c.program) << c.name;
  }
}

TEST(TerminalShellChoice, SettingsFileLocation) {
  struct Case {
    std::map<std::string, std::string> variables;
    std::optional<fs::path> file;
  };
  // Precedence: ZELVOAGENT_CONFIG_DIR holds settings.json directly, then HOME, then USERPROFILE,
  // both under .zelvoagent; with none set there is no file.
  const Case cases[] = {
      {{{"ZELVOAGENT_CONFIG_DIR", "/cfg"}, {"HOME", "/home/u"}}, fs::path("/cfg/settings.json")},
      {{{"HOME", "/home/u"}, {"USERPROFILE", "/profile"}}, fs::path("/home/u/.zelvoagent/settings.json")},
      {{{"USERPROFILE", "/profile"}}, fs::path("/profile/.zelvoagent/settings.json")},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(agent_settings_file(host_with(c.variables)), c.file) << testing::PrintToString(c.variables);
  }
}

TEST(TerminalShellChoice, StartupShellFromAgentSettings) {
  TempDir dir;
  const fs::path settings = dir.path() / "settings.json";
  const std::string fallback = "/bin/default-shell";

  struct Case {
    const char* name;
    std::optional<std::string> content;  // nullopt: no file
    std::string program;                 // or the error text when `fails`
    bool fails = false;
  };
  // Unreadable, unknown or mistyped settings fall back; startupShell is trimmed but
  // case-sensitive, pwsh and powershell both give "pwsh", and a custom path is trimmed but not
  // checked, with only an empty, blank or missing one throwing.
  const Case cases[] = {
      {"no settings file", std::nullopt, fallback},
      {"not JSON", "{oops", fallback},
      {"no desktopTerminal", R"({"theme":"dark"})", fallback},
      {"system", R"({"desktopTerminal":{"startupShell":"system"}})", fallback},
      {"unknown choice", R"({"desktopTerminal":{"startupShell":"fish"}})", fallback},
      {"letter case matters", R"({"desktopTerminal":{"startupShell":"Custom","customShellPath":""}})", fallback},
      {"cmd does not exist here", R"({"desktopTerminal":{"startupShell":"cmd"}})", fallback},
      {"pwsh, blank around it", R"({"desktopTerminal":{"startupShell":" pwsh "}})", "pwsh"},
      {"powershell", R"({"desktopTerminal":{"startupShell":"powershell"}})", "pwsh"},
      {"custom path trimmed", R"({"desktopTerminal":{"startupShell":"custom","customShellPath":"  /opt/fish "}})", "/opt/fish"},
      {"custom path is not checked here", R"({"desktopTerminal":{"startupShell":"custom","customShellPath":"/nope"}})", "/nope"},
      {"custom with empty path", R"({"desktopTerminal":{"startupShell":"custom","customShellPath":""}})", "custom terminal shell path is empty", true},
      {"custom with blank path", R"({"desktopTerminal":{"startupShell":"custom","customShellPath":"  "}})", "custom terminal shell path is empty", true},
      {"custom without path", R"({"desktopTerminal":{"startupShell":"custom"}})", "custom terminal shell path is empty", true},
      {"wrongly typed member", R"({"desktopTerminal":{"startupShell":"custom","customShellPath":7}})", fallback},
      {"desktopTerminal not an object", R"({"desktopTerminal":"pwsh"})", fallback},
  };
  for (const auto& c : cases) {
    // Removes the previous case's file so that no content really means no file.
    fs::remove(settings);
    if (c.content) write_file(settings, *c.content);
    // Called outside the try, so reading must not throw for any case; only choose_startup_shell
    // reports the empty custom path.
    auto preference = read_desktop_terminal_config(settings);
    if (c.fails) {
      try {
        choose_startup_shell(preference, fallback);
        // Reached only when nothing was thrown; exceptions other than TerminalError escape and
        // fail the test.
        ADD_FAILURE() << c.name << ": expected a failure";
      } catch (const TerminalError& error) {
        EXPECT_EQ(std::string(error.what()), c.program) << c.name;
      }
    } else {
      EXPECT_EQ(choose_startup_shell(preference, fallback), c.program) << c.name;
    }
  }
}

}  // namespace
}  // namespace zelvo::terminal
