// libFuzzer target: any byte stream, cut into pieces at points taken from the
// input itself, must give exactly the events the whole stream gives.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "models/sse_parser.h"

namespace {

std::vector<vesper::models::SseEvent> parse(std::string_view stream, std::size_t step) {
  std::vector<vesper::models::SseEvent> events;
  const auto collect = [&](const vesper::models::SseEvent& event) { events.push_back(event); };
  vesper::models::SseParser parser(4096);
  for (std::size_t at = 0; at < stream.size(); at += step) parser.feed(stream.substr(at, step), collect);
  parser.finish(collect);
  return events;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t step = 1 + data[0] % 7;
  const std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);
  const auto whole = parse(stream, stream.size() + 1);
  const auto pieces = parse(stream, step);
  if (whole.size() != pieces.size()) std::abort();
  for (std::size_t i = 0; i < whole.size(); ++i) {
    if (whole[i].name != pieces[i].name || whole[i].data != pieces[i].data || whole[i].id != pieces[i].id) std::abort();
  }
  return 0;
}
