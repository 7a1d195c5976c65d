#pragma once

#include <stdexcept>

namespace zelvo::terminal {

// A failure whose what() is the exact text answered to the front end.
class TerminalError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace zelvo::terminal
