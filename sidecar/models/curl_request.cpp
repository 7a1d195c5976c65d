/*
 * Creates a libcurl easy handle with the shared outgoing settings and owns both the handle and its
 * header list, releasing each with the matching libcurl free function.
 */
#include "models/curl_request.h"

#include <mutex>

namespace vesper::models {

CurlRequest::CurlRequest(const std::string& url, const std::vector<std::string>& headers,
                         std::chrono::milliseconds connect_timeout)
    : easy_(nullptr, curl_easy_cleanup), headers_(nullptr, curl_slist_free_all) {
  static std::once_flag initialised;
  // call_once runs the global libcurl init once, however many threads build requests at the same
  // time.
  std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  easy_.reset(curl_easy_init());
  // If no handle could be made, the object stays empty and operator bool reports false; no options
  // or headers are set.
  if (!easy_) return;
  curl_slist* list = nullptr;
  for (const std::string& header : headers) list = curl_slist_append(list, header.c_str());
  headers_.reset(list);

  CURL* easy = easy_.get();
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, long(connect_timeout.count()));
  // libcurl keeps a pointer to this list rather than a copy, so headers_ must stay alive for as
  // long as the handle is used.
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers_.get());
}

}  // namespace vesper::models
