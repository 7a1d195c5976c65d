/*
 * Runs one HttpExchange through a libcurl easy handle from models::CurlRequest. It collects the
 * answer body up to a size cap and sorts libcurl's result into ok, unreachable or failed, which
 * callers map to their error codes.
 */
#include "cloud/cloud_http.h"

#include "models/curl_request.h"

namespace vesper::cloud {
namespace {

// The cap on the answer body is 4 MiB.
constexpr std::size_t kMaxAnswerBytes = 4 * 1024 * 1024;

size_t collect(char* data, size_t size, size_t count, void* user) {
  auto* answer = static_cast<std::string*>(user);
  const size_t bytes = size * count;
  // Returning less than given makes libcurl abort: a runaway answer is refused.
  if (answer->size() + bytes > kMaxAnswerBytes) return 0;
  answer->append(data, bytes);
  return bytes;
}

Transport classify(CURLcode code) {
  switch (code) {
    case CURLE_OK:
      return Transport::ok;
    // These codes mean the host could not be reached, or answered nothing in time, so callers
    // report a time-out rather than a protocol error.
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
      return Transport::unreachable;
    default:
      return Transport::failed;
  }
}

}  // namespace

HttpOutcome perform(const HttpExchange& exchange) {
  HttpOutcome outcome;
  const models::CurlRequest request(exchange.url, exchange.headers, exchange.connect_timeout);
  if (!request) {
    outcome.error = "could not start an HTTP request";
    return outcome;
  }
  CURL* handle = request.handle();
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, long(exchange.total_timeout.count()));
  // The custom method string sends the exchange's own verb even when a body is set.
  curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, exchange.method.c_str());
  if (!exchange.body.empty()) {
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, exchange.body.data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, long(exchange.body.size()));
  } else if (exchange.method == "POST") {
    // A POST with no body goes out with an explicit zero-length body.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, 0L);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, "");
  }
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &outcome.body);

  const CURLcode code = curl_easy_perform(handle);
  outcome.transport = classify(code);
  if (code != CURLE_OK) {
    outcome.error = curl_easy_strerror(code);
    // Any partial body is dropped on failure, so callers never parse half an answer.
    outcome.body.clear();
    return outcome;
  }
  // The status is read only after a successful transfer; otherwise it stays 0.
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &outcome.status);
  return outcome;
}

}  // namespace vesper::cloud
