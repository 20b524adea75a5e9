#include <gtest/gtest.h>

#include <stdexcept>

#include "app/cli/ConfigMigration.h"
#include "support/files/Files.h"
#include "testing/TempDir.h"

namespace vesperline::cli {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Every file below a folder with its content, by relative path.
std::map<std::string, std::string> treeOf(const fs::path& root) {
  std::map<std::string, std::string> tree;
  if (!fs::exists(root)) return tree;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = e.path().lexically_relative(root).generic_string();
    tree[rel] = e.is_directory() ? "<dir>" : files::readFile(e.path());
  }
  return tree;
}

TEST(ConfigMigration, CopiesTheFirstLegacyFolderOnce) {
  const TempDir root;
  root.write("tarnwick/settings.json", "old");
  root.write("tarnwick/cache/simbad.json", "{}");
  fs::create_directories(root / "tarnwick" / "empty");
  root.write("brindlecove/other.json", "ignored");

  ConfigMigration::migrateIfNeeded(root.path());
  const auto expected = std::map<std::string, std::string>{
      {"settings.json", "old"}, {"cache", "<dir>"}, {"cache/simbad.json", "{}"}, {"empty", "<dir>"}};
  EXPECT_EQ(treeOf(root / "vesperline"), expected);
  EXPECT_EQ(files::readFile(root / "tarnwick" / "settings.json"), "old");

  // A second start copies nothing: newer files stay, removed ones stay removed.
  root.write("vesperline/settings.json", "newer");
  fs::remove(root / "vesperline" / "cache" / "simbad.json");
  root.write("tarnwick/added.json", "x");
  ConfigMigration::migrateIfNeeded(root.path());
  EXPECT_EQ(files::readFile(root / "vesperline" / "settings.json"), "newer");
  EXPECT_FALSE(fs::exists(root / "vesperline" / "cache" / "simbad.json"));
  EXPECT_FALSE(fs::exists(root / "vesperline" / "added.json"));
}

TEST(ConfigMigration, TheSecondLegacyNameServesWhenTheFirstIsMissing) {
  const TempDir root;
  root.write("brindlecove/a.json", "b");
  ConfigMigration::migrateIfNeeded(root.path());
  EXPECT_EQ(treeOf(root / "vesperline"), (std::map<std::string, std::string>{{"a.json", "b"}}));
}

TEST(ConfigMigration, AnExistingTargetBlocksTheCopy) {
  for (bool asFile : {false, true}) {
    const TempDir root;
    root.write("tarnwick/a.json", "old");
    if (asFile) {
      root.write("vesperline", "a file");
    } else {
      fs::create_directory(root / "vesperline");
    }
    ConfigMigration::migrateIfNeeded(root.path());
    if (asFile) {
      EXPECT_EQ(files::readFile(root / "vesperline"), "a file");
    } else {
      EXPECT_TRUE(treeOf(root / "vesperline").empty());
    }
  }
}

TEST(ConfigMigration, NoLegacyFolderNoTarget) {
  const TempDir root;
  ConfigMigration::migrateIfNeeded(root.path());
  EXPECT_FALSE(fs::exists(root / "vesperline"));
  ConfigMigration::migrateIfNeeded(root / "missing" / "folder");  // swallowed
}

TEST(ConfigMigration, AFailurePartWayLeavesNoHalfCopyAndIsTriedAgain) {
  const TempDir root;
  root.write("tarnwick/a.json", "1");
  root.write("tarnwick/b.json", "2");
  root.write("tarnwick/c.json", "3");
  // A link to nowhere cannot be read: the copy fails when it reaches it.
  fs::create_symlink(root / "nowhere", root / "tarnwick" / "broken.json");
  ConfigMigration::migrateIfNeeded(root.path());
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "vesperline")));
  EXPECT_FALSE(fs::exists(root / ".vesperline.migrating"));  // nothing left beside it
  EXPECT_EQ(files::readFile(root / "tarnwick" / "b.json"), "2");

  // A failure of the file system in the middle of the files, injected.
  fs::remove(root / "tarnwick" / "broken.json");
  int copied = 0;
  ConfigMigration::migrateIfNeeded(root.path(), [&copied](const fs::path&) {
    if (++copied == 2) throw files::FileError("disk full");
  });
  EXPECT_FALSE(fs::exists(root / "vesperline"));

  // The next start finds no per-user folder and copies it whole.
  ConfigMigration::migrateIfNeeded(root.path());
  EXPECT_EQ(treeOf(root / "vesperline"),
            (std::map<std::string, std::string>{{"a.json", "1"}, {"b.json", "2"}, {"c.json", "3"}}));
}

// A broken check is no failed copy: it reaches the caller, and with it the last-resort handler.
TEST(ConfigMigration, AFailureThatIsNoFileFailureIsNotSwallowed) {
  const TempDir root;
  root.write("tarnwick/a.json", "1");
  EXPECT_THROW(ConfigMigration::migrateIfNeeded(root.path(),
                                                [](const fs::path&) { throw std::logic_error("a broken check"); }),
               std::logic_error);
}

// The folder holds the stores, each far larger than any side file may be.
TEST(ConfigMigration, AStoreFileLargerThanASideFileIsCopied) {
  const TempDir root;
  const auto store = root.write("tarnwick/stores/cfg-1/plans.db", "");
  fs::resize_file(store, files::MAX_INPUT_BYTES + 1);
  ConfigMigration::migrateIfNeeded(root.path());
  std::error_code ec;
  EXPECT_EQ(fs::file_size(root / "vesperline" / "stores" / "cfg-1" / "plans.db", ec), files::MAX_INPUT_BYTES + 1);
}

}  // namespace
}  // namespace vesperline::cli
