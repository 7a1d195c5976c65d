/*
 * Runs the shared shutdown sequence against real processes: copies of /bin/sleep under a sidecar
 * name and under another name. The tests check which processes exit, what each state holds
 * afterwards, that the pause lasts its full length, and that repeated, cancelled, missing or
 * poisoned states do not stop the sequence. TearDown kills every spawned child, so a failed test
 * leaves no sleeper running.
 */
#include "shell/update.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <thread>

namespace zelvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Throws while holding the guard, leaving the state poisoned. Later locks then give the empty
// guard that the shutdown steps skip.
template <class T>
void poison(framework::ManagedState<T>& state) {
  try {
    auto guard = state.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
}

// Real processes started from copies of /bin/sleep in a temporary folder.
// The sidecar name is unique per run so that the sweep never reaches other
// tests' processes (or a real sidecar) running at the same time.
class UpdatePreparation : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps folders from concurrent runs apart.
    dir_ = fs::temp_directory_path() / ("update-test-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    sidecar_name_ = "vesper-sidecar-test-" + std::to_string(::getpid());
    fs::copy_file("/bin/sleep", dir_ / sidecar_name_);
    fs::copy_file("/bin/sleep", dir_ / "bystander");
  }
  void TearDown() override {
    for (auto& child : children_) child->kill();
    fs::remove_all(dir_);
  }

  std::shared_ptr<platform::ChildProcess> start(const std::string& name) {
    // Each copy sleeps for 300 seconds, so it is still alive unless something kills it.
    auto result = platform::ChildProcess::spawn({(dir_ / name).string(), {"300"}}, nullptr);
    EXPECT_TRUE(std::holds_alternative<std::shared_ptr<platform::ChildProcess>>(result));
    children_.push_back(std::get<std::shared_ptr<platform::ChildProcess>>(result));
    return children_.back();
  }

  void prepare(std::chrono::milliseconds delay = 50ms) {
    prepare_sidecars_for_shutdown({&exit_, &server_, &adapters_}, {sidecar_name_}, delay);
  }

  fs::path dir_;
  std::string sidecar_name_;
  std::vector<std::shared_ptr<platform::ChildProcess>> children_;
  framework::ManagedState<AppExitState> exit_;
  framework::ManagedState<server::ServerState> server_;
  framework::ManagedState<server::AdapterState> adapters_;
};

TEST_F(UpdatePreparation, StopsTrackedSidecarsSweepsStrayOnesAndRaisesTheExitFlag) {
  auto server = start(sidecar_name_);
  auto feishu = start(sidecar_name_);
  // Three processes share the sidecar name. Only two are recorded in states, so the third can stop
  // only through the sweep.
  auto stray = start(sidecar_name_);  // e.g. left by a second instance: in no state
  auto bystander = start("bystander");
  server_.lock()->running = server::RunningServer{"http://127.0.0.1:4000", server};
  server_.lock()->last_error = "kept";
  adapters_.lock()->processes.push_back({"feishu", feishu});
  // The sweep matches by executable name, which each copy has only after its exec.
  std::this_thread::sleep_for(100ms);  // let the copies exec

  auto started = std::chrono::steady_clock::now();
  prepare(400ms);
  // The elapsed time includes the pause, so it must be at least the 400 ms passed in.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 400ms);

  EXPECT_TRUE(exit_.lock()->exiting);
  EXPECT_FALSE(server_.lock()->running);
  // Stopping clears the running server but keeps its last error.
  EXPECT_EQ(server_.lock()->last_error, "kept");
  EXPECT_TRUE(adapters_.lock()->processes.empty());
  for (auto& child : {server, feishu, stray}) EXPECT_TRUE(child->wait_for_exit(5s)) << child->pid();
  // The sweep matches names exactly, so the "bystander" copy keeps running.
  EXPECT_FALSE(bystander->wait_for_exit(200ms)) << "a process with another name was killed";
}

TEST_F(UpdatePreparation, RepeatsAndCancelsCleanly) {
  prepare();
  prepare();  // nothing left to stop; the sweep runs again
  EXPECT_TRUE(exit_.lock()->exiting);
  cancel_update_install(&exit_);
  EXPECT_FALSE(exit_.lock()->exiting);
  EXPECT_FALSE(server_.lock()->running) << "cancelling does not restart anything";
}

TEST_F(UpdatePreparation, MissingOrPoisonedStatesAreSkipped) {
  // All three states are null. Only the sweep and the pause run, and nothing fails.
  prepare_sidecars_for_shutdown({}, {sidecar_name_}, 0ms);
  cancel_update_install(nullptr);

  auto tracked = start(sidecar_name_);
  adapters_.lock()->processes.push_back({"feishu", tracked});
  poison(exit_);
  poison(server_);
  // The exit and server states are poisoned, yet the adapters are still stopped. A skipped state
  // does not halt the steps that follow it.
  prepare();
  EXPECT_TRUE(tracked->wait_for_exit(5s));
  EXPECT_TRUE(adapters_.lock()->processes.empty());
  cancel_update_install(&exit_);  // poisoned: skipped without failing
}

}  // namespace
}  // namespace zelvo
