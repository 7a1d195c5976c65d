/*
 * Draws raw bytes from the kernel with getrandom and turns them into an unpadded URL-safe token or
 * a version 4 UUID string, both built on random_bytes.
 */
#include "util/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

namespace vesper::util {

std::string random_bytes(std::size_t count) {
  std::string out(count, '\0');
  std::size_t filled = 0;
  while (filled < count) {
    // getrandom may fill fewer bytes than asked or be interrupted, so the loop resumes at `filled`
    // until all `count` bytes are in; a count of 0 returns an empty string without any call.
    const ssize_t got = ::getrandom(out.data() + filled, count - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("getrandom failed");
    }
    filled += std::size_t(got);
  }
  return out;
}

std::string random_token(std::size_t count) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  const std::string bytes = random_bytes(count);
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (unsigned char byte : bytes) {
    buffer = (buffer << 8) | byte;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(kAlphabet[(buffer >> bits) & 63]);
    }
  }
  // Leftover bits are padded with zeros into one more character: 2 bytes give 16 bits, which is
  // two 6-bit characters with 4 bits left over, so 3 characters.
  if (bits > 0) out.push_back(kAlphabet[(buffer << (6 - bits)) & 63]);
  return out;
}

std::string random_uuid() {
  std::string b = random_bytes(16);
  // Forces the version nibble to 4 and the top two bits of byte 8 to 10.
  b[6] = char((b[6] & 0x0f) | 0x40);
  b[8] = char((b[8] & 0x3f) | 0x80);
  char text[37];
  const auto* u = reinterpret_cast<const unsigned char*>(b.data());
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", u[0], u[1],
                u[2], u[3], u[4], u[5], u[6], u[7], u[8], u[9], u[10], u[11], u[12], u[13], u[14], u[15]);
  return text;
}

}  // namespace vesper::util
