#include "session_title.h"

#include <algorithm>
#include <cctype>
#include <unordered_map>
#include <vector>

namespace vesper::agent {
namespace {

constexpr std::size_t kMaxTitleCodePoints = 50;

std::string_view trim_left(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  return text;
}

// Drops the @"path" tokens the composer puts before the text.
std::string_view skip_path_tokens(std::string_view text) {
  text = trim_left(text);
  while (text.substr(0, 2) == "@\"") {
    const auto close = text.find('"', 2);
    if (close == std::string_view::npos) break;
    text = trim_left(text.substr(close + 1));
  }
  return text;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Drops the reference block: it runs to the first blank line outside a fence.
std::string_view skip_reference_block(std::string_view text) {
  if (!starts_with(text, "Referenced workspace context:") && !starts_with(text, "Referenced chat context:"))
    return text;
  bool in_fence = false;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto end = text.find('\n', at);
    const auto line = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (starts_with(trim_left(line), "```")) in_fence = !in_fence;
    if (!in_fence && trim_left(line).empty()) return text.substr(at);
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return {};
}

// The text between the first <tag> and the </tag> after it; empty without one.
std::string tag_text(std::string_view text, std::string_view tag) {
  const std::string open = "<" + std::string(tag) + ">";
  const std::string close = "</" + std::string(tag) + ">";
  const auto start = text.find(open);
  if (start == std::string_view::npos) return {};
  const auto end = text.find(close, start + open.size());
  if (end == std::string_view::npos) return {};
  return std::string(text.substr(start + open.size(), end - start - open.size()));
}

bool is_tag_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'; }

// Removes every <name ...>…</name> block, nearest closing tag first, in one
// pass. Closing tags are indexed up front and each name's list is consumed
// front to back, and the search for an opening tag's ">" only moves forward,
// so unclosed tags cost nothing extra and the whole is linear in the text.
std::string strip_tag_blocks(std::string_view text) {
  struct Closings {
    std::vector<std::size_t> at;  // where each "</name>" starts, ascending
    std::size_t next = 0;
  };
  std::unordered_map<std::string_view, Closings> closings;
  for (auto at = text.find("</"); at != std::string_view::npos; at = text.find("</", at + 2)) {
    auto end = at + 2;
    while (end < text.size() && is_tag_name_char(text[end])) ++end;
    if (end > at + 2 && end < text.size() && text[end] == '>') closings[text.substr(at + 2, end - at - 2)].at.push_back(at);
  }

  std::string out;
  out.reserve(text.size());
  std::size_t next_gt = 0;  // the first '>' at or after the scan position, once searched
  bool gt_known = false;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto lt = text.find('<', at);
    if (lt == std::string_view::npos) break;
    out.append(text.substr(at, lt - at));
    at = lt + 1;
    auto name_end = lt + 1;
    if (name_end >= text.size() || !std::isalpha(static_cast<unsigned char>(text[name_end]))) {
      out.push_back('<');
      continue;
    }
    while (name_end < text.size() && is_tag_name_char(text[name_end])) ++name_end;
    if (!gt_known || next_gt < name_end) {
      next_gt = text.find('>', name_end);
      gt_known = true;
    }
    const auto found = closings.find(text.substr(lt + 1, name_end - lt - 1));
    if (next_gt == std::string_view::npos || found == closings.end()) {
      out.push_back('<');
      continue;
    }
    auto& list = found->second;
    while (list.next < list.at.size() && list.at[list.next] <= next_gt) ++list.next;
    if (list.next == list.at.size()) {
      out.push_back('<');
      continue;
    }
    at = list.at[list.next] + found->first.size() + 3;  // past "</name>"
  }
  if (at < text.size()) out.append(text.substr(at));
  return out;
}

std::string collapse_white_space(const std::string& text) {
  std::string out;
  bool pending_space = false;
  for (unsigned char c : text) {
    if (std::isspace(c)) {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    out += static_cast<char>(c);
  }
  return out;
}

std::string cut_at_sentence_end(const std::string& text) {
  static const std::vector<std::string> kEnds{".", "!", "?", "。", "！", "？"};
  std::size_t cut = std::string::npos;
  for (const auto& mark : kEnds) {
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) {
      const auto after = at + mark.size();
      if (after < text.size() && text[after] == ' ') {
        cut = std::min(cut, after);
        break;
      }
    }
  }
  return cut == std::string::npos ? text : text.substr(0, cut);
}

std::string limit_length(const std::string& text) {
  std::vector<std::size_t> starts;  // byte offset of every code point
  for (std::size_t i = 0; i < text.size(); ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
  if (starts.size() <= kMaxTitleCodePoints) return text;
  return text.substr(0, starts[kMaxTitleCodePoints - 1]) + "…";
}

}  // namespace

std::string derive_session_title(std::string_view content) {
  std::string text(skip_reference_block(skip_path_tokens(content)));
  const auto command = tag_text(text, "command-name");
  if (!command.empty()) {
    const auto args = tag_text(text, "command-args");
    text = args.empty() ? command : command + " " + args;
  } else {
    text = strip_tag_blocks(text);
  }
  auto title = cut_at_sentence_end(collapse_white_space(text));
  while (!title.empty() && title.back() == ' ') title.pop_back();
  return limit_length(title);
}

}  // namespace vesper::agent
