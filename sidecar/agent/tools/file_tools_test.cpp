/*
 * Table-driven tests of the file tools, run through ToolTest's helpers. Each case writes files
 * under the work folder, calls a tool by name with JSON input, and checks the returned text, error
 * or structured content as well as the file afterwards. The `changed` list is compared with the
 * real files a call should write, so refusals can be checked to leave it empty and writes through
 * links to name their target. Read, Edit, Write, MultiEdit and NotebookEdit are covered, together
 * with the paths written_paths and read_paths report and the shape of every tool definition.
 */
#include <sys/stat.h>

#include "tool_test_support.h"

namespace vesper::agent {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::ToolTest;

class FileToolTest : public ToolTest {};

// Expected output numbers lines right-aligned to six places, then a tab. The \r of "two\r\n" must
// not appear, and a limit that stops short names the next offset.
TEST_F(FileToolTest, ReadNumbersLinesAndSaysWhatItLeftOut) {
  write("three.txt", "one\ntwo\r\nthree\n");
  std::string many;
  for (int i = 1; i <= 5; ++i) many += "line " + std::to_string(i) + "\n";
  write("five.txt", many);
  write("long.txt", std::string(2500, 'x') + "\n");
  write("empty.txt", "");
  // `part` selects a substring check for messages whose surrounding wording is not fixed; every
  // other case compares the whole output exactly.
  struct Case {
    const char* name;
    json input;
    const char* expected;  // exact text, or a part of it when `part`
    bool part;
  } cases[] = {
      {"whole file, CR dropped", {{"file_path", "three.txt"}}, "     1\tone\n     2\ttwo\n     3\tthree\n", false},
      {"offset and limit", {{"file_path", "five.txt"}, {"offset", 2}, {"limit", 2}},
       "     2\tline 2\n     3\tline 3\n(Showing lines 2-3; the file has more. Continue with offset 4.)", false},
      {"absolute path", {{"file_path", (work / "five.txt").string()}, {"offset", 5}}, "     5\tline 5\n", false},
      {"offset past the end", {{"file_path", "five.txt"}, {"offset", 9}}, "offset 9 is past its end", true},
      {"empty file", {{"file_path", "empty.txt"}}, "is empty", true},
      {"long line cut", {{"file_path", "long.txt"}}, "(Lines longer than 2000 characters are cut.)", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto text = text_of("Read", c.input);
    if (c.part) {
      EXPECT_NE(text.find(c.expected), std::string::npos) << text;
    } else {
      EXPECT_EQ(text, c.expected);
    }
  }
}

TEST_F(FileToolTest, ReadGivesImagesAsImageBlocksAndDescribesOtherBinaries) {
  // The explicit lengths keep the embedded NUL bytes, which the C-string constructor would stop
  // at. The leading bytes are the ones sniff_bytes tests for an image.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string("\0\0\0\rIHDR", 8);
  write("pixel.png", png);
  write("doc.pdf", "%PDF-1.7\n...");
  // The NUL makes this a binary file, and its reported size of 5 counts the NUL.
  write("blob.bin", std::string("ab\0cd", 5));
  const auto image = run("Read", {{"file_path", "pixel.png"}});
  ASSERT_FALSE(image.is_error);
  ASSERT_TRUE(image.content.is_array());
  EXPECT_EQ(image.content[0]["type"], "image");
  EXPECT_EQ(image.content[0]["source"]["media_type"], "image/png");
  // The data string is compared exactly, so any change in how the image's bytes are encoded shows
  // up here.
  EXPECT_EQ(image.content[0]["source"]["data"], "iVBORw0KGgoAAAANSUhEUg==");
  EXPECT_NE(text_of("Read", {{"file_path", "doc.pdf"}}).find("is a PDF document"), std::string::npos);
  EXPECT_NE(text_of("Read", {{"file_path", "blob.bin"}}).find("is a binary file of 5 bytes"), std::string::npos);
  EXPECT_NE(error_of("Read", {{"file_path", "missing.txt"}}).find("does not exist"), std::string::npos);
  fs::create_directories(work / "folder");
  EXPECT_NE(error_of("Read", {{"file_path", "folder"}}).find("is a folder"), std::string::npos);
}

// A refusal must leave both the file and `changed` untouched, since the replacement fails before
// any write. A success must report exactly the one file it edited.
TEST_F(FileToolTest, EditReplacesExactlyOnceOrEveryOccurrenceAndExplainsRefusals) {
  struct Case {
    const char* name;
    std::string before;
    json edit;
    std::string after;         // the file afterwards (unchanged on refusal)
    const char* error_part;    // null when the edit succeeds
  } cases[] = {
      {"unique match", "a = 1\nb = 2\n", {{"old_string", "b = 2"}, {"new_string", "b = 3"}}, "a = 1\nb = 3\n", nullptr},
      {"not found", "a = 1\n", {{"old_string", "a = 2"}, {"new_string", "x"}}, "a = 1\n", "was not found"},
      {"not unique", "x\nx\n", {{"old_string", "x"}, {"new_string", "y"}}, "x\nx\n", "occurs 2 times"},
      {"replace all", "x\nx\n", {{"old_string", "x"}, {"new_string", "y"}, {"replace_all", true}}, "y\ny\n", nullptr},
      {"same text", "x\n", {{"old_string", "x"}, {"new_string", "x"}}, "x\n", "are the same"},
      {"empty old text", "x\n", {{"old_string", ""}, {"new_string", "y"}}, "x\n", "old_string is empty"},
      {"Windows line ends", "a\r\nb\r\n", {{"old_string", "a\nb"}, {"new_string", "c\nd"}}, "c\r\nd\r\n", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // f.txt is rewritten and `changed` is cleared for each case, so every case starts from its own
    // before text.
    write("f.txt", c.before);
    changed.clear();
    json input = c.edit;
    input["file_path"] = "f.txt";
    const auto outcome = run("Edit", input);
    EXPECT_EQ(outcome.is_error, c.error_part != nullptr) << outcome.content;
    if (c.error_part) {
      EXPECT_NE(outcome.content.get<std::string>().find(c.error_part), std::string::npos) << outcome.content;
      EXPECT_TRUE(changed.empty());
    } else {
      EXPECT_EQ(changed, std::vector<fs::path>{work / "f.txt"});
    }
    EXPECT_EQ(content("f.txt"), c.after);
  }
}

TEST_F(FileToolTest, EditShowsTheChangedLinesAndCreatesAMissingFileFromAnEmptyOldString) {
  write("code.py", "def f():\n    return 1\n");
  const auto text = text_of("Edit", {{"file_path", "code.py"}, {"old_string", "return 1"}, {"new_string", "return 2"}});
  EXPECT_NE(text.find("     2\t    return 2"), std::string::npos) << text;
  text_of("Edit", {{"file_path", "new/made.txt"}, {"old_string", ""}, {"new_string", "hello"}});
  EXPECT_EQ(content("new/made.txt"), "hello");
  EXPECT_NE(error_of("Edit", {{"file_path", "nope.txt"}, {"old_string", "a"}, {"new_string", "b"}}).find("does not exist"),
            std::string::npos);
}

// Three checks: folders are created, mode 0755 survives a rewrite, and writing through a symlink
// keeps the link while changing its target, which is the path `changed` must name.
TEST_F(FileToolTest, WriteCreatesFoldersKeepsPermissionsAndWritesThroughLinks) {
  EXPECT_EQ(text_of("Write", {{"file_path", "a/b/c.txt"}, {"content", "new"}}), "File created successfully at: a/b/c.txt");
  EXPECT_EQ(content("a/b/c.txt"), "new");

  const auto script = write("run.sh", "#!/bin/sh\n");
  fs::permissions(script, fs::perms(0755));
  text_of("Write", {{"file_path", "run.sh"}, {"content", "#!/bin/sh\necho hi\n"}});
  // Masking with perms::all compares only the permission bits.
  EXPECT_EQ(fs::status(script).permissions() & fs::perms::all, fs::perms(0755));

  const auto target = write("real.txt", "old");
  fs::create_symlink(target, work / "link.txt");
  changed.clear();
  text_of("Write", {{"file_path", "link.txt"}, {"content", "through"}});
  EXPECT_TRUE(fs::is_symlink(work / "link.txt"));
  EXPECT_EQ(content("real.txt"), "through");
  EXPECT_EQ(changed, std::vector<fs::path>{target});
}

// The failing call must leave the file and `changed` untouched, so the edits are applied in memory
// and written once. The second call therefore expects exactly one write for two edits.
TEST_F(FileToolTest, MultiEditAppliesAllEditsInOrderOrNone) {
  write("m.txt", "alpha beta gamma\n");
  const auto failing = error_of("MultiEdit", {{"file_path", "m.txt"},
                                              {"edits", {{{"old_string", "alpha"}, {"new_string", "one"}},
                                                         {{"old_string", "delta"}, {"new_string", "four"}}}}});
  EXPECT_NE(failing.find("Edit 2 of 2 failed, so no edit was applied"), std::string::npos) << failing;
  EXPECT_EQ(content("m.txt"), "alpha beta gamma\n");
  EXPECT_TRUE(changed.empty());
  // The second edit sees the first one's result.
  text_of("MultiEdit", {{"file_path", "m.txt"},
                        {"edits", {{{"old_string", "alpha"}, {"new_string", "one two"}},
                                   {{"old_string", "two beta"}, {"new_string", "2"}}}}});
  // After the first edit the text reads "one two beta gamma", and "two beta" matches only because
  // the edits run in order.
  EXPECT_EQ(content("m.txt"), "one 2 gamma\n");
  EXPECT_EQ(changed.size(), 1u);
}

// The code cell starts with outputs and an execution count, so the test can check that a source
// replacement clears both.
TEST_F(FileToolTest, NotebookEditReplacesInsertsAndDeletesCells) {
  const json notebook{{"nbformat", 4},
                      {"nbformat_minor", 5},
                      {"metadata", json::object()},
                      {"cells",
                       {{{"id", "aa"}, {"cell_type", "code"}, {"source", {"x = 1\n", "x"}}, {"metadata", json::object()},
                         {"outputs", {{{"output_type", "stream"}}}}, {"execution_count", 3}},
                        {{"id", "bb"}, {"cell_type", "markdown"}, {"source", {"# Title"}}, {"metadata", json::object()}}}}};
  write("n.ipynb", notebook.dump());
  const auto cells = [&] { return json::parse(content("n.ipynb"))["cells"]; };

  text_of("NotebookEdit", {{"notebook_path", "n.ipynb"}, {"cell_id", "aa"}, {"new_source", "y = 2\nprint(y)"}});
  // The new source is split into lines that keep their \n, matching the list form the original
  // cell used.
  EXPECT_EQ(cells()[0]["source"], json({"y = 2\n", "print(y)"}));
  EXPECT_EQ(cells()[0]["outputs"], json::array());
  EXPECT_TRUE(cells()[0]["execution_count"].is_null());

  // "cell-1" is used here although no cell has that id, and the new cell lands at index 2, right
  // after the cell at index 1; it also gets a string id.
  text_of("NotebookEdit", {{"notebook_path", "n.ipynb"}, {"cell_id", "cell-1"}, {"new_source", "z"},
                           {"edit_mode", "insert"}, {"cell_type", "code"}});
  ASSERT_EQ(cells().size(), 3u);
  EXPECT_EQ(cells()[2]["source"], json({"z"}));
  EXPECT_TRUE(cells()[2]["id"].is_string());

  // Deleting bb leaves two cells: aa and the inserted one.
  text_of("NotebookEdit", {{"notebook_path", "n.ipynb"}, {"cell_id", "bb"}, {"edit_mode", "delete"}});
  EXPECT_EQ(cells().size(), 2u);
  EXPECT_NE(error_of("NotebookEdit", {{"notebook_path", "n.ipynb"}, {"cell_id", "zz"}, {"new_source", "q"}})
                .find("No cell \"zz\""),
            std::string::npos);
  // Valid JSON without notebook fields must be refused as not a notebook rather than edited.
  write("plain.ipynb", "{}");
  EXPECT_NE(error_of("NotebookEdit", {{"notebook_path", "plain.ipynb"}, {"cell_id", "0"}, {"new_source", "q"}})
                .find("not a Jupyter notebook"),
            std::string::npos);
}

// written_paths resolves each writing call's path against work, through ".." and through a
// symlinked folder (escape leads to outside). Calls that do not write, or that lack a path, give
// an empty list.
TEST_F(FileToolTest, WrittenPathsNameTheRealFileEachWritingCallChanges) {
  fs::create_directories(scratch.path() / "outside");
  fs::create_directory_symlink(scratch.path() / "outside", work / "escape");
  // The expected paths through escape use the canonical form of outside, since the link is
  // resolved.
  const auto outside = fs::canonical(scratch.path() / "outside");
  struct Case {
    const char* tool;
    json input;
    std::vector<fs::path> expected;
  } cases[] = {
      {"Write", {{"file_path", "src/new.txt"}, {"content", ""}}, {work / "src/new.txt"}},
      {"Edit", {{"file_path", "../up.txt"}}, {scratch.path() / "up.txt"}},
      {"MultiEdit", {{"file_path", "escape/x.txt"}}, {outside / "x.txt"}},
      {"NotebookEdit", {{"notebook_path", ".git/n.ipynb"}}, {work / ".git/n.ipynb"}},
      {"Read", {{"file_path", "a.txt"}}, {}},
      {"Bash", {{"command", "touch x"}}, {}},
      {"Write", {{"content", "no path"}}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(written_paths(c.tool, c.input, work), c.expected) << c.tool << " " << c.input.dump();
  }
  // Grep without a path reads the whole work folder.
  EXPECT_EQ(read_paths("Grep", {{"pattern", "x"}}, work), std::vector<fs::path>{work});
  EXPECT_EQ(read_paths("Read", {{"file_path", "escape/y"}}, work), std::vector<fs::path>{outside / "y"});
}

// Every definition needs a description and an object schema whose required names all appear under
// properties. Bad calls must produce the exact error wording for an unknown tool, a non-object
// input and a field of the wrong type.
TEST_F(FileToolTest, EveryToolIsDescribedAndBadCallsGetErrorsNamingTheProblem) {
  const auto definitions = tool_definitions();
  ASSERT_GE(definitions.size(), 8u);
  for (const auto& definition : definitions) {
    SCOPED_TRACE(definition.dump());
    EXPECT_FALSE(definition["description"].get<std::string>().empty());
    EXPECT_EQ(definition["input_schema"]["type"], "object");
    for (const auto& required : definition["input_schema"].value("required", json::array())) {
      EXPECT_TRUE(definition["input_schema"]["properties"].contains(required));
    }
  }
  EXPECT_EQ(error_of("Nope", json::object()), "There is no tool named \"Nope\".");
  EXPECT_EQ(error_of("Read", json::array()), "The tool input must be an object.");
  EXPECT_EQ(error_of("Edit", {{"file_path", "a"}, {"old_string", 3}, {"new_string", "b"}}),
            "Edit input: old_string must be a string.");
  EXPECT_NE(error_of("TodoWrite", {{"todos", json::array()}}).find("not available"), std::string::npos);
}

}  // namespace
}  // namespace vesper::agent
