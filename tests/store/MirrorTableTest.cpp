/*
 * Checks how MirrorTable::Cache turns an ordered list of rows into stored rows with positions, and
 * how the queries beneath it treat order, absent values and duplicates. Fixture tests seed rows at
 * chosen positions, call replace for the mirror "m", then compare the number of writes and the
 * stored positions. Changes run inside store.write, so a failure in replace takes the whole change
 * back. Each test has its own folder and store.
 */
#include "store/MirrorTable.h"

#include <gtest/gtest.h>

#include "store/LocalStore.h"
#include "store/StoreTesting.h"
#include "testing/TempDir.h"

namespace vesperline::store {
namespace {

using local::LocalStoreDatabase;

// Equal arguments give equal rows, with the same zero time and no expiry, so repeating a key with
// its default value counts as unchanged.
CacheRow row(const std::string& key, const std::string& value = "1") { return CacheRow{key, value, 0, std::nullopt}; }

// Counts every row write the table makes, by watching the rows' change counter.
class MirrorTableTest : public ::testing::Test {
 protected:
  // Inserts at explicit positions without going through replace, so a case can start from gaps or
  // from equal positions.
  void seed(const std::vector<std::pair<CacheRow, std::int64_t>>& rows) {
    store.write([&](LocalStoreDatabase& db) {
      for (const auto& [r, ord] : rows) table.insert(db.queries(), "m", r, ord);
    });
  }
  // Replaces and answers the rows written (inserted, updated or deleted).
  std::int64_t replace(const std::vector<CacheRow>& rows) {
    return store.write([&](LocalStoreDatabase& db) {
      // SQLite keeps total_changes() per connection and counts from its opening, so both readings
      // must come from this same connection and just their difference means anything.
      const auto before = db.driver().executeQuery("SELECT total_changes()", {}, [](Statement& s) {
        s.next();
        return *s.int64(0);
      });
      table.replace(db.queries(), "m", rows);
      const auto after = db.driver().executeQuery("SELECT total_changes()", {}, [](Statement& s) {
        s.next();
        return *s.int64(0);
      });
      return after - before;
    });
  }
  std::vector<std::string> stored() {
    return testing::queryColumn(store.file(),
                                "SELECT key || ':' || ord FROM mirror_cache_entry WHERE mirror_name = 'm' "
                                "ORDER BY ord, key");
  }
  // Declared before the store because members are initialised in this order and the store needs
  // the folder's path.
  testing::TempDir dir;
  LocalStore store{dir.path()};
  MirrorTable::Cache table{"simbad"};
};

// Walking the new list, a row keeps its old position if that is larger than the one before it;
// otherwise, or if the row is new, it takes the previous position plus one, starting at 0. In the
// swap case B keeps 5, and A's 0 is too small, so it becomes 6 with one write. In the middle
// insert X takes 1, which pushes B to 2 and C to 3: three writes.
TEST_F(MirrorTableTest, ReplaceKeepsPositionsWhereItCanAndWritesOnlyWhatChanged) {
  struct Case {
    const char* name;
    std::vector<std::pair<CacheRow, std::int64_t>> before;
    std::vector<CacheRow> rows;
    std::vector<std::string> after;
    std::int64_t writes;
  };
  CacheRow a2 = row("A", "2");
  // Differs from row("A") in its expiry alone.
  CacheRow aExpiring{"A", "1", 0, 99};
  const Case cases[] = {
      {"empty store", {}, {row("A"), row("B"), row("C")}, {"A:0", "B:1", "C:2"}, 3},
      {"insert in the middle",
       {{row("A"), 0}, {row("B"), 1}, {row("C"), 2}},
       {row("A"), row("X"), row("B"), row("C")},
       {"A:0", "X:1", "B:2", "C:3"},
       3},
      {"swap keeps the first position", {{row("A"), 0}, {row("B"), 5}}, {row("B"), row("A")}, {"B:5", "A:6"}, 1},
      {"new value keeps its position", {{row("A"), 3}}, {a2}, {"A:3"}, 1},
      {"expiry alone is a change", {{row("A"), 0}}, {aExpiring}, {"A:0"}, 1},
      {"empty rows delete all", {{row("A"), 0}, {row("B"), 1}}, {}, {}, 2},
      {"equal positions", {{row("A"), 1}, {row("B"), 1}}, {row("A"), row("B")}, {"A:1", "B:2"}, 1},
      {"unchanged document writes nothing", {{row("A"), 0}, {row("B"), 1}}, {row("A"), row("B")}, {"A:0", "B:1"}, 0},
      {"appending writes one row", {{row("A"), 0}}, {row("A"), row("B")}, {"A:0", "B:1"}, 1},
  };
  for (const Case& c : cases) {
    store.write([&](LocalStoreDatabase& db) {
      // The cases share one store, so the rows of the previous case are cleared first.
      db.driver().execute("DELETE FROM mirror_cache_entry");
    });
    seed(c.before);
    EXPECT_EQ(replace(c.rows), c.writes) << c.name;
    EXPECT_EQ(stored(), c.after) << c.name;
    // Compares whole rows in order, which also covers the values and expiries that stored() leaves
    // out.
    EXPECT_EQ(store.readConsistent([&](LocalStoreDatabase& db) { return table.select(db.queries(), "m"); }), c.rows)
        << c.name;
  }
}

TEST_F(MirrorTableTest, ARepeatedKeyFailsAndTheTransactionRestoresTheRows) {
  seed({{row("A", "old"), 0}});
  try {
    // The first A carries "1" where "old" is stored, so an update that survived the failure would
    // show in the last check.
    replace({row("A"), row("B"), row("A")});
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()), "two rows share the key A");
  }
  EXPECT_EQ(stored(), (std::vector<std::string>{"A:0"}));
  EXPECT_EQ(testing::queryText(store.file(), "SELECT value_json FROM mirror_cache_entry"), "old");
}

TEST_F(MirrorTableTest, NoPositionValueWrapsPastTheLargest) {
  seed({{row("A"), INT64_MAX}});
  // B would need the position after INT64_MAX. The call throws instead of wrapping to a negative
  // number, which would sort B before A.
  EXPECT_THROW(replace({row("A"), row("B")}), std::overflow_error);
  EXPECT_EQ(stored(), (std::vector<std::string>{"A:" + std::to_string(INT64_MAX)}));
  EXPECT_EQ(replace({row("B"), row("A")}), 1);  // B goes first at 0, A keeps its value
  EXPECT_EQ(stored(), (std::vector<std::string>{"B:0", "A:" + std::to_string(INT64_MAX)}));
}

// Existing rows are found by mirror name and key. A table with another namespace therefore updates
// the same row, changing its value and leaving "simbad" in place.
TEST_F(MirrorTableTest, TheNamespaceIsWrittenOnceAndNeverChanged) {
  seed({{row("A"), 0}});
  MirrorTable::Cache other("forecast");
  store.write([&](LocalStoreDatabase& db) { other.replace(db.queries(), "m", {row("A", "new")}); });
  EXPECT_EQ(testing::queryText(store.file(), "SELECT namespace || '/' || value_json FROM mirror_cache_entry"),
            "simbad/new");
}

TEST(LocalStoreQueries, OrderAbsentValuesAndFirstValueKept) {
  testing::TempDir dir;
  LocalStore store(dir.path());
  store.write([](LocalStoreDatabase& db) {
    auto& q = db.queries();
    EXPECT_TRUE(q.cacheEntries("m").empty());
    // Inserted out of order on purpose: entries come back by position and then by key, so a and z
    // at 1 precede b at 2. The row of the mirror "other" must not appear.
    q.insertCacheEntry("m", "n", "b", "vb", 1, std::nullopt, 2);
    q.insertCacheEntry("m", "n", "z", "vz", 1, 5, 1);
    q.insertCacheEntry("m", "n", "a", "va", 1, std::nullopt, 1);
    q.insertCacheEntry("other", "n", "a", "va", 1, std::nullopt, 0);
    std::vector<std::string> keys;
    for (const auto& e : q.cacheEntries("m")) keys.push_back(e.key + std::to_string(e.ord));
    EXPECT_EQ(keys, (std::vector<std::string>{"a1", "z1", "b2"}));
    // Values come first here and the identifying mirror name and key last. Passing no expiry
    // clears the earlier 5.
    q.updateCacheEntry("vz2", 3, std::nullopt, 1, "m", "z");
    EXPECT_EQ(q.cacheEntries("m")[1], (local::CacheEntries{"z", "vz2", 3, std::nullopt, 1}));
    // A repeated key fails that one statement; the transaction stays usable, as the later writes
    // show.
    EXPECT_THROW(q.insertCacheEntry("m", "n", "a", "again", 1, std::nullopt, 9), SqliteError);

    EXPECT_FALSE(q.mirrorRecord("none").has_value());
    // Updates aimed at a record that does not exist match no row and raise no error.
    q.bumpRowsGeneration("none");
    q.updateMirrorHeader("{}", "none");
    q.recordImport(1, 2, 3, "{}", std::nullopt, "none");
    q.insertMirrorRecord("m", -1, 0, 10, "{}", std::nullopt);
    // The generation starts at 0 with the insert, so two bumps make it 2.
    q.bumpRowsGeneration("m");
    q.bumpRowsGeneration("m");
    EXPECT_EQ(q.mirrorRecord("m"), (local::MirrorRecord{-1, 0, 10, "{}", std::nullopt, 2}));
    // Replaces the recorded values and the hash but leaves the generation at 2.
    q.recordImport(7, 8, 9, "{\"h\":1}", std::string("abc"), "m");
    EXPECT_EQ(q.mirrorRecord("m"), (local::MirrorRecord{7, 8, 9, "{\"h\":1}", "abc", 2}));

    // Features and meta rows keep the first value and ignore a second insert silently, unlike
    // cache entries.
    q.insertFeature("f", "1");
    q.insertFeature("f", "2");
    q.insertMeta("k", "first");
    q.insertMeta("k", "second");
  });
  EXPECT_EQ(testing::queryText(store.file(), "SELECT added_in FROM schema_feature WHERE name = 'f'"), "1");
  EXPECT_EQ(testing::queryText(store.file(), "SELECT value FROM store_meta WHERE key = 'k'"), "first");
}

}  // namespace
}  // namespace vesperline::store
