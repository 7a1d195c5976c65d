/*
 * Parses a fake service program's arguments and keeps its stop signals blocked so that serve() can
 * wait for one with sigwait.
 */
#include "testing/fake_program.h"

#include <csignal>
#include <cstdlib>
#include <iostream>

namespace vesper::testing {

namespace {

sigset_t stop_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  return signals;
}

}  // namespace

FakeProgram::FakeProgram(int argc, char** argv, const std::set<std::string>& option_names, const std::string& usage) {
  // Each argument must be "--port" or a known option followed by a value; anything else, including
  // a final option with no value, clears ok_ and ends the loop.
  for (int i = 1; i < argc && ok_; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc || (arg != "--port" && !option_names.count(arg))) {
      ok_ = false;
    } else if (arg == "--port") {
      // Text that is not a number parses as 0.
      port_ = static_cast<unsigned short>(std::strtoul(argv[++i], nullptr, 10));
    } else {
      options_[arg] = argv[++i];
    }
  }
  if (!ok_) {
    std::cerr << usage << '\n';
    return;
  }
  const sigset_t signals = stop_signals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

std::string FakeProgram::option(const std::string& name) const {
  const auto found = options_.find(name);
  return found == options_.end() ? std::string{} : found->second;
}

void FakeProgram::serve(const std::string& what, const std::string& base) const {
  std::cout << what << " listening on " << base << std::endl;
  const sigset_t signals = stop_signals();
  int received = 0;
  // sigwait needs these signals blocked, which the constructor does when the arguments are good.
  sigwait(&signals, &received);
}

}  // namespace vesper::testing
