/*
 * Checks how the window theme is kept in a directory between starts, so that a window can open in
 * the right colour. A theme is learned from replies to settings reads and from successful settings
 * writes, then read back and turned into a background colour. The rows of a table share one
 * directory and run in order, so an expected theme may be what an earlier row left behind.
 */
#include "app/window_theme.h"
#include <gtest/gtest.h>
#include <cstdlib>
#include <fstream>
#include <string>

namespace telv::app {
namespace {

class WindowTheme : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so it needs a writable string, and dir_ can be
    // set only after the call.
    std::string pattern = (std::filesystem::temp_directory_path() / "telv-window-theme-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(WindowTheme, TheLastSettingsReadDecideTheNextStart) {
  // With nothing kept yet, the answer is dark.
  EXPECT_EQ(remembered_window_theme(dir_), "dark");
  struct Case {
    const char* path;
    const char* reply;
    const char* then;
  };
  // The "light" rows between the later ones restore light, so each following "dark" is a real
  // change. A status of "200" as a string does not count as success. Settings that are null still
  // count as read and give dark, while a body that is an array leaves the theme alone.
  const Case cases[] = {
      {"local/settings", R"({"status":200,"body":{"settings":{"theme":"light"}}})", "light"},
      // Not the settings, or no settings to go by: the kept theme stays.
      {"local/home", R"({"status":200,"body":{"settings":{"theme":"dark"}}})", "light"},
      {"local/settings", R"({"status":500,"body":{"error":"failed"}})", "light"},
      {"local/settings", R"({"status":200,"body":{"settings":{"theme":"light"}}} trailing)", "light"},
      {"local/settings", R"({"status":200,"body":[]})", "light"},
      {"local/settings", R"({"status":"200","body":{"settings":{"theme":"dark"}}})", "light"},
      // The page's own rule: only "light" is light.
      {"local/settings", R"({"status":200,"body":{"settings":{"theme":"system"}}})", "dark"},
      {"local/settings", R"({"status":200,"body":{"settings":{"theme":"light"}}})", "light"},
      {"local/settings", R"({"status":200,"body":{"settings":null}})", "dark"},
      {"local/settings", R"({"status":200,"body":{"settings":{"theme":"light"}}})", "light"},
      {"local/settings", R"({"status":200,"body":{"settings":{"theme":["light"]}}})", "dark"},
  };
  for (const auto& c : cases) {
    remember_window_theme(dir_, c.path, c.reply);
    EXPECT_EQ(remembered_window_theme(dir_), c.then) << c.path << " " << c.reply;
  }
  EXPECT_EQ(window_theme_background(remembered_window_theme(dir_)), "#121316");
}

// A restart right after the theme changed opens in it, whether or not the page read the settings
// again in between.
TEST_F(WindowTheme, ASuccessfulThemeWriteIsKept) {
  struct Case {
    const char* path;
    const char* body;
    const char* reply;
    const char* then;
  };
  // The theme comes from the request body, but the reply decides whether it counts: the 400 row
  // asks for dark and light stays. A write without a theme field, or to another path, changes
  // nothing.
  const Case cases[] = {
      {"/api/telv/settings", R"({"fields":{"theme":"light"}})", R"({"status":200,"body":{"ok":true}})", "light"},
      {"/api/telv/settings", R"({"fields":{"theme":"dark"}})", R"({"status":400,"body":{"error":"invalid"}})", "light"},
      {"/api/telv/settings", R"({"fields":{"textScale":1.2}})", R"({"status":200,"body":{"ok":true}})", "light"},
      {"/api/telv/settings", R"({"reset_progress":true})", R"({"status":200,"body":{"ok":true}})", "light"},
      {"/api/telv/library", R"({"fields":{"theme":"dark"}})", R"({"status":200,"body":{"ok":true}})", "light"},
      {"/api/telv/settings", R"({"fields":{"theme":"system"}})", R"({"status":200,"body":{"ok":true}})", "dark"},
  };
  for (const auto& c : cases) {
    remember_written_theme(dir_, c.path, nlohmann::ordered_json::parse(c.body), c.reply);
    EXPECT_EQ(remembered_window_theme(dir_), c.then) << c.path << " " << c.body;
  }
}

TEST_F(WindowTheme, AnOddFileOpensDark) {
  // The match is exact in case and length, though one trailing newline is accepted, as the
  // "light\n" below shows.
  for (const char* text : {"", "Light\n", "lightish", "\xff\xfe"}) {
    // The temporary stream closes at the end of the statement, so the text is on disk before it is
    // read back.
    std::ofstream(dir_ / "window-theme", std::ios::trunc) << text;
    EXPECT_EQ(remembered_window_theme(dir_), "dark") << text;
  }
  std::ofstream(dir_ / "window-theme", std::ios::trunc) << "light\n";
  EXPECT_EQ(window_theme_background(remembered_window_theme(dir_)), "#f4efe6");
  forget_window_theme(dir_);
  EXPECT_EQ(remembered_window_theme(dir_), "dark");
  // Forgetting again, with the file already gone, must not throw.
  forget_window_theme(dir_);
}

}  // namespace
}  // namespace telv::app
