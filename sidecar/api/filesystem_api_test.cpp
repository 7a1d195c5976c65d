/*
 * Drives the filesystem routes through the in-process API harness against a temporary tree rebuilt
 * for each test. The tree holds nested source files, a node_modules folder, a small PNG file, a
 * text file with a marker and an empty Docs folder. The tests cover browse ordering and errors,
 * name and path search with its cap, and search seeing files created, changed and removed between
 * calls. They also check that an unreadable folder gives no hits and leaves nothing behind once
 * readable again, and that previews serve only regular image files. The unreadable case switches
 * the thread's filesystem uid with the Linux setfsuid call.
 */
#include <sys/fsuid.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include "testing/api_harness.h"

namespace vesper::api {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::ApiHarness;

class FilesystemApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::write_text(tree / "src/main.cpp", "int main(){}");
    testing::write_text(tree / "src/util/Helper.cpp", "");
    testing::write_text(tree / "README.md", "# hi");
    testing::write_text(tree / "node_modules/pkg/main.js", "");
    // The content is eight bytes long, and the preview test expects exactly that many back.
    testing::write_text(tree / "pic.png", std::string("\x89PNG\r\n\x1a\n", 8));
    // This marker text must never appear in the body of any refused preview.
    testing::write_text(tree / "notes.txt", "secret notes");
    // Docs is created empty so a folder with no files still shows up in listings.
    fs::create_directories(tree / "Docs");
  }

  json get(const std::string& target, int expected_status = 200) {
    http::Response response = api.call("GET", target);
    // A wrong status is reported with the target and body, yet the body is still handed back to
    // the caller.
    EXPECT_EQ(response.status, expected_status) << target << ": " << response.body;
    return ApiHarness::json_of(response);
  }

  static std::vector<std::string> names(const json& entries, const char* key = "name") {
    std::vector<std::string> out;
    for (const json& entry : entries) out.push_back(entry[key]);
    return out;
  }

  ApiHarness api;
  testing::TempDir root;
  // Members initialise in declaration order, so root exists before tree is placed inside it.
  fs::path tree = root / "tree";
};

TEST_F(FilesystemApiTest, BrowseListsFoldersFirstAndFilesOnlyWhenAsked) {
  json folders = get("/api/filesystem/browse?path=" + tree.string());
  EXPECT_EQ(folders["currentPath"], tree.string());
  EXPECT_EQ(folders["parentPath"], root.path().string());
  // Folders only, sorted case-insensitively; the three files are absent because includeFiles is
  // not set.
  EXPECT_EQ(names(folders["entries"]), (std::vector<std::string>{"Docs", "node_modules", "src"}));

  // The trailing slash after the path must not change the listing.
  json all = get("/api/filesystem/browse?includeFiles=true&path=" + tree.string() + "/");
  EXPECT_EQ(names(all["entries"]),
            (std::vector<std::string>{"Docs", "node_modules", "src", "notes.txt", "pic.png", "README.md"}));
  EXPECT_EQ(all["entries"][0]["isDirectory"], true);
  EXPECT_EQ(all["entries"][3]["type"], "file");
  EXPECT_EQ(all["entries"][3]["path"], (tree / "notes.txt").string());

  // The filesystem root has no parent, so parentPath is null.
  EXPECT_TRUE(get("/api/filesystem/browse?path=/")["parentPath"].is_null());
  get("/api/filesystem/browse?path=" + (tree / "missing").string(), 404);
  get("/api/filesystem/browse?path=" + (tree / "README.md").string(), 400);
  get("/api/filesystem/browse?path=relative", 400);
}

TEST_F(FilesystemApiTest, SearchMatchesNamesCaseInsensitivelyAndSkipsDependencyFolders) {
  // Upper-case MAIN still finds main.cpp, and node_modules/pkg/main.js is not among the hits.
  json hits = get("/api/filesystem/browse?search=MAIN&includeFiles=true&maxResults=200&path=" + tree.string());
  EXPECT_EQ(names(hits["entries"], "relativePath"), (std::vector<std::string>{"src/main.cpp"}));

  // A query with a slash matches against the relative path: util/help finds src/util/Helper.cpp.
  json by_path = get("/api/filesystem/browse?search=util/help&includeFiles=true&path=" + tree.string());
  EXPECT_EQ(names(by_path["entries"], "relativePath"), (std::vector<std::string>{"src/util/Helper.cpp"}));

  // A dot matches several names, so getting exactly two shows the cap at work.
  json capped = get("/api/filesystem/browse?search=.&includeFiles=true&maxResults=2&path=" + tree.string());
  EXPECT_EQ(capped["entries"].size(), 2u);
}

TEST_F(FilesystemApiTest, SearchSeesFilesCreatedChangedAndRemovedSinceTheLastSearch) {
  const std::string query = "/api/filesystem/browse?search=draft&includeFiles=true&maxResults=200&path=" + tree.string();
  EXPECT_EQ(get(query)["entries"], json::array());

  testing::write_text(tree / "src/draft.md", "1234");
  json created = get(query)["entries"];
  ASSERT_EQ(names(created, "relativePath"), (std::vector<std::string>{"src/draft.md"}));
  EXPECT_EQ(created[0]["path"], (tree / "src/draft.md").string());
  EXPECT_EQ(created[0]["size"], 4);

  testing::write_text(tree / "src/draft.md", "123456789");  // sizes are read when answering
  EXPECT_EQ(get(query)["entries"][0]["size"], 9);

  // Once the file is gone the same query is empty again.
  fs::remove(tree / "src/draft.md");
  EXPECT_EQ(get(query)["entries"], json::array());
}

// File access checks of this thread as an unprivileged user: with a non-zero
// filesystem uid the kernel drops root's permission overrides for the calling
// thread only, so a folder's mode stops root too. The API harness answers on
// the calling thread.
class UnprivilegedFileAccess {
 public:
  // setfsuid returns the previous filesystem uid, which the destructor restores. Copying is
  // deleted so that restore happens exactly once.
  UnprivilegedFileAccess() : previous_(::setfsuid(kNobody)) {}
  ~UnprivilegedFileAccess() { ::setfsuid(previous_); }
  UnprivilegedFileAccess(const UnprivilegedFileAccess&) = delete;
  UnprivilegedFileAccess& operator=(const UnprivilegedFileAccess&) = delete;

 private:
  static constexpr uid_t kNobody = 65534;
  int previous_;
};

TEST_F(FilesystemApiTest, SearchInAFolderWeMayNotReadFindsNothingAndRemembersNothing) {
  const std::string query = "/api/filesystem/browse?search=main&includeFiles=true&path=" + tree.string();
  // With no permission bits, tree stops even root only inside the unprivileged block below.
  fs::permissions(tree, fs::perms::none);
  {
    UnprivilegedFileAccess unprivileged;
    EXPECT_EQ(get(query)["entries"], json::array());
  }
  // With owner access back, the same query finds src/main.cpp, showing the empty result was not
  // kept.
  fs::permissions(tree, fs::perms::owner_all);
  EXPECT_EQ(names(get(query)["entries"], "relativePath"), (std::vector<std::string>{"src/main.cpp"}));
}

TEST_F(FilesystemApiTest, FilePreviewServesOnlyRegularImageFiles) {
  http::Response image = api.call("GET", "/api/filesystem/file?path=" + (tree / "pic.png").string());
  EXPECT_EQ(image.status, 200);
  EXPECT_EQ(image.header("Content-Type"), "image/png");
  EXPECT_EQ(image.body.size(), 8u);

  struct Case {
    std::string path;
    int status;
  } cases[] = {
      {(tree / "notes.txt").string(), 415},
      {(tree / "Docs").string(), 400},
      {(tree / "missing.png").string(), 404},
      {"pic.png", 400},
      {"", 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    http::Response response = api.call("GET", "/api/filesystem/file?path=" + c.path);
    EXPECT_EQ(response.status, c.status);
    // No refused case may return the file's content, whatever its status.
    EXPECT_EQ(response.body.find("secret notes"), std::string::npos);
  }
}

}  // namespace
}  // namespace vesper::api
