/*
 * Serves a loopback HTTP endpoint that answers three model-service request formats. Each request
 * reaches Impl::serve, which sends /_fake/ paths to control, unknown paths and non-POST calls to a
 * 404, and model calls to choose and then stream. choose, control and the public setters share
 * Impl's state under one mutex: a FIFO script of replies, one consumed per accepted model request,
 * plus the request and rejection logs. Streaming runs after choose has released the lock, so a
 * slow or hanging answer holds no lock. Disconnects are counted under the lock and announced
 * through the condition variable that wait_for_disconnect waits on.
 */
#include "testing/fake_model_service.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <regex>
#include <thread>

#include "testing/fake_model_rules.h"
#include "testing/fake_model_wire.h"

namespace vesper::testing {

using nlohmann::json;
using fake_wire::Format;

namespace {

// An empty suffix always matches, and a suffix longer than the text never does, which keeps the
// subtraction below from wrapping.
bool ends_with(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Only the path's ending counts, so "/v1/messages" and "/proxy/x/messages" both give
// Format::messages; serve strips any query string before this is called.
std::optional<Format> format_of(const std::string& path) {
  if (ends_with(path, "/messages")) return Format::messages;
  if (ends_with(path, "/chat/completions")) return Format::chat;
  if (ends_with(path, "/responses")) return Format::responses;
  return std::nullopt;
}

// A string comes back as is; an array joins the string "text" of parts typed text or input_text
// with no separator, so
// [{"type":"text","text":"a"},{"type":"image"},{"type":"input_text","text":"b"}] gives "ab";
// anything else gives an empty string.
std::string text_of(const json& content) {
  if (content.is_string()) return content.get<std::string>();
  std::string text;
  if (!content.is_array()) return text;
  for (const json& part : content) {
    if (!part.is_object()) continue;
    const std::string type = part.value("type", "");
    if ((type == "text" || type == "input_text") && part.contains("text") && part["text"].is_string()) {
      text += part["text"].get<std::string>();
    }
  }
  return text;
}

// The last thing the user said, in any of the three request shapes.
std::string last_user_text(const json& body) {
  if (!body.is_object()) return {};
  // "messages" wins over "input" when a body has both; the responses format may send "input" as a
  // plain string, handled just below.
  const json& list = body.contains("messages") ? body["messages"] : body.contains("input") ? body["input"] : json();
  if (list.is_string()) return list.get<std::string>();
  if (!list.is_array()) return {};
  // Walks backward so the latest user turn wins, and skips user turns whose text comes out empty
  // (for example only non-text parts), falling back to earlier ones.
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if (it->is_object() && it->value("role", "") == "user" && it->contains("content")) {
      const std::string text = text_of((*it)["content"]);
      if (!text.empty()) return text;
    }
  }
  return {};
}

// With thinking on, the service reasons before it calls tools.
void think_before_calls(FakeReply& reply) {
  // Any thinking or redacted thinking block anywhere leaves the reply untouched; otherwise a
  // thinking block goes to the front only if some block is a tool call, so a plain text reply
  // never gains one.
  bool calls = false;
  for (const FakeBlock& block : reply.blocks) {
    if (block.kind == FakeBlock::Kind::thinking || block.kind == FakeBlock::Kind::redacted_thinking) return;
    calls = calls || block.kind == FakeBlock::Kind::tool_use;
  }
  if (calls) reply.blocks.insert(reply.blocks.begin(), FakeBlock::thinking_block("Working out which tools to call."));
}

FakeReply default_reply(const std::string& user_text) {
  FakeReply reply;
  // Anchored to the start and limited to seven digits, so stoi stays far below the int limit;
  // "stream 3 tokens please" gives "t0 t1 t2", while "please stream 3 tokens" falls to the echo.
  static const std::regex long_answer(R"(^stream (\d{1,7}) tokens)");
  std::smatch match;
  if (std::regex_search(user_text, match, long_answer)) {
    const int count = std::stoi(match[1].str());
    std::string text;
    text.reserve(static_cast<std::size_t>(count) * 8);
    // Each word after the first starts with a space, so word_pieces later streams exactly one word
    // per piece; i % 1000 keeps words at most four characters, which the reserve of eight bytes
    // each covers.
    for (int i = 0; i < count; ++i) text += (i ? " t" : "t") + std::to_string(i % 1000);
    reply.blocks.push_back(FakeBlock::text_block(std::move(text)));
  } else {
    reply.blocks.push_back(FakeBlock::text_block("You said: " + user_text));
  }
  return reply;
}

// Used only to fill error message text: x-api-key wins over authorization, and only a "Bearer "
// value is accepted, with those 7 characters removed; any other scheme gives an empty string.
std::string presented_credential(const RecordedModelRequest& request) {
  const auto key = request.headers.find("x-api-key");
  if (key != request.headers.end()) return key->second;
  const auto authorization = request.headers.find("authorization");
  if (authorization != request.headers.end() && authorization->second.rfind("Bearer ", 0) == 0) {
    return authorization->second.substr(7);
  }
  return {};
}

// Either header may carry the credential; the comparison is exact and case-sensitive, so a wrong
// x-api-key still passes when the authorization header holds the right bearer token.
bool carries(const RecordedModelRequest& request, const std::string& credential) {
  const auto key = request.headers.find("x-api-key");
  if (key != request.headers.end() && key->second == credential) return true;
  const auto authorization = request.headers.find("authorization");
  return authorization != request.headers.end() && authorization->second == "Bearer " + credential;
}

}  // namespace

// Parsing runs without exceptions, so a body that is not JSON yields a discarded value that fails
// is_object and the other type tests callers use.
json RecordedModelRequest::json() const { return nlohmann::json::parse(body, nullptr, false); }

struct FakeModelService::Impl {
  // Guards every field below; choose, control, the public setters and the readers all take it.
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  // Replies for upcoming model requests, oldest first; fed by push, fail_next and POST
  // /_fake/replies.
  std::deque<FakeReply> script;
  // An empty credential or an empty models list turns that check off.
  std::string credential;
  std::vector<std::string> models;
  std::vector<RecordedModelRequest> requests;
  std::vector<std::string> rejections;
  // Only ever increases, so once any disconnect is counted, every later wait_for_disconnect
  // returns true at once.
  int disconnects = 0;

  // What this request gets: the next scripted reply, a check failure, or the default.
  FakeReply choose(const RecordedModelRequest& request, Format format, const json& body) {
    std::lock_guard lock(mutex);
    // Recorded before any check, so requests refused with 401, 404 or 400 still show up in
    // requests().
    requests.push_back(request);
    const std::string model = body.is_object() ? body.value("model", "") : "";
    const auto failure = [&](int status) {
      FakeReply reply;
      reply.status = status;
      reply.error_type = fake_wire::default_error_type(format, status);
      reply.error_message = fake_wire::default_error_message(format, status, model, presented_credential(request));
      return reply;
    };
    // Checks run in a fixed order, credential, model, wire rules, and only then the script, so a
    // refused request never consumes a scripted reply: with fail_next queued, a request lacking
    // the credential gets 401 and the queued failure still waits for the next one.
    if (!credential.empty() && !carries(request, credential)) return failure(401);
    // A body with no model gives an empty name, which fails whenever a model list is set.
    if (!models.empty() && std::find(models.begin(), models.end(), model) == models.end()) return failure(404);
    if (const auto rejection = fake_wire::check_request(format, body)) {
      // Only wire-rule refusals go to rejections; credential and model failures do not.
      rejections.push_back(rejection->message);
      FakeReply reply;
      reply.status = 400;
      reply.error_type = "invalid_request_error";
      reply.error_message = rejection->message;
      reply.error_param = rejection->param;
      return reply;
    }
    if (!script.empty()) {
      FakeReply reply = std::move(script.front());
      script.pop_front();
      // Applied before the status test, so a scripted failure may also get a thinking block,
      // though failures never stream blocks.
      if (format == Format::messages && fake_wire::asks_for_thinking(body)) think_before_calls(reply);
      if (reply.status != 200) {
        // A scripted failure keeps any type, message and param it was given; only empty type and
        // message get the format's defaults.
        if (reply.error_type.empty()) reply.error_type = fake_wire::default_error_type(format, reply.status);
        if (reply.error_message.empty()) {
          reply.error_message = fake_wire::default_error_message(format, reply.status, model, presented_credential(request));
        }
      }
      return reply;
    }
    return default_reply(last_user_text(body));
  }

  // POST /_fake/replies queues replies; any other /_fake/ path, with any method, returns the logs.
  json control(const RecordedModelRequest& request) {
    std::lock_guard lock(mutex);
    if (request.method == "POST" && request.path == "/_fake/replies") {
      const json description = json::parse(request.body, nullptr, false);
      // times is raised to at least 1, and a body that is not an object still queues one reply
      // built from defaults; the returned count is the whole script's length, not how many were
      // added.
      const int times = description.is_object() ? std::max(1, description.value("times", 1)) : 1;
      for (int i = 0; i < times; ++i) script.push_back(fake_reply_from_json(description));
      return json{{"queued", script.size()}};
    }
    json list = json::array();
    for (const RecordedModelRequest& recorded : requests) {
      json headers = json::object();
      for (const auto& [name, value] : recorded.headers) {
        // Masks credentials in the log; this relies on header names being stored lower-case.
        const bool secret = name == "authorization" || name == "x-api-key";
        headers[name] = secret ? "[present]" : value;
      }
      list.push_back({{"method", recorded.method}, {"path", recorded.path}, {"headers", headers}, {"body", recorded.json()}});
    }
    return json{{"requests", list}, {"rejections", rejections}};
  }

  // Writes one HTTP/1.1 chunk: hex length, CRLF, data, CRLF, so 26 bytes become "1a\r\n" plus the
  // data plus "\r\n". Empty input writes nothing, since a zero-length chunk would end the
  // transfer.
  static bool write_chunk(LoopbackConnection& connection, std::string_view bytes) {
    if (bytes.empty()) return true;
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
    return connection.write(std::string(size) + std::string(bytes) + "\r\n");
  }

  void count_disconnect() {
    std::lock_guard lock(mutex);
    ++disconnects;
    // Wakes wait_for_disconnect callers.
    changed.notify_all();
  }

  // Blocks until the client closes the connection or the service stops.
  void wait_for_client_to_leave(LoopbackConnection& connection) {
    // Counted only when wait_until_closed reports the client went away, not when the service stops
    // first.
    if (connection.wait_until_closed()) count_disconnect();
  }

  void stream(LoopbackConnection& connection, const FakeReply& reply, Format format, const std::string& model) {
    // If even the header write fails the answer is abandoned without counting a disconnect.
    if (!connection.write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
                           "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n")) {
      return;
    }
    // A scripted raw body replaces all generated events and is treated as one event.
    const auto events =
        reply.raw_body.empty() ? fake_wire::answer_events(format, reply, model) : std::vector<std::string>{reply.raw_body};
    std::string body;
    for (const std::string& event : events) body += event;
    std::size_t limit = body.size();
    // Truncates the whole body: with 500 bytes of events and drop_after_bytes 120, only the first
    // 120 bytes are ever sent.
    if (reply.drop_after_bytes >= 0) limit = std::min(limit, static_cast<std::size_t>(reply.drop_after_bytes));
    const std::string_view sent(body.data(), limit);
    if (reply.chunk_bytes > 0) {
      // Fixed-size writes ignore event boundaries: 120 bytes at chunk_bytes 50 go out as 50, 50
      // and 20.
      for (std::size_t at = 0; at < sent.size(); at += reply.chunk_bytes) {
        if (!write_chunk(connection, sent.substr(at, reply.chunk_bytes))) return count_disconnect();
        std::this_thread::sleep_for(std::chrono::microseconds(200));  // so the pieces arrive apart
      }
    } else {
      // One write per event, as services flush them.
      std::size_t at = 0;
      for (const std::string& event : events) {
        // sent is a prefix of the joined events, so when it was cut the last piece written may be
        // part of an event and the rest are skipped.
        if (at >= sent.size()) break;
        const auto piece = sent.substr(at, event.size());
        if (!write_chunk(connection, piece)) return count_disconnect();  // the client left mid-answer
        at += piece.size();
      }
    }
    // A hanging reply's events already lack the finishing ones, so the client sees an open stream
    // until it leaves.
    if (reply.hang) {
      wait_for_client_to_leave(connection);
      return;
    }
    // Returning before the zero-length chunk leaves the chunked transfer unfinished.
    if (reply.drop_after_bytes >= 0) return;  // closed without the last chunk: the transfer is cut
    connection.write("0\r\n\r\n");
  }

  void serve(const ReceivedRequest& request, LoopbackConnection& connection) {
    RecordedModelRequest recorded{request.method, request.target, request.headers, request.body};
    const auto query = recorded.path.find('?');
    // Drops the query so format detection and the log see the bare path.
    if (query != std::string::npos) recorded.path.erase(query);
    // Tested before format detection; control calls and 404s never pass through choose, so they
    // are never recorded as model requests.
    if (recorded.path.rfind("/_fake/", 0) == 0) {
      connection.write(response_text({200, "application/json", control(recorded).dump(), {}}));
    } else if (const auto format = format_of(recorded.path); !format || recorded.method != "POST") {
      connection.write(
          response_text({404, "application/json", R"({"error":{"message":"Not found","type":"invalid_request_error"}})", {}}));
    } else {
      const json body = recorded.json();
      const FakeReply reply = choose(recorded, *format, body);
      if (reply.status != 200) {
        CannedReply refusal{reply.status, "application/json",
                            fake_wire::error_body(*format, reply.status, reply.error_type, reply.error_message,
                                                  reply.error_param),
                            {}};
        // Retry-After goes first, followed by any scripted failure headers in their order.
        if (reply.retry_after_seconds > 0) refusal.headers.emplace_back("Retry-After", std::to_string(reply.retry_after_seconds));
        refusal.headers.insert(refusal.headers.end(), reply.headers.begin(), reply.headers.end());
        connection.write(response_text(refusal));
      } else {
        // The request's model is echoed in the stream's events; a non-object body gives an empty
        // model.
        stream(connection, reply, *format, body.is_object() ? body.value("model", "") : "");
      }
    }
  }
};

// impl_ is declared and built before server_, so the handler, which calls impl_ through this,
// never runs before the state exists; port 0 leaves the choice of port to the server.
FakeModelService::FakeModelService(unsigned short port)
    : impl_(std::make_unique<Impl>()),
      server_(std::make_unique<LoopbackHttpServer>(
          [this](const ReceivedRequest& request, LoopbackConnection& connection) { impl_->serve(request, connection); }, port)) {}

// Releases server_ explicitly, ahead of impl_, so connection handlers stop before the state they
// use is destroyed.
FakeModelService::~FakeModelService() { server_.reset(); }

unsigned short FakeModelService::port() const { return server_->port(); }
std::string FakeModelService::base() const { return server_->base(); }
// Queued after anything already waiting, including replies queued over the control endpoint.
void FakeModelService::push(FakeReply reply) {
  std::lock_guard lock(impl_->mutex);
  impl_->script.push_back(std::move(reply));
}

// Empty type and message are filled with the format's defaults when the reply is used; times of
// zero or less queues nothing.
void FakeModelService::fail_next(int times, int status, std::string type, std::string message) {
  std::lock_guard lock(impl_->mutex);
  for (int i = 0; i < times; ++i) {
    FakeReply reply;
    reply.status = status;
    reply.error_type = type;
    reply.error_message = message;
    impl_->script.push_back(std::move(reply));
  }
}

void FakeModelService::require_credential(std::string credential) {
  std::lock_guard lock(impl_->mutex);
  // An empty credential turns the check off again.
  impl_->credential = std::move(credential);
}

void FakeModelService::set_models(std::vector<std::string> models) {
  std::lock_guard lock(impl_->mutex);
  // An empty list lets every model through.
  impl_->models = std::move(models);
}

std::vector<RecordedModelRequest> FakeModelService::requests() const {
  std::lock_guard lock(impl_->mutex);
  // Returns a copy taken under the lock, so callers can read it while connections keep arriving.
  return impl_->requests;
}

std::vector<std::string> FakeModelService::rejections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->rejections;
}

bool FakeModelService::wait_for_disconnect(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  // The predicate makes this return true immediately if any disconnect has already been counted
  // since the service started.
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->disconnects > 0; });
}

FakeReply fake_reply_from_json(const json& description) {
  FakeReply reply;
  // A non-object gives a 200 reply with no blocks, which streams an answer without content.
  if (!description.is_object()) return reply;
  reply.status = description.value("status", 200);
  reply.error_type = description.value("errorType", "");
  reply.error_message = description.value("errorMessage", "");
  reply.chunk_bytes = description.value("chunkBytes", std::size_t{0});
  // A negative value, the default, means the connection is never dropped early.
  reply.drop_after_bytes = description.value("dropAfterBytes", -1L);
  reply.hang = description.value("hang", false);
  reply.stream_error_type = description.value("streamErrorType", "");
  reply.retry_after_seconds = description.value("retryAfter", 0);
  if (description.contains("headers") && description["headers"].is_object()) {
    for (const auto& [name, value] : description["headers"].items()) {
      if (value.is_string()) reply.headers.emplace_back(name, value.get<std::string>());
    }
  }
  reply.raw_body = description.value("rawBody", "");
  // Blocks are always added in the order thinking, redacted thinking, text, tool calls, whatever
  // the key order in the JSON.
  if (description.contains("thinking") && description["thinking"].is_string()) {
    reply.blocks.push_back(FakeBlock::thinking_block(description["thinking"]));
  }
  if (description.contains("redactedThinking") && description["redactedThinking"].is_string()) {
    reply.blocks.push_back(FakeBlock::redacted_thinking_block(description["redactedThinking"]));
  }
  if (description.contains("text") && description["text"].is_string()) {
    reply.blocks.push_back(FakeBlock::text_block(description["text"]));
  }
  if (description.contains("toolCalls") && description["toolCalls"].is_array()) {
    int index = 0;
    for (const json& call : description["toolCalls"]) {
      if (!call.is_object()) continue;
      // The default id is built for every object call even when "id" is given, so the counter
      // advances per call: [{"id":"a"},{}] gives the second call "toolu_fake_1"; non-object
      // entries are skipped and do not advance it.
      reply.blocks.push_back(FakeBlock::tool(call.value("id", "toolu_fake_" + std::to_string(index++)), call.value("name", ""),
                                             call.contains("input") ? call["input"] : json::object()));
    }
  }
  if (description.contains("usage") && description["usage"].is_object()) {
    const json& usage = description["usage"];
    // An absent "input" keeps the reply's default of 12; output 0 means the streamed pieces are
    // counted instead.
    reply.input_tokens = usage.value("input", reply.input_tokens);
    reply.output_tokens = usage.value("output", 0);
    reply.cache_read_tokens = usage.value("cacheRead", 0);
    reply.cache_creation_tokens = usage.value("cacheCreation", 0);
  }
  return reply;
}

}  // namespace vesper::testing
