/*
 * Checks FileIndex against search_by_walking on one fixture tree that holds tool folders, a file
 * named like a tool folder, an empty folder and a link into src. Each test builds its own index.
 * Most tests compare indexed answers with a fresh walk, so the two paths must agree entry for
 * entry and in the same order. ScriptedWatcher wraps the system watcher to refuse watches or
 * report dropped notices. An injected clock drives the idle and recency tests.
 */
#include "storage/file_index.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "testing/api_harness.h"

namespace vesper::storage {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_text;
using Paths = std::vector<std::string>;

// Builds a search that also returns files; the brace order follows FileSearch's fields: text,
// max_results, include_files.
FileSearch files(const std::string& text, std::size_t max_results = 200) { return {text, max_results, true}; }

// A watcher that the system refuses, or that says it dropped notices, on demand.
class ScriptedWatcher final : public FolderWatcher {
 public:
  explicit ScriptedWatcher(bool refuse, std::shared_ptr<std::atomic<bool>> lose = {})
      : refuse_(refuse), lose_(std::move(lose)), real_(make_system_folder_watcher()) {}
  // With refuse_ set, the wrapped watcher is never asked, so nothing under the root is watched.
  bool watch(const fs::path& folder) override { return !refuse_ && real_->watch(folder); }
  void unwatch(const fs::path& folder) override { real_->unwatch(folder); }
  Changes take_changes() override {
    Changes changes = real_->take_changes();
    // exchange(false) clears the flag as it reads it, so one setting of lose_ reports exactly one
    // loss; later calls pass the real changes through.
    if (lose_ && lose_->exchange(false)) changes.lost = true;
    return changes;
  }

 private:
  const bool refuse_;
  std::shared_ptr<std::atomic<bool>> lose_;
  std::unique_ptr<FolderWatcher> real_;
};

class FileIndexTest : public ::testing::Test {
 protected:
  // Byte order puts the root's folders after its files here: "B.txt" < "README.md" < "b.txt" <
  // "build" < "docs", since uppercase letters sort before lowercase.
  void SetUp() override {
    for (const char* file : {"README.md", "b.txt", "B.txt", "src/main.cpp", "src/Main.h", "src/util/Helper.cpp",
                             "src/util/deep/main_test.cpp", "docs/main.md", "node_modules/pkg/main.js",
                             "src/build/main.o", "src/.git/HEAD", "target/debug/main", "build"}) {
      write_text(root / file, "x");
    }
    fs::create_directories(root / "empty");
    fs::create_symlink(root / "src", root / "linked");  // listed, never entered
  }

  TempDir temp;
  fs::path root = temp / "work";
};

TEST_F(FileIndexTest, AnswersLikeTheWalkBreadthFirstInNameOrderSkippingToolFolders) {
  FileIndex index;
  struct Case {
    FileSearch search;
    Paths expected;
  } cases[] = {
      {files("MAIN"), {"docs/main.md", "src/Main.h", "src/main.cpp", "src/util/deep/main_test.cpp"}},
      {files("main", 2), {"docs/main.md", "src/Main.h"}},
      {files("util/"), {"src/util/Helper.cpp", "src/util/deep", "src/util/deep/main_test.cpp"}},
      {files("c/m"), {"src/Main.h", "src/main.cpp"}},
      {files("b"), {"B.txt", "b.txt", "build"}},  // byte order; a file named "build" is no tool folder
      {{"e", 200, false}, {"empty", "src/util/deep"}},  // folders only: the link is no folder
      {files("linked"), {"linked"}},
      {files("nothing-like-it"), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.search.text);
    // The walk runs on every case, so the index's answer is checked against it and both against
    // the fixed list.
    const Paths walked = search_by_walking(root, c.search);
    EXPECT_EQ(index.search(root, c.search), walked);
    EXPECT_EQ(walked, c.expected);
  }
  EXPECT_TRUE(index.indexed(root));
}

TEST_F(FileIndexTest, TheWalkStopsAfterItsVisitBudget) {
  // The root holds README.md, b.txt, B.txt, build, docs, empty, linked, node_modules, src, target: 10 visits.
  EXPECT_EQ(search_by_walking(root, files("main"), 10), Paths{});
  // The eleventh visit is the first entry of the first folder entered: docs ("docs" sorts after
  // the root's four files), whose only entry is main.md.
  EXPECT_EQ(search_by_walking(root, files("main"), 11), Paths{"docs/main.md"});
}

TEST_F(FileIndexTest, StaysCurrentAsFilesAndFoldersChange) {
  FileIndex index;
  ASSERT_EQ(index.search(root, files("fresh")), Paths{});
  ASSERT_TRUE(index.indexed(root));

  write_text(root / "src/fresh.ts", "");
  write_text(root / "new/inner/deeper/fresh.md", "");  // a new subtree, created in one go
  // Breadth-first order puts the depth-2 file before the depth-4 one, though the deeper one was
  // written later.
  EXPECT_EQ(index.search(root, files("fresh")), (Paths{"src/fresh.ts", "new/inner/deeper/fresh.md"}));

  fs::rename(root / "src/fresh.ts", root / "docs/renamed.ts");
  fs::remove(root / "new/inner/deeper/fresh.md");
  EXPECT_EQ(index.search(root, files("fresh")), Paths{});
  EXPECT_EQ(index.search(root, files("renamed")), Paths{"docs/renamed.ts"});

  // A renamed folder takes its subtree along, and files added inside it later are seen.
  fs::rename(root / "src/util", root / "lib");
  write_text(root / "lib/deep/later.cpp", "");
  // Helper.cpp is found under its new path, so the moved folder's entries were renamed with it and
  // none were left under src/util.
  EXPECT_EQ(index.search(root, files("helper")), Paths{"lib/Helper.cpp"});
  EXPECT_EQ(index.search(root, files("later")), Paths{"lib/deep/later.cpp"});

  // A folder removed and made again under the same name between two searches.
  fs::remove_all(root / "lib/deep");
  write_text(root / "lib/deep/again.cpp", "");
  EXPECT_EQ(index.search(root, files("again")), Paths{"lib/deep/again.cpp"});
  write_text(root / "lib/deep/again2.cpp", "");
  EXPECT_EQ(index.search(root, files("again")), (Paths{"lib/deep/again.cpp", "lib/deep/again2.cpp"}));

  // A file replaced by a folder of the same name, and the other way round.
  fs::remove(root / "README.md");
  write_text(root / "README.md/inside.txt", "");
  fs::remove_all(root / "docs");
  write_text(root / "docs", "");
  EXPECT_EQ(index.search(root, files("inside")), Paths{"README.md/inside.txt"});
  // docs is now a file, so a folders-only search for it finds nothing.
  EXPECT_EQ(index.search(root, {"docs", 200, false}), Paths{});

  EXPECT_TRUE(index.indexed(root));  // all of it without walking the tree again
  // "/" matches every relative path that has a folder in it, so this compares almost the whole
  // tree, in order.
  for (const char* text : {"e", "main", "/", "lib/"}) EXPECT_EQ(index.search(root, files(text)), search_by_walking(root, files(text))) << text;
}

// The journal names every entry touched since a mark: written, chmod-ed,
// created, removed, and each file of a folder that moved; nothing inside
// tool folders; and it refuses marks it cannot answer for.
TEST_F(FileIndexTest, TheJournalNamesWhatChangedSinceAMark) {
  FileIndex index;
  const ChangeReport first = index.changes_since(root, std::nullopt);
  // Even without a mark the call builds the tree and returns a mark to ask from next time.
  EXPECT_FALSE(first.known) << "no mark given";
  ASSERT_TRUE(first.mark);

  write_text(root / "b.txt", "written");
  fs::permissions(root / "src/main.cpp", fs::perms::owner_all);
  write_text(root / "docs/new.md", "");
  fs::remove(root / "B.txt");
  fs::rename(root / "src/util", root / "lib");
  write_text(root / "node_modules/pkg/main.js", "ignored");
  const ChangeReport second = index.changes_since(root, first.mark);
  ASSERT_TRUE(second.known);
  // A moved folder appears under both names, each with its whole subtree. The removed B.txt is
  // named too, but the docs folder is not, though an entry was added inside it. The write inside
  // node_modules is absent. Byte order puts "B.txt" before "b.txt".
  EXPECT_EQ(second.paths, (Paths{"B.txt", "b.txt", "docs/new.md", "lib", "lib/Helper.cpp", "lib/deep",
                                 "lib/deep/main_test.cpp", "src/main.cpp", "src/util", "src/util/Helper.cpp",
                                 "src/util/deep", "src/util/deep/main_test.cpp"}));

  const ChangeReport quiet = index.changes_since(root, second.mark);
  EXPECT_TRUE(quiet.known);
  EXPECT_EQ(quiet.paths, Paths{});
  write_text(root / "README.md", "again");
  // Asking does not use up a mark: second.mark still answers, now reporting only the later write.
  EXPECT_EQ(index.changes_since(root, second.mark).paths, Paths{"README.md"}) << "an older mark still answers";

  FileIndex other;
  // This index built its own tree, so a mark from the first one is refused rather than answered.
  EXPECT_FALSE(other.changes_since(root, second.mark).known) << "a mark of another build";
}

TEST_F(FileIndexTest, LostNoticesMakeTheJournalUnknown) {
  auto lose = std::make_shared<std::atomic<bool>>(false);
  FileIndex index({}, [lose] { return std::make_unique<ScriptedWatcher>(false, lose); });
  const auto mark = index.changes_since(root, std::nullopt).mark;
  write_text(root / "b.txt", "written");
  *lose = true;
  const ChangeReport report = index.changes_since(root, mark);
  EXPECT_FALSE(report.known);
  ASSERT_TRUE(report.mark) << "rebuilt at once, with a new mark";
  write_text(root / "b.txt", "again");
  // The new mark counts from the rebuild, so only the write after it is reported.
  EXPECT_EQ(index.changes_since(root, report.mark).paths, Paths{"b.txt"});
}

TEST_F(FileIndexTest, ARootThatGoesAndComesBackIsIndexedAfresh) {
  FileIndex index;
  ASSERT_EQ(index.search(root, files("main.md")), Paths{"docs/main.md"});
  // The whole root goes, with its watched folders; the search after it must find other/main.md and
  // no longer docs/main.md.
  fs::remove_all(root);
  write_text(root / "other/main.md", "");
  EXPECT_EQ(index.search(root, files("main.md")), Paths{"other/main.md"});
  write_text(root / "other/main.md2", "");  // heard through the new root's watch
  EXPECT_EQ(index.search(root, files("main.md")), (Paths{"other/main.md", "other/main.md2"}));
}

TEST_F(FileIndexTest, FallsBackToTheWalkWhenTheTreeCannotBeHeldOrWatched) {
  const auto refusing = [] { return std::make_unique<ScriptedWatcher>(true); };
  struct Case {
    const char* name;
    FileIndex::Limits limits;
    FileIndex::WatcherFactory watcher;
  } cases[] = {
      {"more entries than the budget", {.max_entries = 10}, make_system_folder_watcher},
      {"more folders than the budget", {.max_folders = 3}, make_system_folder_watcher},
      {"the system refuses the watch", {}, refusing},
      {"no watcher at all", {}, [] { return std::unique_ptr<FolderWatcher>(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileIndex index(c.limits, c.watcher);
    EXPECT_EQ(index.search(root, files("main")), search_by_walking(root, files("main")));
    EXPECT_FALSE(index.indexed(root));
    // A tree that cannot be held keeps no entries, so it takes none of the budget from other
    // roots.
    EXPECT_EQ(index.entries_held(), 0u);
    write_text(root / "src/walked.txt", "");  // the walk always sees the disk as it is
    EXPECT_EQ(index.search(root, files("walked")), Paths{"src/walked.txt"});
    fs::remove(root / "src/walked.txt");
  }
}

TEST_F(FileIndexTest, ATreeThatGrowsPastTheBudgetIsDroppedAndWalked) {
  FileIndex index({.max_entries = 30});
  ASSERT_EQ(index.search(root, files("main.md")), Paths{"docs/main.md"});
  ASSERT_TRUE(index.indexed(root));
  // The root's own 10 entries plus gen and its 20 files come to at least 31, past the budget of
  // 30; the next search drops the tree and walks.
  for (int i = 0; i < 20; ++i) write_text(root / "gen" / ("file" + std::to_string(i)), "");
  EXPECT_EQ(index.search(root, files("file19")), Paths{"gen/file19"});
  EXPECT_FALSE(index.indexed(root));
  EXPECT_EQ(index.entries_held(), 0u);
}

TEST_F(FileIndexTest, LostNoticesRebuildTheTree) {
  auto lose = std::make_shared<std::atomic<bool>>(false);
  FileIndex index({}, [lose] { return std::make_unique<ScriptedWatcher>(false, lose); });
  ASSERT_EQ(index.search(root, files("main.md")), Paths{"docs/main.md"});
  write_text(root / "docs/other_main.md", "");
  *lose = true;
  // After a loss the tree is rebuilt from disk, which finds the file whose notice went with the
  // loss.
  EXPECT_EQ(index.search(root, files("main.md")), (Paths{"docs/main.md", "docs/other_main.md"}));
  EXPECT_TRUE(index.indexed(root));
}

TEST_F(FileIndexTest, EvictsLeastRecentlySearchedRootsToStayWithinBudgetAndIdleOnes) {
  TempDir more;
  std::vector<fs::path> roots;
  for (const char* name : {"one", "two", "three"}) {
    roots.push_back(more / name);
    // Five files per root: two roots fit in 12 entries, three (15) do not.
    for (int i = 0; i < 5; ++i) write_text(more / name / ("f" + std::to_string(i)), "");
  }
  auto now = std::chrono::steady_clock::now();
  const auto clock = [&now] { return now; };

  FileIndex by_entries({.max_entries = 12}, make_system_folder_watcher, clock);
  for (const fs::path& r : roots) {
    EXPECT_EQ(by_entries.search(r, files("f4")), Paths{"f4"});
    // Each search gets a later time, so the three roots have distinct recency.
    now += std::chrono::seconds(1);
  }
  EXPECT_FALSE(by_entries.indexed(roots[0]));
  EXPECT_TRUE(by_entries.indexed(roots[1]));
  EXPECT_TRUE(by_entries.indexed(roots[2]));
  // The oldest root was evicted to bring 15 entries down to 12 or fewer; the two left hold 10.
  EXPECT_EQ(by_entries.entries_held(), 10u);

  FileIndex by_count({.max_roots = 1}, make_system_folder_watcher, clock);
  by_count.search(roots[0], files("f"));
  by_count.search(roots[1], files("f"));
  EXPECT_FALSE(by_count.indexed(roots[0]));
  EXPECT_TRUE(by_count.indexed(roots[1]));

  FileIndex by_age({.idle = std::chrono::minutes(10)}, make_system_folder_watcher, clock);
  by_age.search(roots[0], files("f"));
  now += std::chrono::minutes(9);
  by_age.search(roots[1], files("f"));
  now += std::chrono::minutes(2);
  by_age.search(roots[2], files("f"));
  // By the third search roots[0] has been idle 11 minutes, past the 10-minute limit; roots[1] only
  // 2.
  EXPECT_FALSE(by_age.indexed(roots[0]));
  EXPECT_TRUE(by_age.indexed(roots[1]));
}

TEST_F(FileIndexTest, ConcurrentSearchesWhileFilesAppearAndRootsAreEvicted) {
  TempDir second;
  write_text(second / "a/main.c", "");
  // With one root allowed, readers alternating between two roots keep evicting each other's trees
  // while files are being written.
  FileIndex index({.max_roots = 1});
  std::atomic<bool> writing{true};
  std::atomic<int> wrong{0};
  std::thread writer([&] {
    for (int i = 0; i < 200; ++i) write_text(root / "gen" / ("main" + std::to_string(i) + ".c"), "");
    writing = false;
  });
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&, t] {
      while (writing) {
        const fs::path& where = t % 2 ? root : second.path();
        for (const std::string& hit : index.search(where, files("MAIN"))) {
          // Files are only ever added here, so every hit must exist on disk; any match for "MAIN"
          // contains "ain" whether it is spelled Main or main.
          if (hit.find("ain") == std::string::npos || !fs::exists(where / hit)) ++wrong;
        }
      }
    });
  }
  writer.join();
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(wrong, 0);
  // The four from the fixture are docs/main.md, src/Main.h, src/main.cpp and
  // src/util/deep/main_test.cpp; max_results is raised past the default 200 so that every hit
  // fits.
  EXPECT_EQ(index.search(root, files("main", 1000)).size(), 204u);  // 200 written, 4 from the fixture
}

}  // namespace
}  // namespace vesper::storage
