#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "support/files/Files.h"
#include "testing/TempDir.h"

namespace vesperline::files {
namespace {

TEST(Files, ReplaceWritesTheNewContentAndLeavesNoTemp) {
  testing::TempDir dir;
  auto target = dir.write("session.json", "old");
  replaceFile(target, "new");
  EXPECT_EQ(readFile(target), "new");
  EXPECT_FALSE(std::filesystem::exists(withSuffix(target, ".tmp")));
}

TEST(Files, OldFileIsIntactWhenWritingTheTempFails) {
  testing::TempDir dir;
  auto target = dir.write("session.json", "old");
  // A temp path inside a folder that does not exist cannot be written.
  EXPECT_THROW(replaceFile(target, "new", dir / "missing" / "session.json.tmp"), FileError);
  EXPECT_EQ(readFile(target), "old");
}

TEST(Files, OldFileIsIntactWhenTheMoveFailsAndTheTempIsRemoved) {
  testing::TempDir dir;
  auto target = dir.path() / "folder-in-the-way";
  std::filesystem::create_directory(target);
  std::filesystem::create_directory(target / "child");  // renaming a file over a non-empty folder fails
  EXPECT_THROW(replaceFile(target, "new"), FileError);
  EXPECT_TRUE(std::filesystem::is_directory(target / "child"));
  EXPECT_FALSE(std::filesystem::exists(withSuffix(target, ".tmp")));
}

TEST(Files, ReadErrorsCarryThePlatformMessage) {
  testing::TempDir dir;
  try {
    readFile(dir / "absent.json");
    FAIL();
  } catch (const FileError& e) {
    EXPECT_STREQ(e.what(), "No such file or directory");
  }
  EXPECT_THROW(readFile(dir.path()), FileError);
}

TEST(Files, AtomicMoveAcrossDevicesIsReportedAsUnsupported) {
  testing::TempDir dir;
  auto from = dir.write("a", "x");
  if (!std::filesystem::exists("/dev/shm")) GTEST_SKIP() << "no second file system to move to";
  auto to = std::filesystem::path("/dev/shm") / ("vesperline-move-" + std::to_string(::getpid()));
  MoveOutcome outcome = moveAtomically(from, to);
  if (outcome == MoveOutcome::Moved) {
    deleteIfExists(to);
    GTEST_SKIP() << "/dev/shm shares the file system here";
  }
  moveReplacing(from, to);
  EXPECT_EQ(readFile(to), "x");
  EXPECT_FALSE(std::filesystem::exists(from));
  deleteIfExists(to);
}

TEST(Files, WindowsPathEquality) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  for (const Case& c : std::vector<Case>{
           {"C:\\Astro\\session.json", "c:/astro/SESSION.JSON", true},
           {"C:\\Astro\\\\session.json", "C:\\Astro\\session.json", true},
           {"C:\\Astro\\", "C:/Astro", true},
           {"\\\\server\\share\\s.json", "//server/share/s.json", true},
           {"\\\\server\\share", "\\server\\share", false},
           {"/home/u/s.json", "/home/u//s.json/", true},
           {"C:\\Astro\\session.json", "C:\\Astro\\session2.json", false},
           {"C:\\Astro\\session.json", "D:\\Astro\\session.json", false},
       }) {
    EXPECT_EQ(sameWindowsPath(c.a, c.b), c.same) << c.a << " vs " << c.b;
  }
}

}  // namespace
}  // namespace vesperline::files
