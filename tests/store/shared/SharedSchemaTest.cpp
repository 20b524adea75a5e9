// The schema of a working copy, checked with the SQLite C API itself rather than
// through the store's own wrappers.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "store/shared/SharedTesting.h"
#include "support/version/AppVersion.h"

namespace vesperline::store::shared {
namespace {

using testing::record;
using testing::SharedRig;

// A raw connection of the C API, closed at the end.
class Raw {
 public:
  explicit Raw(const std::filesystem::path& file) {
    if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) ADD_FAILURE() << sqlite3_errmsg(db_);
  }
  // sqlite3_close refuses with SQLITE_BUSY while a statement is still open, so the connection
  // closes here because rows() finalizes its statement before returning.
  ~Raw() { sqlite3_close(db_); }
  Raw(const Raw&) = delete;
  Raw& operator=(const Raw&) = delete;

  void exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << (error ? error : "?");
      // SQLite allocated the message and the caller owns it, so it goes back through sqlite3_free.
      sqlite3_free(error);
    }
  }
  // Each row's columns joined by "|".
  std::vector<std::string> rows(const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    std::vector<std::string> out;
    // A failed prepare leaves s null, so the early return has nothing to finalize.
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
      return out;
    }
    while (sqlite3_step(s) == SQLITE_ROW) {
      std::string line;
      for (int i = 0; i < sqlite3_column_count(s); ++i) {
        // The pointer is valid until the next step or finalize, so its text is copied at once. It
        // is null for an SQL NULL, which is shown as a word: 1, NULL, 'x' becomes "1|NULL|x".
        const auto* t = sqlite3_column_text(s, i);
        line += (i ? "|" : "") + std::string(t ? reinterpret_cast<const char*>(t) : "NULL");
      }
      out.push_back(line);
    }
    sqlite3_finalize(s);
    return out;
  }
  // The marker keeps a query that found nothing apart from a first row holding empty text.
  std::string one(const std::string& sql) {
    auto r = rows(sql);
    return r.empty() ? "<no row>" : r[0];
  }

 private:
  sqlite3* db_ = nullptr;
};

TEST(SharedSchemaFile, ANewWorkingCopyGetsTheWholeSchemaAndTheEightMetaKeys) {
  SharedRig rig;
  auto store = rig.store("pc-a");
  // This call makes the store build its file, so it has to come before the raw connection looks at
  // the result.
  EXPECT_TRUE(store->isWritable());
  Raw db(store->workingFile());
  EXPECT_EQ(db.one("PRAGMA user_version"), "3");
  EXPECT_EQ(db.one("PRAGMA journal_mode"), "wal");
  // Ordering by rowid pins the order in which the keys were inserted as well as their values.
  EXPECT_EQ(db.rows("SELECT key, value FROM store_meta ORDER BY rowid"),
            (std::vector<std::string>{"store_kind|config", "store_id|Ab-1", "computer_slug|pc-a",
                                      "computer_name|PC pc-a", "config_stem|night",
                                      "created_by_version|" + version::appVersion(), "generation|0", "hlc|0"}));
  EXPECT_EQ(db.rows("SELECT name, added_in FROM schema_feature"),
            std::vector<std::string>{"shared-stores|" + version::appVersion()});
  EXPECT_EQ(db.rows("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
            (std::vector<std::string>{"forecast_fetch", "json_mirror", "mirror_row", "overhead_log_file",
                                      "overhead_night", "overhead_record", "overhead_sample", "plan_export",
                                      "plan_selection", "plan_variant", "schema_feature", "seasonal_plan",
                                      "store_meta"}));
  // Indexes that SQLite makes itself for PRIMARY KEY and UNIQUE constraints have a null sql
  // column, so the filter leaves those created by a statement.
  EXPECT_EQ(db.rows("SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL ORDER BY name"),
            (std::vector<std::string>{"forecast_fetch_by_site", "overhead_sample_by_key"}));
  EXPECT_EQ(db.one("SELECT group_concat(name, ',') FROM pragma_table_info('json_mirror')"),
            "name,json_size,json_mtime_ns,synced_utc,malformed,rows_stamp,content_sha256");
}

TEST(SharedSchemaFile, AVersion2FileIsUpgradedAndKeepsItsRows) {
  SharedRig rig;
  auto store = rig.store();
  // The store object exists but has not built its file yet, so an old one can be planted at the
  // path it will open. The folder must be there first.
  std::filesystem::create_directories(store->workingFile().parent_path());
  {
    // What an older build wrote: the first fourteen statements, version 2.
    OneConnectionDriver driver(Connection::open(store->workingFile().string()));
    db::Schema::migrate(driver, 1, 2);
    driver.execute("PRAGMA user_version = 2");
    driver.execute(
        "INSERT INTO store_meta (key, value) VALUES ('store_kind', 'config'), ('generation', '6'), "
        "('computer_slug', 'pc-old'), ('computer_name', '')");
    driver.execute("INSERT INTO schema_feature (name, added_in) VALUES ('shared-stores', '0.9')");
    driver.execute("INSERT INTO json_mirror (name, json_size, json_mtime_ns, synced_utc) VALUES ('m', 1, 2, 3)");
    driver.execute(
        "INSERT INTO overhead_record (id, origin, updated_hlc, deleted, type, payload_json) VALUES ('r', 'pc-old', 9, "
        "0, 't', '{}')");
    // Closed before the store opens the file, so the upgrade meets no other connection.
    driver.close();
  }
  EXPECT_TRUE(store->isWritable());
  Raw db(store->workingFile());
  EXPECT_EQ(db.one("PRAGMA user_version"), "3");
  EXPECT_EQ(db.one("SELECT group_concat(name, ',') FROM pragma_table_info('json_mirror')"),
            "name,json_size,json_mtime_ns,synced_utc,malformed,rows_stamp,content_sha256");
  EXPECT_EQ(db.one("SELECT count(*) FROM mirror_row"), "0");
  // The columns are joined without separators: 'm', 1, 2 and 3 read as m123, so a lost or altered
  // value shows.
  EXPECT_EQ(db.one("SELECT name || json_size || json_mtime_ns || synced_utc FROM json_mirror"), "m123");
  EXPECT_EQ(db.one("SELECT id || origin || updated_hlc FROM overhead_record"), "rpc-old9");
  EXPECT_EQ(db.rows("SELECT name, added_in FROM schema_feature"), std::vector<std::string>{"shared-stores|0.9"});
  // Still 6: upgrading the schema does not count as a change to the data.
  EXPECT_EQ(db.one("SELECT value FROM store_meta WHERE key = 'generation'"), "6");
  // The writer the file records wins over this computer's record; a blank name is ours.
  EXPECT_EQ(store->identity(), StoreComputer("pc-old", "PC pc-a"));
}

TEST(SharedSchemaFile, ReopeningChangesNothingEvenUnderAnotherVersion) {
  SharedRig rig;
  auto store = rig.store();
  store->isWritable();
  {
    Raw db(store->workingFile());
    // Both marks differ from the running version, so an opening that seeded the file again would
    // show up as a replaced mark or an extra row.
    db.exec("UPDATE store_meta SET value = '0.1-old' WHERE key = 'created_by_version'");
    db.exec("UPDATE schema_feature SET added_in = '0.1-old'");
  }
  EXPECT_TRUE(store->isWritable());
  Raw db(store->workingFile());
  EXPECT_EQ(db.one("SELECT value FROM store_meta WHERE key = 'created_by_version'"), "0.1-old");
  EXPECT_EQ(db.rows("SELECT name, added_in FROM schema_feature"), std::vector<std::string>{"shared-stores|0.1-old"});
  EXPECT_EQ(db.one("SELECT count(*) FROM store_meta"), "8");
}

TEST(SharedSchemaFile, AFileNamingAFutureFeatureRefusesWritesButReads) {
  SharedRig rig;
  auto store = rig.store();
  store->write(false, std::nullopt, [](SharedStore::Tx& tx) { tx.put("overhead_record", "a", record("t", "{}")); });
  {
    Raw db(store->workingFile());
    db.exec("INSERT INTO schema_feature (name, added_in) VALUES ('time-travel', '9.0')");
  }
  EXPECT_FALSE(store->isWritable());
  try {
    // The floor of 100 gives a second trace to look for: a write that got through would lift the
    // generation to 101 besides adding row b. The checks below find id a alone and generation 1,
    // left by the first write.
    store->write(false, 100, [](SharedStore::Tx& tx) { tx.put("overhead_record", "b", record("t", "{}")); });
    ADD_FAILURE() << "wrote a read-only copy";
  } catch (const ReadOnlyStore& e) {
    EXPECT_EQ(std::string(e.what()), store->workingFile().string() +
                                         " names a feature this Vesperline does not know; it is read-only to this "
                                         "version");
  }
  Raw db(store->workingFile());
  EXPECT_EQ(db.one("SELECT group_concat(id) FROM overhead_record"), "a");
  EXPECT_EQ(db.one("SELECT value FROM store_meta WHERE key = 'generation'"), "1");
  EXPECT_EQ(store->ownLive("overhead_record").size(), 1U);
}

TEST(SharedSchemaFile, ANewerVersionWithKnownFeaturesIsWritableAndKeepsItsVersion) {
  SharedRig rig;
  auto store = rig.store();
  store->isWritable();
  {
    Raw db(store->workingFile());
    // Seven is above the 3 that this build writes. The listed features decide whether writing is
    // allowed, and the store must leave the higher number alone instead of setting it back to 3.
    db.exec("PRAGMA user_version = 7");
  }
  store->write(false, std::nullopt, [](SharedStore::Tx& tx) { tx.put("overhead_record", "a", record("t", "{}")); });
  Raw db(store->workingFile());
  EXPECT_EQ(db.one("PRAGMA user_version"), "7");
  EXPECT_EQ(db.one("SELECT count(*) FROM overhead_record"), "1");
  db.exec("DELETE FROM schema_feature");
  EXPECT_TRUE(store->isWritable());  // a file that lists no feature
}

TEST(SharedSchemaFile, TwoProcessesOpeningANewWorkingCopyCreateItOnce) {
  SharedRig rig;
  // The store is built inside the lambda so that each process opens its own connection; SQLite
  // connections must not be carried across a fork. The child reports by throwing, which becomes
  // its exit status, because a failed EXPECT there would stay in the child's memory and be lost.
  EXPECT_TRUE(testing::inTwoProcesses([&] {
    if (!rig.store("pc-a")->isWritable()) throw std::runtime_error("not writable");
  }));
  auto store = rig.store("pc-a");
  Raw db(store->workingFile());
  EXPECT_EQ(db.one("PRAGMA user_version"), "3");
  // Eight keys and one feature row show that the two openings together seeded the file once.
  EXPECT_EQ(db.one("SELECT count(*) FROM store_meta"), "8");
  EXPECT_EQ(db.one("SELECT count(*) FROM schema_feature"), "1");
  EXPECT_EQ(db.one("PRAGMA integrity_check"), "ok");
}

}  // namespace
}  // namespace vesperline::store::shared
