// libFuzzer target: arbitrary first messages titled; the title must stay short.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "session_title.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto title = vesper::agent::derive_session_title(std::string_view(reinterpret_cast<const char*>(data), size));
  // 50 code points of at most 4 bytes, or 49 and the ellipsis.
  if (title.size() > 50 * 4) std::abort();
  return 0;
}
