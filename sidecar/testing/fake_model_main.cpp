// `vesper-fake-model [--port N] [--key K] [--models a,b]`: the fake model
// service as a program, for browser tests and benchmarks. Prints
// "fake model service listening on <base>" and serves until SIGTERM or
// SIGINT. Control endpoints (not part of any service's API):
//   GET  /_fake/requests  what it received (credentials shown as "[present]")
//   POST /_fake/replies   queues a scripted reply (see fake_reply_from_json)

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "testing/fake_model_service.h"

int main(int argc, char** argv) {
  unsigned short port = 0;
  std::string key;
  std::vector<std::string> models;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      port = static_cast<unsigned short>(std::strtoul(argv[++i], nullptr, 10));
    } else if (arg == "--key" && i + 1 < argc) {
      key = argv[++i];
    } else if (arg == "--models" && i + 1 < argc) {
      std::stringstream list(argv[++i]);
      for (std::string model; std::getline(list, model, ',');) models.push_back(model);
    } else {
      std::cerr << "usage: vesper-fake-model [--port N] [--key K] [--models a,b]\n";
      return 2;
    }
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before any thread starts, so all inherit it

  vesper::testing::FakeModelService service(port);
  if (!key.empty()) service.require_credential(key);
  if (!models.empty()) service.set_models(models);
  std::cout << "fake model service listening on " << service.base() << std::endl;
  int received = 0;
  sigwait(&signals, &received);
  return 0;
}
