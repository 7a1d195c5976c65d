/*
 * Checks the digest against published vectors and its base64 form, and checks that a file's digest
 * equals that of the same text.
 */
#include "common/sha256.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

namespace zelvo {
namespace {

TEST(Sha256, MatchesPublishedTestVectors) {
  struct Case {
    std::string input;
    const char* digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // 56 bytes: the padding needs a second block.
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) EXPECT_EQ(sha256_hex(c.input), c.digest) << c.input.size() << " bytes";
}

TEST(Sha256, Base64FormMatchesPolicySources) {
  EXPECT_EQ(sha256_base64(""), "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=");
  EXPECT_EQ(sha256_base64("abc"), "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=");
}

// 70000 bytes exceed one 65536-byte read, so the file digest must include the short second chunk;
// once the file is removed, the read gives nullopt.
TEST(Sha256, FileDigestEqualsTextDigestAcrossReadBoundaries) {
  auto file = std::filesystem::temp_directory_path() / ("sha256-test-" + std::to_string(::getpid()));
  std::string content;
  for (int i = 0; i < 70000; ++i) content.push_back(static_cast<char>(i * 7));
  std::ofstream(file, std::ios::binary) << content;
  EXPECT_EQ(sha256_file_hex(file), sha256_hex(content));
  std::filesystem::remove(file);
  EXPECT_FALSE(sha256_file_hex(file));
}

}  // namespace
}  // namespace zelvo
