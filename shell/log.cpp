/*
 * Builds each message into one "[desktop] " line, writes it to standard error in a single call,
 * then flushes.
 */
#include "shell/log.h"

#include <cstdio>

namespace zelvo {

void log_line(const std::string& message) {
  std::string line = "[desktop] " + message + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace zelvo
