/*
 * Tests OutputFlow: table cases for when the window closes and reopens, stale acknowledgements, a
 * blocked reader thread woken by acknowledge or release, and numbering across an interrupt.
 */
#include "shell/terminal/output_flow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace zelvo::terminal {
namespace {

using namespace std::chrono_literals;

// Sends events of the given sizes in the current generation; answers the last seq.
std::uint64_t send(OutputFlow& flow, const std::vector<std::size_t>& sizes) {
  std::uint64_t seq = 0;
  // Reading the generation just before numbering leaves no interrupt in between, so value() finds
  // a seq.
  for (std::size_t bytes : sizes) seq = flow.number_event(bytes, flow.generation()).value();
  return seq;
}

TEST(OutputFlow, WindowClosesOnEventsOrBytesInFlightAndAcknowledgementsReopenIt) {
  struct Case {
    const char* name;
    FlowWindow window;
    std::vector<std::size_t> sent;
    std::uint64_t acknowledged;  // 0: none
    bool room;
  };
  // The byte cases trace as 60+39=99 below 100 and 60+40=100 reaching it; acknowledging seq 1
  // leaves 50 in flight; one 500-byte event exceeds 100 alone.
  const Case cases[] = {
      {"unlimited", {}, {1u << 30, 1u << 30, 1}, 0, true},
      {"events below the limit", {3, 0}, {10, 10}, 0, true},
      {"events at the limit", {3, 0}, {10, 10, 10}, 0, false},
      {"one event acknowledged", {3, 0}, {10, 10, 10}, 1, true},
      {"bytes below the limit", {0, 100}, {60, 39}, 0, true},
      {"bytes at the limit", {0, 100}, {60, 40}, 0, false},
      {"one big event fills the byte window", {32, 100}, {500}, 0, false},
      {"bytes freed by acknowledging the first event", {0, 100}, {60, 50}, 1, true},
      {"acknowledging an unsent seq frees everything", {2, 10}, {50, 50}, 99, true},
  };
  for (const Case& c : cases) {
    OutputFlow flow(c.window);
    std::uint64_t last = send(flow, c.sent);
    // send answers the last seq, so n events end at seq n.
    EXPECT_EQ(last, c.sent.size()) << c.name << ": events are numbered from 1";
    if (c.acknowledged) flow.acknowledge(c.acknowledged);
    EXPECT_EQ(flow.has_room(), c.room) << c.name;
  }
}

TEST(OutputFlow, OlderAcknowledgementsChangeNothing) {
  OutputFlow flow({2, 0});
  send(flow, {1, 1, 1, 1});
  flow.acknowledge(3);
  EXPECT_TRUE(flow.has_room());
  // Acknowledging 1 after 3 is ignored because entries up to 3 are already gone, so seq 4 and 5
  // then fill the two-event window.
  flow.acknowledge(1);
  send(flow, {1});
  EXPECT_FALSE(flow.has_room()) << "seq 4 and 5 are in flight";
}

TEST(OutputFlow, AWaitingReaderWakesOnAcknowledgementOrRelease) {
  for (bool by_release : {false, true}) {
    OutputFlow flow({1, 0});
    send(flow, {8});
    std::atomic<bool> woke = false;
    std::thread reader([&] {
      flow.wait_for_room();
      woke = true;
    });
    // The sleep only gives the reader time to block; woke still being false shows that it waited.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(woke) << "the reader waits while the window is full";
    if (by_release) {
      flow.release();
    } else {
      flow.acknowledge(1);
    }
    reader.join();
    EXPECT_TRUE(woke);
  }
}

TEST(OutputFlow, InterruptDiscardsWhatWasReadBeforeItAndCountsTheSentAsAcknowledged) {
  OutputFlow flow({2, 0});
  // before is generation 0; the interrupt raises it to 1, so numbering with before is refused.
  std::uint64_t before = flow.generation();
  send(flow, {5, 5});
  EXPECT_FALSE(flow.has_room());

  EXPECT_EQ(flow.interrupt(), 2u) << "the page drops what it has not drawn up to seq 2";
  EXPECT_TRUE(flow.has_room()) << "the page will never acknowledge what it dropped";
  EXPECT_EQ(flow.number_event(5, before), std::nullopt) << "output read before the interrupt is not sent";
  // The refused event took no seq, so the next event is 3.
  EXPECT_EQ(flow.number_event(5, flow.generation()), 3u) << "numbering goes on after the interrupt";
  EXPECT_EQ(flow.last_sent(), 3u);
  EXPECT_EQ(flow.interrupt(), 3u);
}

}  // namespace
}  // namespace zelvo::terminal
