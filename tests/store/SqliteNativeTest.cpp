/*
 * Checks how a database path is turned into the name SQLite opens, and how the native folder
 * setting is chosen. A path below 248 characters, or one off Windows, passes through unchanged; at
 * 248 and above on Windows it becomes a percent-encoded URI. Configuring only settles the setting,
 * and the folder appears with the next connection.
 */
#include "store/SqliteNative.h"

#include <gtest/gtest.h>

#include "support/settings/Settings.h"
#include "testing/TempDir.h"

namespace vesperline::store {
namespace {

TEST(LongPathUri, EncodesTheWindowsExamplesCharacterForCharacter) {
  struct Case {
    const char* path;
    const char* uri;
  };
  const Case cases[] = {
      {"C:\\a b\\\xC3\xA9.db", "file:%5C%5C%3F%5CC:%5Ca%20b%5C%C3%A9.db"},
      {"\\\\server\\share\\x.db", "file:%5C%5C%3F%5CUNC%5Cserver%5Cshare%5Cx.db"},
      {"\\\\.\\C:\\x.db", "file:%5C%5C%3F%5CC:%5Cx.db"},
      {"\\\\?\\C:\\x.db", "file:%5C%5C%3F%5CC:%5Cx.db"},
      {"C:\\a-b.c~d_e\\f?g#h%i", "file:%5C%5C%3F%5CC:%5Ca-b.c~d_e%5Cf%3Fg%23h%25i"},
  };
  for (const auto& c : cases) EXPECT_EQ(SqliteNative::longPathUri(c.path), c.uri) << c.path;
}

TEST(FileName, SwitchesToTheUriAt248CharactersOnWindowsOnly) {
  auto pathOfLength = [](std::size_t n) {
    // A slash at each multiple of 50 keeps folder names to 49 characters; the final 'y' keeps the
    // path from ending in a slash.
    std::string p = "/";
    while (p.size() < n) p += (p.size() % 50 == 0) ? '/' : 'x';
    p.back() = 'y';
    return p;
  };
  const std::string p247 = pathOfLength(247);
  const std::string p248 = pathOfLength(248);
  ASSERT_EQ(p247.size(), 247u);
  EXPECT_EQ(SqliteNative::fileName(p247, true), p247);
  EXPECT_TRUE(SqliteNative::fileName(p248, true).starts_with("file:%5C%5C%3F%5C%2F"));
  EXPECT_EQ(SqliteNative::fileName(p248, false), p248);
  EXPECT_EQ(SqliteNative::fileName(p248 + std::string(400, 'z'), false), p248 + std::string(400, 'z'));
}

TEST(FileName, MeasuresBeforeNormalizingAndEncodesAfter) {
  // 244 characters + "/../" = 248 before normalization, far fewer after.
  std::string base = "/" + std::string(243, 'a');
  // 244 + 8 = 252 characters as given, but only the 5 of "/b.db" once normalized: the raw length
  // picks the URI form.
  const std::string withDots = base + "/../b.db";
  ASSERT_GE(withDots.size(), 248u);
  const std::string name = SqliteNative::fileName(withDots, true);
  EXPECT_EQ(name, SqliteNative::longPathUri("/b.db"));
  EXPECT_EQ(SqliteNative::fileName("/x/../b.db", true), "/x/../b.db");  // short: unchanged, not normalized
}

TEST(Configure, KeepsAValueGivenOnTheCommandLineAndReplacesABlankOne) {
  testing::TempDir dir;
  {
    settings::ScopedSetting given(SqliteNative::TMPDIR_SETTING, "/somewhere");
    EXPECT_FALSE(SqliteNative::configure(dir / "native"));
    EXPECT_EQ(settings::get(SqliteNative::TMPDIR_SETTING), "/somewhere");
  }
  {
    // Two spaces count as no value, so configure puts in its own folder and returns true.
    settings::ScopedSetting blank(SqliteNative::TMPDIR_SETTING, "  ");
    EXPECT_TRUE(SqliteNative::configure(dir / "native"));
    EXPECT_EQ(settings::get(SqliteNative::TMPDIR_SETTING), (dir / "native").string());
    EXPECT_FALSE(std::filesystem::exists(dir / "native"));  // configure creates nothing
    auto c = SqliteNative::connect(dir / "x.db");             // every connect prepares the folder
    EXPECT_TRUE(std::filesystem::is_directory(dir / "native"));
  }
}

}  // namespace
}  // namespace vesperline::store
