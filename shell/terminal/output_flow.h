#pragma once
// The ledger of one terminal session's output events: it numbers them ("seq",
// from 1), holds the reader back while the page is behind, and throws away
// output the page has not drawn yet when the program is interrupted.
//
// Flow control: a page that asks for it acknowledges the events it has handed
// to its widget (cumulative seq). The reader stops reading the
// pseudo-terminal while too many events or too many bytes are
// unacknowledged, so a program that prints without end is held up by the
// terminal's own buffer instead of queuing megabytes in the window. Without
// limits the reader never waits.
//
// Interrupts: interrupt() marks everything sent so far as discarded (the page
// drops what it has not drawn up to the returned seq) and makes the reader
// drop what it read but has not sent, as a terminal flushes its output queue
// on Ctrl-C.
//
// Reach: a page that tells how many lines its widget keeps lets the reader
// drop, while the page is behind, output that later lines push out of the
// user's reach before it could be seen (see unreachable_output.h).
//
// Threading: any thread; release() wakes a waiting reader for good, so a
// session that is closed or has ended never waits for an acknowledgement.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

namespace zelvo::terminal {

struct FlowWindow {
  std::uint64_t events = 0;  // 0: no limit
  std::uint64_t bytes = 0;   // 0: no limit
};

// What may be in flight when the page acknowledges output: enough for the
// page to keep its widget busy across an acknowledgement's round trip, little
// enough that a flood never queues more than about a megabyte in the window.
inline constexpr FlowWindow kPageFlowWindow{32, 1u << 20};

class OutputFlow {
 public:
  explicit OutputFlow(FlowWindow window = {}) : window_(window) {}

  // Blocks while a full window is unacknowledged, unless released.
  void wait_for_room();
  bool has_room() const;

  // Counts interrupts; the reader notes it before each read, so it can tell
  // output read before an interrupt from output read after it.
  std::uint64_t generation() const;

  // Numbers an event of `bytes` about to be sent, or nullopt when an interrupt
  // since `generation` discarded its content. The caller sends numbered
  // events in the order they were numbered.
  std::optional<std::uint64_t> number_event(std::size_t bytes, std::uint64_t generation);

  // Events up to `seq` are handed over; older acknowledgements are ignored.
  void acknowledge(std::uint64_t seq);

  // Discards what has not been drawn: answers the seq of the last event sent,
  // which the page drops unless drawn, and counts those events as acknowledged.
  std::uint64_t interrupt();

  void release();

  std::uint64_t last_sent() const;

  // The page's widget keeps `scrollback` lines above a screen of `rows`.
  void set_reach(std::uint32_t scrollback, std::uint32_t rows);
  void set_rows(std::uint32_t rows);
  std::uint32_t rows() const;
  // Complete lines that must follow output for it to be out of reach: the
  // scrollback and twice the screen (the screen may grow). 0: never drop.
  std::size_t reachable_lines() const;

 private:
  bool has_room_locked() const;
  void acknowledge_locked(std::uint64_t seq);

  struct Sent {
    std::uint64_t seq;
    std::uint64_t bytes_through;  // bytes sent up to and including this event
  };

  const FlowWindow window_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Sent> unacknowledged_;
  std::uint64_t last_sent_ = 0;
  std::uint64_t bytes_sent_ = 0;
  std::uint64_t bytes_acknowledged_ = 0;
  std::uint64_t generation_ = 0;
  bool released_ = false;
  std::uint32_t scrollback_ = 0;
  std::uint32_t rows_ = 0;
};

}  // namespace zelvo::terminal
