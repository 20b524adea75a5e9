/*
 * Exercises the self-check that a launcher starts with one argument: reading that argument, the
 * quoting and naming helpers, whole runs into a temporary folder, and the clearing of a folder
 * tree. A run reports through its exit status and its printed lines, and a passing one leaves the
 * same text in report.txt. The failing runs are brought about by a setting, by a file in the way
 * and by an injected I/O error.
 */
#include "store/SqliteProbe.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "store/SharedStores.h"
#include "store/StoreKey.h"

#include <sstream>

#include "store/LocalStore.h"
#include "store/SqliteNative.h"
#include "support/files/Files.h"
#include "support/settings/Settings.h"
#include "support/text/Utf8.h"
#include "support/version/AppVersion.h"
#include "testing/TempDir.h"

namespace vesperline::store {
namespace {

// getline yields no empty last entry for a text ending in a newline, so a report closing with
// "PASSED\n" has PASSED as its last line.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(SqliteProbeRequest, TheFirstPrefixedArgumentDecides) {
  using Args = std::vector<std::string>;
  EXPECT_EQ(SqliteProbe::requested(Args{"plan", "a", "--check-sqlite=dir"}), "dir");
  EXPECT_EQ(SqliteProbe::requested(Args{"--check-sqlite= spaced "}), " spaced ");
  EXPECT_EQ(SqliteProbe::requested(Args{"--check-sqlite="}), std::nullopt);
  EXPECT_EQ(SqliteProbe::requested(Args{"--check-sqlite=  \t"}), std::nullopt);
  // The blank first match ends the search: the later argument with a usable value is not
  // consulted.
  EXPECT_EQ(SqliteProbe::requested(Args{"--check-sqlite= ", "--check-sqlite=later"}), std::nullopt);
  EXPECT_EQ(SqliteProbe::requested(Args{"--CHECK-SQLITE=dir"}), std::nullopt);
  EXPECT_EQ(SqliteProbe::requested(Args{"x--check-sqlite=dir"}), std::nullopt);
}

TEST(SqliteProbeHelpers, QuotingAndTheImmutableUri) {
  // Doubling the quote is how SQL writes an apostrophe inside a string literal.
  EXPECT_EQ(SqliteProbe::sqlString("it's"), "'it''s'");
  EXPECT_EQ(SqliteProbe::immutableUri("/a b/published copy.db"),
            "file:///a%20b/published%20copy.db?mode=ro&immutable=1");
  // A folder name cannot add connection options or cut the path short.
  EXPECT_EQ(SqliteProbe::immutableUri("/x?mode=rw#y%z/c.db"), "file:///x%3Fmode=rw%23y%25z/c.db?mode=ro&immutable=1");
  // The apostrophe stays as it is in the URI, so a URI placed in an SQL statement still needs
  // sqlString around it.
  EXPECT_EQ(SqliteProbe::immutableUri("/caf\xC3\xA9/it's.db"), "file:///caf%C3%A9/it's.db?mode=ro&immutable=1");
}

TEST(SqliteProbeHelpers, LongPathNamingFollowsTheConnectionName) {
  // 1 + 300 + 8 = 309 characters, past the 248 at which the connection name changes form. With the
  // flag set the wording follows that change, while the short path keeps the plain wording.
  const std::string deep = "/" + std::string(300, 'd') + "/copy.db";
  EXPECT_EQ(SqliteProbe::longPathNaming(deep), "by its plain path");
  EXPECT_EQ(SqliteProbe::longPathNaming(deep, true), "by the \\\\?\\ URI");
  EXPECT_EQ(SqliteProbe::longPathNaming("/short.db", true), "by its plain path");
}

class SqliteProbeRun : public ::testing::Test {
 protected:
  // The native folder setting is process-wide: each run here starts without it.
  settings::ScopedSetting noNative{SqliteNative::TMPDIR_SETTING, ""};
  // Members are destroyed in reverse order, so this folder goes before the setting above is put
  // back.
  testing::TempDir dir;
};

TEST_F(SqliteProbeRun, PassesWritesTheSameReportAndPassesAgain) {
  // An apostrophe and a question mark in the folder: quoted in SQL and encoded in the URI.
  const auto folder = dir / "check it's?here";
  // The second run meets the stores and the report left by the first, and must still print the
  // same eleven lines and pass.
  for (int run = 0; run < 2; ++run) {
    std::ostringstream out;
    EXPECT_EQ(SqliteProbe::runForLauncher(folder.string(), out), 0) << out.str();
    const auto lines = linesOf(out.str());
    ASSERT_EQ(lines.size(), 11u) << out.str();
    EXPECT_EQ(lines[0], "Vesperline " + version::appVersion() + " SQLite packaging check");
    EXPECT_EQ(lines[1], "folder: " + folder.string());
    EXPECT_EQ(lines[2], "created and wrote " + (folder / "stores" / "live.db").string() +
                            " through StoreMetaQueries (SQLite " + libraryVersion() + ")");
    // Only the start is compared; what the line tells in brackets is left open here.
    EXPECT_TRUE(lines[3].starts_with("VACUUM INTO wrote " + (folder / "stores" / "published copy.db").string() + " ("));
    EXPECT_EQ(lines[4], "opened the copy read-only with immutable=1: store_meta and schema_feature read back, a write refused");
    EXPECT_EQ(lines[5], "under another connection's EXCLUSIVE lock: a plain reader was refused, the immutable reader read the copy");
    EXPECT_EQ(lines[6], "ATTACHed the copy with immutable=1 to the live store under the lock: read back, a write into it refused");
    EXPECT_EQ(lines[7], "created the local store " + (folder / "stores" / "local store" / "vesperline.db").string() +
                            " at schema 5: a file imported, then read back from its row");
    const auto shared = folder / "stores" / "shared stores";
    EXPECT_EQ(lines[8], "two computers published the shared config store into " +
                            (shared / "data" / ".vesperline").string() + " and each merged both rows back");
    // The exact list shows that two runs leave one file for each computer, and no journal or
    // temporary file beside them. Sorting is needed because directory iteration has no set order.
    std::vector<std::string> published;
    for (const auto& e : std::filesystem::recursive_directory_iterator(shared / "data" / ".vesperline")) {
      if (e.is_regular_file()) published.push_back(e.path().filename().string());
    }
    std::sort(published.begin(), published.end());
    EXPECT_EQ(published, (std::vector<std::string>{"probe-a.db", "probe-b.db"}));
    const auto homeB = SqliteProbe::deepHome(folder / "stores" / "long paths" / "home-b");
    // The working copy's folder is the store id, a hyphen and the hash of the data folder, so the
    // test must hash the same data path as the run did.
    const auto working = homeB / "stores" /
                         ("00000000-0000-4000-8000-000000000001-" +
                          StoreKey::folderHash(folder / "stores" / "long paths" / "data")) /
                         "config.db";
    // Proves that the path rebuilt here is the one the run used, before its length is compared
    // with the report.
    ASSERT_TRUE(std::filesystem::exists(working));
    EXPECT_EQ(lines[9], "computer B's stores past MAX_PATH (its working copy at " +
                            std::to_string(std::filesystem::absolute(working).string().size()) +
                            " characters, named by its plain path) published, read A's copy and merged both rows "
                            "back; a local store there was created");
    EXPECT_TRUE(std::filesystem::exists(homeB / "local" / "vesperline.db"));
    EXPECT_EQ(lines[10], "PASSED");
    // The report file must match the printed text byte for byte, the closing PASSED line included.
    EXPECT_EQ(files::readFile(folder / "report.txt"), out.str());
    EXPECT_TRUE(out.str().ends_with("PASSED\n"));
    // With the setting blank at the start, the run falls back to a native folder of its own under
    // the check folder.
    EXPECT_TRUE(std::filesystem::is_directory(folder / "native"));
  }
  // The file stays as written; the row holds what the check put there.
  EXPECT_EQ(files::readFile(folder / "stores" / "local store" / "probe.json"), R"({"probe":1})");
}

// The long path's length is told in characters: a letter of two bytes counts once.
TEST_F(SqliteProbeRun, TheLongPathIsCountedInCharacters) {
  // The name "check été" has 9 characters in 11 bytes, as each é takes two.
  const auto folder = dir / "check \xC3\xA9t\xC3\xA9";
  std::ostringstream out;
  ASSERT_EQ(SqliteProbe::runForLauncher(folder.string(), out), 0) << out.str();
  const auto lines = linesOf(out.str());
  ASSERT_EQ(lines.size(), 11u) << out.str();
  const auto homeB = SqliteProbe::deepHome(folder / "stores" / "long paths" / "home-b");
  const auto working = std::filesystem::absolute(
      homeB / "stores" /
      ("00000000-0000-4000-8000-000000000001-" + StoreKey::folderHash(folder / "stores" / "long paths" / "data")) /
      "config.db");
  ASSERT_TRUE(std::filesystem::exists(working));
  const std::string path = working.string();
  const std::size_t characters = text::characterCount(path);
  // Makes sure the two counts differ for this path; otherwise the comparison below would also pass
  // with a count of bytes.
  ASSERT_LT(characters, path.size());
  EXPECT_EQ(lines[9], "computer B's stores past MAX_PATH (its working copy at " + std::to_string(characters) +
                          " characters, named by its plain path) published, read A's copy and merged both rows "
                          "back; a local store there was created");
  EXPECT_GE(text::characterCount(std::filesystem::absolute(homeB).string()), 280u);
}

TEST_F(SqliteProbeRun, WithTheSharedStoresSwitchedOffComputerADoesNotPublish) {
  // The capital letter is part of the test: "True" must switch the stores off as well.
  settings::ScopedSetting off(store::SharedStores::DISABLED_PROPERTY, "True");
  std::ostringstream out;
  EXPECT_EQ(SqliteProbe::runForLauncher((dir / "check").string(), out), 1);
  const auto lines = linesOf(out.str());
  ASSERT_GE(lines.size(), 3u);
  // The failure comes right after the title and folder lines, where a passing run tells of the
  // live store: the lines for stages already done are not printed ahead of it.
  EXPECT_TRUE(lines[2].starts_with("FAILED: ")) << lines[2];
  EXPECT_TRUE(lines[2].ends_with("computer A did not publish")) << lines[2];
}

TEST(SqliteProbeHelpers, TheDeepHomeIsTheFirstLevelAt280Characters) {
  // n + 61 x k reaches 280: the smallest such k.
  for (const std::size_t n : {45u, 219u, 220u, 279u, 280u}) {
    // The slash and n - 1 letters make a start path of exactly n characters.
    const std::string start = "/" + std::string(n - 1, 'h');
    const auto deep = SqliteProbe::deepHome(start).string();
    // Adding 60 before dividing by 61 rounds up. For 45 it gives 295 / 61 = 4 levels and 289
    // characters; for 219 one level lands exactly on 280; for 220 one level gives 281, and for 279
    // it gives 340. The test for 280 comes first because the unsigned subtraction would wrap for a
    // larger n.
    const std::size_t k = n >= 280 ? 0 : (280 - n + 60) / 61;
    EXPECT_EQ(deep.size(), n + 61 * k) << n;
  }
}

TEST_F(SqliteProbeRun, AFolderThatCannotBeCreatedFailsWithExitOne) {
  // A regular file where a parent folder is needed makes creating the check folder fail.
  files::writeFileDurably(dir / "file", "in the way");
  const auto folder = dir / "file" / "check";
  std::ostringstream out;
  EXPECT_EQ(SqliteProbe::runForLauncher(folder.string(), out), 1);
  const auto lines = linesOf(out.str());
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[1], "folder: " + folder.string());
  EXPECT_TRUE(lines[2].starts_with("FAILED: filesystem_error: ")) << lines[2];
  // 8 is the length of "FAILED: ", so the trace's first line must repeat the description without
  // that prefix.
  EXPECT_EQ(lines[3], lines[2].substr(8));  // the trace begins with the description
  EXPECT_TRUE(out.str().ends_with("\n"));
  EXPECT_FALSE(std::filesystem::exists(folder / "report.txt"));
}

TEST_F(SqliteProbeRun, ARelativeFolderIsTakenFromTheWorkingDirectory) {
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  std::ostringstream out;
  const int status = SqliteProbe::runForLauncher("rel/check", out);
  // The working directory belongs to the whole process, so it is put back before the checks.
  std::filesystem::current_path(previous);
  EXPECT_EQ(status, 0) << out.str();
  EXPECT_NE(out.str().find("folder: " + (dir / "rel" / "check").string() + "\n"), std::string::npos);
  // The folder line shows the absolute path, while the store lines keep the relative path as it
  // was given.
  EXPECT_NE(out.str().find("created the local store rel/check/stores/local store/vesperline.db at schema 5"),
            std::string::npos)
      << out.str();
}

TEST_F(SqliteProbeRun, AStoreFailingInItsFirstReadFailsTheCheckWithItsWarnings) {
  // The steps a new store takes to open: the first read's steps come right after them.
  int openingSteps = 0;
  {
    testing::TempDir scratch;
    // Steps are counted from 1, so position 0 arms none of them: the store opens normally and the
    // scope serves as a counter.
    faults::Scoped counting(0, faults::Kind::IO_ERROR, false);
    ASSERT_TRUE(LocalStore(scratch.path()).isWritable());
    // Read while the counting scope is still alive, and used below to place the fault.
    openingSteps = faults::stepsSeen();
  }
  const auto home = dir / "local store";
  try {
    // If opening takes n steps, step n + 1 is the first one after it. The last argument makes each
    // later step fail too, so a retry cannot succeed.
    faults::Scoped fault(openingSteps + 1, faults::Kind::IO_ERROR, true);
    SqliteProbe::localStore(home);
    FAIL() << "the check passed";
  } catch (const SqliteProbe::CheckFailed& e) {
    const std::string message = e.what();
    EXPECT_TRUE(message.starts_with("the local store reported: [giving up on " + (home / "vesperline.db").string()))
        << message;
    // The store's warnings are joined by ", " inside the brackets, so this one has to follow the
    // "giving up" warning.
    EXPECT_NE(message.find(", could not read probe.json from "), std::string::npos) << message;
  }
  // The file is written before the failing read and stays intact, although the check fails.
  EXPECT_EQ(files::readFile(home / "probe.json"), R"({"probe":1})");
}

TEST(SqliteProbeTree, ClearingNeverFollowsALinkOutOfTheFolder) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir / "outside" / "keep");
  files::writeFileDurably(dir / "outside" / "keep" / "precious.txt", "x");
  std::filesystem::create_directories(dir / "home" / "a");
  // One link to a folder, below the top level, and one to a file, directly in the tree: both must
  // be removed as links, with their targets left alone.
  std::filesystem::create_directory_symlink(dir / "outside", dir / "home" / "a" / "link");
  std::filesystem::create_symlink(dir / "outside" / "keep" / "precious.txt", dir / "home" / "file-link");
  SqliteProbe::clearTree(dir / "home");
  EXPECT_FALSE(std::filesystem::exists(dir / "home"));
  EXPECT_TRUE(std::filesystem::exists(dir / "outside" / "keep" / "precious.txt"));
  SqliteProbe::clearTree(dir / "home");  // missing: no error
}

}  // namespace
}  // namespace vesperline::store
