// libFuzzer target: arbitrary bytes as each stored file the server reads
// (the session index, settings, preferences, H5 access, sidebar and the
// diagnostics log), loaded the way the server loads them at start and on
// each request. The first byte picks the file.

#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "api/routes.h"
#include "api/services.h"
#include "http/router.h"

namespace {

namespace fs = std::filesystem;
using namespace vesper;

constexpr std::array<const char*, 6> kFiles{"sessions.json", "settings.json", "agent-preferences.json",
                                           "h5-access.json", "desktop-ui-preferences.json",
                                           "diagnostics/events.jsonl"};
// GET routes whose answers come from the stored files.
constexpr std::array<const char*, 7> kReads{"/api/sessions", "/api/settings/user", "/api/permissions/mode",
                                            "/api/models/current", "/api/h5-access", "/api/desktop-ui/preferences",
                                            "/api/diagnostics/status"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const fs::path home = fs::temp_directory_path() / ("stored-files-fuzz-" + std::to_string(::getpid()));
  fs::remove_all(home);
  const fs::path file = home / kFiles[data[0] % kFiles.size()];
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(data + 1), std::streamsize(size - 1));

  api::Services services(home);
  http::Router router;
  api::add_all_routes(router, services);
  for (const char* path : kReads) {
    http::Request request;
    request.method = "GET";
    request.path = path;
    const auto response = router.dispatch(request);
    // Damage reads as defaults; only a fault in our code answers 500.
    if (response.status >= 500) std::abort();
  }
  return 0;
}
