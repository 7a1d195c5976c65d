#include "shell/platform/thread_priority.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

namespace zelvo::platform {
namespace {

int nice_of(pid_t thread) { return ::getpriority(PRIO_PROCESS, static_cast<id_t>(thread)); }

// Only the calling thread yields; the rest of the process keeps its priority.
TEST(ThreadPriorityTest, LowersOnlyTheCallingThread) {
  const int process_nice = nice_of(::gettid());
  int before = 0;
  int after = 0;
  std::thread([&] {
    before = nice_of(::gettid());
    lower_current_thread_priority();
    after = nice_of(::gettid());
  }).join();
  EXPECT_EQ(before, process_nice);
  EXPECT_EQ(after, std::min(before + 10, 19));
  EXPECT_EQ(nice_of(::gettid()), process_nice);
}

}  // namespace
}  // namespace zelvo::platform
