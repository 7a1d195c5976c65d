#pragma once
// One libcurl easy handle set up the way every outgoing request of this
// server is: http and https only, no redirects followed (a redirect could
// carry the credential elsewhere), no signals (requests run on worker
// threads), a connect time-out and the given header lines. Callers add what
// their kind of request needs (body, callbacks, overall limits).
//
// Threading: one request per thread; libcurl is initialised once per process.

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace vesper::models {

class CurlRequest {
 public:
  CurlRequest(const std::string& url, const std::vector<std::string>& headers, std::chrono::milliseconds connect_timeout);

  // False when libcurl could not make a handle; nothing else is usable then.
  explicit operator bool() const { return easy_ != nullptr; }
  CURL* handle() const { return easy_.get(); }

 private:
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy_;
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers_;
};

}  // namespace vesper::models
