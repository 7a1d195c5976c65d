// `vesper-fake-cloud [--port N]`: the fake cloud as a program, for browser
// tests. Prints "fake cloud listening on <base>" and serves until SIGTERM or
// SIGINT. Accounts and behaviour are those of testing/fake_cloud.h.

#include "testing/fake_cloud.h"
#include "testing/fake_program.h"

int main(int argc, char** argv) {
  const vesper::testing::FakeProgram program(argc, argv, {}, "usage: vesper-fake-cloud [--port N]");
  if (!program.ok()) return 2;
  vesper::testing::FakeCloud cloud(program.port());
  program.serve("fake cloud", cloud.base());
  return 0;
}
