#include "cloud/cloud_http.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace vesper::cloud {
namespace {

constexpr std::size_t kMaxAnswerBytes = 4 * 1024 * 1024;

void init_once() {
  static std::once_flag flag;
  std::call_once(flag, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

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
  init_once();
  HttpOutcome outcome;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) {
    outcome.error = "could not start an HTTP request";
    return outcome;
  }
  struct curl_slist* list = nullptr;
  for (const std::string& header : exchange.headers) list = curl_slist_append(list, header.c_str());
  std::unique_ptr<struct curl_slist, decltype(&curl_slist_free_all)> headers(list, curl_slist_free_all);

  CURL* handle = curl.get();
  curl_easy_setopt(handle, CURLOPT_URL, exchange.url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, long(exchange.connect_timeout.count()));
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, long(exchange.total_timeout.count()));
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, exchange.method.c_str());
  if (!exchange.body.empty()) {
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, exchange.body.data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, long(exchange.body.size()));
  } else if (exchange.method == "POST") {
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, 0L);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, "");
  }
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &outcome.body);

  const CURLcode code = curl_easy_perform(handle);
  outcome.transport = classify(code);
  if (code != CURLE_OK) {
    outcome.error = curl_easy_strerror(code);
    outcome.body.clear();
    return outcome;
  }
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &outcome.status);
  return outcome;
}

}  // namespace vesper::cloud
