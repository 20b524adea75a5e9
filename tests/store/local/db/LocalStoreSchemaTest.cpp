#include "store/local/db/LocalStoreSchema.h"

#include <gtest/gtest.h>

#include "store/OneConnectionDriver.h"
#include "store/StoreTesting.h"
#include "testing/TempDir.h"

namespace vesperline::store::local {
namespace {

// Statements counted through the fault plan's step counter (armed to count only).
int stepsOf(const std::function<void()>& work) {
  faults::Scoped counting(0, faults::Kind::IO_ERROR, false);
  work();
  return faults::stepsSeen();
}

TEST(LocalStoreSchema, MigrateRunsOnlyTheBlocksAboveTheOldVersion) {
  testing::TempDir dir;
  OneConnectionDriver d(Connection::open((dir / "m.db").string()));
  EXPECT_EQ(stepsOf([&] { Schema::migrate(d, 5, 5); }), 0);
  EXPECT_EQ(stepsOf([&] { Schema::migrate(d, 6, 5); }), 0);
  // From version 1 every block runs, the two deletions of block 3 included: 8 + 3 + 2 + 2
  // statements of one prepare and one step each.
  EXPECT_EQ(stepsOf([&] { Schema::migrate(d, 1, 5); }), 2 * 15);
  EXPECT_EQ(testing::queryText(dir / "m.db", "SELECT count(*) FROM sqlite_master WHERE type = 'table'"), "11");
  // A statement SQLite refuses stops the migration with its error.
  EXPECT_THROW(Schema::migrate(d, 4, 5), SqliteError);  // the columns exist already
  d.close();
}

TEST(LocalStoreSchema, CreateGivesTheSameTablesAsTheMigrations) {
  testing::TempDir dir;
  {
    OneConnectionDriver created(Connection::open((dir / "c.db").string()));
    EXPECT_EQ(stepsOf([&] { Schema::create(created); }), 2 * 13);
    created.close();
    OneConnectionDriver migrated(Connection::open((dir / "m.db").string()));
    Schema::migrate(migrated, 1, 5);
    migrated.close();
  }
  const std::string tables = "SELECT name || ':' || sql FROM sqlite_master ORDER BY name";
  EXPECT_EQ(testing::queryColumn(dir / "c.db", tables), testing::queryColumn(dir / "m.db", tables));
}

}  // namespace
}  // namespace vesperline::store::local
