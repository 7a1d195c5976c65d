#include "storage/agent_home.h"

namespace vesper::storage {

std::filesystem::path agent_settings_file(const std::filesystem::path& agent_home) {
  return agent_home / "tavlo" / "settings.json";
}

}  // namespace vesper::storage
