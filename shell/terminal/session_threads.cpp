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

#include "shell/terminal/utf8_stream.h"

namespace zelvo::terminal {

namespace {

using namespace std::chrono_literals;

// How long the waiter lets the reader drain the last output of an ended shell
// before it reports the exit, so that the page sees that output first.
constexpr auto kReaderDrainGrace = 2000ms;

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
    }
    bytes_.append(bytes, count);
  }

  std::size_t size() const { return bytes_.size(); }
  std::uint64_t generation() const { return generation_; }
  // The decodable front; an incomplete character at the end waits for more.
  std::string take_text() { return take_decodable_utf8(bytes_); }
  std::string take_rest() { return decode_utf8_lossy(std::exchange(bytes_, {})); }

 private:
  OutputFlow& flow_;
  std::string bytes_;
  std::uint64_t generation_ = 0;
};

void run_reader(OutputChannel& channel, platform::PtyOutput& output) {
  using Clock = std::chrono::steady_clock;
  std::vector<char> buffer(kTerminalReadChunk);
  PendingOutput pending(channel.flow());
  Clock::time_point last_sent{};
  bool ended = false;
  try {
    while (!ended) {
      // Waiting here leaves the bytes in the terminal, so the program writing
      // them is held up instead of the window's event queue growing.
      channel.flow().wait_for_room();
      std::size_t count = output.read(buffer.data(), buffer.size());
      if (count == 0) break;
      pending.append(buffer.data(), count);
      // Quiet terminal: take only what is already there. Flood: keep reading
      // until one interval after the last event.
      const Clock::time_point gather_until = last_sent + kFloodInterval;
      while (pending.size() < kMaxEventBytes) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(gather_until - Clock::now());
        std::optional<std::size_t> more = output.read_within(
            buffer.data(), std::min(buffer.size(), kMaxEventBytes - pending.size()), std::max(left, 0ms));
        if (!more) break;
        if (*more == 0) {
          ended = true;
          break;
        }
        pending.append(buffer.data(), *more);
      }
      std::string text = pending.take_text();
      if (!text.empty() && channel.send_output(std::move(text), pending.generation())) last_sent = Clock::now();
    }
  } catch (const platform::PtyError& error) {
    channel.send_notice("\r\n[terminal read error: " + std::string(error.what()) + "]\r\n");
  }
  if (pending.size() > 0) channel.send_output(pending.take_rest(), pending.generation());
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
