/*
 * Converts HTML to readable plain text in one left-to-right scan. Runs of text are entity-decoded
 * and appended to a raw buffer. Tags become line breaks, "- " list markers, "#" heading marks, " |
 * " cell separators or [text](address) links. Script-like elements are skipped whole, and the
 * first title is captured on the way. Text inside <pre> has its spaces and newlines swapped for
 * the bytes \x01 and \x02, so that tidy(), which collapses white space, leaves them alone. They
 * are swapped back once tidy() has run.
 */
#include "html_text.h"
#include "common/ascii_case.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <map>

namespace vesper::agent::tools {
namespace {

// Code points that cannot be encoded (0, above 0x10FFFF, or a surrogate) become U+FFFD. Otherwise
// the code point is written as 1 to 4 bytes. For example, 0xE9 gives C3 A9 and 0x2014 gives E2 80
// 94.
void append_utf8(std::string& out, std::uint32_t code) {
  if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = 0xFFFD;
  if (code < 0x80) {
    out += char(code);
  } else if (code < 0x800) {
    out += char(0xC0 | (code >> 6));
    out += char(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += char(0xE0 | (code >> 12));
    out += char(0x80 | ((code >> 6) & 0x3F));
    out += char(0x80 | (code & 0x3F));
  } else {
    out += char(0xF0 | (code >> 18));
    out += char(0x80 | ((code >> 12) & 0x3F));
    out += char(0x80 | ((code >> 6) & 0x3F));
    out += char(0x80 | (code & 0x3F));
  }
}

// Decodes the named references in the table and decimal or hex numeric references. Anything else
// keeps its '&', and the characters after it are then copied as ordinary text.
std::string decode_entities(std::string_view text) {
  // nbsp maps to a plain space so that tidy() can collapse it like any other space.
  static const std::map<std::string, std::uint32_t> kNamed{
      {"amp", '&'},     {"lt", '<'},      {"gt", '>'},       {"quot", '"'},    {"apos", '\''},   {"nbsp", ' '},
      {"copy", 0xA9},   {"reg", 0xAE},    {"hellip", 0x2026}, {"mdash", 0x2014}, {"ndash", 0x2013}, {"rsquo", 0x2019},
      {"lsquo", 0x2018}, {"rdquo", 0x201D}, {"ldquo", 0x201C}, {"middot", 0xB7},  {"times", 0xD7},  {"rarr", 0x2192},
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      out += text[i];
      continue;
    }
    const auto end = text.find(';', i);
    // A reference needs a ';' within 10 characters of the '&'; otherwise the '&' is literal.
    if (end == std::string_view::npos || end - i > 10) {
      out += '&';
      continue;
    }
    const std::string name(text.substr(i + 1, end - i - 1));
    std::uint32_t code = 0;
    bool known = false;
    if (name.size() > 1 && name[0] == '#') {
      const bool hex = name[1] == 'x' || name[1] == 'X';
      const std::string digits = name.substr(hex ? 2 : 1);
      // At most 7 digits keeps stoul well inside uint32, and append_utf8 turns values above
      // 0x10FFFF into U+FFFD. For example, "&#x41;" and "&#65;" both give 'A'.
      if (!digits.empty() && digits.size() <= 7 &&
          digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") == std::string::npos) {
        code = std::uint32_t(std::stoul(digits, nullptr, hex ? 16 : 10));
        known = true;
      }
    } else if (const auto found = kNamed.find(name); found != kNamed.end()) {
      code = found->second;
      known = true;
    }
    if (!known) {
      out += '&';
      continue;
    }
    append_utf8(out, code);
    // Setting i to end makes the loop's ++i step past the ';'.
    i = end;
  }
  return out;
}

// Finds the name in a lower-cased copy, but reads the value from the original tag so its case is
// kept. A quoted value runs to the matching quote (or the end), and an unquoted one runs to a
// space or '>'. Returns an empty string when the attribute is absent. For example, a class="x"
// HREF = 'Page.html' gives "Page.html".
std::string attribute(std::string_view tag, std::string_view name) {
  const std::string low = zelvo::ascii_lower(tag);
  std::size_t at = 0;
  while ((at = low.find(name, at)) != std::string::npos) {
    // Requiring white space before the name rules out matches inside longer names, such as
    // "data-href" when looking for "href".
    const bool starts = at > 0 && std::isspace(static_cast<unsigned char>(low[at - 1]));
    std::size_t i = at + name.size();
    while (i < low.size() && low[i] == ' ') ++i;
    if (!starts || i >= low.size() || low[i] != '=') {
      // Skips this occurrence and searches again after it.
      at += name.size();
      continue;
    }
    ++i;
    while (i < low.size() && low[i] == ' ') ++i;
    if (i >= low.size()) break;
    const char quote = tag[i];
    if (quote == '"' || quote == '\'') {
      const auto end = tag.find(quote, i + 1);
      return std::string(tag.substr(i + 1, end == std::string_view::npos ? std::string_view::npos : end - i - 1));
    }
    const auto end = tag.find_first_of(" >", i);
    return std::string(tag.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i));
  }
  return {};
}

// Collapses white space outside <pre>, keeping at most one blank line.
std::string tidy(const std::string& raw) {
  std::string out;
  // Starting at 2 drops leading newlines. A third and any later consecutive newline is dropped, so
  // "a\n\n\n\nb" becomes "a\n\nb". Spaces become a single space only between words on a line,
  // because `space` is set only after text (newlines == 0) and is reset at each newline.
  int newlines = 2;
  bool space = false;
  for (const char c : raw) {
    if (c == '\n') {
      space = false;
      if (newlines < 2) out += '\n';
      ++newlines;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r' || c == '\f') {
      space = newlines == 0;
      continue;
    }
    if (space) out += ' ';
    space = false;
    newlines = 0;
    out += c;
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

}  // namespace

PageText html_to_text(std::string_view html) {
  PageText page;
  std::string raw;
  std::string link;      // href of the open <a>
  std::size_t link_start = 0;
  // Nesting depth of <pre>: each open tag adds one and each close tag subtracts one; text is
  // preserved while the depth is above 0.
  int pre = 0;
  std::size_t i = 0;
  while (i < html.size()) {
    if (html[i] != '<') {
      const auto next = html.find('<', i);
      std::string_view chunk = html.substr(i, next == std::string_view::npos ? std::string_view::npos : next - i);
      std::string decoded = decode_entities(chunk);
      if (pre > 0) {
        // Kept as written: protected from tidy() by non-breaking markers.
        for (auto& c : decoded) {
          if (c == ' ') c = '\x01';
          if (c == '\n') c = '\x02';
        }
      }
      raw += decoded;
      i = next == std::string_view::npos ? html.size() : next;
      continue;
    }
    // Comments are skipped through "-->", or to the end when they are never closed.
    if (html.substr(i, 4) == "<!--") {
      const auto end = html.find("-->", i + 4);
      i = end == std::string_view::npos ? html.size() : end + 3;
      continue;
    }
    const auto end = html.find('>', i);
    // A '<' with no later '>' ends the scan, and the text after it is dropped.
    if (end == std::string_view::npos) break;
    const std::string_view tag = html.substr(i + 1, end - i - 1);
    i = end + 1;
    const bool closing = !tag.empty() && tag[0] == '/';
    std::size_t name_end = closing ? 1 : 0;
    while (name_end < tag.size() && (std::isalnum(static_cast<unsigned char>(tag[name_end])))) ++name_end;
    const std::string name = zelvo::ascii_lower(tag.substr(closing ? 1 : 0, name_end - (closing ? 1 : 0)));
    if (!closing && (name == "script" || name == "style" || name == "noscript" || name == "template" ||
                     name == "svg" || name == "title")) {
      // The closing tag is searched case-insensitively; with no closing tag, the rest of the page
      // is skipped. Only the first <title> sets page.title.
      const auto close = zelvo::ascii_lower(html.substr(i)).find("</" + name);
      const auto stop = close == std::string::npos ? html.size() : i + close;
      if (name == "title" && page.title.empty()) page.title = tidy(decode_entities(html.substr(i, stop - i)));
      const auto after = html.find('>', stop);
      i = after == std::string_view::npos ? html.size() : after + 1;
      continue;
    }
    if (name == "pre") pre += closing ? -1 : 1;
    if (name == "a") {
      if (!closing) {
        // link_start records where the link's text begins in raw, so that the closing tag can wrap
        // that text in place.
        link = attribute(tag, "href");
        link_start = raw.size();
      } else if (!link.empty() && (link.rfind("http://", 0) == 0 || link.rfind("https://", 0) == 0)) {
        if (raw.find_first_not_of(" \n\t", link_start) != std::string::npos) {
          raw.insert(link_start, 1, '[');
          raw.append("](").append(link).append(")");
        }
        link.clear();
      }
      continue;
    }
    if (name == "br" || name == "hr") {
      raw += '\n';
    } else if (name == "li" && !closing) {
      raw += "\n- ";
    } else if (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6') {
      // Both opening and closing headings start a new paragraph. The opening tag adds one '#' per
      // level, so <h3> gives "### ".
      raw += "\n\n";
      if (!closing) raw += std::string(std::size_t(name[1] - '0'), '#') + " ";
    } else if (name == "p" || name == "div" || name == "section" || name == "article" || name == "header" ||
               name == "footer" || name == "ul" || name == "ol" || name == "table" || name == "tr" ||
               name == "blockquote" || name == "pre" || name == "main" || name == "nav" || name == "dd" ||
               name == "dt" || name == "figure") {
      raw += "\n\n";
    } else if (name == "td" || name == "th") {
      // Table cells on one row end up joined by " | " once tidy() collapses the spaces around
      // them.
      raw += " | ";
    }
  }
  // The control bytes that stand in for <pre> spaces and newlines survive tidy() untouched and are
  // restored here.
  std::string text = tidy(raw);
  for (auto& c : text) {
    if (c == '\x01') c = ' ';
    if (c == '\x02') c = '\n';
  }
  page.text = std::move(text);
  return page;
}

}  // namespace vesper::agent::tools
