#pragma once
// Output a terminal would scroll out of the user's reach before anyone could
// see it. While a program floods the terminal faster than the page draws, the
// reader drops such output before it is sent, so a flood (`seq 1 5000000`, a
// build log) costs the page only its last screens; what the user can reach
// afterwards (the screen and the scrollback) ends up exactly as it would have.
//
// A span may be dropped when it
// - starts and ends right after a "\r\n" and is followed by enough complete
//   lines to fill the whole reachable buffer, twice the screen included, so
//   every reachable row is written by the kept lines;
// - holds nothing but text, tabs, "\r", "\n" and colour/attribute changes
//   (SGR, `ESC [ … m`), which are written again in their order in its place;
// - begins outside any control sequence or string, on the normal screen with
//   no scroll region (OutputModes tells).
// The page's widget applies the same rule to what reaches it.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zelvo::terminal {

struct UnreachableSpan {
  std::size_t start = 0;  // drop bytes [start, end) …
  std::size_t end = 0;
  std::string replay;     // … and write this in their place
};

// The span of `text` (UTF-8) that may be dropped when at least `keep_lines`
// complete lines after it are written, or nullopt when there is none or it is
// shorter than `min_bytes`. Whether the terminal's modes allow it at the
// span's start is the caller's to check.
std::optional<UnreachableSpan> find_unreachable_span(std::string_view text, std::size_t keep_lines,
                                                     std::size_t min_bytes);

// Where the last `lines` complete lines of `text` begin (right after a
// "\r\n"), or nullopt when fewer lines follow the text's first line ending.
std::optional<std::size_t> start_of_last_lines(std::string_view text, std::size_t lines);

// The last `lines` complete lines of `text` without their colour changes,
// when they hold nothing but text, tabs, line endings and colour changes;
// else nullopt. A flood's preview: drawn, it changes no state of the terminal
// but what is on the screen.
std::optional<std::string> plain_last_lines(std::string_view text, std::size_t lines);

// Follows a terminal's output far enough to tell whether plain lines may be
// dropped at the current point: outside any escape sequence or string, on the
// normal screen, with no scroll region. Unknown states count as not droppable.
class OutputModes {
 public:
  void feed(std::string_view bytes);
  bool plain_lines_droppable() const;

 private:
  enum class Parse { ground, escape, csi, string, string_escape };
  void feed_code(unsigned code);
  void dispatch_csi(unsigned final_code);

  Parse parse_ = Parse::ground;
  std::string sequence_;  // a control sequence's parameters and intermediates
  bool after_c2_ = false; // the first byte of a two-byte character: maybe a C1 control
  bool alternate_screen_ = false;
  bool scroll_region_ = false;
};

}  // namespace zelvo::terminal
