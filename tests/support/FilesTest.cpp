#include <gtest/gtest.h>

#include <filesystem>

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

TEST(Files, AbsoluteNormalPathsAndTheirComparison) {
  const auto cwd = std::filesystem::current_path();
  EXPECT_EQ(absoluteNormal("a/./b/../c/"), cwd / "a" / "c");
  EXPECT_EQ(absoluteNormal("/x//y/"), std::filesystem::path("/x/y"));
  EXPECT_EQ(absoluteNormal("/"), std::filesystem::path("/"));
  EXPECT_FALSE(std::filesystem::exists(cwd / "a" / "c"));  // nothing is touched or made
  EXPECT_TRUE(samePath("/x/y", "/x/y"));
  EXPECT_FALSE(samePath("/x/y", "/x/Y"));  // Linux compares names exactly
}

}  // namespace
}  // namespace vesperline::files
