/*
 * Walks choose_webview_renderer through three cases in one scoped environment: no render node, a
 * value set by the user, and a render node present.
 */
#include "shell/framework/rendering.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "shell/testing/temp_dir.h"

namespace zelvo::framework {
namespace {

TEST(ChooseWebviewRenderer, TurnsDmabufOffOnlyWithoutAGpuAndWithoutTheUsersChoice) {
  testing::ScopedEnv env;
  env.unset(kDisableDmabufVariable);
  testing::TempDir dir;
  const auto dri = dir.path() / "dri";
  std::filesystem::create_directories(dri);
  // card0 has no renderD prefix, so the directory still counts as having no GPU.
  std::ofstream(dri / "card0");  // a display controller alone is no GPU to render with

  EXPECT_FALSE(has_gpu_render_node(dir.path() / "missing"));
  EXPECT_TRUE(choose_webview_renderer(dri));
  EXPECT_STREQ(std::getenv(kDisableDmabufVariable), "1");

  env.set(kDisableDmabufVariable, "0");
  EXPECT_FALSE(choose_webview_renderer(dri)) << "the user's own setting wins";
  EXPECT_STREQ(std::getenv(kDisableDmabufVariable), "0");

  env.unset(kDisableDmabufVariable);
  std::ofstream(dri / "renderD128");
  EXPECT_FALSE(choose_webview_renderer(dri));
  // With renderD128 present nothing is set, so the variable stays unset.
  EXPECT_EQ(std::getenv(kDisableDmabufVariable), nullptr);
}

}  // namespace
}  // namespace zelvo::framework
