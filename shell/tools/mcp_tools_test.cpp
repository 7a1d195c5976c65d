/*
 * Tests the tools-folder checks and staging against real folders under a fresh temporary root.
 * resources/zelvo_agent_mcp_tools is the first candidate and cache/zelvo_agent_mcp_tools is the
 * staged copy. Staging tests tell a recopy from a reuse by a sentinel file written into the staged
 * copy, which survives only when nothing is copied again. The last test makes one staged file
 * undeletable to drive the failure path and its log line.
 */
#include "shell/tools/mcp_tools.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "shell/testing/temp_dir.h"

namespace zelvo::tools {
namespace {

namespace fs = std::filesystem;

// These are the same four paths the code accepts without a manifest; the code's list is private,
// so it is repeated here.
const char* const kLegacyFiles[] = {"scripts/run_zelvo_vc_mcp.sh", "bin/zelvo_quarn_vc_login",
                                    "bin/zelvo_quarn_vc_Retrieve", "bin/zelvo_quarn_vc_diagnosis"};

void write_file(const fs::path& file, const std::string& content) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
}

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void add_legacy_files(const fs::path& directory) {
  for (const char* file : kLegacyFiles) write_file(directory / file, "legacy");
}

class McpTools : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = temp_.path();
  }

  fs::path resources() const { return root_ / "resources"; }
  fs::path source() const { return resources() / kMcpToolsDirName; }
  fs::path staged() const { return root_ / "cache" / kMcpToolsDirName; }
  // This gives the cache root, not the staged folder, because staging appends the folder name
  // itself.
  McpStagingLocations locations() const { return {resources(), root_ / "cache"}; }

  // A resource copy whose manifest names two tools.
  void make_manifest_source(const std::string& manifest = R"({"servers":[{"bin":"bin/a"},{"bin":"./tools/b"}]})") {
    // The surrounding white space lets the version-file check show that the fingerprint is
    // trimmed.
    write_file(source() / "manifest.json", "\n  " + manifest + "  \n");
    write_file(source() / "bin" / "a", "a");
    write_file(source() / "tools" / "b", "b");
  }

  zelvo::testing::TempDir temp_;
  fs::path root_;
};

TEST_F(McpTools, ValidityOfADirectory) {
  struct Case {
    const char* name;
    const char* manifest;  // nullptr: no manifest file
    bool legacy_files;
    bool valid;
  };
  // Every manifest failure falls back to the legacy files, so in those cases the result equals the
  // legacy flag; only a manifest whose bins are all safe decides alone, as the missing-bin case
  // shows.
  const Case cases[] = {
      {"manifest bins present", R"({"servers":[{"bin":"bin/a"},{"bin":"./tools/b"}]})", false, true},
      {"manifest bin missing decides, legacy ignored", R"({"servers":[{"bin":"bin/a"},{"bin":"bin/gone"}]})", true,
       false},
      {"supported false falls back to legacy", R"({"supported":false,"servers":[{"bin":"bin/a"}]})", true, true},
      {"supported false without legacy", R"({"supported":false,"servers":[{"bin":"bin/a"}]})", false, false},
      {"climbing bin falls back to legacy", R"({"servers":[{"bin":"../outside"}]})", true, true},
      {"climbing bin without legacy", R"({"servers":[{"bin":"bin/../../outside"}]})", false, false},
      {"absolute bin", R"({"servers":[{"bin":"/bin/sh"}]})", false, false},
      {"drive-letter bin", R"({"servers":[{"bin":"C:\\tools\\a.exe"}]})", true, true},
      {"server without bin", R"({"servers":[{"bin":"bin/a"},{"name":"x"}]})", false, false},
      {"no servers", R"({"supported":true})", true, true},
      {"empty servers", R"({"servers":[]})", false, false},
      {"null servers", R"({"servers":null})", true, true},
      {"malformed manifest", R"({"servers":[)", true, true},
      {"no manifest, legacy", nullptr, true, true},
      {"nothing", nullptr, false, false},
  };
  for (const auto& c : cases) {
    fs::path directory = root_ / "case";
    fs::remove_all(directory);
    write_file(directory / "bin" / "a", "a");
    write_file(directory / "tools" / "b", "b");
    // A real file exists outside the folder, so the climbing cases fail because of their path, not
    // because of a missing file.
    write_file(root_ / "outside", "outside");
    if (c.manifest) write_file(directory / "manifest.json", c.manifest);
    if (c.legacy_files) add_legacy_files(directory);
    EXPECT_EQ(is_valid_mcp_tools_dir(directory), c.valid) << c.name;
  }
}

TEST(IsSafeRelativeBin, RejectsEverythingThatLeavesTheDirectory) {
  // "bin/C:x" passes because only the first component is checked for a drive, and "a..b" passes
  // because only a whole ".." component counts.
  for (const char* bin : {"bin/a", "./bin/a", "a", "bin/./a", "a..b", "bin/C:x"}) {
    EXPECT_TRUE(is_safe_relative_bin(bin)) << bin;
  }
  for (const char* bin : {"", "/bin/a", "\\bin\\a", "..", "../a", "bin/../../a", "bin\\..\\a", "C:\\a", "c:a"}) {
    EXPECT_FALSE(is_safe_relative_bin(bin)) << bin;
  }
}

TEST_F(McpTools, FirstRunCopiesAndSecondRunDoesNot) {
  make_manifest_source();
  write_file(source() / "__pycache__" / "top.pyc", "x");
  write_file(source() / "tools" / "__pycache__" / "deep.pyc", "x");

  ASSERT_EQ(stage_mcp_tools(locations()), staged());
  EXPECT_EQ(read_file(staged() / ".zelvo-mcp-version"), R"({"servers":[{"bin":"bin/a"},{"bin":"./tools/b"}]})");
  EXPECT_EQ(read_file(staged() / "tools" / "b"), "b");
  EXPECT_FALSE(fs::exists(staged() / "__pycache__"));
  EXPECT_FALSE(fs::exists(staged() / "tools" / "__pycache__"));

  // A matching fingerprint and a usable copy mean the second run copies nothing, so the sentinel
  // stays.
  write_file(staged() / "sentinel", "survives only when nothing is recopied");
  ASSERT_EQ(stage_mcp_tools(locations()), staged());
  EXPECT_TRUE(fs::exists(staged() / "sentinel"));
}

TEST_F(McpTools, StaleOrDamagedCopyIsReplaced) {
  make_manifest_source();
  ASSERT_EQ(stage_mcp_tools(locations()), staged());

  // Losing a bin makes the staged copy unusable even though the fingerprint still matches.
  fs::remove(staged() / "bin" / "a");  // a required bin lost
  write_file(staged() / "sentinel", "x");
  ASSERT_EQ(stage_mcp_tools(locations()), staged());
  EXPECT_TRUE(fs::exists(staged() / "bin" / "a"));
  EXPECT_FALSE(fs::exists(staged() / "sentinel")) << "the old copy must be removed whole";

  // Rewriting the source manifest changes the fingerprint while the staged copy stays usable, so
  // only the mismatch forces the recopy.
  make_manifest_source(R"({"servers":[{"bin":"bin/a"}],"version":2})");  // an update changes the fingerprint
  write_file(staged() / "sentinel", "x");
  ASSERT_EQ(stage_mcp_tools(locations()), staged());
  EXPECT_FALSE(fs::exists(staged() / "sentinel"));
  EXPECT_EQ(read_file(staged() / ".zelvo-mcp-version"), R"({"servers":[{"bin":"bin/a"}],"version":2})");
}

TEST_F(McpTools, LegacyCopyWithoutFingerprintIsStagedOnce) {
  add_legacy_files(source());
  // With neither manifest nor checksums the fingerprint is empty, so no version file is written
  // and the staged copy is reused.
  EXPECT_EQ(mcp_tools_fingerprint(source()), "");
  ASSERT_EQ(stage_mcp_tools(locations()), staged());
  EXPECT_FALSE(fs::exists(staged() / ".zelvo-mcp-version"));
  write_file(staged() / "sentinel", "x");
  ASSERT_EQ(stage_mcp_tools(locations()), staged());
  EXPECT_TRUE(fs::exists(staged() / "sentinel"));
}

TEST_F(McpTools, FingerprintFallsBackToTheChecksumsFile) {
  add_legacy_files(source());
  // A manifest of white space only trims to "", which falls through to the checksums file, whose
  // trailing newline is trimmed as well.
  write_file(source() / "manifest.json", "  \n");
  write_file(source() / "CHECKSUMS.sha256", "abc  bin/x\n");
  EXPECT_EQ(mcp_tools_fingerprint(source()), "abc  bin/x");
}

TEST_F(McpTools, LaterCandidatesAndMissingFolders) {
  EXPECT_EQ(stage_mcp_tools(locations()), std::nullopt) << "no valid candidate";
  // "{}" names no servers, so the manifest cannot decide, and with no legacy files this first
  // candidate is unusable; the second candidate is staged.
  write_file(source() / "manifest.json", "{}");  // first candidate present but invalid
  add_legacy_files(resources() / "_up_" / "resources" / kMcpToolsDirName);
  ASSERT_EQ(stage_mcp_tools(locations()), staged());
  EXPECT_TRUE(fs::exists(staged() / "bin" / "zelvo_quarn_vc_login"));
  EXPECT_EQ(stage_mcp_tools({std::nullopt, root_ / "cache"}), std::nullopt);
  EXPECT_EQ(stage_mcp_tools({resources(), std::nullopt}), std::nullopt);
}

TEST_F(McpTools, SymbolicLinksAreCopiedAsLinksNotFollowed) {
  make_manifest_source();
  write_file(root_ / "elsewhere" / "big", "outside content");
  // An absolute link to a folder outside the source, checked below to stay a link with the same
  // target.
  fs::create_directory_symlink(root_ / "elsewhere", source() / "linked-dir");
  fs::create_symlink("a", source() / "bin" / "alias");
  ASSERT_EQ(stage_mcp_tools(locations()), staged());
  EXPECT_TRUE(fs::is_symlink(staged() / "linked-dir"));
  EXPECT_EQ(fs::read_symlink(staged() / "linked-dir"), root_ / "elsewhere");
  EXPECT_TRUE(fs::is_symlink(staged() / "bin" / "alias"));
  // The relative target "a" resolves inside the staged bin folder.
  EXPECT_EQ(read_file(staged() / "bin" / "alias"), "a");
}

TEST_F(McpTools, CopyReportsAMissingSource) {
  auto failure = copy_dir_recursive(root_ / "missing", root_ / "target");
  ASSERT_TRUE(failure);
  EXPECT_TRUE(failure->starts_with("read_dir " + (root_ / "missing").string() + ": ")) << *failure;
}

// Makes a file impossible to delete: immutable for root, a read-only parent otherwise.
bool pin_in_place(const fs::path& file, bool pinned) {
  // Without root, a read-only parent folder blocks deleting its entries; root ignores those
  // permission bits, so the immutable flag is set instead.
  if (::geteuid() != 0) {
    fs::permissions(file.parent_path(), pinned ? fs::perms::owner_read | fs::perms::owner_exec : fs::perms::owner_all);
    return true;
  }
  int fd = ::open(file.c_str(), O_RDONLY);
  // Returning false when the flags cannot be read or set makes the caller skip the test.
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = pinned ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
  ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return ok;
}

TEST_F(McpTools, UnremovableStagedCopyIsLoggedAndSkipped) {
  make_manifest_source();
  ASSERT_EQ(stage_mcp_tools(locations()), staged());
  // An unusable staged copy forces remove_all, which then fails on the pinned file.
  fs::remove(staged() / "tools" / "b");  // forces a replacement
  if (!pin_in_place(staged() / "bin" / "a", true)) GTEST_SKIP() << "cannot make a file undeletable here";

  ::testing::internal::CaptureStderr();
  auto result = stage_mcp_tools(locations());
  std::string log = ::testing::internal::GetCapturedStderr();
  // The file is unpinned right after the call so the temporary folder can still be removed at the
  // end.
  pin_in_place(staged() / "bin" / "a", false);

  EXPECT_EQ(result, std::nullopt);
  EXPECT_TRUE(log.starts_with("[desktop] failed to stage zelvo mcp tools: remove " + staged().string() + ": "))
      << log;
}

}  // namespace
}  // namespace zelvo::tools
