/*
 * Compares two texts line by line and returns either counts or a unified diff. Both texts are
 * split into lines that keep their newlines. The common head and tail are matched directly, and
 * the middle is aligned with an LCS table, giving one edit list of keeps, removals and additions.
 * count_changed_lines only tallies that list. unified_diff also gives each edit its line number on
 * both sides, then groups changes into hunks with three lines of context.
 */
#include "agent/checkpoints/line_diff.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace vesper::checkpoints {
namespace {

// The table has (n+1)*(m+1) 32-bit cells, so this caps it near 16 MB. A middle of 2000 by 2000
// lines needs 4,004,001 cells and already falls back to removing and adding it whole.
constexpr std::size_t kMaxTableCells = 4'000'000;
constexpr std::size_t kContext = 3;

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // Empty text gives no lines, and a final newline adds no empty last line, so "x\ny\n" is two
  // lines.
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start + 1));  // keeps its newline, so "a" and "a\n" differ
    start = end + 1;
  }
  return lines;
}

enum class Op : std::uint8_t { keep, remove, add };

struct Edit {
  Op op;
  std::size_t line;  // index in `before` for keep/remove, in `after` for add
};

std::vector<Edit> align_middle(const std::vector<std::string_view>& a, std::size_t a0, std::size_t a1,
                               const std::vector<std::string_view>& b, std::size_t b0, std::size_t b1) {
  const std::size_t n = a1 - a0;
  const std::size_t m = b1 - b0;
  std::vector<Edit> edits;
  // With either side empty, or a table over the cap, all removals come before all additions.
  if (n == 0 || m == 0 || (n + 1) * (m + 1) > kMaxTableCells) {
    for (std::size_t i = a0; i < a1; ++i) edits.push_back({Op::remove, i});
    for (std::size_t j = b0; j < b1; ++j) edits.push_back({Op::add, j});
    return edits;
  }
  // table[i][j]: longest common subsequence of a[a0+i..] and b[b0+j..].
  std::vector<std::uint32_t> table((n + 1) * (m + 1), 0);
  const auto at = [&](std::size_t i, std::size_t j) -> std::uint32_t& { return table[i * (m + 1) + j]; };
  // Filled from the bottom-right corner, so each cell reads its i+1 and j+1 neighbours after they
  // are set. Row n and column m stay 0.
  for (std::size_t i = n; i-- > 0;)
    for (std::size_t j = m; j-- > 0;)
      at(i, j) = a[a0 + i] == b[b0 + j] ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < n && j < m) {
    if (a[a0 + i] == b[b0 + j]) {
      edits.push_back({Op::keep, a0 + i});
      ++i;
      ++j;
    } else if (at(i + 1, j) >= at(i, j + 1)) {
      edits.push_back({Op::remove, a0 + i++});
    } else {
      edits.push_back({Op::add, b0 + j++});
    }
  }
  for (; i < n; ++i) edits.push_back({Op::remove, a0 + i});
  for (; j < m; ++j) edits.push_back({Op::add, b0 + j});
  return edits;
}

std::vector<Edit> diff_lines(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
  std::size_t head = 0;
  while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
  std::size_t tail = 0;
  while (tail < a.size() - head && tail < b.size() - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) ++tail;
  std::vector<Edit> edits;
  for (std::size_t i = 0; i < head; ++i) edits.push_back({Op::keep, i});
  auto middle = align_middle(a, head, a.size() - tail, b, head, b.size() - tail);
  edits.insert(edits.end(), middle.begin(), middle.end());
  for (std::size_t i = a.size() - tail; i < a.size(); ++i) edits.push_back({Op::keep, i});
  return edits;
}

void append_line(std::string& out, char marker, std::string_view line) {
  out += marker;
  out += line;
  if (line.empty() || line.back() != '\n') out += "\n\\ No newline at end of file\n";
}

}  // namespace

LineCounts count_changed_lines(std::string_view before, std::string_view after) {
  LineCounts counts;
  for (const auto& edit : diff_lines(split_lines(before), split_lines(after))) {
    if (edit.op == Op::add) ++counts.insertions;
    if (edit.op == Op::remove) ++counts.deletions;
  }
  return counts;
}

std::string unified_diff(std::string_view before, std::string_view after, const std::string& label,
                         bool before_exists, bool after_exists) {
  const auto a = split_lines(before);
  const auto b = split_lines(after);
  const auto edits = diff_lines(a, b);
  // Equal lines give no diff only when both sides also exist alike; creating or deleting an empty
  // file still produces headers.
  if (std::all_of(edits.begin(), edits.end(), [](const Edit& e) { return e.op == Op::keep; }) &&
      before_exists == after_exists)
    return {};

  std::string out = "diff --git a/" + label + " b/" + label + "\n";
  out += "--- " + (before_exists ? "a/" + label : std::string("/dev/null")) + "\n";
  out += "+++ " + (after_exists ? "b/" + label : std::string("/dev/null")) + "\n";

  // Line numbers (0-based) of each edit in both files.
  std::vector<std::size_t> old_line(edits.size());
  std::vector<std::size_t> new_line(edits.size());
  std::size_t old_at = 0;
  std::size_t new_at = 0;
  // Each edit gets the position it has in each file before it is applied. For keep, remove, add,
  // the old lines are 0, 1, 2 and the new lines are 0, 1, 1.
  for (std::size_t k = 0; k < edits.size(); ++k) {
    old_line[k] = old_at;
    new_line[k] = new_at;
    if (edits[k].op != Op::add) ++old_at;
    if (edits[k].op != Op::remove) ++new_at;
  }

  std::size_t k = 0;
  while (k < edits.size()) {
    while (k < edits.size() && edits[k].op == Op::keep) ++k;
    if (k == edits.size()) break;
    // A hunk begins up to three edits before its first change, or at the start of the file.
    const std::size_t start = k > kContext ? k - kContext : 0;
    // Extend the hunk while changes are closer than two contexts apart.
    std::size_t end = k;
    std::size_t quiet = 0;
    // More than six kept lines in a row end the hunk. Shorter gaps are merged, because two
    // three-line contexts would cover them anyway.
    for (std::size_t i = k; i < edits.size(); ++i) {
      if (edits[i].op == Op::keep) {
        if (++quiet > 2 * kContext) break;
      } else {
        quiet = 0;
        end = i + 1;
      }
    }
    const std::size_t stop = std::min(edits.size(), end + kContext);
    std::size_t old_count = 0;
    std::size_t new_count = 0;
    for (std::size_t i = start; i < stop; ++i) {
      if (edits[i].op != Op::add) ++old_count;
      if (edits[i].op != Op::remove) ++new_count;
    }
    const auto range = [](std::size_t first, std::size_t count) {
      // Ranges are 1-based, but an empty side names the line before it. A new one-line file gets
      // "-0,0 +1,1".
      return std::to_string(count == 0 ? first : first + 1) + "," + std::to_string(count);
    };
    out += "@@ -" + range(old_line[start], old_count) + " +" + range(new_line[start], new_count) + " @@\n";
    for (std::size_t i = start; i < stop; ++i) {
      const auto& edit = edits[i];
      if (edit.op == Op::keep) append_line(out, ' ', a[edit.line]);
      if (edit.op == Op::remove) append_line(out, '-', a[edit.line]);
      if (edit.op == Op::add) append_line(out, '+', b[edit.line]);
    }
    // The next change is at least seven keeps past `end`, so its hunk starts after this one's
    // trailing context and no line is printed twice.
    k = stop;
  }
  return out;
}

}  // namespace vesper::checkpoints
