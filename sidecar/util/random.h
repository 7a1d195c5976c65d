#pragma once
// Cryptographically strong randomness from the kernel (getrandom).

#include <string>

namespace vesper::util {

std::string random_bytes(std::size_t count);
// Unpadded base64url of `count` random bytes.
std::string random_token(std::size_t count);
// RFC 4122 version 4 identifier in its canonical text form.
std::string random_uuid();

}  // namespace vesper::util
