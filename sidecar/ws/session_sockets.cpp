#include "ws/session_sockets.h"

#include <iostream>

namespace vesper::ws {

using nlohmann::json;

namespace {

constexpr const char* kAdapterPrefix = "adapters/";

bool is_adapter_channel(const std::string& channel) { return channel.rfind(kAdapterPrefix, 0) == 0; }

class OutboxSink : public agent::FrameSink {
 public:
  explicit OutboxSink(std::shared_ptr<Outbox> outbox) : outbox_(std::move(outbox)) {}
  void send_frame(const json& frame) override {
    outbox_->send_text(frame.dump(-1, ' ', false, json::error_handler_t::replace));
  }

 private:
  std::shared_ptr<Outbox> outbox_;
};

void answer_adapter(const std::shared_ptr<Outbox>& outbox, std::string_view text) {
  const json frame = json::parse(text, nullptr, false);
  if (frame.is_object() && frame.value("type", "") == "ping") {
    outbox->send_text(R"({"type":"pong"})");
  } else {
    outbox->send_text(R"({"type":"error","code":"UNKNOWN_TYPE","message":"Unknown message type."})");
  }
}

}  // namespace

bool is_placeholder_title(const std::string& title) {
  const auto first = title.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return true;
  const std::string trimmed = title.substr(first, title.find_last_not_of(" \t\r\n") - first + 1);
  return trimmed == "New Session" || trimmed == "Untitled Session";
}

bool SessionSockets::accepts(const std::string& channel) const {
  if (is_adapter_channel(channel)) {
    const std::string platform = channel.substr(std::string(kAdapterPrefix).size());
    return platform == "feishu" || platform == "telegram" || platform == "wechat" || platform == "dingtalk";
  }
  return services_.sessions.find(channel).has_value();
}

agent::SessionContext SessionSockets::context_for(const storage::SessionRecord& record) {
  agent::SessionContext context;
  context.session_id = record.id;
  context.work_dir = record.work_dir;
  context.transcript_path = record.transcript_path;
  context.has_title = !is_placeholder_title(record.title);
  const std::string id = record.id;
  api::Services& services = services_;
  context.hooks.set_title = [&services, id](const std::string& title) { services.sessions.set_title(id, title); };
  context.hooks.touch = [&services, id] { services.sessions.touch(id); };
  context.hooks.default_permission_mode = [&services] { return services.permission_mode(); };
  return context;
}

void SessionSockets::on_open(const std::string& channel, const std::shared_ptr<Outbox>& outbox) {
  if (is_adapter_channel(channel)) {
    std::cout << "adapter bridge connected: " << channel.substr(9) << '\n' << std::flush;
    outbox->send_text(R"({"type":"connected"})");
    return;
  }
  const auto record = services_.sessions.find(channel);
  if (!record) {  // deleted between the upgrade check and now
    outbox->close();
    return;
  }
  auto sink = std::make_shared<OutboxSink>(outbox);
  {
    std::lock_guard lock(mutex_);
    sinks_[outbox.get()] = sink;
  }
  hub_.attach(context_for(*record), sink);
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
  if (is_adapter_channel(channel)) return;
  std::shared_ptr<agent::FrameSink> sink;
  {
    std::lock_guard lock(mutex_);
    auto it = sinks_.find(outbox);
    if (it == sinks_.end()) return;
    sink = std::move(it->second);
    sinks_.erase(it);
  }
  hub_.detach(channel, sink.get());
}

}  // namespace vesper::ws
