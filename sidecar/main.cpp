// vesper-sidecar: the local agent server (`server`) and the chat-platform
// bridges (`adapters`).

#include <iostream>
#include <string>
#include <vector>

#include "adapters/adapter_bridge.h"
#include "cli.h"
#include "server.h"

// Parses the arguments after the program name and runs either the chat-platform adapters or the
// server, exiting with 2 and the usage text when parsing fails.
int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const vesper::ParseResult parsed = vesper::parse_command_line(args);
  if (!parsed.command) {
    std::cerr << "vesper-sidecar: " << parsed.error << '\n' << vesper::kUsage;
    return 2;
  }
  // Any parsed mode other than adapters runs the server.
  if (parsed.command->mode == vesper::CommandLine::Mode::adapters) return vesper::adapters::run_adapters(*parsed.command);
  return vesper::run_server(*parsed.command);
}
