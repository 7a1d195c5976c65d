/*
 * Tests SingleInstance end to end, each in a fresh temporary folder: a handover from a second
 * instance, cleanup of a stale socket, eight simultaneous launches, succession after the primary
 * ends, and a client that sends text that is not JSON. Callbacks run on the listener thread, so
 * tests that wait for one use a mutex and a condition variable with a five-second limit.
 */
#include "shell/framework/single_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zelvo::framework {
namespace {

namespace fs = std::filesystem;

struct TempRuntimeDir {
  fs::path path;
  TempRuntimeDir() {
    std::string pattern = (fs::temp_directory_path() / "zelvo-si-XXXXXX").string();
    // mkdtemp replaces the Xs in place, so the pattern's buffer becomes the folder's name.
    path = ::mkdtemp(pattern.data());
  }
  ~TempRuntimeDir() { fs::remove_all(path); }
};

TEST(SingleInstance, ASecondLaunchHandsOverItsArgumentsAndDirectory) {
  TempRuntimeDir dir;
  fs::path socket = SingleInstance::socket_path(dir.path, "com.example.test");
  SingleInstance primary(socket);
  std::mutex mutex;
  std::condition_variable received;
  std::optional<Handover> got;
  ASSERT_TRUE(primary.listen([&](const Handover& handover) {
    std::lock_guard lock(mutex);
    got = handover;
    received.notify_all();
  }));
  // The socket file must give others no access bits.
  EXPECT_EQ(fs::status(socket).permissions() & fs::perms::others_all, fs::perms::none);

  SingleInstance second(socket);
  EXPECT_TRUE(second.hand_over({{"zelvo-agent", "--flag"}, "/some/cwd"}));
  std::unique_lock lock(mutex);
  // hand_over returns once "ok" arrives, which comes before the callback, so the result is
  // awaited.
  ASSERT_TRUE(received.wait_for(lock, std::chrono::seconds(5), [&] { return got.has_value(); }));
  EXPECT_EQ(got->args, (std::vector<std::string>{"zelvo-agent", "--flag"}));
  EXPECT_EQ(got->cwd, "/some/cwd");
}

TEST(SingleInstance, WithoutARunningInstanceTheStaleSocketIsCleared) {
  TempRuntimeDir dir;
  fs::path socket = dir.path / "stale.sock";
  {
    // A socket file nobody listens on any more, as a crash leaves it.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket.c_str());
    // Bound and then closed without listen, so connecting is refused while the file remains.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  SingleInstance instance(socket);
  // Nobody holds the lock, so this instance takes it, removes the file and must become primary.
  EXPECT_FALSE(instance.hand_over({{"zelvo-agent"}, "/"}));
  EXPECT_FALSE(fs::exists(socket));
  EXPECT_TRUE(instance.listen([](const Handover&) {}));
}

TEST(SingleInstance, LaunchesStartedAtTheSameMomentEndWithExactlyOnePrimary) {
  TempRuntimeDir dir;
  fs::path socket = SingleInstance::socket_path(dir.path, "com.example.race");
  constexpr int kLaunches = 8;
  std::mutex mutex;
  std::condition_variable changed;
  int ready = 0;
  int primaries = 0;
  int handed_over = 0;
  int received = 0;
  // Declared last, so the primary's listener stops before what it reports to goes.
  std::vector<std::unique_ptr<SingleInstance>> instances;
  for (int i = 0; i < kLaunches; ++i) instances.push_back(std::make_unique<SingleInstance>(socket));
  std::vector<std::thread> launches;
  for (int i = 0; i < kLaunches; ++i) {
    launches.emplace_back([&, i] {
      {
        // Every launch starts at once, as a double click on a slow desktop does.
        std::unique_lock lock(mutex);
        ++ready;
        changed.notify_all();
        // Acts as a barrier: no thread calls hand_over until all eight have arrived.
        changed.wait(lock, [&] { return ready == kLaunches; });
      }
      SingleInstance& instance = *instances[i];
      if (instance.hand_over({{"launch-" + std::to_string(i)}, "/"})) {
        std::lock_guard lock(mutex);
        ++handed_over;
        return;
      }
      bool listening = instance.listen([&](const Handover&) {
        std::lock_guard lock(mutex);
        ++received;
        changed.notify_all();
      });
      std::lock_guard lock(mutex);
      // Only a launch whose listen succeeded counts as primary; the test expects exactly one.
      if (listening) ++primaries;
    });
  }
  for (auto& launch : launches) launch.join();
  EXPECT_EQ(primaries, 1);
  // Seven launches delivered, and each delivery also reaches the callback, which is counted in
  // received.
  EXPECT_EQ(handed_over, kLaunches - 1);
  std::unique_lock lock(mutex);
  EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(5), [&] { return received == kLaunches - 1; }));
}

TEST(SingleInstance, TheNextLaunchAfterThePrimaryEndsBecomesPrimary) {
  TempRuntimeDir dir;
  fs::path socket = dir.path / "next.sock";
  {
    SingleInstance first(socket);
    ASSERT_FALSE(first.hand_over({{"a"}, "/"}));
    ASSERT_TRUE(first.listen([](const Handover&) {}));
    std::string error;
    // first still holds the lock, so a second listener on the same path is refused.
    EXPECT_FALSE(SingleInstance(socket).listen([](const Handover&) {}, &error)) << "two primaries";
  }
  // Leaving the scope ran first's destructor, which removed the socket and then released the lock.
  SingleInstance second(socket);
  EXPECT_FALSE(second.hand_over({{"b"}, "/"}));
  EXPECT_TRUE(second.listen([](const Handover&) {}));
}

TEST(SingleInstance, GarbageFromAClientIsIgnored) {
  TempRuntimeDir dir;
  fs::path socket = dir.path / "x.sock";
  SingleInstance primary(socket);
  int calls = 0;
  ASSERT_TRUE(primary.listen([&](const Handover&) { ++calls; }));
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket.c_str());
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const char garbage[] = "not json\n";
  ASSERT_GT(::write(fd, garbage, sizeof garbage - 1), 0);
  char reply[8] = {};
  // read returns 0 because serve closed the connection without writing "ok".
  EXPECT_EQ(::read(fd, reply, sizeof reply), 0) << "closed without an answer";
  ::close(fd);
  // The listener is still there for a real handover.
  EXPECT_TRUE(SingleInstance(socket).hand_over({{"a"}, "/"}));
}

}  // namespace
}  // namespace zelvo::framework
