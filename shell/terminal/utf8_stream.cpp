#include "shell/terminal/utf8_stream.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zelvo::terminal {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

enum class Sequence { kValid, kInvalid, kIncomplete };

struct Scan {
  Sequence kind;
  std::size_t length;  // bytes the sequence covers (for kInvalid: bytes to replace)
};

// Classifies the sequence that starts at bytes[at], following the Unicode
// table of well-formed byte sequences: the second byte's range depends on the
// lead byte (no overlong forms, no surrogates, nothing above U+10FFFF).
Scan scan_sequence(std::string_view bytes, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[at + i]); };
  const std::uint8_t lead = byte(0);
  if (lead < 0x80) return {Sequence::kValid, 1};

  std::size_t length = 0;
  std::uint8_t second_low = 0x80;
  std::uint8_t second_high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) second_low = 0xA0;
    if (lead == 0xED) second_high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) second_low = 0x90;
    if (lead == 0xF4) second_high = 0x8F;
  } else {
    return {Sequence::kInvalid, 1};
  }

  for (std::size_t i = 1; i < length; ++i) {
    if (at + i >= bytes.size()) return {Sequence::kIncomplete, i};
    const std::uint8_t low = i == 1 ? second_low : 0x80;
    const std::uint8_t high = i == 1 ? second_high : 0xBF;
    if (byte(i) < low || byte(i) > high) return {Sequence::kInvalid, i};
  }
  return {Sequence::kValid, length};
}

// The first position at or after `at` that holds a non-ASCII byte; terminal
// output is mostly ASCII, so it is skipped eight bytes at a time.
std::size_t skip_ascii(std::string_view bytes, std::size_t at) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
  while (at + 8 <= bytes.size()) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + at, sizeof word);
    if (word & kHighBits) break;
    at += 8;
  }
  while (at < bytes.size() && static_cast<std::uint8_t>(bytes[at]) < 0x80) ++at;
  return at;
}

// The length of the complete sequence at `at` when it is one of the common
// shapes that need no range checks beyond continuation bytes: two bytes
// (accented Latin, Greek, Cyrillic, ...) or three bytes led by E1..EC (most of
// CJK and the symbols). 0 for anything else, which takes the full check.
std::size_t common_sequence_length(std::string_view bytes, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[at + i]); };
  auto continuation = [&](std::size_t i) { return (byte(i) & 0xC0) == 0x80; };
  const std::uint8_t lead = byte(0);
  if (lead >= 0xE1 && lead <= 0xEC && at + 2 < bytes.size() && continuation(1) && continuation(2)) return 3;
  if (lead >= 0xC2 && lead <= 0xDF && at + 1 < bytes.size() && continuation(1)) return 2;
  return 0;
}

// Decodes bytes[0, end) and answers where it stopped: at `end`, or at an
// incomplete final sequence when `keep_incomplete_tail` is set.
std::size_t decode_into(std::string& text, std::string_view bytes, bool keep_incomplete_tail) {
  std::size_t at = 0;
  std::size_t valid_from = 0;
  auto flush_valid = [&] { text.append(bytes.substr(valid_from, at - valid_from)); };
  while (at < bytes.size()) {
    at = skip_ascii(bytes, at);
    if (at == bytes.size()) break;
    if (std::size_t length = common_sequence_length(bytes, at)) {
      at += length;
      continue;
    }
    Scan scan = scan_sequence(bytes, at);
    if (scan.kind == Sequence::kValid) {
      at += scan.length;
      continue;
    }
    flush_valid();
    if (scan.kind == Sequence::kIncomplete && keep_incomplete_tail) return at;
    text.append(kReplacement);
    at += scan.length;
    valid_from = at;
  }
  flush_valid();
  return at;
}

}  // namespace

std::string take_decodable_utf8(std::string& pending) { return take_decodable_utf8(pending, pending.size()); }

std::string take_decodable_utf8(std::string& pending, std::size_t limit) {
  std::string_view window = std::string_view(pending).substr(0, limit);
  std::string text;
  text.reserve(window.size());
  std::size_t consumed = decode_into(text, window, true);
  pending.erase(0, consumed);
  return text;
}

bool is_incomplete_utf8(std::string_view bytes) {
  if (bytes.empty()) return false;
  Scan scan = scan_sequence(bytes, 0);
  return scan.kind == Sequence::kIncomplete && scan.length == bytes.size();
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string text;
  decode_into(text, bytes, false);
  return text;
}

}  // namespace zelvo::terminal
