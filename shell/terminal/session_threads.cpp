#include "shell/terminal/session_threads.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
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
  OutputChannel(framework::EventEmitter& events, std::uint32_t session_id) : events_(events), session_id_(session_id) {}

  void send_output(std::string data) {
    nlohmann::json payload = nlohmann::json::object();
    payload["session_id"] = session_id_;
    payload["data"] = std::move(data);
    payload["seq"] = next_seq_++;
    send(kTerminalOutputEvent, payload);
  }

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
  std::uint64_t last_sent() const { return next_seq_ - 1; }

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
  std::atomic<std::uint64_t> next_seq_{1};
  std::mutex mutex_;
  std::condition_variable reader_done_changed_;
  bool reader_done_ = false;
};

void run_reader(OutputChannel& channel, platform::PtyOutput& output, OutputFlow& flow) {
  std::vector<char> buffer(kTerminalReadChunk);
  std::string pending;
  try {
    while (true) {
      // Waiting here leaves the bytes in the terminal, so the program writing
      // them is held up instead of the window's event queue growing.
      flow.wait_for_room(channel.last_sent());
      std::size_t count = output.read(buffer.data(), buffer.size());
      if (count == 0) break;
      pending.append(buffer.data(), count);
      std::string text = take_decodable_utf8(pending);
      if (!text.empty()) channel.send_output(std::move(text));
    }
  } catch (const platform::PtyError& error) {
    channel.send_output("\r\n[terminal read error: " + std::string(error.what()) + "]\r\n");
  }
  if (!pending.empty()) channel.send_output(decode_utf8_lossy(pending));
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
                const platform::PtyOutput::StopHandle& reader_stop, OutputFlow& flow) {
  std::optional<platform::PtyExitStatus> status;
  std::string wait_error;
  try {
    status = process.wait();
  } catch (const platform::PtyError& error) {
    wait_error = error.what();
  }
  remove_session(state, channel.session_id());
  if (!status) {
    channel.send_output("\r\n[terminal wait error: " + wait_error + "]\r\n");
    return;
  }
  // Programs the shell left running in the background may keep the terminal
  // open; what the shell wrote is already queued, so drain it and stop.
  reader_stop.stop();
  flow.release();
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
  auto channel = std::make_shared<OutputChannel>(events, session_id);
  platform::PtyOutput::StopHandle reader_stop = output.stop_handle();
  try {
    std::thread([channel, flow, out = std::move(output), ticket = ThreadTicket(threads)]() mutable {
      run_reader(*channel, out, *flow);
    }).detach();
  } catch (const std::system_error&) {
    kill_and_reap(process);
    throw;
  }
  // The process is shared with the waiter's copy; only one of them waits.
  platform::PtyProcess reaper = process;
  try {
    std::thread([&state, channel, process, reader_stop, flow, ticket = ThreadTicket(threads)]() mutable {
      run_waiter(state, *channel, process, reader_stop, *flow);
    }).detach();
  } catch (const std::system_error&) {
    reader_stop.stop();
    flow->release();
    kill_and_reap(reaper);
    throw;
  }
}

}  // namespace zelvo::terminal
