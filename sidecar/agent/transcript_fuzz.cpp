// libFuzzer target: arbitrary bytes as a stored transcript, read back as the
// chat view's messages and counted as the session list counts them; the two
// must agree.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "conversation_hub.h"
#include "storage/transcript_tally.h"
#include "transcript.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto file =
      std::filesystem::temp_directory_path() / ("transcript-fuzz-" + std::to_string(::getpid()) + ".jsonl");
  std::ofstream(file, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), std::streamsize(size));
  const auto messages = vesper::agent::load_transcript_messages(file);
  vesper::storage::MessageTally tally;
  for (const auto& record : vesper::agent::read_transcript_records(file)) tally.add(record);
  if (tally.count != messages.size()) std::abort();
  return 0;
}
