// Test support: every regular file under a folder with its bytes and
// permission bits, and the differences between two such images, so a test
// can check a whole tree after a rewind (ignored files included).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace vesper::testing {

struct FileImage {
  std::string bytes;
  std::uint32_t mode = 0;
  bool operator==(const FileImage&) const = default;
};

using TreeImage = std::map<std::string, FileImage>;  // by generic relative path

// Every regular file under `root` (".git" left out).
TreeImage image_of(const std::filesystem::path& root);

// One line per difference ("missing a.txt", "unexpected b.txt", "content of
// c.txt", "mode of d.sh: 0644, found 0755"); empty when they match.
std::string differences(const TreeImage& expected, const TreeImage& found);

}  // namespace vesper::testing
