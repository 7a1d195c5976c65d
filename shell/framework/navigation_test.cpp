#include "shell/framework/navigation.h"

#include <gtest/gtest.h>

namespace zelvo::framework {
namespace {

TEST(DecideNavigation, KeepsTheAppAndSendsOnlyFollowedLinksOutside) {
  using enum NavigationVerdict;
  struct Case {
    const char* uri;
    bool user_initiated;
    NavigationVerdict expected;
  };
  const Case cases[] = {
      {"zelvo://localhost/", false, Allow},
      {"zelvo://localhost/settings?tab=general", true, Allow},
      {"about:blank", false, Allow},
      {"https://example.com/docs", true, OpenExternally},
      {"HTTP://example.com", true, OpenExternally},
      {"mailto:team@example.com", true, OpenExternally},
      // A script or a redirect may not send the user anywhere.
      {"https://example.com/docs", false, Refuse},
      // What a dropped file or a hostile link would load in place of the app.
      {"file:///home/user/notes.txt", true, Refuse},
      {"zelvo://localhost.evil.example/", true, Refuse},
      {"zelvo://other/", true, Refuse},
      {"javascript:alert(1)", true, Refuse},
      {"data:text/html,<p>hi</p>", true, Refuse},
      {"ftp://example.com/file", true, Refuse},
  };
  for (const auto& c : cases) EXPECT_EQ(decide_navigation(c.uri, c.user_initiated), c.expected) << c.uri;
}

}  // namespace
}  // namespace zelvo::framework
