// Line diffs of two versions of a file: counts for the change cards and the
// unified diff text the diff view shows.
//
// The common head and tail are matched first; the middle is aligned by a
// longest-common-subsequence table when it is small enough, and otherwise
// shown as removed and added whole, so a huge rewrite costs bounded time and
// memory.
//
// Threading: pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vesper::checkpoints {

struct LineCounts {
  std::size_t insertions = 0;
  std::size_t deletions = 0;
};

LineCounts count_changed_lines(std::string_view before, std::string_view after);

// "diff --git a/<label> b/<label>", "---"/"+++" headers ("/dev/null" for a
// side that did not exist) and hunks with three lines of context. Empty when
// both sides are equal.
std::string unified_diff(std::string_view before, std::string_view after, const std::string& label,
                         bool before_exists = true, bool after_exists = true);

}  // namespace vesper::checkpoints
