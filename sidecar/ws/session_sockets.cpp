/*
 * Routes WebSocket events by channel: an "adapters/" channel naming one of four platforms gets a
 * greeting and ping replies, any other "adapters/" channel is refused, and every other channel is
 * looked up as a stored session and attached to the conversation hub through an OutboxSink that
 * turns JSON frames into socket text. on_open first counts the socket against the per-channel and
 * total limits in admitted_ and per_channel_, and on_close undoes that count and detaches the sink
 * kept in sinks_. The three maps share mutex_, which is released before any call to the hub or an
 * Outbox.
 */
#include "ws/session_sockets.h"

#include <iostream>

#include "common/json_reader.h"

namespace vesper::ws {

using nlohmann::json;

namespace {

constexpr const char* kAdapterPrefix = "adapters/";

// rfind with position 0 only tests for the prefix at the start.
bool is_adapter_channel(const std::string& channel) { return channel.rfind(kAdapterPrefix, 0) == 0; }

bool is_known_platform(const std::string& channel) {
  // Called only after is_adapter_channel, so the substring start lies within the string.
  const std::string platform = channel.substr(std::string(kAdapterPrefix).size());
  return platform == "feishu" || platform == "telegram" || platform == "wechat" || platform == "dingtalk";
}

std::string error_frame(const std::string& code, const std::string& message) {
  // The replace handler substitutes invalid UTF-8, such as from a channel name, instead of
  // throwing while serialising.
  return json{{"type", "error"}, {"code", code}, {"message", message}}.dump(-1, ' ', false, json::error_handler_t::replace);
}

class OutboxSink : public agent::FrameSink {
 public:
  explicit OutboxSink(std::shared_ptr<Outbox> outbox) : outbox_(std::move(outbox)) {}
  void send_frame(const json& frame) override {
    outbox_->send_text(frame.dump(-1, ' ', false, json::error_handler_t::replace));
  }
  void close() override { outbox_->close(); }

 private:
  std::shared_ptr<Outbox> outbox_;
};

void answer_adapter(const std::shared_ptr<Outbox>& outbox, std::string_view text) {
  const auto parsed = zelvo::json::parse(text);
  // Malformed JSON and any type other than "ping" both get the UNKNOWN_TYPE reply.
  if (parsed.ok() && zelvo::json::JsonReader(parsed.value)["type"].raw() == "ping") {
    outbox->send_text(R"({"type":"pong"})");
  } else {
    outbox->send_text(R"({"type":"error","code":"UNKNOWN_TYPE","message":"Unknown message type."})");
  }
}

}  // namespace

// Empty or whitespace-only titles count as placeholders; "  New Session\n" trims to "New Session"
// and is one too.
bool is_placeholder_title(const std::string& title) {
  const auto first = title.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return true;
  const std::string trimmed = title.substr(first, title.find_last_not_of(" \t\r\n") - first + 1);
  return trimmed == "New Session" || trimmed == "Untitled Session";
}

agent::SessionContext SessionSockets::context_for(const storage::SessionRecord& record) {
  agent::SessionContext context;
  context.session_id = record.id;
  context.work_dir = record.work_dir;
  context.transcript_path = record.transcript_path;
  context.has_title = !is_placeholder_title(record.title);
  // The hooks capture services_ and workers_ by reference and the id by value, so they never refer
  // to `record`.
  const std::string id = record.id;
  api::Services& services = services_;
  util::WorkerPool& workers = workers_;
  // Saving the index syncs the disk; the first message arrives on a network thread.
  context.hooks.set_title = [&services, &workers, id](const std::string& title) {
    workers.post([&services, id, title] { services.sessions.set_title(id, title); });
  };
  context.hooks.touch = [&services, id] { services.sessions.touch(id); };
  context.hooks.default_permission_mode = [&services] { return services.permission_mode(); };
  context.hooks.user_settings = [&services] { return services.user_settings.read(); };
  context.hooks.effort_level = [&services] { return services.effort_level(); };
  return context;
}

bool SessionSockets::admit(const std::string& channel, const Outbox* outbox) {
  std::lock_guard lock(mutex_);
  // operator[] creates a zero count for a new channel; it is erased again on refusal so refused
  // channels leave no entry.
  std::size_t& on_channel = per_channel_[channel];
  // With the defaults, the 17th socket on one session is refused even when the total is far below
  // 256.
  if (admitted_.size() >= limits_.total || on_channel >= limits_.per_channel) {
    if (on_channel == 0) per_channel_.erase(channel);
    return false;
  }
  ++on_channel;
  admitted_.emplace(outbox, channel);
  return true;
}

void SessionSockets::on_open(const std::string& channel, const std::shared_ptr<Outbox>& outbox) {
  // A refused socket is never entered in admitted_, so its later on_close leaves the counts alone.
  if (!admit(channel, outbox.get())) {
    outbox->send_text(error_frame("TOO_MANY_CONNECTIONS", "Too many open connections; close another window and retry."));
    outbox->close();
    return;
  }
  if (is_adapter_channel(channel) && is_known_platform(channel)) {
    // Nine characters skip "adapters/"; a known bridge socket stays open with no sink.
    std::cout << "adapter bridge connected: " << channel.substr(9) << '\n' << std::flush;
    outbox->send_text(R"({"type":"connected"})");
    return;
  }
  // An unknown platform under "adapters/" is answered the same way as a missing session.
  if (is_adapter_channel(channel) || !open_session(channel, outbox)) {
    outbox->send_text(error_frame("NOT_FOUND", "Session not found: " + channel));
    outbox->close();
  }
}

bool SessionSockets::open_session(const std::string& channel, const std::shared_ptr<Outbox>& outbox) {
  const auto record = services_.sessions.find(channel);
  if (!record) return false;
  auto sink = std::make_shared<OutboxSink>(outbox);
  {
    std::lock_guard lock(mutex_);
    // The sink is registered before attach and removed again if attach fails.
    sinks_[outbox.get()] = sink;
  }
  if (hub_.attach(context_for(*record), sink)) return true;
  std::lock_guard lock(mutex_);
  sinks_.erase(outbox.get());
  return false;  // deleted meanwhile
}

std::shared_ptr<agent::FrameSink> SessionSockets::sink_for(const Outbox* outbox) {
  std::lock_guard lock(mutex_);
  auto it = sinks_.find(outbox);
  return it == sinks_.end() ? nullptr : it->second;
}

void SessionSockets::on_text(const std::string& channel, const std::shared_ptr<Outbox>& outbox, std::string_view text) {
  if (is_adapter_channel(channel)) {
    answer_adapter(outbox, text);
    return;
  }
  if (auto sink = sink_for(outbox.get())) hub_.on_client_text(channel, sink, text);
}

void SessionSockets::on_close(const std::string& channel, const Outbox* outbox) {
  std::shared_ptr<agent::FrameSink> sink;
  {
    std::lock_guard lock(mutex_);
    // The erase check keeps sockets refused in admit from lowering a count; a count reaching zero
    // drops its channel entry.
    if (admitted_.erase(outbox) > 0 && --per_channel_[channel] == 0) per_channel_.erase(channel);
    auto it = sinks_.find(outbox);
    // Adapter sockets and sockets without a session have no sink and end here.
    if (it == sinks_.end()) return;
    sink = std::move(it->second);
    sinks_.erase(it);
  }
  hub_.detach(channel, sink.get());
}

}  // namespace vesper::ws
