#pragma once
// Turning a child's raw output bytes into text lines.
//
// Threading: any thread (pure functions and a per-stream object).

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo::platform {

// Decodes UTF-8, replacing each maximal invalid subsequence with U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// Removes trailing ASCII white space (space, tab, CR, LF, VT, FF).
std::string_view trim_trailing_whitespace(std::string_view text);

// Splits one stream into lines at "\n". Each finished line comes out decoded
// and trimmed at its end. A line longer than the limit is cut there so a
// child that never prints a line break cannot grow the buffer without bound.
class LineSplitter {
 public:
  static constexpr std::size_t kMaxLineBytes = 1 << 20;

  // Returns the lines completed by these bytes.
  std::vector<std::string> feed(std::string_view bytes);
  // Returns the unfinished last line, if any bytes are pending.
  std::vector<std::string> finish();

 private:
  std::string pending_;
};

}  // namespace zelvo::platform
