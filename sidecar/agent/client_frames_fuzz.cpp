// libFuzzer target: arbitrary text as a frame a client sends over the session
// socket. Every input must come back as a frame or a rejection, never throw.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "client_frames.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parsed = vesper::agent::parse_client_frame(std::string_view(reinterpret_cast<const char*>(data), size));
  if (const auto* rejection = std::get_if<vesper::agent::FrameRejection>(&parsed)) (void)rejection->to_frame().dump();
  return 0;
}
