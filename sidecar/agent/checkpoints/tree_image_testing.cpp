/*
 * Snapshots every regular file under a folder as bytes and permission bits keyed by relative path,
 * and reports the differences between two snapshots line by line.
 */
#include "agent/checkpoints/tree_image_testing.h"

#include <sys/stat.h>

#include <cstdio>

#include "common/whole_file.h"

namespace vesper::testing {

namespace fs = std::filesystem;

TreeImage image_of(const fs::path& root) {
  TreeImage image;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    // Any entry named .git is skipped, and for a directory its contents too.
    if (it->path().filename() == ".git") {
      it.disable_recursion_pending();
      continue;
    }
    struct stat info {};
    // lstat does not follow symlinks, so links and other non-regular entries are left out; an
    // unreadable file records the text <unreadable>.
    if (::lstat(it->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    image[it->path().lexically_relative(root).generic_string()] = {
        zelvo::read_whole_file(it->path()).value_or("<unreadable>"), static_cast<std::uint32_t>(info.st_mode & 07777)};
  }
  return image;
}

std::string differences(const TreeImage& expected, const TreeImage& found) {
  const auto octal = [](std::uint32_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", mode);
    return std::string(text);
  };
  std::string report;
  // Files in expected are checked first, then files only in found are listed as unexpected.
  for (const auto& [path, file] : expected) {
    const auto other = found.find(path);
    if (other == found.end()) {
      report += "missing " + path + "\n";
      continue;
    }
    if (other->second.bytes != file.bytes)
      report += "content of " + path + ": \"" + file.bytes + "\", found \"" + other->second.bytes + "\"\n";
    if (other->second.mode != file.mode)
      report += "mode of " + path + ": " + octal(file.mode) + ", found " + octal(other->second.mode) + "\n";
  }
  for (const auto& [path, file] : found)
    if (!expected.count(path)) report += "unexpected " + path + "\n";
  return report;
}

}  // namespace vesper::testing
