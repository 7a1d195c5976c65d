/*
 * Drives one streamed POST through libcurl's multi interface and reports how it ended in a
 * StreamOutcome. The header and body callbacks share a Transfer that points at that outcome.
 * Header lines record retry and rate-limit values. Bytes of a 2xx body go to the caller's handler,
 * while a non-2xx body is only kept, capped, for the error. A loop alternates curl_multi_perform,
 * the caught_up call, a stop check and a short poll; afterwards the transfer's result code is read
 * and mapped to a StreamEnd.
 */
#include "models/http_stream.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include "models/curl_request.h"

namespace vesper::models {
namespace {

constexpr std::size_t kMaxErrorBodyBytes = 64 * 1024;
// Upper bound on each poll wait, so stop_requested is checked at least this often even when no
// bytes arrive.
constexpr int kPollSliceMs = 50;

// Reached by both callbacks through libcurl's user pointer; it lives on post_streaming's stack,
// and the handle is removed from the multi handle before that function returns.
struct Transfer {
  CURL* handle = nullptr;
  const std::function<bool(std::string_view)>* on_body = nullptr;
  StreamOutcome* outcome = nullptr;
  bool refused = false;  // on_body asked to stop
};

bool is_success(long status) { return status >= 200 && status < 300; }

size_t on_data(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  auto& outcome = *transfer.outcome;
  if (outcome.status == 0) curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &outcome.status);
  if (!is_success(outcome.status)) {
    // Room left under the cap; bytes past it are dropped but still reported as consumed so the
    // transfer runs to its end. Example: 65,000 bytes kept and a 1,000-byte chunk gives room 536,
    // so 536 bytes are appended.
    const size_t room = kMaxErrorBodyBytes - std::min(kMaxErrorBodyBytes, outcome.error_body.size());
    outcome.error_body.append(data, std::min(room, bytes));
    return bytes;
  }
  outcome.body_started = true;
  if (!(*transfer.on_body)(std::string_view(data, bytes))) {
    transfer.refused = true;
    return 0;  // makes libcurl end the transfer
  }
  return bytes;
}

// Names must already be lowercase; on_header lowercases them before asking.
bool is_rate_limit_header(const std::string& name) {
  return name == "retry-after" || name == "retry-after-ms" || name == "x-should-retry" ||
         name.rfind("anthropic-ratelimit-", 0) == 0 || name.rfind("x-ratelimit-", 0) == 0;
}

// Leading blanks are spaces and tabs; trailing ones also include the CR and LF that end a header
// line, so " 30\r\n" gives "30" and an all-blank value gives "".
std::string trimmed_value(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// libcurl calls this once per header line, the status line and the blank closing line included;
// the closing line has no colon and is passed over.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  std::string line(data, bytes);
  // A new status line starts another answer's headers (after an interim one).
  if (line.rfind("HTTP/", 0) == 0) {
    transfer.outcome->rate_limit_headers.clear();
    transfer.outcome->retry_after = std::chrono::milliseconds(0);
    return bytes;
  }
  const auto colon = line.find(':');
  if (colon == std::string::npos) return bytes;
  std::string name = line.substr(0, colon);
  // Header names are case-insensitive, so they are compared and stored in lowercase.
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  if (is_rate_limit_header(name)) {
    const std::string value = trimmed_value(line.substr(colon + 1));
    // Only what can be written back as a header line as it is.
    if (std::none_of(value.begin(), value.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; }))
      transfer.outcome->rate_limit_headers.emplace_back(name, value);
  }
  if (name == "retry-after") {
    // Seconds only; the HTTP-date form is rare from model services.
    const std::string value = line.substr(colon + 1);
    char* end = nullptr;
    // strtod skips leading blanks; "2.5" gives 2500 ms, while unparsable, non-positive or day-long
    // values leave retry_after at 0 from the status line.
    const double seconds = std::strtod(value.c_str(), &end);
    if (end != value.c_str() && seconds > 0 && seconds < 24 * 3600) {
      transfer.outcome->retry_after = std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
    }
  }
  return bytes;
}

// CURLE_OK means the transfer completed whatever the HTTP status; the caller judges the status.
StreamEnd classify(CURLcode code, const StreamOutcome& outcome) {
  switch (code) {
    case CURLE_OK:
      return StreamEnd::finished;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return StreamEnd::unreachable;
    case CURLE_OPERATION_TIMEDOUT:
      // Before any answer a time-out is the connect limit; after, a stall.
      return outcome.status == 0 ? StreamEnd::unreachable : StreamEnd::dropped;
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return StreamEnd::dropped;
    default:
      return StreamEnd::failed;
  }
}

}  // namespace

StreamOutcome post_streaming(const StreamingPost& post, const std::function<bool(std::string_view)>& on_body,
                             const std::function<bool()>& stop_requested,
                             const std::function<void()>& caught_up) {
  StreamOutcome outcome;
  // A copy, so "Expect:" is added without changing the caller's post.
  std::vector<std::string> header_lines = post.headers;
  header_lines.push_back("Expect:");  // no "Expect: 100-continue" round trip before large bodies
  const CurlRequest request(post.url, header_lines, post.connect_timeout);
  std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(), curl_multi_cleanup);
  // outcome.end keeps its default, failed, on this path.
  if (!request || !multi) {
    outcome.transport_error = "could not start an HTTP request";
    return outcome;
  }
  CURL* handle = request.handle();
  Transfer transfer{handle, &on_body, &outcome, false};
  // The stall limit in whole seconds, at least one: 120,000 ms gives 120, 500 ms gives 0 and is
  // raised to 1. Below 1 byte/s for that long, libcurl ends with CURLE_OPERATION_TIMEDOUT.
  const long stall_seconds = std::max<long>(1, long(post.stall_timeout.count() / 1000));
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, stall_seconds);
  curl_easy_setopt(handle, CURLOPT_POST, 1L);
  // libcurl reads the body from this buffer during the transfer instead of copying it, so
  // post.body must stay unchanged until the call returns.
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, post.body.data());
  curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(post.body.size()));
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");  // any encoding libcurl can decode
  curl_easy_setopt(handle, CURLOPT_TCP_KEEPALIVE, 1L);

  curl_multi_add_handle(multi.get(), handle);
  int running = 1;
  bool stopped = false;
  while (running) {
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) break;
    // Runs before any stop or wait, so what this perform delivered is passed on first, even on the
    // last round.
    if (caught_up) caught_up();
    if (!running) break;
    // Breaking here leaves the transfer unfinished; no DONE message will follow.
    if (stop_requested()) {
      stopped = true;
      break;
    }
    curl_multi_poll(multi.get(), nullptr, 0, kPollSliceMs, nullptr);
  }
  CURLcode code = CURLE_OK;
  bool done = false;
  int queued = 0;
  // Only a DONE message carries the transfer's result code; without one, done stays false.
  while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
    if (message->msg == CURLMSG_DONE) {
      code = message->data.result;
      done = true;
    }
  }
  // Still 0 when no body byte arrived, for example an answer with headers only.
  if (outcome.status == 0) curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &outcome.status);
  curl_multi_remove_handle(multi.get(), handle);

  // A stop wins over the result code, because refusing bytes in on_data makes libcurl report a
  // write error.
  if (stopped || transfer.refused) {
    outcome.end = StreamEnd::stopped;
  } else if (!done) {
    outcome.end = StreamEnd::failed;
    outcome.transport_error = "the HTTP request could not be driven";
  } else {
    outcome.end = classify(code, outcome);
    if (code != CURLE_OK) outcome.transport_error = curl_easy_strerror(code);
  }
  return outcome;
}

}  // namespace vesper::models
