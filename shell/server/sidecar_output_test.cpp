/*
 * Checks three things: how the output log trims and caps its entries, how the output task routes
 * lines and the exit line to the two console streams with and without a log, and how describe_exit
 * renders present and absent values.
 */
#include "shell/server/sidecar_output.h"

#include <gtest/gtest.h>

namespace zelvo::server {
namespace {

using Kind = platform::ProcessEvent::Kind;

// The exit status is left default because only Terminated events read it.
platform::ProcessEvent line(Kind kind, std::string text) { return {kind, std::move(text), {}}; }

TEST(ServerOutputLog, KeepsTheLastEightyTrimmedEntries) {
  ServerOutputLog log;
  log.append("[stdout] ");  // an empty output line keeps its bare prefix
  log.append("  \t");
  // The trailing spaces and carriage return are trimmed off each entry before it is stored.
  for (int i = 1; i <= 100; ++i) log.append("[stderr] line " + std::to_string(i) + "  \r");
  auto entries = log.entries();
  ASSERT_EQ(entries.size(), ServerOutputLog::kCapacity);
  EXPECT_EQ(entries.front(), "[stderr] line 21");
  EXPECT_EQ(entries.back(), "[stderr] line 100");

  ServerOutputLog short_log;
  short_log.append("[stdout] ");
  EXPECT_EQ(short_log.entries(), std::vector<std::string>{"[stdout]"});
}

TEST(OutputTask, EchoesWithThePrefixAndRecordsTheServersLines) {
  struct Case {
    const char* name;
    ConsoleStream exit_stream;
    bool with_log;
    std::string expected_stdout;
    std::string expected_stderr;
  };
  const Case cases[] = {
      {"server", ConsoleStream::Stderr, true, "[p] out\n",
       "[p] err\n[p] sidecar exited (code=None, signal=Some(9))\n"},
      {"adapter", ConsoleStream::Stdout, false, "[p] out\n[p] sidecar exited (code=None, signal=Some(9))\n",
       "[p] err\n"},
  };
  for (const auto& c : cases) {
    // The adapter case passes a null log, and the task must then only echo to the console.
    auto log = c.with_log ? std::make_shared<ServerOutputLog>() : nullptr;
    auto task = make_output_task("[p] ", c.exit_stream, log);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    task(line(Kind::StdoutLine, "out"));
    task(line(Kind::StderrLine, "err"));
    // No code and signal 9 render as code=None, signal=Some(9). The line goes to stderr in the
    // server case and to stdout in the adapter case.
    task({Kind::Terminated, {}, {std::nullopt, 9}});
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.expected_stdout) << c.name;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.expected_stderr) << c.name;
    if (log) {
      EXPECT_EQ(log->entries(), (std::vector<std::string>{"[stdout] out", "[stderr] err",
                                                          "[exit] sidecar exited (code=None, signal=Some(9))"}));
    }
  }
}

TEST(DescribeExit, WritesPresentValuesAsSome) {
  // A present zero still prints as Some(0), not as None.
  EXPECT_EQ(describe_exit({0, std::nullopt}), "sidecar exited (code=Some(0), signal=None)");
  EXPECT_EQ(describe_exit({}), "sidecar exited (code=None, signal=None)");
}

}  // namespace
}  // namespace zelvo::server
