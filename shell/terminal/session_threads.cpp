#include "shell/terminal/session_threads.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "shell/platform/thread_priority.h"
#include "shell/terminal/unreachable_output.h"
#include "shell/terminal/utf8_stream.h"

namespace zelvo::terminal {

namespace {

using namespace std::chrono_literals;

// How long the waiter lets the reader drain the last output of an ended shell
// before it reports the exit, so that the page sees that output first.
constexpr auto kReaderDrainGrace = 2000ms;

// While reading ahead of a page that is behind, how often the reader looks whether it has room again.
constexpr auto kReadAheadPoll = 5ms;
// While output is being dropped, how often the page gets a new screen.
constexpr auto kDroppingFloodInterval = 200ms;
// Less than this is sent rather than dropped: the look costs more than it saves.
constexpr std::size_t kMinDroppedBeforeSending = 16u << 10;

// What the reader and the waiter of one session share.
class OutputChannel {
 public:
  OutputChannel(framework::EventEmitter& events, std::uint32_t session_id, std::shared_ptr<OutputFlow> flow)
      : events_(events), session_id_(session_id), flow_(std::move(flow)) {}

  // Sends output read since `generation`; answers false when an interrupt has
  // discarded it meanwhile.
  bool send_output(std::string data, std::uint64_t generation) {
    std::optional<std::uint64_t> seq = flow_->number_event(data.size(), generation);
    if (!seq) return false;
    nlohmann::json payload = nlohmann::json::object();
    payload["session_id"] = session_id_;
    payload["data"] = std::move(data);
    payload["seq"] = *seq;
    send(kTerminalOutputEvent, payload);
    return true;
  }

  // The terminal's own messages (read and wait errors) are never discarded.
  void send_notice(std::string text) { send_output(std::move(text), flow_->generation()); }

  void send_exit(const platform::PtyExitStatus& status) {
    nlohmann::json signal = nullptr;
    if (status.signal) signal = *status.signal;
    send(kTerminalExitEvent, {{"session_id", session_id_}, {"code", status.code}, {"signal", signal}});
  }

  void mark_reader_done() {
    std::lock_guard lock(mutex_);
    reader_done_ = true;
    reader_done_changed_.notify_all();
  }

  void wait_for_reader(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    reader_done_changed_.wait_for(lock, timeout, [this] { return reader_done_; });
  }

  std::uint32_t session_id() const { return session_id_; }
  OutputFlow& flow() { return *flow_; }

 private:
  // A window that cannot take the event does not stop the session.
  void send(const char* event, const nlohmann::json& payload) {
    try {
      events_.emit(event, payload);
    } catch (const std::exception&) {
    }
  }

  framework::EventEmitter& events_;
  const std::uint32_t session_id_;
  const std::shared_ptr<OutputFlow> flow_;
  std::mutex mutex_;
  std::condition_variable reader_done_changed_;
  bool reader_done_ = false;
};

// Output read from the terminal and not yet sent, with the interrupt
// generation it belongs to: bytes whose read finished before an interrupt are
// dropped, as the terminal flushes what the program wrote before Ctrl-C.
class PendingOutput {
 public:
  explicit PendingOutput(OutputFlow& flow) : flow_(flow) {}

  void append(const char* bytes, std::size_t count) {
    std::uint64_t generation = flow_.generation();
    if (generation != generation_) {
      bytes_.clear();
      generation_ = generation;
      next_drop_at_ = kDropFrom;
      dropped_since_sent_ = false;
    }
    bytes_.append(bytes, count);
  }

  std::size_t size() const { return bytes_.size(); }
  // Whether anything can be sent: more than the start of one character that more bytes must complete.
  bool has_text() const { return !bytes_.empty() && !is_incomplete_utf8(bytes_); }
  std::uint64_t generation() const { return generation_; }

  // Whether reading may go on while the page is behind: the page said what it
  // keeps, and what is held can still be cut down to that.
  bool may_read_ahead() const { return flow_.reachable_lines() > 0 && bytes_.size() < kReadAheadLimit; }

  // Drops what later lines push out of the page's reach (see unreachable_output.h)
  // when it is at least `min_bytes`; answers whether anything was dropped.
  bool drop_unreachable(std::size_t min_bytes) {
    std::size_t keep = flow_.reachable_lines();
    if (keep == 0) return false;
    auto span = find_unreachable_span(bytes_, keep, min_bytes);
    if (!span || !modes_at(span->start)) return false;
    bytes_.replace(span->start, span->end - span->start, span->replay);
    dropped_since_sent_ = true;
    return true;
  }

  // The same for a flood that keeps coming: looks again only once what is
  // held has doubled since the last look, so each byte is looked at a few times.
  bool drop_unreachable_while_flooding() {
    if (bytes_.size() < next_drop_at_) return false;
    bool dropped = drop_unreachable(kDropFrom / 2);
    next_drop_at_ = std::max(kDropFrom, 2 * bytes_.size());
    return dropped;
  }

  // Whether output was dropped since the last text was taken.
  bool dropped_since_sent() const { return dropped_since_sent_; }

  // The decodable front, at most `limit` bytes; a character the limit cuts, or
  // an incomplete one at the end, waits for the next take.
  std::string take_text(std::size_t limit) { return sending(take_decodable_utf8(bytes_, limit)); }

  // While a flood is being cut: everything up to the lines in the
  // page's reach, and a copy of the last screen of them without colour
  // changes, so that the page shows where the flood is at without parsing
  // thousands of lines a few times a second. The lines in reach stay held
  // and go out once the flood stops, pushing the copy out of reach. Nullopt
  // when that cannot be done safely (controls among the last lines, a mode
  // where lines do not simply scroll); then everything is sent as usual.
  std::optional<std::string> take_preview() {
    std::size_t keep = flow_.reachable_lines();
    if (keep == 0) return std::nullopt;
    std::optional<std::size_t> held = start_of_last_lines(bytes_, keep);
    if (!held || *held > kMaxEventBytes || !modes_at(*held)) return std::nullopt;
    std::optional<std::string> screen = plain_last_lines(std::string_view(bytes_).substr(*held), flow_.rows());
    if (!screen) return std::nullopt;
    std::string text = decode_utf8_lossy(std::string_view(bytes_).substr(0, *held)) + decode_utf8_lossy(*screen);
    bytes_.erase(0, *held);
    return sending(std::move(text));
  }

  std::string take_rest() { return sending(decode_utf8_lossy(std::exchange(bytes_, {}))); }

 private:
  // Read ahead at most this much while the page is behind; drop once this much is held.
  static constexpr std::size_t kReadAheadLimit = 1u << 20;
  static constexpr std::size_t kDropFrom = 256u << 10;

  // Notes `text` as sent: the page's terminal parses it, and what is left is looked at afresh.
  std::string sending(std::string text) {
    sent_modes_.feed(text);
    next_drop_at_ = std::max(kDropFrom, 2 * bytes_.size());
    dropped_since_sent_ = false;
    return text;
  }

  // Whether the terminal, having parsed what was sent and the pending bytes before `at`, may drop plain lines there.
  bool modes_at(std::size_t at) const {
    OutputModes modes = sent_modes_;
    modes.feed(std::string_view(bytes_).substr(0, at));
    return modes.plain_lines_droppable();
  }

  OutputFlow& flow_;
  std::string bytes_;
  std::uint64_t generation_ = 0;
  std::size_t next_drop_at_ = kDropFrom;
  bool dropped_since_sent_ = false;
  // The terminal's modes after everything sent so far.
  OutputModes sent_modes_;
};

// Waits until the page has room for another event. Meanwhile, when the page
// keeps a known number of lines, output goes on being read and what would
// scroll out of reach is dropped, so a flood costs the page only its last
// screens instead of holding the program to the page's pace. Answers false
// when the output has ended.
bool wait_for_room(OutputChannel& channel, platform::PtyOutput& output, PendingOutput& pending,
                   std::vector<char>& buffer) {
  while (!channel.flow().has_room()) {
    if (!pending.may_read_ahead()) {
      channel.flow().wait_for_room();
      return true;
    }
    std::optional<std::size_t> count = output.read_within(buffer.data(), buffer.size(), kReadAheadPoll);
    if (count && *count == 0) return false;
    if (count) {
      pending.append(buffer.data(), *count);
      pending.drop_unreachable_while_flooding();
    }
  }
  return true;
}

void run_reader(OutputChannel& channel, platform::PtyOutput& output) {
  // Pumping output is background work: when a flood and the window compete
  // for a busy machine, the window (and its drawing of the flood) goes first.
  platform::lower_current_thread_priority();
  using Clock = std::chrono::steady_clock;
  std::vector<char> buffer(kTerminalReadChunk);
  PendingOutput pending(channel.flow());
  Clock::time_point last_sent{};
  bool dropping = false;  // the last event was cut down
  bool ended = false;
  try {
    while (!ended) {
      // Waiting here leaves the bytes in the terminal, so the program writing
      // them is held up instead of the window's event queue growing.
      ended = !wait_for_room(channel, output, pending, buffer);
      if (!ended && !pending.has_text()) {
        std::size_t count = output.read(buffer.data(), buffer.size());
        if (count == 0) break;
        pending.append(buffer.data(), count);
      }
      // Quiet terminal: take only what is already there. Flood: keep reading
      // until one interval after the last event, or a little longer while
      // output is being dropped (a new screen a few times a second is all the
      // page needs then); the flood is over once nothing comes for an interval.
      dropping = dropping || pending.dropped_since_sent();
      const Clock::time_point gather_until = last_sent + (dropping ? kDroppingFloodInterval : kFloodInterval);
      while (!ended) {
        if (pending.size() >= kMaxEventBytes && !pending.drop_unreachable_while_flooding()) break;
        dropping = dropping || pending.dropped_since_sent();
        const Clock::time_point now = Clock::now();
        if (dropping && now >= gather_until) break;
        auto wait = std::clamp(std::chrono::ceil<std::chrono::milliseconds>(gather_until - now), 0ms,
                               std::chrono::milliseconds(kFloodInterval));
        std::optional<std::size_t> more = output.read_within(buffer.data(), buffer.size(), wait);
        if (!more) break;
        if (*more == 0) {
          ended = true;
          break;
        }
        pending.append(buffer.data(), *more);
      }
      pending.drop_unreachable(kMinDroppedBeforeSending);
      dropping = pending.dropped_since_sent();
      // A cut event shows the last screen and holds the lines in reach back
      // until output stops (the next round finds it quiet and sends them).
      std::optional<std::string> preview;
      if (dropping && !ended) preview = pending.take_preview();
      std::string text = preview ? std::move(*preview) : pending.take_text(kMaxEventBytes);
      if (!text.empty() && channel.send_output(std::move(text), pending.generation())) last_sent = Clock::now();
    }
  } catch (const platform::PtyError& error) {
    channel.send_notice("\r\n[terminal read error: " + std::string(error.what()) + "]\r\n");
  }
  pending.drop_unreachable(kMinDroppedBeforeSending);
  while (pending.size() > 0) {
    std::string text = pending.take_text(kMaxEventBytes);
    if (text.empty()) text = pending.take_rest();
    channel.send_output(std::move(text), pending.generation());
  }
  channel.mark_reader_done();
}

void remove_session(TerminalStateHandle& state, std::uint32_t session_id) {
  std::shared_ptr<TerminalSession> removed;
  if (auto sessions = state.lock()) {
    auto it = sessions->sessions.find(session_id);
    if (it != sessions->sessions.end()) {
      removed = std::move(it->second);
      sessions->sessions.erase(it);
    }
  }
  // `removed` closes the session's descriptors here, outside the lock.
}

void run_waiter(TerminalStateHandle& state, OutputChannel& channel, platform::PtyProcess& process,
                const platform::PtyOutput::StopHandle& reader_stop) {
  std::optional<platform::PtyExitStatus> status;
  std::string wait_error;
  try {
    status = process.wait();
  } catch (const platform::PtyError& error) {
    wait_error = error.what();
  }
  remove_session(state, channel.session_id());
  if (!status) {
    channel.send_notice("\r\n[terminal wait error: " + wait_error + "]\r\n");
    return;
  }
  // Programs the shell left running in the background may keep the terminal
  // open; what the shell wrote is already queued, so drain it and stop.
  reader_stop.stop();
  channel.flow().release();
  channel.wait_for_reader(kReaderDrainGrace);
  channel.send_exit(*status);
}

void kill_and_reap(platform::PtyProcess& process) {
  try {
    process.killer().kill();
    process.wait();
  } catch (const platform::PtyError&) {
  }
}

}  // namespace

void start_session_threads(TerminalStateHandle& state, framework::EventEmitter& events,
                           const std::shared_ptr<SessionThreads>& threads, std::uint32_t session_id,
                           platform::PtyOutput output, platform::PtyProcess process,
                           std::shared_ptr<OutputFlow> flow) {
  auto channel = std::make_shared<OutputChannel>(events, session_id, flow);
  platform::PtyOutput::StopHandle reader_stop = output.stop_handle();
  try {
    std::thread([channel, out = std::move(output), ticket = ThreadTicket(threads)]() mutable {
      run_reader(*channel, out);
    }).detach();
  } catch (const std::system_error&) {
    kill_and_reap(process);
    throw;
  }
  // The process is shared with the waiter's copy; only one of them waits.
  platform::PtyProcess reaper = process;
  try {
    std::thread([&state, channel, process, reader_stop, ticket = ThreadTicket(threads)]() mutable {
      run_waiter(state, *channel, process, reader_stop);
    }).detach();
  } catch (const std::system_error&) {
    reader_stop.stop();
    flow->release();
    kill_and_reap(reaper);
    throw;
  }
}

}  // namespace zelvo::terminal
