#include "shell/framework/single_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>

namespace zelvo::framework {
namespace {

namespace fs = std::filesystem;

struct TempRuntimeDir {
  fs::path path;
  TempRuntimeDir() {
    std::string pattern = (fs::temp_directory_path() / "zelvo-si-XXXXXX").string();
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
  EXPECT_EQ(fs::status(socket).permissions() & fs::perms::others_all, fs::perms::none);

  SingleInstance second(socket);
  EXPECT_TRUE(second.hand_over({{"zelvo-agent", "--flag"}, "/some/cwd"}));
  std::unique_lock lock(mutex);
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
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  SingleInstance instance(socket);
  EXPECT_FALSE(instance.hand_over({{"zelvo-agent"}, "/"}));
  EXPECT_FALSE(fs::exists(socket));
  EXPECT_TRUE(instance.listen([](const Handover&) {}));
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
  EXPECT_EQ(::read(fd, reply, sizeof reply), 0) << "closed without an answer";
  ::close(fd);
  // The listener is still there for a real handover.
  EXPECT_TRUE(SingleInstance(socket).hand_over({{"a"}, "/"}));
}

}  // namespace
}  // namespace zelvo::framework
