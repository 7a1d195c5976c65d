#pragma once
// The server-sent events reader every wire format shares. Bytes arrive in
// whatever pieces the network hands over; the parser keeps the unfinished
// line between calls, so an event split anywhere (even between "\r" and
// "\n") reads the same as one delivered whole. Follows the event-stream
// rules: lines end in LF, CR or CRLF; ":" starts a comment (keep-alives);
// "data" lines join with "\n"; a blank line ends an event; an event without
// data is dropped. Unlike a browser it also delivers a last event that the
// stream ended without its closing blank line.
//
// Threading: one parser per stream, used by one thread at a time.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace vesper::models {

struct SseEvent {
  std::string name;  // the "event" field; "" when the stream gave none ("message")
  std::string data;
  std::string id;
};

class SseParser {
 public:
  using Handler = std::function<void(const SseEvent&)>;

  // Events (or single lines) over `max_event_bytes` end the stream as malformed.
  explicit SseParser(std::size_t max_event_bytes = 16 * 1024 * 1024) : max_event_bytes_(max_event_bytes) {}

  // Hands every event completed by `bytes` to `handler`. False once the
  // stream broke the size limit; the parser then ignores further input.
  bool feed(std::string_view bytes, const Handler& handler);
  // The stream ended: delivers a pending event that lacked its blank line.
  void finish(const Handler& handler);

  bool failed() const { return failed_; }
  // A line named a field the format does not have (or had no field at all):
  // harmless in a stream that completes, the likely cause in one that does not.
  bool saw_unreadable_line() const { return saw_unreadable_line_; }

 private:
  void take_line(std::string_view line, const Handler& handler);
  void dispatch(const Handler& handler);

  const std::size_t max_event_bytes_;
  std::string line_;          // the unfinished line
  bool after_cr_ = false;     // the last byte seen was a CR (a following LF belongs to it)
  bool at_start_ = true;      // a byte-order mark may still come
  bool failed_ = false;
  bool saw_unreadable_line_ = false;
  bool has_data_ = false;
  SseEvent event_;
};

}  // namespace vesper::models
