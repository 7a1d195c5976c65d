// The shell's log lines reach the console and, once a folder is named, the
// shell.log file a diagnostics bundle picks up.
#include <gtest/gtest.h>

#include <regex>

#include "common/desktop_log.h"
#include "common/whole_file.h"
#include "shell/testing/temp_dir.h"

namespace zelvo {
namespace {

namespace fs = std::filesystem;

TEST(DesktopLogTest, LinesAreKeptWithTheirTimeInTheDiagnosticsFolderAndSurviveClearing) {
  testing::TempDir home;
  const fs::path folder = home.path() / "diagnostics";  // made on the first line
  log_line("before a folder is named");
  keep_log_in(folder);
  log_line("tray unavailable: no session bus");
  const auto kept = read_whole_file(folder / kShellLogName);
  ASSERT_TRUE(kept.has_value());
  EXPECT_TRUE(std::regex_match(*kept, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z \[desktop\] tray unavailable: no session bus\n)")))
      << *kept;

  fs::remove_all(folder);  // the Diagnostics tab's "Clear Logs"
  log_line("after clearing");
  EXPECT_NE(read_whole_file(folder / kShellLogName).value_or("").find("[desktop] after clearing\n"), std::string::npos);
}

}  // namespace
}  // namespace zelvo
