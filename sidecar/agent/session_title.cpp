#include "session_title.h"

#include <algorithm>
#include <cctype>
#include <regex>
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

std::string tag_text(const std::string& text, const char* tag) {
  const std::regex pattern(std::string("<") + tag + ">([\\s\\S]*?)</" + tag + ">");
  std::smatch match;
  return std::regex_search(text, match, pattern) ? match[1].str() : std::string();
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
    text = std::regex_replace(text, std::regex("<([A-Za-z][\\w-]*)[^>]*>[\\s\\S]*?</\\1>"), "");
  }
  auto title = cut_at_sentence_end(collapse_white_space(text));
  while (!title.empty() && title.back() == ' ') title.pop_back();
  return limit_length(title);
}

}  // namespace vesper::agent
