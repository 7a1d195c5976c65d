/*
 * Tests JsonReader and the parse helpers together. Strict reads throw JsonReadError whose text
 * names the field by its dotted and indexed path. Fallback reads return their default for absent
 * or null fields, and a reader built with a problem callback reports wrong-typed optional fields
 * instead of throwing. The last two tests check that depth is counted on the raw text, and that
 * parse rejects input deeper than 64 levels with an error string.
 */
#include "common/json_reader.h"

#include <gtest/gtest.h>

namespace zelvo::json {
namespace {

using nlohmann::json;

// Runs one read and returns the message of the JsonReadError it throws, or "(no error)" when it
// returns normally; any other exception passes through to the test.
std::string error_of(const std::function<void()>& read) {
  try {
    read();
  } catch (const JsonReadError& error) {
    return error.what();
  }
  return "(no error)";
}

// A null value fails a required string read as a wrong type. A missing key, an index past the end
// and a member looked up on a non-object all read as absent and give "is required". Integer reads
// state their range, which defaults to the full signed 64-bit range.
TEST(JsonReader, StrictErrorsNameTheFieldByPath) {
  const json frame = json::parse(R"({"content": "hi", "count": 7, "ratio": 1.5, "flag": true,
    "attachments": [{"mimeType": "text/plain"}, {"mimeType": 5}, {"mimeType": null}, {"mimeType": []}],
    "nested": {"list": "nope"}})");
  const JsonReader body(frame);
  struct Case {
    const char* name;
    std::function<void()> read;
    std::string expected;
  };
  const Case cases[] = {
      {"number as string", [&] { (void)body["attachments"][1]["mimeType"].string(); },
       "attachments[1].mimeType must be a string"},
      {"null required", [&] { (void)body["attachments"][2]["mimeType"].string(); },
       "attachments[2].mimeType must be a string"},
      {"list as string", [&] { (void)body["attachments"][3]["mimeType"].string(); },
       "attachments[3].mimeType must be a string"},
      {"missing", [&] { (void)body["title"].string(); }, "title is required"},
      {"index past the end", [&] { (void)body["attachments"][9]["mimeType"].string(); },
       "attachments[9].mimeType is required"},
      {"member of a non-object", [&] { (void)body["content"]["x"].boolean(); }, "content.x is required"},
      {"optional of the wrong type", [&] { (void)body["count"].string_or("x"); }, "count must be a string"},
      {"list expected", [&] { (void)body["nested"]["list"].items(); }, "nested.list must be a list"},
      {"out of range", [&] { (void)body["count"].integer(0, 5); }, "count must be a whole number from 0 to 5"},
      {"fraction is not whole", [&] { (void)body["ratio"].integer(); },
       "ratio must be a whole number from -9223372036854775808 to 9223372036854775807"},
      {"boolean", [&] { (void)body["content"].boolean(); }, "content must be true or false"},
      {"root named", [&] { (void)JsonReader(json(3), "settings.json").object(); }, "settings.json must be an object"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.read), c.expected) << c.name;
}

TEST(JsonReader, ReadsGoodValuesAndFallbacks) {
  const json frame = json::parse(R"({"s": "x", "n": 3, "f": 3.0, "big": 18446744073709551615, "b": false, "z": null})");
  const JsonReader body(frame);
  EXPECT_EQ(body["s"].string(), "x");
  EXPECT_EQ(body["n"].integer(0, 3), 3);
  // A float with no fractional part, such as 3.0, is accepted as a whole number, while 1.5 in the
  // first test is not.
  EXPECT_EQ(body["f"].integer(), 3);
  // 18446744073709551615 is past the signed 64-bit maximum, so the read fails; rfind(prefix, 0) ==
  // 0 checks only that the message starts with the prefix.
  EXPECT_EQ(error_of([&] { (void)body["big"].integer(); }).rfind("big must be a whole number", 0), 0u);
  EXPECT_FALSE(body["b"].boolean());
  EXPECT_EQ(body["z"].string_or("fallback"), "fallback");
  EXPECT_EQ(body["absent"].integer_or(4), 4);
  EXPECT_FALSE(body["z"].optional_string().has_value());
  EXPECT_TRUE(body["absent"].items_or_none().empty());
  EXPECT_TRUE(body["absent"].raw().is_null());
}

TEST(JsonReader, LenientReadingSkipsWrongFieldsAndReportsEach) {
  const json stored = json::parse(R"({"theme": 5, "count": "many", "entries": {"a": 1}, "name": "kept"})");
  std::vector<std::string> problems;
  const JsonReader file(stored, "settings.json", [&](const std::string& problem) { problems.push_back(problem); });
  // Wrong-typed optional reads return their default and report one problem each: theme, count and
  // entries give the three problems, and the well-typed name adds none.
  EXPECT_EQ(file["theme"].string_or("light"), "light");
  EXPECT_EQ(file["count"].integer_or(2), 2);
  EXPECT_TRUE(file["entries"].items_or_none().empty());
  EXPECT_EQ(file["name"].string_or(""), "kept");
  ASSERT_EQ(problems.size(), 3u);
  EXPECT_EQ(problems[0], "settings.json.theme must be a string (found a number); using the default");
  EXPECT_NE(problems[1].find("settings.json.count must be a whole number"), std::string::npos);
  // Required fields still fail, so a record without its key can be dropped whole.
  EXPECT_THROW((void)file["id"].string(), JsonReadError);
}

// Depth counts only brackets still open at one point, so sibling lists do not add up. Brackets
// inside strings are ignored, a backslash-escaped quote keeps a string open, and an escaped
// backslash lets the next quote close it. Stray closers do not make the text fail.
TEST(JsonNesting, CountsBracketsOutsideStringsOnly) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t limit;
    bool within;
  };
  const Case cases[] = {
      {"flat", R"({"a": [1, 2]})", 2, true},
      {"one too deep", R"({"a": [[1]]})", 2, false},
      {"brackets in strings", R"({"a": "[[[[{{{{"})", 1, true},
      {"escaped quote keeps the string open", R"({"a": "\"[[[["})", 1, true},
      {"escaped backslash closes the string", R"({"a": "\\", "b": [[1]]})", 2, false},
      {"siblings do not add up", R"([[1], [2], [3]])", 2, true},
      {"stray closers", "]]]]{", 1, true},
      {"scalar", "5", 0, true},
  };
  for (const auto& c : cases) EXPECT_EQ(nesting_within(c.text, c.limit), c.within) << c.name;
}

TEST(JsonNesting, ParseRefusesDeepInputBeforeBuildingATree) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // 100000 levels are refused without building a tree, while exactly 64 levels still parse, so the
  // limit is inclusive; malformed JSON and a string holding a lone 0xff byte both report "not
  // valid JSON".
  const auto refused = parse(deep);
  EXPECT_FALSE(refused.ok());
  EXPECT_EQ(refused.error, "nested deeper than 64 levels");
  const std::string limit = std::string(64, '[') + std::string(64, ']');
  EXPECT_TRUE(parse(limit).ok());
  EXPECT_EQ(parse("{").error, "not valid JSON");
  EXPECT_EQ(parse("\"\xff\"").error, "not valid JSON");
}

}  // namespace
}  // namespace zelvo::json
