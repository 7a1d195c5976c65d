#pragma once
// The TCP ports this process accepts connections on. Requests the agent's
// own tools make must never reach them: the server trusts loopback peers as
// the desktop client, and a tool fetching the server would be such a peer.
//
// Threading: any thread.

namespace vesper::http {

// Registers `port` for as long as the object lives (a port may be held twice).
class OwnListeningPort {
 public:
  explicit OwnListeningPort(unsigned short port);
  ~OwnListeningPort();
  OwnListeningPort(const OwnListeningPort&) = delete;
  OwnListeningPort& operator=(const OwnListeningPort&) = delete;

 private:
  unsigned short port_;
};

bool is_own_listening_port(unsigned short port);

}  // namespace vesper::http
