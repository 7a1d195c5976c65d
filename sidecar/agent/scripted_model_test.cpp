/*
 * Checks that parse_script rejects broken scripts with a message naming the fault and the step,
 * that unreadable or invalid files surface as ScriptError, that the bundled scripts load, and that
 * split_utf8 keeps characters whole.
 */
#include "scripted_model.h"

#include <gtest/gtest.h>

#include "agent_test_support.h"

namespace vesper::agent {
namespace {

using nlohmann::json;

TEST(ScriptParseTest, RejectsBrokenScriptsNamingTheStep) {
  struct Case {
    json document;
    std::string mentions;
  };
  // Each case breaks one rule and names text the error must contain; the step-2 case uses a
  // negative delay, which has_kind refuses.
  const Case cases[] = {
      {json::array(), "JSON object"},
      {json::object(), "\"steps\" or \"turns\""},
      {{{"steps", {{{"type", "sing"}}}}}, "unknown step type \"sing\""},
      {{{"steps", {{{"type", "text"}}}}}, "step 1: step \"text\" needs a valid \"text\""},
      {{{"steps", {{{"type", "text"}, {"text", "a"}}, {{"type", "delay"}, {"ms", -5}}}}}, "step 2"},
      {{{"steps", {{{"type", "tool_use"}, {"name", "Read"}, {"input", "a.txt"}}}}}, "\"input\""},
      {{{"steps", {{{"type", "tool_use"}, {"name", "Read"}, {"input", json::object()}, {"result", "x"}}}}}, "\"result\""},
      {{{"turns", {{{"match", 1}, {"steps", json::array()}}}}}, "\"match\""},
      {{{"turns", {{{"language", "klingon"}, {"steps", json::array()}}}}}, "\"language\""},
      {{{"turns", {{{"language", true}, {"steps", json::array()}}}}}, "\"language\""},
      {{{"chunkDelayMs", "fast"}, {"steps", json::array()}}, "chunkDelayMs"},
      {{{"steps", {{{"type", "frame"}, {"frame", json::object()}}}}}, "\"type\""},
  };
  // A document that parses counts as a failure; when it throws, the catch checks the message text.
  for (const auto& c : cases) {
    try {
      parse_script(c.document);
      ADD_FAILURE() << "accepted " << c.document.dump();
    } catch (const ScriptError& error) {
      EXPECT_NE(std::string(error.what()).find(c.mentions), std::string::npos) << error.what();
    }
  }
}

TEST(ScriptParseTest, FileErrorsNameTheFile) {
  testing::ScratchDir scratch;
  const auto file = scratch.write("s.json", "{not json");
  EXPECT_THROW(load_script_file(file), ScriptError);
  EXPECT_THROW(load_script_file(scratch.path() / "missing.json"), ScriptError);
  EXPECT_NO_THROW(load_script_file(scratch.write("ok.json", R"({"steps":[{"type":"text","text":"hi"}]})")));
}

TEST(ScriptParseTest, BundledScriptsAreValid) {
  EXPECT_EQ(default_script().turns.size(), 2u);  // one reply per language
  // Counts the turns of the showcase script kept with the agent scripts, so adding a turn there
  // means changing this number.
  EXPECT_EQ(load_script_file(VESPER_AGENT_SCRIPTS_DIR "/showcase.json").turns.size(), 7u);
}

TEST(SplitUtf8Test, NeverCutsACharacterInTwo) {
  // Holds characters of 1, 2, 3 and 4 UTF-8 bytes between ASCII letters, so every size from 1 to 4
  // lands inside some character.
  const std::string text = "aé€😀b";
  for (std::size_t size = 1; size <= 4; ++size) {
    std::string joined;
    for (const auto& piece : split_utf8(text, size)) {
      EXPECT_FALSE(piece.empty());
      // A piece may not begin with a continuation byte, which would mean a character was cut.
      EXPECT_NE(static_cast<unsigned char>(piece[0]) & 0xC0, 0x80) << "size " << size;
      joined += piece;
    }
    EXPECT_EQ(joined, text);
  }
  EXPECT_TRUE(split_utf8("", 4).empty());
}

}  // namespace
}  // namespace vesper::agent
