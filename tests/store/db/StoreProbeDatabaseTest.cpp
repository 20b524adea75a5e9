/*
 * Runs the probe's metadata and feature queries on a live database, then on a read-only copy of
 * it, to show that both give the same answers.
 */
#include "store/db/StoreProbeDatabase.h"

#include <gtest/gtest.h>

#include "store/SqliteProbe.h"
#include "testing/TempDir.h"

namespace vesperline::store::db {
namespace {

TEST(StoreProbeDatabase, UpsertsKeepTheLastValueAndACopyReadsTheSame) {
  testing::TempDir dir;
  auto live = Connection::open((dir / "live.db").string());
  StoreProbeDatabase probe(live);
  probe.create();
  auto& q = probe.queries();
  EXPECT_TRUE(q.features().empty());
  EXPECT_EQ(q.metaValue("store_id"), std::nullopt);
  // A second put under the same key replaces the value instead of failing or adding a row.
  q.putMeta("store_id", "first");
  q.putMeta("store_id", "second");
  q.putFeature("store-probe", "1");
  q.putFeature("store-probe", "2");
  EXPECT_EQ(q.metaValue("store_id"), "second");
  EXPECT_EQ(q.features(), (std::vector<local::Schema_feature>{{"store-probe", "2"}}));

  live.exec("VACUUM INTO '" + (dir / "copy.db").string() + "'");
  // An immutable file is read without locks or change checks, so nothing may write to the copy
  // while it is open.
  auto copy = Connection::open(SqliteProbe::immutableUri(dir / "copy.db"), {.readOnly = true});
  StoreProbeDatabase copied(copy);
  EXPECT_EQ(copied.queries().metaValue("store_id"), "second");
  EXPECT_EQ(copied.queries().features(), q.features());
  EXPECT_THROW(copied.queries().putMeta("store_id", "x"), SqliteError);
}

}  // namespace
}  // namespace vesperline::store::db
