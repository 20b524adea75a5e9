/*
 * Exercises LocalStore on real SQLite files in temporary folders: creating and migrating the file,
 * read-only detection, giving up after a failure, the disabling setting, the home folder and the
 * warning sinks. Constructing a LocalStore leaves the file alone, so a test can plant one at
 * store.file() first; the first isWritable or write then opens and migrates it. Results are read
 * back through queryText and queryColumn rather than through the store. Given-up files and already
 * sent warnings are remembered for the whole process, so tests use fresh folders or distinct texts
 * to stay independent.
 */
#include "store/LocalStore.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "store/SqliteNative.h"
#include "store/StoreTesting.h"
#include "support/files/Files.h"
#include "support/settings/Settings.h"
#include "support/time/Clock.h"
#include "support/version/AppVersion.h"
#include "testing/TempDir.h"

namespace vesperline::store {
namespace {

using testing::queryColumn;
using testing::queryText;

// A file at the given user version, with the tables that version had.
void makeFileAtVersion(const std::filesystem::path& file, std::int64_t version) {
  // Goes through a plain connection instead of LocalStore, so no feature or identity rows are
  // added and the store later meets a file it has not prepared itself.
  OneConnectionDriver d(Connection::open(file.string()));
  // Version 1 runs no step and just gets its number. The cap at 5 means a higher version would get
  // version 5's tables under a larger number.
  if (version > 1) local::Schema::migrate(d, 1, std::min<std::int64_t>(version, 5));
  d.execute("PRAGMA user_version = " + std::to_string(version));
  d.close();
}

TEST(LocalStore, ANewFileReachesVersionFiveWithItsIdentityRowsAndThreeFeatures) {
  testing::TempDir dir;
  // Neither folder exists yet, so opening has to create the whole chain of parents.
  LocalStore store(dir / "deeper" / "still");
  EXPECT_TRUE(store.isWritable());
  const auto file = store.file();
  EXPECT_EQ(queryText(file, "PRAGMA user_version"), "5");
  // WAL mode is stored in the database file itself, which is why a separate connection can see it.
  EXPECT_EQ(queryText(file, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(queryColumn(file, "SELECT key || '=' || value FROM store_meta ORDER BY key"),
            (std::vector<std::string>{"created_by_version=" + version::appVersion(), "store_kind=local"}));
  // Sorting by rowid pins the order in which the features were inserted, not just their names.
  EXPECT_EQ(queryColumn(file, "SELECT name || '@' || added_in FROM schema_feature ORDER BY rowid"),
            (std::vector<std::string>{"local-caches@dev", "sub-index@dev", "rows-truth@dev"}));
  EXPECT_EQ(queryColumn(file, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
            (std::vector<std::string>{"blink_draft", "cache_entry", "header_cache", "json_mirror", "measurement",
                                      "mirror_cache_entry", "remote_job", "schema_feature", "store_meta",
                                      "sub_header", "sub_measured"}));
  EXPECT_EQ(queryColumn(file, "SELECT name FROM pragma_table_info('json_mirror') ORDER BY cid"),
            (std::vector<std::string>{"name", "json_size", "json_mtime_ns", "synced_utc", "header_json",
                                      "import_sha256", "rows_generation"}));
}

// Identity rows belong to files the store creates itself, so a migrated file ends with an empty
// store_meta yet still gains the three feature rows. A file numbered above 5 gets neither
// migration steps nor feature rows.
TEST(LocalStore, OlderFilesMigrateWithoutIdentityRowsAndNewerOnesAreLeftAlone) {
  struct Case {
    std::int64_t version;
    std::string afterVersion;
    std::size_t metaRows;
  };
  for (const Case& c : {Case{1, "5", 0}, Case{2, "5", 0}, Case{3, "5", 0}, Case{4, "5", 0}}) {
    testing::TempDir dir;
    LocalStore store(dir.path());
    makeFileAtVersion(store.file(), c.version);
    EXPECT_TRUE(store.isWritable()) << c.version;
    EXPECT_EQ(queryText(store.file(), "PRAGMA user_version"), c.afterVersion);
    EXPECT_EQ(queryColumn(store.file(), "SELECT key FROM store_meta").size(), c.metaRows);
    EXPECT_EQ(queryColumn(store.file(), "SELECT name FROM schema_feature").size(), 3u);
    // The same eleven tables that a new file has, so each starting version ends at the full set.
    EXPECT_EQ(queryText(store.file(), "SELECT count(*) FROM sqlite_master WHERE type = 'table'"), "11");
  }
  // Version 7 (a newer program): writable, not migrated, no feature rows added.
  testing::TempDir dir;
  LocalStore store(dir.path());
  makeFileAtVersion(store.file(), 5);
  {
    // The inner block ends this connection's life before the store opens the file.
    auto c = Connection::open(store.file().string());
    c.exec("PRAGMA user_version = 7");
  }
  EXPECT_TRUE(store.isWritable());
  EXPECT_EQ(queryText(store.file(), "PRAGMA user_version"), "7");
  EXPECT_EQ(queryText(store.file(), "SELECT count(*) FROM schema_feature"), "0");
}

// Migration from version 2 passes a step that discards the json_mirror rows, while the step from 4
// to 5 keeps them. Both files get the same row, so the count afterwards shows the difference: 0
// for version 2 and 1 for version 4.
TEST(LocalStore, AVersionFourFileKeepsItsRecordsAndAVersionTwoFileLosesThem) {
  for (int version : {2, 4}) {
    testing::TempDir dir;
    LocalStore store(dir.path());
    makeFileAtVersion(store.file(), version);
    {
      auto c = Connection::open(store.file().string());
      c.exec("INSERT INTO json_mirror (name, json_size, json_mtime_ns, synced_utc, header_json) "
             "VALUES ('m', 1, 2, 3, '{}')");
    }
    // Called for its side effect: this is the first open, and it runs the migration.
    store.isWritable();
    EXPECT_EQ(queryText(store.file(), "SELECT count(*) FROM json_mirror"), version == 4 ? "1" : "0");
    if (version == 4) {
      // The insert above names neither column, so they read as NULL and 0. In SQL, joining NULL to
      // text gives NULL, hence the coalesce, and the row reads "NULL0".
      EXPECT_EQ(queryText(store.file(), "SELECT coalesce(import_sha256, 'NULL') || rows_generation FROM json_mirror"),
                "NULL0");
    }
  }
}

// Being read-only is a property of the file's content, not a failure: reads go on, writes throw
// ReadOnlyStore, and the store is not given up.
TEST(LocalStore, AnUnknownFeatureMakesTheFileReadOnlyButStillReadable) {
  testing::TempDir dir;
  LocalStore store(dir.path());
  // Creates the file and its schema_feature table, which the insert below needs. It also shows
  // that the answer is not kept from the first call, since the same store object answers false
  // afterwards.
  ASSERT_TRUE(store.isWritable());
  {
    auto c = Connection::open(store.file().string());
    c.exec("INSERT INTO schema_feature (name, added_in) VALUES ('from-the-future', '9.9')");
  }
  EXPECT_FALSE(store.isWritable());
  // The store's own three features plus the planted one.
  EXPECT_EQ(store.readConsistent([](local::LocalStoreDatabase& db) { return db.queries().features().size(); }), 4u);
  try {
    store.write([](local::LocalStoreDatabase&) {});
    FAIL() << "a write was allowed";
  } catch (const ReadOnlyStore& e) {
    EXPECT_EQ(std::string(e.what()),
              store.file().string() + " names a feature this Vesperline does not know; it is read-only to this version");
  }
  EXPECT_FALSE(store.givenUp());
  EXPECT_FALSE(LocalStore::isStoreFailure(std::make_exception_ptr(ReadOnlyStore("x"))));
}

// A disabled store shows as an empty optional from LocalStore::at, so callers have no store object
// to use at all.
TEST(LocalStore, DisabledOnlyByTrueInAnyLetterCase) {
  for (const char* value : {"true", "TRUE", "tRuE"}) {
    settings::ScopedSetting s(LocalStore::DISABLED_SETTING, value);
    EXPECT_FALSE(LocalStore::at("/tmp").has_value()) << value;
  }
  // Near misses leave the store on. The value is not trimmed, so " true" with its leading space
  // does not disable it.
  for (const char* value : {"yes", "1", "", " true"}) {
    settings::ScopedSetting s(LocalStore::DISABLED_SETTING, value);
    EXPECT_TRUE(LocalStore::at("/tmp").has_value()) << value;
  }
  // Runs after the scoped settings have ended, so it checks the default without an override.
  EXPECT_TRUE(LocalStore::at("/tmp").has_value());
}

TEST(LocalStore, AFolderThatCannotBeCreatedGivesTheStoreUpWithOneWarning) {
  testing::TempDir dir;
  testing::WarningCapture warnings;
  // A regular file stands where a parent folder is needed, so creating "blocker/sub" must fail.
  files::writeFileDurably(dir / "blocker", "a file in the way");
  LocalStore store(dir / "blocker" / "sub");
  // The first caller gets the original error. Later calls get GivenUp without another attempt to
  // open the file, and without a second warning.
  EXPECT_THROW(store.isWritable(), std::filesystem::filesystem_error);
  EXPECT_TRUE(store.givenUp());
  ASSERT_EQ(warnings.texts().size(), 1u);
  // Just the beginning is compared, because the rest is the error's own text, which depends on the
  // platform.
  EXPECT_TRUE(warnings.texts()[0].starts_with(
      "giving up on " + store.file().string() +
      " for the rest of this process (the JSON files are read and written as before): filesystem_error: "))
      << warnings.texts()[0];
  try {
    store.isWritable();
    FAIL();
  } catch (const GivenUp& e) {
    EXPECT_EQ(std::string(e.what()), store.file().string() +
                                         " failed earlier in this process; it is not opened again until the next start");
  }
  EXPECT_EQ(warnings.texts().size(), 1u);
  // Another spelling of the same file shares the key, so it is given up too.
  LocalStore sameFile(dir / "elsewhere" / ".." / "blocker" / "sub");
  // This object has made no call of its own, so the state must be held per file and not per
  // object. The folder "elsewhere" does not exist either, so working out the key cannot depend on
  // it.
  EXPECT_TRUE(sameFile.givenUp());
}

// Eight threads, each with its own LocalStore object, race to open one bad file. The switch to
// given up must therefore be a single step across objects, or several threads would each send a
// warning.
TEST(LocalStore, ManyThreadsFailingTogetherSendOneWarningPerFile) {
  testing::TempDir dir;
  testing::WarningCapture warnings;
  // A file that is not a database: every open fails with SQLITE_NOTADB.
  files::writeFileDurably(dir / "vesperline.db", std::string(4096, 'x'));
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      // An exception that leaves a thread's function ends the process, so either outcome,
      // SqliteError or GivenUp, is swallowed here.
      try {
        LocalStore(dir.path()).isWritable();
      } catch (...) {
      }
    });
  }
  // Joining comes before the count, so no thread can still be sending a warning.
  for (auto& t : threads) t.join();
  EXPECT_EQ(warnings.texts().size(), 1u);
  testing::TempDir other;
  files::writeFileDurably(other / "vesperline.db", std::string(4096, 'y'));
  // A different path has its own state: the original SqliteError arrives instead of GivenUp, and a
  // second warning follows.
  EXPECT_THROW(LocalStore(other.path()).isWritable(), SqliteError);
  EXPECT_EQ(warnings.texts().size(), 2u);
}

// An exception thrown by the caller's block undoes the transaction and reaches the caller
// unchanged. It says nothing about the file's health, so no warning is sent and the next write
// works.
TEST(LocalStore, ABlockFailureThatIsNoStoreFailureRollsBackAndKeepsTheStore) {
  testing::TempDir dir;
  testing::WarningCapture warnings;
  LocalStore store(dir.path());
  EXPECT_THROW(store.write([](local::LocalStoreDatabase& db) {
    db.queries().insertMeta("extra", "1");
    throw std::invalid_argument("caller's data");
  }),
               std::invalid_argument);
  EXPECT_FALSE(store.givenUp());
  EXPECT_TRUE(warnings.texts().empty());
  EXPECT_EQ(queryText(store.file(), "SELECT count(*) FROM store_meta WHERE key = 'extra'"), "0");
  // insertMeta keeps the first value stored for a key, so reading "2" back also proves that the
  // "1" was rolled back.
  store.write([](local::LocalStoreDatabase& db) { db.queries().insertMeta("extra", "2"); });
  EXPECT_EQ(queryText(store.file(), "SELECT value FROM store_meta WHERE key = 'extra'"), "2");
}

TEST(LocalStore, HomeFolderFollowsTheConfigurationFolder) {
  // The environment belongs to the whole process, so the values are saved here and put back at the
  // end for later tests.
  const auto savedHome = files::environment("HOME");
  const auto savedXdg = files::environment("XDG_CONFIG_HOME");
  ::setenv("HOME", "/home/someone", 1);
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(LocalStore::homeFolder(), std::filesystem::path("/home/someone/.config/vesperline"));
  ::setenv("XDG_CONFIG_HOME", "/xdg/config", 1);
  // An absolute XDG_CONFIG_HOME replaces the ".config" folder under HOME.
  EXPECT_EQ(LocalStore::homeFolder(), std::filesystem::path("/xdg/config/vesperline"));
  ::setenv("XDG_CONFIG_HOME", "relative", 1);  // ignored, as the base directory rules say
  EXPECT_EQ(LocalStore::homeFolder(), std::filesystem::path("/home/someone/.config/vesperline"));
  if (savedHome) ::setenv("HOME", savedHome->c_str(), 1);
  if (savedXdg) {
    ::setenv("XDG_CONFIG_HOME", savedXdg->c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_HOME");
  }
}

TEST(WarningSinks, TheErrorLogGetsEachTextOnceWithAnInstantAndCrLf) {
  testing::TempDir dir;
  // The instant is seconds plus nanoseconds, and 123000000 ns shows as ".123" in the expected
  // line.
  ScopedClock fixed(std::make_shared<FixedClock>(text::Instant{1738357445, 123000000}));
  // The "logs" folder is not created here; the sink has to do that.
  const auto log = dir / "logs" / "vesperline-err.log";
  auto sink = LocalStore::appendingTo(log);
  // The folder's path makes the text unique, since a text already sent in this process would be
  // dropped.
  const std::string text = "a warning only this test sends " + dir.path().string();
  sink(text);
  sink(text);
  EXPECT_EQ(files::readFile(log), "2025-01-31T21:04:05.123Z Vesperline local store (CLI): " + text + "\r\n");
  // The error-stream sink shares the once-only set: the same text is not printed again.
  ::testing::internal::CaptureStderr();
  // Each call builds a new sink, so the set of sent texts must live outside the sink objects. The
  // first text was already sent to the log and is dropped; the second differs and is printed.
  LocalStore::writingTo(std::cerr)(text);
  LocalStore::writingTo(std::cerr)(text + " (new)");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Vesperline local store: " + text + " (new)\n");
}

TEST(WarningSinks, TheErrorStreamSinkWritesOnTheStreamItIsGivenAlone) {
  // Must differ from texts sent by other tests, or the sink would skip it.
  const std::string text = "a warning only the stream test sends";
  std::ostringstream err;
  ::testing::internal::CaptureStderr();
  LocalStore::writingTo(err)(text);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(err.str(), "Vesperline local store: " + text + "\n");
}

}  // namespace
}  // namespace vesperline::store
