#pragma once
// One streamed HTTP POST over libcurl, with a cancel path that is checked at
// least every 50 ms (the multi interface polls in short slices instead of
// waiting on the easy interface's roughly once-a-second progress calls), a
// connect time-out and a stall limit. Only http and https are spoken and
// redirects are never followed (they could carry the credential elsewhere).
// Nothing about the exchange is logged.
//
// Threading: blocks the calling thread; any thread.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesper::models {

struct StreamingPost {
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::string body;
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds stall_timeout{120'000};  // no byte for this long: the connection counts as dropped
};

enum class StreamEnd {
  finished,   // the answer arrived completely (any status)
  stopped,    // the caller asked to stop, or the body handler refused more
  dropped,    // the connection broke, stalled or timed out after it was made
  unreachable,  // no connection could be made (refused, unknown host, connect time-out)
  failed,     // anything else (TLS, protocol, a bad URL)
};

struct StreamOutcome {
  StreamEnd end = StreamEnd::failed;
  long status = 0;               // the HTTP status; 0 when no answer came
  std::string error_body;        // a non-2xx answer's body (its first 64 KiB)
  std::string transport_error;   // libcurl's words for dropped/unreachable/failed; never request data
  std::chrono::milliseconds retry_after{0};  // from a "retry-after" header in seconds, 0 when absent
  // The answer's retry and rate-limit headers ("retry-after", "retry-after-ms",
  // "x-should-retry", "anthropic-ratelimit-*", "x-ratelimit-*") as received,
  // for a relay to pass on.
  std::vector<std::pair<std::string, std::string>> rate_limit_headers;
  bool body_started = false;     // at least one byte of a 2xx body reached the handler
};

// Bytes of a 2xx answer go to `on_body` as they arrive; returning false ends
// the exchange (StreamEnd::stopped). `stop_requested` is polled often.
// `caught_up`, when given, runs each time everything received so far went
// to `on_body` and the transfer turns to wait for more: the moment to pass on
// what a caller gathered, so a fast stream travels in large pieces and a
// slow one is never held back.
StreamOutcome post_streaming(const StreamingPost& post, const std::function<bool(std::string_view)>& on_body,
                             const std::function<bool()>& stop_requested,
                             const std::function<void()>& caught_up = {});

}  // namespace vesper::models
