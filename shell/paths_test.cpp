/*
 * Checks the configuration-folder rules against real folders under a temporary root.
 * resolve_portable_dir runs through a table of layouts, each in a fresh Layout so no case sees
 * another's files. The start-up steps and capture_launch_environment run against this process's
 * environment through testing::ScopedEnv. The remaining tests check where set_app_mode writes its
 * record and its error texts. They also check the reports of get_app_mode and detect_portable_dir,
 * config_file_path and locate_app_icon.
 */
#include "shell/paths.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "shell/testing/temp_dir.h"

namespace zelvo {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// Folders of one start-up: the executable's portable folder and the system folder.
struct Layout {
  // root is declared first because the two paths below are derived from it in declaration order.
  // Neither folder is created.
  TempDir root;
  fs::path portable = root / "bin" / "ZELVOAGENT_CONFIG_DIR";
  fs::path system = root / "config" / "com.tavlo.desktop";

  // The record has no override and no flag, so each call starts from resolution through the two
  // folders.
  AppPaths paths() const {
    AppPaths result;
    result.default_portable_dir = portable;
    result.system_config_dir = system;
    return result;
  }
};

void mode_file(const fs::path& dir, const std::string& json) { write_text(dir / "app-mode.json", json); }

// expected is a function because the right answer depends on each case's own temporary root.
TEST(StartupResolution, FollowsTheModeFilesAndDataMarkers) {
  struct Case {
    const char* name;
    std::function<void(Layout&)> arrange;
    std::function<std::optional<fs::path>(const Layout&)> expected;
  };
  const auto none = [](const Layout&) { return std::optional<fs::path>(); };
  const auto portable = [](const Layout& l) { return std::optional<fs::path>(l.portable); };
  const Case cases[] = {
      {"nothing anywhere", [](Layout&) {}, none},
      {"empty portable folder holds no markers", [](Layout& l) { fs::create_directories(l.portable); }, none},
      {"portable folder with only skills/", [](Layout& l) { fs::create_directories(l.portable / "skills"); }, portable},
      {"portable folder with settings.json", [](Layout& l) { write_text(l.portable / "settings.json", "{}"); }, portable},
      {"a directory named like a marker file is no marker",
       [](Layout& l) { fs::create_directories(l.portable / "settings.json"); }, none},
      {"app-mode.json alone is no marker",
       [](Layout& l) { mode_file(l.system, R"({"mode":"default"})"); mode_file(l.portable, R"({"mode":"default"})"); },
       none},
      {"beside: Portable in any case",
       [](Layout& l) { mode_file(l.portable, R"({"mode":"PorTable"})"); }, portable},
      {"beside: portable with a custom folder and no data",
       [](Layout& l) { mode_file(l.portable, R"({"mode":"portable","portable_dir":"/custom"})"); },
       [](const Layout&) { return std::optional<fs::path>("/custom"); }},
      {"beside: portable with data wins over the custom folder",
       [](Layout& l) {
         // projects/ is a marker, and data beside the executable is checked before the record's
         // portable_dir, so /custom is not used.
         mode_file(l.portable, R"({"mode":"portable","portable_dir":"/custom"})");
         fs::create_directories(l.portable / "projects");
       },
       portable},
      {"beside: default disables portable even when the system says portable",
       [](Layout& l) {
         // The beside record answers before the system record is read, so neither the Cache marker
         // nor the system's portable choice matters.
         mode_file(l.portable, R"({"mode":"default"})");
         fs::create_directories(l.portable / "Cache");
         mode_file(l.system, R"({"mode":"portable","portable_dir":"/custom"})");
       },
       none},
      {"beside: malformed counts as absent, the system file decides",
       [](Layout& l) {
         // Malformed text reads as no file at all, unlike valid JSON saying default, so resolution
         // moves on to the system record.
         mode_file(l.portable, "{not json");
         mode_file(l.system, R"({"mode":"portable","portable_dir":"/from-system"})");
       },
       [](const Layout&) { return std::optional<fs::path>("/from-system"); }},
      {"system: portable without a folder uses the default portable folder",
       [](Layout& l) { mode_file(l.system, R"({"mode":"portable","portable_dir":null})"); }, portable},
      {"system: default stops even with data beside",
       [](Layout& l) {
         // The system record answers before the final marker check, so EBWebView beside the
         // executable is never consulted.
         mode_file(l.system, R"({"mode":"default"})");
         fs::create_directories(l.portable / "EBWebView");
       },
       none},
      {"system: a non-string mode means default",
       [](Layout& l) { mode_file(l.system, R"({"mode":5,"portable_dir":"/x"})"); }, none},
  };
  // Each case gets a fresh Layout, and its name goes into the failure message.
  for (const auto& c : cases) {
    Layout layout;
    c.arrange(layout);
    EXPECT_EQ(resolve_portable_dir(layout.paths()), c.expected(layout)) << c.name;
  }
}

// Only the executable's folder is removed; with it present, the portable system record would yield
// /custom.
TEST(StartupResolution, NoExecutableFolderMeansNoOverride) {
  Layout layout;
  mode_file(layout.system, R"({"mode":"portable","portable_dir":"/custom"})");
  AppPaths paths = layout.paths();
  paths.default_portable_dir.reset();
  EXPECT_EQ(resolve_portable_dir(paths), std::nullopt);
}

// A user's override must survive untouched. The flag stays unset, so the source reads as
// environment, not portable.
TEST(StartupResolution, SetsTheEnvironmentOnlyWithoutAnOverride) {
  testing::ScopedEnv env;
  env.set(kConfigDirVariable, "/chosen/by/user");
  env.unset(kPortableFlagVariable);
  apply_startup_resolution();
  EXPECT_STREQ(std::getenv(kConfigDirVariable), "/chosen/by/user");
  EXPECT_EQ(std::getenv(kPortableFlagVariable), nullptr);
}

TEST(StartupResolution, AnEmptyOverrideCountsAsUnsetAndIsRemoved) {
  testing::ScopedEnv env;
  env.set(kConfigDirVariable, "");
  env.unset(kPortableFlagVariable);
  apply_startup_resolution();
  // Removed rather than left empty: children such as the agent server would
  // otherwise read "" as a directory relative to wherever they run.
  EXPECT_EQ(std::getenv(kConfigDirVariable), nullptr);
  // AppPaths read afterwards sees no override either, so the system folder applies.
  EXPECT_FALSE(AppPaths::from_environment().config_override.has_value());
}

TEST(LaunchEnvironment, IsTakenBeforeTheStartUpStepsSetTheirVariables) {
  Layout layout;
  // projects/ makes resolution pick the portable folder, so the step sets both variables that the
  // captured list must lack.
  fs::create_directories(layout.portable / "projects");
  testing::ScopedEnv env;
  env.unset(kConfigDirVariable);
  env.unset(kPortableFlagVariable);
  env.set("ZELVO_TEST_LAUNCH_MARK", "kept");

  std::vector<std::string> launch = capture_launch_environment();
  apply_startup_resolution(layout.paths());
  // This asserts the step did set the variable, so the absences checked below mean something.
  ASSERT_EQ(std::string(std::getenv(kConfigDirVariable)), layout.portable.string());

  // A relaunch with `launch` resolves the folder again instead of inheriting
  // this run's choice, so a mode switched meanwhile takes effect.
  auto has_entry = [&](const std::string& prefix) {
    // rfind at position 0 matches only at the start, which makes it a prefix test. The "=" suffix
    // used below stops one name from matching a longer one.
    return std::any_of(launch.begin(), launch.end(), [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
  };
  EXPECT_TRUE(has_entry("ZELVO_TEST_LAUNCH_MARK=kept"));
  EXPECT_FALSE(has_entry(std::string(kConfigDirVariable) + "="));
  EXPECT_FALSE(has_entry(std::string(kPortableFlagVariable) + "="));
}

TEST(WebviewDataFolder, IsCreatedUnderTheOverride) {
  TempDir dir;
  testing::ScopedEnv env;
  env.set(kConfigDirVariable, dir.path().string());
  env.unset(kWebviewDataVariable);
  setup_webview_data_folder();
  EXPECT_TRUE(fs::is_directory(dir / "EBWebView"));
  EXPECT_EQ(std::string(std::getenv(kWebviewDataVariable)), (dir / "EBWebView").string());
}

TEST(SetAppMode, WritesTheRecordIntoEveryFolderConcerned) {
  Layout layout;
  const fs::path custom = layout.root / "custom";
  // The padding of spaces and a tab is trimmed, so the stored folder is custom itself.
  ASSERT_EQ(set_app_mode(layout.paths(), "portable", "  " + custom.string() + "\t"), std::nullopt);
  const std::string expected = "{\n  \"mode\": \"portable\",\n  \"portable_dir\": \"" + custom.string() + "\"\n}";
  // Without an override the system folder is current, and the custom target differs from it, so
  // both get the record.
  EXPECT_EQ(read_text(layout.system / "app-mode.json"), expected);
  EXPECT_EQ(read_text(custom / "app-mode.json"), expected);
  // The default portable folder is neither current nor target, so nothing is written there.
  EXPECT_FALSE(fs::exists(layout.portable / "app-mode.json"));
  // The next start follows the system file to the custom folder.
  EXPECT_EQ(resolve_portable_dir(layout.paths()), custom);
}

TEST(SetAppMode, BlankFolderMeansTheDefaultPortableFolderStoredAsNull) {
  // A blank of ASCII and ideographic spaces, and an absent folder, both mean the default folder,
  // stored as null.
  for (std::optional<std::string> blank : {std::optional<std::string>(" \u3000 "), std::optional<std::string>()}) {
    Layout layout;
    ASSERT_EQ(set_app_mode(layout.paths(), "portable", blank), std::nullopt);
    const std::string expected = "{\n  \"mode\": \"portable\",\n  \"portable_dir\": null\n}";
    // The default folder is created and, since it differs from the system folder, receives the
    // record too.
    EXPECT_TRUE(fs::is_directory(layout.portable));
    EXPECT_EQ(read_text(layout.portable / "app-mode.json"), expected);
    EXPECT_EQ(read_text(layout.system / "app-mode.json"), expected);
  }
}

TEST(SetAppMode, AnythingButExactPortableStoresDefault) {
  Layout layout;
  // Uppercase is not the exact mode, so default is stored. The folder argument is then ignored and
  // never created.
  ASSERT_EQ(set_app_mode(layout.paths(), "PORTABLE", "/ignored"), std::nullopt);
  EXPECT_EQ(read_text(layout.system / "app-mode.json"), "{\n  \"mode\": \"default\",\n  \"portable_dir\": null\n}");
  EXPECT_FALSE(fs::exists("/ignored"));
}

TEST(SetAppMode, WritesIntoTheActiveOverrideAndTheSystemFolder) {
  Layout layout;
  AppPaths paths = layout.paths();
  // The override is the current folder. There is no target in default mode, and the system folder
  // differs, so two records are written.
  paths.config_override = (layout.root / "active").string();
  ASSERT_EQ(set_app_mode(paths, "default", std::nullopt), std::nullopt);
  EXPECT_TRUE(fs::exists(layout.root / "active" / "app-mode.json"));
  EXPECT_TRUE(fs::exists(layout.system / "app-mode.json"));
}

TEST(SetAppMode, Failures) {
  Layout layout;
  write_text(layout.root / "file", "x");
  // An existing regular file is refused before any record is written.
  EXPECT_EQ(set_app_mode(layout.paths(), "portable", (layout.root / "file").string()),
            "portable config path is not a directory: " + (layout.root / "file").string());
  EXPECT_FALSE(fs::exists(layout.system / "app-mode.json"));

  AppPaths no_default = layout.paths();
  no_default.default_portable_dir.reset();
  EXPECT_EQ(set_app_mode(no_default, "portable", std::nullopt), "portable config directory is unavailable");

  // A path under a regular file cannot be created. Only the prefix is checked, since the rest is
  // the system's message.
  EXPECT_EQ(set_app_mode(layout.paths(), "portable", (layout.root / "file" / "sub").string()).value_or("").rfind(
                "create portable config directory: ", 0),
            0u);

  AppPaths unresolved = layout.paths();
  unresolved.system_config_dir.reset();
  unresolved.system_config_error = "no home";
  // Without an override the current folder is the system one, so its resolution error is returned.
  EXPECT_EQ(set_app_mode(unresolved, "default", std::nullopt), "resolve app config dir: no home");
}

TEST(GetAppMode, ReportsTheSourceOfTheConfigurationDirectory) {
  Layout layout;
  AppPaths paths = layout.paths();
  // Default mode reports the system folder as active and still offers the portable folder.
  auto system = get_app_mode(paths);
  EXPECT_EQ(system["mode"], "default");
  EXPECT_EQ(system["configDirSource"], "system");
  EXPECT_EQ(system["activeConfigDir"], layout.system.string());
  EXPECT_EQ(system["portableDir"], layout.portable.string());

  paths.config_override = "/from/env";
  // An override alone counts as portable mode, with the environment as its source.
  auto environment = get_app_mode(paths);
  EXPECT_EQ(environment["mode"], "portable");
  EXPECT_EQ(environment["configDirSource"], "environment");
  EXPECT_EQ(environment["portableDir"], "/from/env");
  EXPECT_EQ(environment["defaultPortableDir"], layout.portable.string());

  paths.portable_flag = true;
  // The flag set by start-up resolution changes only the reported source.
  EXPECT_EQ(get_app_mode(paths)["configDirSource"], "portable");

  paths.system_config_dir.reset();
  paths.config_override.reset();
  paths.default_portable_dir.reset();
  // With nothing resolved, the paths become JSON null instead of strings.
  auto unresolved = get_app_mode(paths);
  EXPECT_TRUE(unresolved["activeConfigDir"].is_null());
  EXPECT_TRUE(unresolved["portableDir"].is_null());
}

TEST(DetectPortableDir, ReportsDataWithoutCreatingAnything) {
  Layout layout;
  // Asking must not create the folder. A tavlo directory then counts as data.
  auto answer = detect_portable_dir(layout.paths());
  EXPECT_EQ(answer["defaultPortableDir"], layout.portable.string());
  EXPECT_EQ(answer["hasData"], false);
  EXPECT_FALSE(fs::exists(layout.portable));
  fs::create_directories(layout.portable / "tavlo");
  EXPECT_EQ(detect_portable_dir(layout.paths())["hasData"], true);
}

TEST(ConfigFilePath, PrefersTheOverride) {
  Layout layout;
  AppPaths paths = layout.paths();
  // The system folder serves until an override is present, and nothing is returned when neither
  // folder is known.
  EXPECT_EQ(config_file_path(paths, "window-state.json"), layout.system / "window-state.json");
  paths.config_override = "/over";
  EXPECT_EQ(config_file_path(paths, "window-state.json"), fs::path("/over/window-state.json"));
  paths.config_override.reset();
  paths.system_config_dir.reset();
  EXPECT_EQ(config_file_path(paths, "window-state.json"), std::nullopt);
}

TEST(AppIcon, IsFoundBesideTheProgramOrInItsInstalledShareFolder) {
  TempDir root;
  const fs::path exe_dir = root / "bin";
  const fs::path icon = fs::path("hicolor") / "256x256" / "apps" / "zelvo-agent.png";
  // Neither icon folder exists yet, and having no executable folder also gives empty text.
  EXPECT_EQ(locate_app_icon(exe_dir), "");
  EXPECT_EQ(locate_app_icon(std::nullopt), "");

  write_text(root / "share" / "icons" / icon, "png");
  EXPECT_EQ(locate_app_icon(exe_dir), (root / "share" / "icons" / icon).string());

  write_text(exe_dir / "icons" / icon, "png");
  EXPECT_EQ(locate_app_icon(exe_dir), (exe_dir / "icons" / icon).string()) << "a build's own copy comes first";
}

}  // namespace
}  // namespace zelvo
