/*
 * Turns the words after the program name into a CommandLine. The first word picks the mode, then
 * flags are read left to right, with each value flag consuming the next word, and required flags
 * are checked only after all words are read. Every failure returns an empty command with a
 * message, and kUsage is the text a caller can show beside it.
 */
#include "cli.h"

#include <charconv>

namespace vesper {

const char* const kUsage =
    "usage: vesper-sidecar server --app-root DIR [--host HOST] [--port PORT]\n"
    "       vesper-sidecar adapters --app-root DIR (--feishu | --telegram | --wechat | --dingtalk)\n";

namespace {

// A failed ParseResult has no command and carries only the message.
ParseResult fail(std::string message) { return {std::nullopt, std::move(message)}; }

}  // namespace

ParseResult parse_command_line(const std::vector<std::string>& args) {
  if (args.empty()) return fail("missing mode");
  CommandLine command;
  if (args[0] == "server") {
    command.mode = CommandLine::Mode::server;
  } else if (args[0] == "adapters") {
    command.mode = CommandLine::Mode::adapters;
  } else {
    return fail("unknown mode: " + args[0]);
  }
  const bool server = command.mode == CommandLine::Mode::server;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // The lambda moves i past the value it returns, so the loop's ++i lands on the next flag; when
    // no word is left it returns null and leaves i unchanged.
    auto value = [&]() -> const std::string* { return i + 1 < args.size() ? &args[++i] : nullptr; };
    if (arg == "--app-root") {
      const std::string* v = value();
      if (!v) return fail("--app-root needs a value");
      command.app_root = *v;
    } else if (server && arg == "--host") {
      const std::string* v = value();
      if (!v || v->empty()) return fail("--host needs a value");
      command.host = *v;
    } else if (server && arg == "--port") {
      const std::string* v = value();
      if (!v) return fail("--port needs a value");
      unsigned port = 0;
      auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), port);
      // The whole text must be a number from 1 to 65535: "12ab" stops from_chars early so end
      // differs, and "0" and "65536" fail the range test.
      if (ec != std::errc() || end != v->data() + v->size() || port == 0 || port > 65535) {
        return fail("invalid port: " + *v);
      }
      command.port = static_cast<unsigned short>(port);
    } else if (!server && (arg == "--feishu" || arg == "--telegram" || arg == "--wechat" || arg == "--dingtalk")) {
      // A second platform flag is refused rather than replacing the first.
      if (!command.platform.empty()) return fail("only one platform may be given");
      // Drops the leading "--", so "--dingtalk" is stored as "dingtalk".
      command.platform = arg.substr(2);
    } else {
      return fail("unexpected argument: " + arg);
    }
  }
  // Because these checks come after the loop, flags may appear in any order.
  if (command.app_root.empty()) return fail("--app-root is required");
  if (!server && command.platform.empty()) return fail("a platform flag is required");
  return {command, {}};
}

}  // namespace vesper
