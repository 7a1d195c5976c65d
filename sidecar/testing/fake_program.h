#pragma once
// Start-up shared by the fake service programs (vesper-fake-cloud,
// vesper-fake-model): "--port N" plus the program's own options, stop
// signals blocked before any thread starts (so every thread inherits that
// and only the main thread takes them), and the "listening on" line that
// tests wait for.

#include <map>
#include <set>
#include <string>

namespace vesper::testing {

class FakeProgram {
 public:
  // `option_names` ("--key", ...) each take one value. Bad arguments print
  // `usage` to stderr and leave ok() false.
  FakeProgram(int argc, char** argv, const std::set<std::string>& option_names, const std::string& usage);

  bool ok() const { return ok_; }
  unsigned short port() const { return port_; }
  std::string option(const std::string& name) const;  // "" when not given

  // Prints "<what> listening on <base>" and returns on SIGTERM or SIGINT.
  void serve(const std::string& what, const std::string& base) const;

 private:
  bool ok_ = true;
  unsigned short port_ = 0;
  std::map<std::string, std::string> options_;
};

}  // namespace vesper::testing
