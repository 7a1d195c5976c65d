#include "shell/terminal/unreachable_output.h"

#include <utility>
#include <vector>

namespace zelvo::terminal {

namespace {

constexpr unsigned kEsc = 0x1b;
constexpr unsigned kCan = 0x18;
constexpr unsigned kSub = 0x1a;
// What the parser sees of any printable character outside ASCII.
constexpr unsigned kPrintable = 0x100;
// Control sequences longer than this are not real ones; their meaning is unknown.
constexpr std::size_t kMaxSequence = 256;

bool ends_line(std::string_view text, std::size_t at) {
  return text[at] == '\n' && at > 0 && text[at - 1] == '\r';
}

// The end of the colour/attribute change (`ESC [ digits ; : m`) at `at`, or 0.
std::size_t sgr_end(std::string_view text, std::size_t at) {
  if (at + 2 >= text.size() || text[at + 1] != '[') return 0;
  for (std::size_t i = at + 2; i < text.size(); ++i) {
    char c = text[i];
    if (c == 'm') return i + 1;
    if (!((c >= '0' && c <= '9') || c == ';' || c == ':')) return 0;
  }
  return 0;
}

bool is_string_opener(unsigned code) {  // OSC, DCS, APC, PM, SOS after ESC
  return code == ']' || code == 'P' || code == '_' || code == '^' || code == 'X';
}

bool is_c1_string_opener(unsigned code) {
  return code == 0x9d || code == 0x90 || code == 0x9f || code == 0x9e || code == 0x98;
}

// Whether the byte at `at` only draws: text, a tab, "\r" or "\n" — not a
// control, DEL or a C1 control (two bytes in UTF-8, 0xC2 and 0x80..0x9F; the
// second is the one that answers false). An ESC is the caller's to check.
bool draws_only(std::string_view text, std::size_t at) {
  auto code = static_cast<unsigned char>(text[at]);
  if (code < 0x20) return code == '\t' || code == '\r' || code == '\n';
  if (code == 0x7f) return false;
  return !(code >= 0x80 && code <= 0x9f && at > 0 && static_cast<unsigned char>(text[at - 1]) == 0xc2);
}

}  // namespace

std::optional<std::size_t> start_of_last_lines(std::string_view text, std::size_t lines) {
  std::size_t endings = 0;
  for (std::size_t i = text.size(); i-- > 1;) {
    if (ends_line(text, i) && ++endings > lines) return i + 1;
  }
  return std::nullopt;
}

std::optional<std::string> plain_last_lines(std::string_view text, std::size_t lines) {
  if (lines == 0) return std::nullopt;
  std::size_t last_ending = text.rfind("\r\n");
  if (last_ending == std::string_view::npos) return std::nullopt;
  std::string_view complete = text.substr(0, last_ending + 2);
  std::optional<std::size_t> from = start_of_last_lines(complete, lines);
  if (!from) return std::nullopt;
  std::string_view last = complete.substr(*from);
  std::string stripped;
  stripped.reserve(last.size());
  for (std::size_t i = 0; i < last.size(); ++i) {
    if (static_cast<unsigned char>(last[i]) == kEsc) {
      std::size_t after = sgr_end(last, i);
      if (after == 0) return std::nullopt;
      i = after - 1;
    } else if (!draws_only(last, i)) {
      return std::nullopt;
    } else {
      stripped.push_back(last[i]);
    }
  }
  return stripped;
}

std::optional<UnreachableSpan> find_unreachable_span(std::string_view text, std::size_t keep_lines,
                                                     std::size_t min_bytes) {
  if (keep_lines == 0) return std::nullopt;
  std::optional<std::size_t> last_lines = start_of_last_lines(text, keep_lines);
  if (!last_lines) return std::nullopt;
  const std::size_t end = *last_lines;

  // Walk back over what may be dropped, noting the attribute changes, to the last thing that may not.
  std::vector<std::size_t> sgr_starts;
  std::size_t resume = 0;  // just past the last byte that may not be dropped
  for (std::size_t i = end; i-- > 0;) {
    auto code = static_cast<unsigned char>(text[i]);
    if (code == kEsc) {
      std::size_t after = sgr_end(text, i);
      if (after != 0 && after <= end) {
        sgr_starts.push_back(i);
        continue;
      }
    } else if (draws_only(text, i)) {
      continue;
    }
    resume = i + 1;
    break;
  }

  // Start: right after the first line ending past that point (the text before it may end mid-line).
  std::size_t start = 0;
  for (std::size_t i = resume; i < end; ++i) {
    if (ends_line(text, i)) {
      start = i + 1;
      break;
    }
  }
  if (start == 0 || end - start < min_bytes) return std::nullopt;

  UnreachableSpan span{start, end, {}};
  for (auto at = sgr_starts.rbegin(); at != sgr_starts.rend(); ++at) {
    if (*at >= start) span.replay.append(text.substr(*at, sgr_end(text, *at) - *at));
  }
  return span;
}

void OutputModes::feed(std::string_view bytes) {
  for (char byte : bytes) {
    auto code = static_cast<unsigned char>(byte);
    if (after_c2_) {
      after_c2_ = false;
      feed_code(code <= 0x9f ? code : kPrintable);
    } else if (code == 0xc2) {
      after_c2_ = true;
    } else {
      feed_code(code < 0x80 ? code : kPrintable);
    }
  }
}

bool OutputModes::plain_lines_droppable() const {
  return parse_ == Parse::ground && !after_c2_ && !alternate_screen_ && !scroll_region_;
}

void OutputModes::feed_code(unsigned code) {
  switch (parse_) {
    case Parse::ground:
      if (code == kEsc) {
        parse_ = Parse::escape;
        sequence_.clear();
      } else if (code == 0x9b) {
        parse_ = Parse::csi;
        sequence_.clear();
      } else if (is_c1_string_opener(code)) {
        parse_ = Parse::string;
      }
      return;
    case Parse::escape:
      if (code == kEsc) {
        sequence_.clear();
      } else if (code == kCan || code == kSub) {
        parse_ = Parse::ground;
      } else if (code < 0x20) {
        // executed in place
      } else if (sequence_.empty() && code == '[') {
        parse_ = Parse::csi;
      } else if (sequence_.empty() && is_string_opener(code)) {
        parse_ = Parse::string;
      } else if (code >= 0x20 && code <= 0x2f) {
        if (sequence_.size() < kMaxSequence) sequence_.push_back(static_cast<char>(code));
      } else {
        if (sequence_.empty() && code == 'c') {  // full reset
          alternate_screen_ = false;
          scroll_region_ = false;
        }
        parse_ = Parse::ground;
      }
      return;
    case Parse::csi:
      if (code == kEsc) {
        parse_ = Parse::escape;
        sequence_.clear();
      } else if (code == kCan || code == kSub) {
        parse_ = Parse::ground;
      } else if (code >= 0x20 && code <= 0x3f) {
        if (sequence_.size() <= kMaxSequence) sequence_.push_back(static_cast<char>(code));
      } else if (code >= 0x40 && code <= 0x7e) {
        dispatch_csi(code);
        parse_ = Parse::ground;
      }
      return;
    case Parse::string:
      if (code == 0x07 || code == kCan || code == kSub || code == 0x9c) {
        parse_ = Parse::ground;
      } else if (code == kEsc) {
        parse_ = Parse::string_escape;
      }
      return;
    case Parse::string_escape:
      if (code == '\\') {
        parse_ = Parse::ground;
        return;
      }
      // Any other ESC ends the string and starts a new sequence.
      parse_ = Parse::escape;
      sequence_.clear();
      feed_code(code);
      return;
  }
}

void OutputModes::dispatch_csi(unsigned final_code) {
  const std::string params = std::exchange(sequence_, {});
  if (params.size() > kMaxSequence) {
    // Unknown meaning: assume the worst for what it could have switched on.
    if (final_code == 'h' || final_code == 'r') alternate_screen_ = scroll_region_ = true;
    return;
  }
  const bool is_private = !params.empty() && params.front() == '?';
  if ((final_code == 'h' || final_code == 'l') && is_private) {
    std::size_t from = 1;
    while (from <= params.size()) {
      std::size_t to = params.find(';', from);
      if (to == std::string::npos) to = params.size();
      std::string_view mode = std::string_view(params).substr(from, to - from);
      if (mode == "47" || mode == "1047" || mode == "1049") alternate_screen_ = final_code == 'h';
      from = to + 1;
    }
  } else if (final_code == 'r') {
    // Margins set (or, privately, saved modes restored): only a plain reset is known to be harmless.
    scroll_region_ = !(params.empty() || params == ";");
    if (is_private) alternate_screen_ = true;
  } else if (final_code == 'p' && params == "!") {  // soft reset: margins back to the whole screen
    scroll_region_ = false;
  }
}

}  // namespace zelvo::terminal
