// `vesper-fake-model [--port N] [--key K] [--models a,b]`: the fake model
// service as a program, for browser tests and benchmarks. Prints
// "fake model service listening on <base>" and serves until SIGTERM or
// SIGINT. Control endpoints (not part of any service's API):
//   GET  /_fake/requests  what it received (credentials shown as "[present]")
//   POST /_fake/replies   queues a scripted reply (see fake_reply_from_json)

#include <sstream>

#include "testing/fake_model_service.h"
#include "testing/fake_program.h"

int main(int argc, char** argv) {
  const vesper::testing::FakeProgram program(argc, argv, {"--key", "--models"},
                                             "usage: vesper-fake-model [--port N] [--key K] [--models a,b]");
  if (!program.ok()) return 2;
  vesper::testing::FakeModelService service(program.port());
  if (const std::string key = program.option("--key"); !key.empty()) service.require_credential(key);
  std::vector<std::string> models;
  std::stringstream list(program.option("--models"));
  for (std::string model; std::getline(list, model, ',');) models.push_back(model);
  if (!models.empty()) service.set_models(models);
  program.serve("fake model service", service.base());
  return 0;
}
