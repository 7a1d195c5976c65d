#pragma once
// SHA-256, used to store access tokens as digests instead of in the clear.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vesper::util {

std::array<std::uint8_t, 32> sha256(std::string_view data);
std::string sha256_hex(std::string_view data);

}  // namespace vesper::util
