#include "models/sse_parser.h"

#include <algorithm>

namespace vesper::models {

namespace {
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Where the line ends. A plain loop: find_first_of calls memchr on the set of
// two for every byte, which showed up in profiles of long answers.
std::size_t line_end(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    if (bytes[at] == '\n' || bytes[at] == '\r') return at;
  }
  return std::string_view::npos;
}
}  // namespace

bool SseParser::feed(std::string_view bytes, const Handler& handler) {
  if (failed_) return false;
  if (at_start_) {
    // The mark may itself arrive split; wait until it can be told apart.
    line_.append(bytes);
    const std::size_t seen = std::min(line_.size(), kByteOrderMark.size());
    if (line_.compare(0, seen, kByteOrderMark.substr(0, seen)) == 0 && seen < kByteOrderMark.size()) return true;
    at_start_ = false;
    std::string buffered = std::move(line_);
    line_.clear();
    std::string_view rest = buffered;
    if (rest.substr(0, kByteOrderMark.size()) == kByteOrderMark) rest.remove_prefix(kByteOrderMark.size());
    return feed(rest, handler);
  }
  while (!bytes.empty()) {
    if (after_cr_) {
      after_cr_ = false;
      if (bytes.front() == '\n') {
        bytes.remove_prefix(1);
        continue;
      }
    }
    const std::size_t end = line_end(bytes);
    if (end == std::string_view::npos) {
      if (line_.size() + bytes.size() > max_event_bytes_) {
        failed_ = true;
        return false;
      }
      line_.append(bytes);
      return true;
    }
    if (line_.empty()) {
      take_line(bytes.substr(0, end), handler);
    } else {
      line_.append(bytes.substr(0, end));
      take_line(line_, handler);
      line_.clear();
    }
    if (failed_) return false;
    after_cr_ = bytes[end] == '\r';
    bytes.remove_prefix(end + 1);
  }
  return true;
}

void SseParser::finish(const Handler& handler) {
  if (failed_) return;
  if (at_start_) {
    at_start_ = false;
    if (line_ == kByteOrderMark.substr(0, line_.size())) line_.clear();
  }
  if (!line_.empty()) {
    take_line(line_, handler);
    line_.clear();
  }
  dispatch(handler);
}

void SseParser::take_line(std::string_view line, const Handler& handler) {
  if (line.size() > max_event_bytes_) {
    failed_ = true;
    return;
  }
  if (line.empty()) {
    dispatch(handler);
    return;
  }
  if (line.front() == ':') return;  // a comment: keep-alive
  const std::size_t colon = line.find(':');
  const std::string_view field = line.substr(0, colon);
  std::string_view value = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
  if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  if (field == "data") {
    if (event_.data.size() + value.size() + 1 > max_event_bytes_) {
      failed_ = true;
      return;
    }
    if (has_data_) event_.data += '\n';
    event_.data.append(value);
    has_data_ = true;
  } else if (field == "event") {
    event_.name.assign(value);
  } else if (field == "id") {
    if (value.find('\0') == std::string_view::npos) event_.id.assign(value);
  } else if (field != "retry") {
    saw_unreadable_line_ = true;  // skipped, as the format's rules say, but noted
  }
}

void SseParser::dispatch(const Handler& handler) {
  if (has_data_) handler(event_);
  event_.name.clear();
  event_.data.clear();
  has_data_ = false;
  // The last event id persists across events, as in the format's rules.
}

}  // namespace vesper::models
