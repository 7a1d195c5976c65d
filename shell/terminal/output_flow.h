#pragma once
// Output flow control for one terminal session. A page that asks for it
// acknowledges the output events it has drawn ("seq", cumulative); the
// session's reader stops reading the pseudo-terminal while too many sent
// events are unacknowledged, so a program that prints without end is held up
// by the terminal's own buffer instead of queuing megabytes of events in the
// window. Without a window (0) the reader never waits.
//
// Threading: any thread; release() wakes a waiting reader for good, so a
// session that is closed or has ended never waits for an acknowledgement.

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace zelvo::terminal {

// Events in flight when the page acknowledges output: 32 chunks of at most
// 8 KiB keep the page busy without letting it fall far behind.
inline constexpr std::uint64_t kDefaultUnacknowledgedEvents = 32;

class OutputFlow {
 public:
  explicit OutputFlow(std::uint64_t window = 0) : window_(window) {}

  // Blocks while `last_sent` (the seq of the last event sent) is a full
  // window ahead of the last acknowledgement, unless released.
  void wait_for_room(std::uint64_t last_sent);

  // Events up to `seq` are drawn; older acknowledgements are ignored.
  void acknowledge(std::uint64_t seq);

  void release();

  bool limited() const { return window_ != 0; }

 private:
  const std::uint64_t window_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t acknowledged_ = 0;
  bool released_ = false;
};

}  // namespace zelvo::terminal
