#pragma once
// A stand-in for model services: a real HTTP server on 127.0.0.1 that speaks
// the Messages format (POST .../messages), OpenAI chat completions
// (POST .../chat/completions) and OpenAI responses (POST .../responses),
// whatever prefix the base address has. It streams scripted answers (text,
// thinking, tool calls), fails on demand (an HTTP error N times, a dropped
// connection, a stream that hangs until the client goes away, an error
// event mid-stream), checks a credential and the model id when told to, and
// records every request.
//
// It is as strict as the real services: a conversation they would refuse
// (see fake_model_rules.h) gets their 400 invalid_request_error, and the
// refusal is kept in rejections(). Thinking streams with the signature the
// service checks when the block comes back; with thinking on, a Messages
// answer that calls tools opens with a signed thinking block even when the
// script gives none, as the real service's do.
//
// Without a script it answers every request with a default: "You said: "
// and the last user text, word by word; a last user text of the form
// "stream N tokens" gets N words back instead (for benchmarks).
//
// Any thread; each connection is served on its own thread.

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/loopback_http_server.h"

namespace vesper::testing {

struct FakeBlock {
  enum class Kind { text, thinking, redacted_thinking, tool_use };
  Kind kind = Kind::text;
  std::string text;           // text and thinking; what redacted thinking's data is made from
  std::string tool_id;
  std::string tool_name;
  nlohmann::json tool_input;  // sent as streamed argument pieces
  std::string raw_input;      // when set, streamed instead of tool_input (to send arguments that are not JSON)

  static FakeBlock text_block(std::string text) { return {Kind::text, std::move(text), {}, {}, {}, {}}; }
  static FakeBlock thinking_block(std::string text) { return {Kind::thinking, std::move(text), {}, {}, {}, {}}; }
  static FakeBlock redacted_thinking_block(std::string seed) {
    return {Kind::redacted_thinking, std::move(seed), {}, {}, {}, {}};
  }
  static FakeBlock tool(std::string id, std::string name, nlohmann::json input) {
    return {Kind::tool_use, {}, std::move(id), std::move(name), std::move(input), {}};
  }
  static FakeBlock tool_with_raw_input(std::string id, std::string name, std::string raw) {
    return {Kind::tool_use, {}, std::move(id), std::move(name), nlohmann::json::object(), std::move(raw)};
  }
};

struct FakeReply {
  // A failure instead of an answer: a status other than 200 is answered with
  // the format's error body (type and message default by status).
  int status = 200;
  std::string error_type;
  std::string error_message;
  std::string error_param;  // the OpenAI formats' "param"
  int retry_after_seconds = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // more response headers of a failure (rate limits)

  std::vector<FakeBlock> blocks;
  int input_tokens = 12;
  int output_tokens = 0;  // 0: the number of streamed pieces
  int cache_read_tokens = 0;
  int cache_creation_tokens = 0;

  std::size_t chunk_bytes = 0;    // cut the body into writes of this size (0: one write per event)
  long drop_after_bytes = -1;     // close the connection after this many body bytes
  bool hang = false;              // send the blocks, then wait for the client to go away
  std::string stream_error_type;  // end the stream with an error event of this type instead of finishing
  std::string raw_body;           // when set, the 200 answer's body as is instead of the blocks' events
};

struct RecordedModelRequest {
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  nlohmann::json json() const;  // the parsed body (null when it is not JSON)
};

class FakeModelService {
 public:
  explicit FakeModelService(unsigned short port = 0);  // 0: any free port
  ~FakeModelService();
  FakeModelService(const FakeModelService&) = delete;
  FakeModelService& operator=(const FakeModelService&) = delete;

  unsigned short port() const;
  std::string base() const;  // "http://127.0.0.1:<port>"

  // Answers for the next requests, in order; the default answer after them.
  void push(FakeReply reply);
  void fail_next(int times, int status, std::string type = {}, std::string message = {});
  // Requests must carry this credential (as x-api-key or a bearer token), else 401.
  void require_credential(std::string credential);
  // Requests must name one of these models, else 404.
  void set_models(std::vector<std::string> models);

  std::vector<RecordedModelRequest> requests() const;
  // What the service refused as malformed, in its words, in order.
  std::vector<std::string> rejections() const;
  // Waits until a hanging answer saw its client go away; false on time-out.
  bool wait_for_disconnect(std::chrono::milliseconds timeout) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::unique_ptr<LoopbackHttpServer> server_;  // last: stops before the state goes
};

// A reply described in JSON (for the program's control endpoint):
// {"text", "thinking", "redactedThinking", "toolCalls": [{"id", "name", "input"}], "status",
//  "errorType", "errorMessage", "times", "chunkBytes", "dropAfterBytes",
//  "hang", "streamErrorType", "rawBody", "usage": {input, output, cacheRead, cacheCreation},
//  "retryAfter" (seconds), "headers": {name: value} (sent with a failure)}.
FakeReply fake_reply_from_json(const nlohmann::json& description);

}  // namespace vesper::testing
