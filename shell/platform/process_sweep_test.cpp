/*
 * Checks the sidecar name list, then exercises the sweep against real processes. The fixture
 * copies /bin/sh into a temporary folder under a chosen name, so the /proc exe link of a spawned
 * shell ends in that name. Children are started through ChildProcess, and their first stdout line
 * is captured. TearDown kills whatever is still running and deletes the folder.
 */
#include "shell/platform/process_sweep.h"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "shell/platform/process.h"

namespace zelvo::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(SidecarExecutableNames, AreTheLinuxSidecarNamesInSweepOrder) {
  EXPECT_EQ(sidecar_executable_names(),
            (std::vector<std::string>{"vesper-sidecar-x86_64-unknown-linux-gnu",
                                      "vesper-sidecar-aarch64-unknown-linux-gnu", "vesper-sidecar"}));
}

class ProcessSweep : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid suffix keeps concurrent test runs in separate folders.
    dir_ = fs::temp_directory_path() / ("sweep-test-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    // Unique per run so a sweep here never reaches processes of other tests
    // (or a real sidecar) running at the same time.
    name_ = "vesper-sidecar-test-" + std::to_string(::getpid());
  }
  void TearDown() override {
    for (auto& child : children_) child->kill();
    fs::remove_all(dir_);
  }

  // Starts a copy of /bin/sh under `name` that runs `script`; its first
  // output line is reported through `first_line`.
  std::shared_ptr<ChildProcess> start_named(const std::string& name, const std::string& script,
                                            std::string* first_line = nullptr) {
    fs::path program = dir_ / name;
    // The copy is made once per name, and later starts under the same name reuse it.
    if (!fs::exists(program)) fs::copy_file("/bin/sh", program);
    // The string is shared because the handler runs on the child's reader thread and may outlive
    // this call.
    auto line = std::make_shared<std::string>();
    auto result = ChildProcess::spawn({program.string(), {"-c", script}}, [line](const ProcessEvent& event) {
      if (event.kind == ProcessEvent::Kind::StdoutLine && line->empty()) *line = event.line;
    });
    EXPECT_TRUE(std::holds_alternative<std::shared_ptr<ChildProcess>>(result));
    auto child = std::get<std::shared_ptr<ChildProcess>>(result);
    children_.push_back(child);
    if (first_line) {
      // This polls for at most 300 × 10 ms, about 3 s, and may leave first_line empty.
      for (int i = 0; i < 300 && line->empty(); ++i) std::this_thread::sleep_for(10ms);
      *first_line = *line;
    }
    return child;
  }

  fs::path dir_;
  std::string name_;
  std::vector<std::shared_ptr<ChildProcess>> children_;
};

TEST_F(ProcessSweep, KillsNamedProcessesWithTheirDescendantsAndLeavesOthersAlone) {
  std::string descendant;
  // The script backgrounds a sleep, prints its pid ($!) as the first line, then waits. descendant
  // therefore holds the grandchild's pid.
  auto named = start_named(name_, "sleep 300 & echo $!; wait", &descendant);
  auto second_named = start_named(name_, "sleep 300");
  auto bystander = start_named("bystander-" + std::to_string(::getpid()), "sleep 300");
  ASSERT_FALSE(descendant.empty());
  std::this_thread::sleep_for(100ms);  // let the shells exec

  // A name that matches nothing shows that unmatched names are harmless.
  auto signalled = sweep_processes_named({"not-running-anything", name_});

  EXPECT_TRUE(named->wait_for_exit(5s));
  EXPECT_TRUE(second_named->wait_for_exit(5s));
  // The grandchild runs as "sleep", not under name_, so it can be found only by the descendant
  // walk.
  EXPECT_NE(std::find(signalled.begin(), signalled.end(), std::stoi(descendant)), signalled.end());
  // The bystander runs under another name and must still be alive after 300 ms.
  EXPECT_FALSE(bystander->wait_for_exit(300ms)) << "a process with another name was killed";
  EXPECT_EQ(std::find(signalled.begin(), signalled.end(), ::getpid()), signalled.end());
}

TEST_F(ProcessSweep, NeverKillsTheCallingProcessAndFindsNothingTheSecondTime) {
  // The test binary's own name is passed so the calling process matches; the sweep must still skip
  // it.
  fs::path self_name = fs::read_symlink("/proc/self/exe").filename();
  auto named = start_named(name_, "sleep 300");
  std::this_thread::sleep_for(100ms);
  auto first = sweep_processes_named({self_name.string(), name_});
  EXPECT_EQ(std::find(first.begin(), first.end(), ::getpid()), first.end());
  EXPECT_TRUE(named->wait_for_exit(5s));
  // wait_for_exit returned only after the reader thread reaped the child, so a second sweep finds
  // no process under name_.
  EXPECT_TRUE(sweep_processes_named({name_}).empty());
}

}  // namespace
}  // namespace zelvo::platform
