/*
 * Turns raw child output into UTF-8 text lines. decode_utf8_lossy walks the bytes, checks each
 * multi-byte sequence against the rule classify gives for its lead byte, copies well-formed
 * sequences, and emits one replacement per maximal invalid subsequence. LineSplitter keeps bytes
 * in pending_ across feed calls and decodes and trims only whole lines, so a character split
 * between reads is decoded once it is complete.
 */
#include "shell/platform/text_lines.h"

namespace zelvo::platform {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Continuation bytes have the bit form 10xxxxxx.
bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Sequence length announced by a lead byte and the allowed range of the byte
// after it (which rules out overlong forms, surrogates and values past U+10FFFF).
struct LeadByte {
  int length;
  unsigned char second_min;
  unsigned char second_max;
};

LeadByte classify(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
  if (lead == 0xE0) return {3, 0xA0, 0xBF};
  if (lead == 0xED) return {3, 0x80, 0x9F};
  if (lead >= 0xE1 && lead <= 0xEF) return {3, 0x80, 0xBF};
  if (lead == 0xF0) return {4, 0x90, 0xBF};
  if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};
  if (lead == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    LeadByte kind = classify(lead);
    // Stays 1 for a bad lead byte or a bad second byte, so exactly one byte is replaced and the
    // scan resumes at the next byte.
    std::size_t valid = 1;  // bytes of the sequence seen to be well-formed so far
    if (kind.length > 0 && i + 1 < bytes.size()) {
      auto second = static_cast<unsigned char>(bytes[i + 1]);
      if (second >= kind.second_min && second <= kind.second_max) {
        valid = 2;
        while (valid < static_cast<std::size_t>(kind.length) && i + valid < bytes.size() &&
               is_continuation(static_cast<unsigned char>(bytes[i + valid]))) {
          ++valid;
        }
      }
    }
    // Trace "\xE2\x82" "A": E2 needs 3 bytes, 82 is in range so valid becomes 2, and 'A' is not a
    // continuation, so 2 ≠ 3 gives one replacement; i then moves by 2 to 'A'.
    if (kind.length > 0 && valid == static_cast<std::size_t>(kind.length)) {
      out.append(bytes.substr(i, valid));
    } else {
      out.append(kReplacement);
    }
    i += valid;
  }
  return out;
}

std::string_view trim_trailing_whitespace(std::string_view text) {
  auto end = text.find_last_not_of(" \t\r\n\v\f");
  // Empty or all-whitespace input yields an empty view.
  return end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
}

// The limit is checked before each byte is appended, so a cut line is exactly kMaxLineBytes long
// and the triggering byte starts the next line. A line feed is never stored.
std::vector<std::string> LineSplitter::feed(std::string_view bytes) {
  std::vector<std::string> lines;
  for (char c : bytes) {
    if (c == '\n' || pending_.size() >= kMaxLineBytes) {
      lines.emplace_back(trim_trailing_whitespace(decode_utf8_lossy(pending_)));
      pending_.clear();
      if (c == '\n') continue;
    }
    pending_.push_back(c);
  }
  return lines;
}

// Clears pending_, so a second call returns an empty vector.
std::vector<std::string> LineSplitter::finish() {
  std::vector<std::string> lines;
  if (!pending_.empty()) lines.emplace_back(trim_trailing_whitespace(decode_utf8_lossy(pending_)));
  pending_.clear();
  return lines;
}

}  // namespace zelvo::platform
