/*
 * Tests the atomic writer in a fresh temporary folder named after the test process, removed after
 * each test. The tests check that the target is replaced whole with new folders created and mode
 * 0600, that a failed rename leaves the target and no temporary, that deep values are stored
 * compact with invalid UTF-8 replaced, and that leftovers are cleared only when their writer is
 * gone.
 */
#include "common/atomic_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace zelvo {
namespace {

namespace fs = std::filesystem;

class AtomicFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("atomic-file-test-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  static std::string contents(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  void touch(const std::string& name) { std::ofstream(dir / name) << "partial"; }

  fs::path dir;
};

TEST_F(AtomicFile, ReplacesWholeAndCreatesFolders) {
  const auto file = dir / "a" / "b" / "state.json";
  write_file_atomic(file, "first");
  write_file_atomic(file, "second");
  EXPECT_EQ(contents(file), "second");
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // 0600 comes from write_file_atomic's default of owner_only; a umask can only clear bits, so
  // these survive.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // Only state.json remains; neither write left a temporary behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(AtomicFile, FailureLeavesTheTargetAndNoTemporaryBehind) {
  // A non-empty folder in the way makes the final rename fail, even for root.
  const auto target = dir / "state.json";
  fs::create_directories(target);
  touch("state.json/inside");
  std::string error;
  // Renaming a file onto a non-empty folder fails, so the error must come from the replace step.
  EXPECT_FALSE(write_file_atomically(target, "new", &error));
  EXPECT_NE(error.find("replace"), std::string::npos) << error;
  EXPECT_TRUE(fs::is_directory(target));
  // Only the folder in the way remains; the temporary was unlinked.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(AtomicFile, StorageDumpStaysLinearForDeepValues) {
  EXPECT_EQ(dump_for_storage(nlohmann::json{{"a", 1}}), "{\n  \"a\": 1\n}\n");
  nlohmann::json deep = 1;
  for (int i = 0; i < 200; ++i) deep = nlohmann::json::array({deep});
  const std::string text = dump_for_storage(deep);
  // 200 levels exceed the limit of 16: 400 brackets, the digit and the newline make 402 bytes.
  EXPECT_EQ(text.size(), 2 * 200 + 1 + 1u);  // compact: brackets, the 1, newline
  // The lone 0xFF byte is invalid UTF-8 and comes back as the three-byte U+FFFD.
  EXPECT_EQ(dump_for_storage(nlohmann::json("\xff")), "\"\xEF\xBF\xBD\"\n");
}

TEST_F(AtomicFile, RemovesLeftoversOfWritersThatAreGone) {
  // The parent process is running and is not this one, so its leftover stays.
  const std::string live = ".x.json." + std::to_string(::getppid()) + "-1.tmp";
  const std::string dead_pid = ".x.json.2147483646-7.tmp";  // beyond pid_max
  // Has no dash, so no writer can be read from it and it counts as gone.
  const std::string old_style = ".settings.json.ab12cd.tmp";
  // ".keep.tmp" has nothing between its dots and "keep.json" has no leading dot, so neither is a
  // leftover.
  for (const auto& name : {live, dead_pid, old_style, std::string(".keep.tmp"), std::string("keep.json")}) touch(name);

  const auto removed = remove_write_leftovers(dir);
  EXPECT_EQ(removed.size(), 2u);
  EXPECT_TRUE(fs::exists(dir / live));
  EXPECT_FALSE(fs::exists(dir / dead_pid));
  EXPECT_FALSE(fs::exists(dir / old_style));
  EXPECT_TRUE(fs::exists(dir / ".keep.tmp"));
  EXPECT_TRUE(fs::exists(dir / "keep.json"));
}

}  // namespace
}  // namespace zelvo
