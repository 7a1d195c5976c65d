/*
 * Runs a test HTTP server on a kernel-chosen loopback port. The constructor binds and listens,
 * reads the chosen port back, and starts a background thread. serve() polls with a 50 ms timeout
 * so it notices stopping_ soon after the destructor sets it. Connections are handled one at a time
 * on that thread: answer() reads a whole request, records it under mutex_, replies with the
 * handler's response, and the connection is closed. requests() hands the test thread a copy of the
 * recorded list.
 */
#include "loopback_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace vesper::agent::testing {

LoopbackHttpServer::LoopbackHttpServer(Handler handler) : handler_(std::move(handler)) {
  // sin_port stays 0 from value initialisation, so bind lets the kernel pick a free port, which
  // getsockname then reports.
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  ::listen(listener_, 16);
  // The thread starts last, once listener_ and port_ are set.
  thread_ = std::thread([this] { serve(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
  // serve() sees the flag within one 50 ms poll, and joining before close keeps the thread from
  // using a closed descriptor.
  stopping_ = true;
  thread_.join();
  ::close(listener_);
}

std::vector<RecordedRequest> LoopbackHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void LoopbackHttpServer::serve() {
  while (!stopping_) {
    pollfd watch{listener_, POLLIN, 0};
    if (::poll(&watch, 1, 50) <= 0) continue;
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    answer(connection);
    ::close(connection);
  }
}

// Reads until the blank line that ends the headers and then Content-Length bytes of body; with no
// Content-Length the body is empty. If the peer closes or errors first, it returns without
// recording or replying.
void LoopbackHttpServer::answer(int connection) {
  std::string data;
  char buffer[8192];
  std::size_t header_end = std::string::npos;
  std::size_t body_length = 0;
  while (true) {
    if (header_end == std::string::npos && (header_end = data.find("\r\n\r\n")) != std::string::npos) {
      std::string lower = data.substr(0, header_end);
      std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
      if (const auto at = lower.find("content-length:"); at != std::string::npos) {
        // 15 is the length of "content-length:"; strtoul skips the spaces after it.
        body_length = std::strtoul(lower.c_str() + at + 15, nullptr, 10);
      }
    }
    // For example, with headers ending at offset 100 and a 20-byte body, 124 bytes are needed.
    if (header_end != std::string::npos && data.size() >= header_end + 4 + body_length) break;
    const auto count = ::recv(connection, buffer, sizeof buffer, 0);
    if (count <= 0) return;
    data.append(buffer, std::size_t(count));
  }
  RecordedRequest request;
  const auto line_end = data.find("\r\n");
  const auto first_space = data.find(' ');
  request.method = data.substr(0, first_space);
  // The target lies between the first space and the last space of the request line, so "GET /a?b=1
  // HTTP/1.1" gives "/a?b=1".
  request.target = data.substr(first_space + 1, data.rfind(' ', line_end) - first_space - 1);
  for (std::size_t start = line_end + 2; start < header_end;) {
    const auto end = data.find("\r\n", start);
    const auto line = data.substr(start, end - start);
    const auto colon = line.find(':');
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    // Header names are lower-cased and leading spaces are trimmed from values; a repeated header
    // keeps its last value.
    request.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
    start = end + 2;
  }
  request.body = data.substr(header_end + 4, body_length);
  {
    // The mutex is needed because requests() may copy the list from the test thread while this
    // thread appends to it.
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
  }
  const auto response = handler_(request);
  // The reason phrase is always "Answer". Connection and Content-Length are set here, and the
  // handler's headers are appended verbatim.
  std::string out = "HTTP/1.1 " + std::to_string(response.status) + " Answer\r\nConnection: close\r\nContent-Length: " +
                    std::to_string(response.body.size()) + "\r\n";
  for (const auto& header : response.headers) out += header + "\r\n";
  out += "\r\n" + response.body;
  for (std::size_t sent = 0; sent < out.size();) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return rather than SIGPIPE.
    const auto count = ::send(connection, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
    if (count <= 0) return;
    sent += std::size_t(count);
  }
}

}  // namespace vesper::agent::testing
