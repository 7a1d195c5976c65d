#pragma once
// Turning a pseudo-terminal's byte stream into text: a read may end in the
// middle of a multi-byte character, so the incomplete tail waits for the next
// read, while bytes that can never form a character become U+FFFD at once.
//
// Threading: pure functions.

#include <cstddef>
#include <string>
#include <string_view>

namespace zelvo::terminal {

// Removes and returns the decodable front of `pending`: valid characters as
// they are, each invalid sequence (its maximal ill-formed prefix) as one
// U+FFFD. An incomplete sequence at the very end that more bytes could
// complete stays in `pending`.
std::string take_decodable_utf8(std::string& pending);

// The same within the first `limit` bytes: a character the limit cuts stays in
// `pending` whole.
std::string take_decodable_utf8(std::string& pending, std::size_t limit);

// Whether `bytes` is nothing but the start of one character that more bytes
// could complete (so nothing can be decoded from it yet).
bool is_incomplete_utf8(std::string_view bytes);

// Decodes all of `bytes`; an incomplete sequence at the end becomes one U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace zelvo::terminal
