/*
 * Tests the locale rule on single values, on a given list and on the live process environment.
 * Also tests the search-path prepend under the Windows and POSIX rules, including whether the
 * existing variable's spelling is kept.
 */
#include "shell/server/child_environment.h"

#include <gtest/gtest.h>

#include "shell/server/testing/sidecar_fixture.h"

namespace zelvo::server {
namespace {


TEST(LocaleNamesUtf8, RecognisesUtf8SpellingsOnly) {
  struct Case {
    const char* value;
    bool utf8;
  };
  // Hyphens and case are ignored but other separators are not, so "utf 8" fails. "ISO-8859-1"
  // holds no "utf8" even after its hyphens are dropped.
  const Case cases[] = {{"en_US.UTF-8", true}, {"zh_CN.utf8", true}, {" C.Utf-8 ", true}, {"UTF8", true},
                        {"C", false},          {"en_US.ISO-8859-1", false}, {"", false}, {"utf 8", false}};
  for (const auto& c : cases) EXPECT_EQ(locale_names_utf8(c.value), c.utf8) << '"' << c.value << '"';
}

TEST(WithUtf8Locale, KeepsUtf8ValuesAndForcesTheRestWithoutTouchingOtherVariables) {
  // "lang" is lower case, so it stays as it is and an exact "LANG" is appended at the end. "HOME"
  // passes through untouched.
  Environment environment{{"LC_CTYPE", "C"}, {"lang", "C"}, {"LC_ALL", "en_US.UTF-8"}, {"HOME", "/home/u"}};
  EXPECT_EQ(with_utf8_locale(environment), (Environment{{"LC_CTYPE", "C.UTF-8"},
                                                        {"lang", "C"},
                                                        {"LC_ALL", "en_US.UTF-8"},
                                                        {"HOME", "/home/u"},
                                                        {"LANG", "C.UTF-8"}}));
}

TEST(BuildChildEnvironment, TakesTheProcessEnvironmentWithTheLocaleRule) {
  zelvo::testing::ScopedEnv scoped_env;
  scoped_env.unset("LANG");
  // An empty value does not name UTF-8, so it is forced just like an unset one.
  scoped_env.set("LC_CTYPE", "");
  scoped_env.set("LC_ALL", "zh_CN.utf8");
  // A value containing '=' must survive the split, which happens at the first '='.
  scoped_env.set("ZELVO_TEST_VALUE", "a=b");
  auto environment = build_child_environment();
  EXPECT_EQ(*find_variable(environment, "LANG"), "C.UTF-8");
  EXPECT_EQ(*find_variable(environment, "LC_CTYPE"), "C.UTF-8");
  EXPECT_EQ(*find_variable(environment, "LC_ALL"), "zh_CN.utf8");
  EXPECT_EQ(*find_variable(environment, "ZELVO_TEST_VALUE"), "a=b");
}

TEST(PrependSearchPath, FollowsEachPlatformsRule) {
  struct Case {
    const char* name;
    Environment before;
    SearchPathRule rule;
    Environment after;
  };
  // Under the POSIX rule "Path" is a different variable, so "PATH" is appended and "Path" keeps
  // its value.
  const Case cases[] = {
      {"windows, differently cased name kept",
       {{"Path", "C:\\Windows"}, {"X", "1"}},
       kWindowsSearchPath,
       {{"Path", "C:\\cache\\bin;C:\\Windows"}, {"X", "1"}}},
      {"windows, missing", {{"X", "1"}}, kWindowsSearchPath, {{"X", "1"}, {"PATH", "C:\\cache\\bin"}}},
      {"posix", {{"PATH", "/usr/bin:/bin"}}, kPosixSearchPath, {{"PATH", "C:\\cache\\bin:/usr/bin:/bin"}}},
      {"posix, case matters",
       {{"Path", "/x"}},
       kPosixSearchPath,
       {{"Path", "/x"}, {"PATH", "C:\\cache\\bin"}}},
  };
  for (const auto& c : cases) {
    Environment environment = c.before;
    // The directory is the same Windows-style string in every case, so only the rule decides the
    // separator and how names are matched.
    prepend_search_path(environment, "C:\\cache\\bin", c.rule);
    EXPECT_EQ(environment, c.after) << c.name;
  }
}

}  // namespace
}  // namespace zelvo::server
