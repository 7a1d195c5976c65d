#include "permissions/shell_command.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace vesper::agent::permissions {
namespace {

// Substitutions nested deeper than this are not followed: the line is asked about.
constexpr int kMaxDepth = 16;
// Subshells and `$( )` nested deeper than this are not followed either.
constexpr int kMaxNesting = 64;
// How far ahead a word is searched for the `]` or `}` that makes `[` or `{`
// special; a longer word counts as expanded.
constexpr std::size_t kMaxLookahead = 4096;

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

bool is_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Characters that end an unquoted word.
bool ends_word(char c) { return c == '\0' || std::string_view(" \t\n;&|<>()").find(c) != std::string_view::npos; }

bool is_one_of(std::string_view word, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// Words that open a block and are followed by a command of their own.
bool opens_command(const ShellWord& word) {
  return is_one_of(word.text, {"if", "then", "elif", "else", "do", "while", "until", "!", "{"});
}

// Words that close a block; alone they run nothing.
bool closes_block(const ShellWord& word) { return word.literal && is_one_of(word.text, {"fi", "done", "}"}); }

// Arithmetic names variables whose values are evaluated as arithmetic again,
// and an array subscript there may hold a command substitution.
bool arithmetic_names_something(std::string_view expression) {
  return std::any_of(expression.begin(), expression.end(), [](unsigned char c) {
    return std::isalpha(c) || c == '_' || c == '$' || c == '`' || c == '[';
  });
}

// The word now holds something only the shell's expansion decides.
void expanded(ShellWord& word) {
  word.literal = false;
  word.only_pattern = false;
}

// A command that stands for "something runs here, but what is not known".
SimpleCommand unknown_command(std::string_view why) {
  SimpleCommand command;
  command.words.push_back(ShellWord{std::string(why), false});
  return command;
}

class Parser {
 public:
  Parser(std::string_view text, int depth) : text_(text), depth_(depth) {}

  std::optional<std::vector<SimpleCommand>> run() {
    if (depth_ > kMaxDepth || !parse_list('\0') || !heredocs_.empty()) return std::nullopt;
    return std::move(commands_);
  }

 private:
  enum class Redirect { none, write, read, duplicate, data };

  // The command being read at one nesting level.
  struct Pending {
    SimpleCommand command;
    ShellWord word;
    bool in_word = false;
    Redirect redirect = Redirect::none;
  };

  struct Heredoc {
    std::string delimiter;
    bool strip_tabs = false;
    bool quoted = false;  // the body is data
  };

  char peek(std::size_t ahead = 0) const {
    return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0';
  }

  bool at_command_start(const Pending& pending) const {
    return !pending.in_word && pending.command.words.empty() && pending.redirect == Redirect::none;
  }

  // Reads commands until `terminator` (')' or '\0' for the end of the text).
  bool parse_list(char terminator) {
    if (nesting_ >= kMaxNesting) return false;
    ++nesting_;
    const bool read = parse_commands(terminator);
    --nesting_;
    return read;
  }

  bool parse_commands(char terminator) {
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
          if (!end_command(pending)) return false;
          ++pos_;
          if (!read_heredoc_bodies()) return false;
          break;
        case ';':
          // `;;` and `;&` only occur in `case`, which is not read.
          if (peek(1) == ';' || peek(1) == '&') return false;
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
          // A subshell or an arithmetic command only where a command may
          // start; elsewhere it is a function definition or an array, which
          // we do not read.
          if (!at_command_start(pending)) return false;
          if (peek(1) == '(') {
            if (!arithmetic(2, "))")) return false;
            break;
          }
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
          if (c == '\\' && peek(1) == '\n') {  // a continued line
            pos_ += 2;
            break;
          }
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
      expanded(pending.word);
      return true;
    }
    if (op == '<') {
      if (next == '<') {
        if (peek(2) == '<') {  // here-string: the word is data
          pos_ += 3;
          return expect_target(pending, Redirect::data);
        }
        pos_ += 2;
        return heredoc(pending);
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

  // `<<word` or `<<-word`: the body follows the next newline.
  bool heredoc(Pending& pending) {
    if (pending.redirect != Redirect::none) return false;
    Heredoc doc;
    if (peek() == '-') {
      doc.strip_tabs = true;
      ++pos_;
    }
    while (peek() == ' ' || peek() == '\t') ++pos_;
    while (!ends_word(peek())) {
      const char c = text_[pos_];
      if (c == '\'' || c == '"') {
        const auto close = text_.find(c, pos_ + 1);
        if (close == std::string_view::npos) return false;
        doc.delimiter += text_.substr(pos_ + 1, close - pos_ - 1);
        doc.quoted = true;
        pos_ = close + 1;
      } else if (c == '\\') {
        if (pos_ + 1 >= text_.size()) return false;
        doc.delimiter += text_[pos_ + 1];
        doc.quoted = true;
        pos_ += 2;
      } else if (c == '$' || c == '`') {
        return false;  // the shell's rules for these delimiters are too subtle to rely on
      } else {
        doc.delimiter += c;
        ++pos_;
      }
    }
    if (doc.delimiter.empty()) return false;
    heredocs_.push_back(std::move(doc));
    return true;
  }

  // At the start of a line: the bodies of the here-documents opened on the
  // line before, in order.
  bool read_heredoc_bodies() {
    for (const auto& doc : std::exchange(heredocs_, {})) {
      std::string body;
      for (;;) {
        if (pos_ >= text_.size()) return false;  // no end line: the shell would take the rest
        auto end = text_.find('\n', pos_);
        if (end == std::string_view::npos) end = text_.size();
        auto line = text_.substr(pos_, end - pos_);
        pos_ = std::min(end + 1, text_.size());
        if (doc.strip_tabs) line.remove_prefix(std::min(line.find_first_not_of('\t'), line.size()));
        if (line == doc.delimiter) break;
        body.append(line).push_back('\n');
      }
      if (!doc.quoted && !body_expansions(body)) return false;
    }
    return true;
  }

  // An unquoted here-document body: substitutions in it run.
  bool body_expansions(const std::string& body) {
    Parser inner(body, depth_ + 1);
    ShellWord ignored;
    while (inner.pos_ < body.size()) {
      const char c = body[inner.pos_];
      if (c == '\\') {
        inner.pos_ += 2;
      } else if (c == '$' && (inner.peek(1) == '(' || inner.peek(1) == '[' || inner.peek(1) == '{')) {
        if (!inner.dollar(ignored)) return false;
      } else if (c == '`') {
        if (!inner.backticks(ignored, false)) return false;
      } else {
        ++inner.pos_;
      }
    }
    if (!inner.heredocs_.empty()) return false;
    append(std::move(inner.commands_));
    return true;
  }

  void append(std::vector<SimpleCommand> commands) {
    for (auto& command : commands) commands_.push_back(std::move(command));
  }

  // From `pos_ + open` to the matching `close` ("))" or "]"), counting
  // parentheses: an arithmetic expression. One that names variables counts
  // as an unknown command; substitutions in it are read as commands.
  bool arithmetic(std::size_t open, std::string_view close) {
    const std::size_t start = pos_ + open;
    int depth = 0;
    for (std::size_t i = start; i < text_.size(); ++i) {
      const char c = text_[i];
      if (c == '\'' || c == '"' || c == '\\' || c == '`' || c == '\n') return false;
      if (c == '$' && i + 1 < text_.size() && text_[i + 1] == '(') return false;  // a substitution inside
      if (depth == 0 && text_.substr(i, close.size()) == close) {
        if (arithmetic_names_something(text_.substr(start, i - start))) commands_.push_back(unknown_command("arithmetic"));
        pos_ = i + close.size();
        return true;
      }
      if (c == '(') ++depth;
      if (c == ')' && --depth < 0) return false;
    }
    return false;
  }

  // One piece of a word: an escape, a quoted string, an expansion or a character.
  bool word_part(Pending& pending) {
    ShellWord& word = pending.word;
    const bool word_start = !pending.in_word;
    pending.in_word = true;
    const char c = text_[pos_];
    if (c == '\\') {
      if (pos_ + 1 < text_.size()) word.text += text_[pos_ + 1];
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
    if (c == '`') return backticks(word, false);
    // File-name patterns and brace lists change the word when the shell
    // expands it; so does `~` unless it names the home folder (`~`, `~/…`),
    // which the caller resolves.
    // (A word already expanded needs no second look.)
    if (word.literal && (c == '*' || c == '?' || (c == '[' && closes_in_word(']')))) {
      word.only_pattern = true;
      word.literal = false;
    }
    if ((word.literal || word.only_pattern) &&
        ((c == '{' && is_brace_list()) || (c == '~' && word_start && !(peek(1) == '/' || ends_word(peek(1))))))
      expanded(word);
    word.text += c;
    ++pos_;
    return true;
  }

  // Whether `close` follows in the same unquoted word (`a[12]`, not `[[`).
  bool closes_in_word(char close) const {
    for (std::size_t i = pos_ + 1; i < text_.size() && !ends_word(text_[i]); ++i) {
      if (text_[i] == close || i - pos_ > kMaxLookahead) return true;
    }
    return false;
  }

  // `{a,b}` and `{1..3}` make words; `{}` and `{x}` stay as written. Anything
  // unusual inside counts as a list.
  bool is_brace_list() const {
    for (std::size_t i = pos_ + 1; i < text_.size() && !ends_word(text_[i]); ++i) {
      const char c = text_[i];
      if (i - pos_ > kMaxLookahead) return true;
      if (c == '}') {
        const auto inside = text_.substr(pos_ + 1, i - pos_ - 1);
        return inside.find(',') != std::string_view::npos || inside.find("..") != std::string_view::npos;
      }
      if (std::string_view("{$`'\"\\").find(c) != std::string_view::npos) return true;
    }
    return false;  // no closing brace: a plain character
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
        if (!backticks(word, true)) return false;
      } else {
        word.text += c;
        ++pos_;
      }
    }
    return false;  // unclosed quote
  }

  // `…`: the shell first takes \`, \\ and \$ as the characters they escape,
  // then reads what is left as a command line of its own, so an escaped
  // backtick opens a nested substitution.
  bool backticks(ShellWord& word, bool in_double_quotes) {
    if (!heredocs_.empty()) return false;  // a body could start inside: not followed
    ++pos_;
    expanded(word);
    std::string inner;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == '`') {
        ++pos_;
        Parser nested(inner, depth_ + 1);
        auto commands = nested.run();
        if (!commands) return false;
        append(std::move(*commands));
        return true;
      }
      if (c == '\\' && pos_ + 1 < text_.size()) {
        const char next = text_[pos_ + 1];
        if (next == '"' && in_double_quotes) return false;  // shells differ here
        if (next != '`' && next != '\\' && next != '$') inner += c;
        inner += next;
        pos_ += 2;
        continue;
      }
      inner += c;
      ++pos_;
    }
    return false;  // unclosed
  }

  bool dollar(ShellWord& word) {
    const char next = peek(1);
    if (next == '(') {
      expanded(word);
      if (peek(2) == '(') return arithmetic(3, "))");
      pos_ += 2;
      return parse_list(')');
    }
    if (next == '[') {  // the old arithmetic form
      expanded(word);
      return arithmetic(2, "]");
    }
    if (next == '{') {
      const auto close = text_.find('}', pos_ + 2);
      if (close == std::string_view::npos) return false;
      const auto inside = text_.substr(pos_ + 2, close - pos_ - 2);
      // ${x:-$(cmd)} would run a command we do not read; `{` in it may nest.
      if (inside.find_first_of("$`{\"'\\") != std::string_view::npos) return false;
      // An array subscript is arithmetic.
      const auto subscript = inside.find('[');
      if (subscript != std::string_view::npos && arithmetic_names_something(inside.substr(subscript + 1)))
        commands_.push_back(unknown_command("array subscript"));
      expanded(word);
      pos_ = close + 1;
      return true;
    }
    if (next == '\'') {  // $'...' with C escapes, which may hide an escaped quote
      std::size_t i = pos_ + 2;
      while (i < text_.size() && text_[i] != '\'') i += text_[i] == '\\' ? 2 : 1;
      if (i >= text_.size()) return false;
      expanded(word);
      pos_ = i + 1;
      return true;
    }
    if (next == '"') {  // $"..." is translated: its text is not known
      expanded(word);
      ++pos_;
      return double_quoted(word);
    }
    if (is_name_char(next)) {
      pos_ += 1;
      while (pos_ < text_.size() && is_name_char(text_[pos_])) ++pos_;
      expanded(word);
      return true;
    }
    if (next != '\0' && std::string_view("?$@#!*-").find(next) != std::string_view::npos) {
      pos_ += 2;
      expanded(word);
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
        // `then rm x`: the block word is not the command.
        if (command.words.empty() && opens_command(word)) return;
        command.words.push_back(std::move(word));
        return;
      case Redirect::data:
        return;
      case Redirect::read:
        if (!word.literal) {
          command.reads_unknown_file = true;
        } else {
          command.reads.push_back(std::move(word.text));
        }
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
    auto& words = command.words;
    if (!words.empty() && words.front().literal) {
      const auto& name = words.front().text;
      // Blocks and definitions whose parts are not read with certainty.
      if (is_one_of(name, {"case", "esac", "function", "coproc", "select", "in"})) return false;
      // `for x in a b` runs nothing itself (substitutions in it are listed already).
      if (name == "for") words.clear();
      if (name == "let") {
        for (std::size_t i = 1; i < words.size(); ++i)
          if (!words[i].literal || arithmetic_names_something(words[i].text)) {
            commands_.push_back(unknown_command("let"));
            break;
          }
      }
      if (name == "[[") {
        for (const auto& word : words)
          if (word.literal && is_one_of(word.text, {"-eq", "-ne", "-lt", "-le", "-gt", "-ge"})) {
            commands_.push_back(unknown_command("[[ arithmetic"));
            break;
          }
      }
    }
    if (words.size() == 1 && closes_block(words.front())) words.clear();
    if (!words.empty() || !command.writes.empty() || command.writes_unknown_file || !command.reads.empty() ||
        command.reads_unknown_file)
      commands_.push_back(std::move(command));
    return true;
  }

  std::string_view text_;
  int depth_;
  int nesting_ = 0;
  std::size_t pos_ = 0;
  std::vector<SimpleCommand> commands_;
  std::vector<Heredoc> heredocs_;
};

}  // namespace

std::optional<std::vector<SimpleCommand>> split_shell_command(std::string_view text) { return Parser(text, 0).run(); }

}  // namespace vesper::agent::permissions
