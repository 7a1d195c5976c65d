// `vesper-fake-cloud [--port N]`: the fake cloud as a program, for browser
// tests. Prints "fake cloud listening on <base>" and serves until SIGTERM or
// SIGINT. Accounts and behaviour are those of testing/fake_cloud.h.

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>

#include "testing/fake_cloud.h"

int main(int argc, char** argv) {
  unsigned short port = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      port = static_cast<unsigned short>(std::strtoul(argv[++i], nullptr, 10));
    } else {
      std::cerr << "usage: vesper-fake-cloud [--port N]\n";
      return 2;
    }
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before any thread starts, so all inherit it

  vesper::testing::FakeCloud cloud(port);
  std::cout << "fake cloud listening on " << cloud.base() << std::endl;
  int received = 0;
  sigwait(&signals, &received);
  return 0;
}
