#pragma once
// SHA-256 (FIPS 180-4): checking downloaded archives, storing access tokens
// as digests, and hashing inline scripts for the content security policy.
//
// Threading: any thread; one Sha256 object per digest.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zelvo {

class Sha256 {
 public:
  Sha256();
  void update(std::string_view bytes);
  // Ends the digest; the object must not be updated afterwards.
  std::array<std::uint8_t, 32> finish();

 private:
  void compress(const std::uint8_t* block);

  std::array<std::uint32_t, 8> state_;
  std::array<std::uint8_t, 64> buffer_{};
  std::size_t buffered_ = 0;
  std::uint64_t total_bytes_ = 0;
};

std::array<std::uint8_t, 32> sha256(std::string_view bytes);

// Lower-case hexadecimal digest of a text.
std::string sha256_hex(std::string_view bytes);

// Standard base64 of the digest, as content security policy sources use it.
std::string sha256_base64(std::string_view bytes);

// Standard base64 with padding.
std::string base64_encode(std::string_view bytes);
// Standard base64, padding and line breaks optional; nullopt for other characters.
std::optional<std::string> base64_decode(std::string_view text);

// Lower-case hexadecimal digest of a file's content; nullopt when it cannot be read.
std::optional<std::string> sha256_file_hex(const std::filesystem::path& file);

}  // namespace zelvo
