#pragma once
// The command line: `server --app-root DIR --host H --port P` or
// `adapters --app-root DIR --feishu|--telegram|--wechat|--dingtalk`.

#include <optional>
#include <string>
#include <vector>

namespace vesper {

struct CommandLine {
  enum class Mode { server, adapters } mode = Mode::server;
  std::string app_root;
  std::string host = "127.0.0.1";
  unsigned short port = 3456;
  std::string platform;  // adapters mode: "feishu", "telegram", "wechat" or "dingtalk"
};

struct ParseResult {
  std::optional<CommandLine> command;
  std::string error;  // set when command is empty
};

ParseResult parse_command_line(const std::vector<std::string>& args);
extern const char* const kUsage;

}  // namespace vesper
