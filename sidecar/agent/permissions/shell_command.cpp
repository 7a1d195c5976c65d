#include "permissions/shell_command.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace vesper::agent::permissions {
namespace {

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

bool is_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  std::optional<std::vector<SimpleCommand>> run() {
    if (!parse_list('\0')) return std::nullopt;
    return std::move(commands_);
  }

 private:
  enum class Redirect { none, write, read, duplicate };

  // The command being read at one nesting level.
  struct Pending {
    SimpleCommand command;
    ShellWord word;
    bool in_word = false;
    Redirect redirect = Redirect::none;
  };

  char peek(std::size_t ahead = 0) const {
    return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0';
  }

  // Reads commands until `terminator` (')' or '`'; '\0' for the end of the text).
  bool parse_list(char terminator) {
    Pending pending;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (terminator != '\0' && c == terminator) {
        ++pos_;
        return end_command(pending);
      }
      switch (c) {
        case ' ':
        case '\t':
          end_word(pending);
          ++pos_;
          break;
        case '\n':
        case ';':
          if (!end_command(pending)) return false;
          ++pos_;
          break;
        case '&':
          if (peek(1) == '>') {
            end_word(pending);
            pos_ += peek(2) == '>' ? 3 : 2;
            if (!expect_target(pending, Redirect::write)) return false;
            break;
          }
          if (!end_command(pending)) return false;
          pos_ += peek(1) == '&' ? 2 : 1;
          break;
        case '|':
          if (!end_command(pending)) return false;
          pos_ += (peek(1) == '|' || peek(1) == '&') ? 2 : 1;
          break;
        case '(':
          // A subshell only where a command may start; elsewhere it is a
          // function definition or an array, which we do not read.
          if (pending.in_word || !pending.command.words.empty() || pending.redirect != Redirect::none) return false;
          ++pos_;
          if (!parse_list(')')) return false;
          break;
        case ')':
          return false;
        case '<':
        case '>':
          if (!redirection(pending)) return false;
          break;
        case '#':
          if (!pending.in_word) {
            while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
            break;
          }
          [[fallthrough]];
        default:
          if (!word_part(pending)) return false;
      }
    }
    return terminator == '\0' && end_command(pending);
  }

  bool expect_target(Pending& pending, Redirect kind) {
    if (pending.redirect != Redirect::none) return false;  // `> >file`
    pending.redirect = kind;
    return true;
  }

  bool redirection(Pending& pending) {
    // "2>file": a word of digits right before the operator names a descriptor.
    if (pending.in_word && pending.word.literal && all_digits(pending.word.text)) {
      pending.in_word = false;
      pending.word = {};
    } else {
      end_word(pending);
    }
    const char op = text_[pos_];
    const char next = peek(1);
    if (next == '(') {  // process substitution: a word whose commands run too
      pos_ += 2;
      if (!parse_list(')')) return false;
      pending.in_word = true;
      pending.word.literal = false;
      return true;
    }
    if (op == '<') {
      if (next == '<') {
        if (peek(2) != '<') return false;  // here-document: its body could be anything
        pos_ += 3;
        return expect_target(pending, Redirect::read);
      }
      if (next == '>') {
        pos_ += 2;
        return expect_target(pending, Redirect::write);
      }
      if (next == '&') {
        pos_ += 2;
        return expect_target(pending, Redirect::duplicate);
      }
      pos_ += 1;
      return expect_target(pending, Redirect::read);
    }
    if (next == '&') {
      pos_ += 2;
      return expect_target(pending, Redirect::duplicate);
    }
    pos_ += (next == '>' || next == '|') ? 2 : 1;
    return expect_target(pending, Redirect::write);
  }

  // One piece of a word: an escape, a quoted string, an expansion or a character.
  bool word_part(Pending& pending) {
    ShellWord& word = pending.word;
    pending.in_word = true;
    const char c = text_[pos_];
    if (c == '\\') {
      if (peek(1) != '\n' && pos_ + 1 < text_.size()) word.text += text_[pos_ + 1];
      pos_ += 2;
      return true;
    }
    if (c == '\'') {
      const auto close = text_.find('\'', pos_ + 1);
      if (close == std::string_view::npos) return false;
      word.text += text_.substr(pos_ + 1, close - pos_ - 1);
      pos_ = close + 1;
      return true;
    }
    if (c == '"') return double_quoted(word);
    if (c == '$') return dollar(word);
    if (c == '`') {
      ++pos_;
      word.literal = false;
      return parse_list('`');
    }
    // File-name patterns, brace lists and the home folder change the word
    // when the shell expands it.
    if (c == '*' || c == '?' || c == '[' || c == '{' || (c == '~' && word.text.empty())) word.literal = false;
    word.text += c;
    ++pos_;
    return true;
  }

  bool double_quoted(ShellWord& word) {
    ++pos_;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c == '\\' && (peek(1) == '"' || peek(1) == '\\' || peek(1) == '$' || peek(1) == '`' || peek(1) == '\n')) {
        if (peek(1) != '\n') word.text += peek(1);
        pos_ += 2;
      } else if (c == '$') {
        if (!dollar(word)) return false;
      } else if (c == '`') {
        ++pos_;
        word.literal = false;
        if (!parse_list('`')) return false;
      } else {
        word.text += c;
        ++pos_;
      }
    }
    return false;  // unclosed quote
  }

  bool dollar(ShellWord& word) {
    const char next = peek(1);
    if (next == '(') {  // $( ) and $(( )): read as commands; arithmetic then asks
      pos_ += 2;
      word.literal = false;
      return parse_list(')');
    }
    if (next == '{') {
      const auto close = text_.find('}', pos_ + 2);
      if (close == std::string_view::npos) return false;
      const auto inside = text_.substr(pos_ + 2, close - pos_ - 2);
      // ${x:-$(cmd)} would run a command we do not read.
      if (inside.find('$') != std::string_view::npos || inside.find('`') != std::string_view::npos) return false;
      word.literal = false;
      pos_ = close + 1;
      return true;
    }
    if (next == '\'') {  // $'...' with C escapes, which may hide an escaped quote
      std::size_t i = pos_ + 2;
      while (i < text_.size() && text_[i] != '\'') i += text_[i] == '\\' ? 2 : 1;
      if (i >= text_.size()) return false;
      word.literal = false;
      pos_ = i + 1;
      return true;
    }
    if (is_name_char(next)) {
      pos_ += 1;
      while (pos_ < text_.size() && is_name_char(text_[pos_])) ++pos_;
      word.literal = false;
      return true;
    }
    if (next != '\0' && std::string_view("?$@#!*-").find(next) != std::string_view::npos) {
      pos_ += 2;
      word.literal = false;
      return true;
    }
    word.text += '$';
    ++pos_;
    return true;
  }

  void end_word(Pending& pending) {
    if (!pending.in_word) return;
    pending.in_word = false;
    ShellWord word = std::exchange(pending.word, {});
    const auto redirect = std::exchange(pending.redirect, Redirect::none);
    SimpleCommand& command = pending.command;
    switch (redirect) {
      case Redirect::none:
        command.words.push_back(std::move(word));
        return;
      case Redirect::read:
        return;
      case Redirect::duplicate:
        // ">&2" and "<&-" only copy or close descriptors; ">&name" writes a file.
        if (word.literal && (all_digits(word.text) || word.text == "-")) return;
        [[fallthrough]];
      case Redirect::write:
        if (!word.literal) {
          command.writes_unknown_file = true;
        } else {
          command.writes.push_back(std::move(word.text));
        }
        return;
    }
  }

  bool end_command(Pending& pending) {
    end_word(pending);
    if (pending.redirect != Redirect::none) return false;  // an operator without its target
    SimpleCommand command = std::exchange(pending.command, {});
    if (!command.words.empty() || !command.writes.empty() || command.writes_unknown_file)
      commands_.push_back(std::move(command));
    return true;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::vector<SimpleCommand> commands_;
};

}  // namespace

std::optional<std::vector<SimpleCommand>> split_shell_command(std::string_view text) { return Parser(text).run(); }

}  // namespace vesper::agent::permissions
