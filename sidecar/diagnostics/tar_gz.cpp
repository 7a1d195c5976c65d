#include "diagnostics/tar_gz.h"

#include <zlib.h>

#include <array>
#include <cstring>
#include <stdexcept>

namespace vesper::diagnostics {

namespace {

constexpr std::size_t kBlock = 512;

// Octal digits, zero-padded to `width - 1` characters and a terminating NUL,
// as ustar numeric fields are written.
void put_octal(char* field, std::size_t width, std::uint64_t value) {
  field[width - 1] = '\0';
  for (std::size_t i = width - 1; i-- > 0; value >>= 3) field[i] = static_cast<char>('0' + (value & 7));
}

}  // namespace

void TarGzWriter::add_file(std::string_view name, std::string_view bytes, std::int64_t mtime_seconds) {
  if (name.empty() || name.size() >= 100 || name.front() == '/')
    throw std::invalid_argument("archive member name not storable: " + std::string(name));
  std::array<char, kBlock> header{};
  std::memcpy(header.data(), name.data(), name.size());
  put_octal(header.data() + 100, 8, 0600);                            // mode
  put_octal(header.data() + 108, 8, 0);                               // uid
  put_octal(header.data() + 116, 8, 0);                               // gid
  put_octal(header.data() + 124, 12, bytes.size());                   // size
  put_octal(header.data() + 136, 12, mtime_seconds < 0 ? 0 : static_cast<std::uint64_t>(mtime_seconds));
  header[156] = '0';                                                  // regular file
  std::memcpy(header.data() + 257, "ustar", 6);                       // magic, NUL included
  std::memcpy(header.data() + 263, "00", 2);                          // version
  // The checksum is computed with its own field read as eight blanks.
  std::memset(header.data() + 148, ' ', 8);
  unsigned sum = 0;
  for (const char c : header) sum += static_cast<unsigned char>(c);
  put_octal(header.data() + 148, 7, sum);  // six digits and a NUL; the eighth byte stays a blank
  tar_.append(header.data(), header.size());
  tar_.append(bytes.data(), bytes.size());
  tar_.append((kBlock - bytes.size() % kBlock) % kBlock, '\0');
}

std::string TarGzWriter::finish() const {
  std::string tar = tar_;
  tar.append(2 * kBlock, '\0');  // two empty blocks end the archive

  z_stream stream{};
  // 15 window bits + 16: a gzip header and trailer rather than raw zlib.
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("cannot start gzip compression");
  std::string out(deflateBound(&stream, static_cast<uLong>(tar.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(tar.data());
  stream.avail_in = static_cast<uInt>(tar.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (result != Z_STREAM_END) throw std::runtime_error("gzip compression failed");
  return out;
}

}  // namespace vesper::diagnostics
