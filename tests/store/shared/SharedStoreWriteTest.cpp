/*
 * Exercises the write path of the shared store: how a changed row gets its clock stamp, when the
 * file's generation moves, and what a refused or purely reading transaction leaves behind. Tests
 * with a rig write through the store on a manual clock and then query the file directly, so they
 * judge what was really stored. The state that links one write to the next is two store_meta
 * values, hlc and generation. Tests that plant such values first let the store create its file,
 * because setMeta updates existing rows and inserts none. The helper tests at the end work on
 * values in memory.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "store/shared/SharedSchema.h"
#include "store/shared/SharedTesting.h"
#include "support/hash/Sha256.h"

namespace vesperline::store::shared {
namespace {

using testing::metaOf;
using testing::queryColumn;
using testing::queryText;
using testing::record;
using testing::SharedRig;
using testing::setMeta;

// The ceiling at which both the clock and the generation stop.
constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();

// Turns a thrown std::exception into its message, so one comparison checks both that the call
// failed and why. A call that returns normally yields a marker that matches no expected message;
// exceptions of other types pass through.
std::string failureOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "<no failure>";
}

TEST(HybridClock, NextValueTable) {
  struct Case {
    std::int64_t last;
    std::int64_t wallMs;
    std::int64_t expected;
  };
  // The expected values are the largest of last + 1, wallMs shifted left by 16 bits, and the
  // floor, capped at MAX. The shift leaves 65536 stamps per millisecond: 1700000000000 gives
  // 111411200000000000, and if that millisecond has already reached +3, the next stamp is +4. A
  // wall clock of MAX would overflow the shift, so it yields MAX as well.
  const Case cases[] = {
      {0, testing::Y2000_MS, SharedStore::REAL_HLC_FLOOR},  // before 2004 the floor holds
      {0, std::int64_t{1} << 40, SharedStore::REAL_HLC_FLOOR},
      {0, (std::int64_t{1} << 40) + 1, SharedStore::REAL_HLC_FLOOR + 65536},
      {SharedStore::REAL_HLC_FLOOR + 7, testing::Y2000_MS, SharedStore::REAL_HLC_FLOOR + 8},
      {(1700000000000LL << 16) + 3, 1700000000000LL, (1700000000000LL << 16) + 4},  // same millisecond
      {0, 1700000000000LL, 1700000000000LL << 16},
      {MAX, 1700000000000LL, MAX},  // a hostile stored clock: saturates, never wraps
      {MAX - 1, 0, MAX},
      {0, -5, SharedStore::REAL_HLC_FLOOR},
      {0, MAX, MAX},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SharedStore::nextHlcAfter(c.last, c.wallMs), c.expected) << c.last << " " << c.wallMs;
  }
  // This is 2^56, or 2^40 milliseconds shifted by 16 bits. The literal is pinned because tests
  // below compare stored text with these digits.
  EXPECT_EQ(SharedStore::REAL_HLC_FLOOR, 72057594037927936);
}

TEST(HybridClock, StampsThroughTheStore) {
  SharedRig rig;
  auto store = rig.store();
  // No stored clock, the wall clock at 2000-01-01: the floor itself.
  store->write(false, std::nullopt, [](SharedStore::Tx& tx) {
    // The rig starts at 946684800000 ms, below the 2^40 ms of the floor, so the first put gets the
    // floor and the second is pushed one higher by the first.
    tx.put("overhead_record", "a", record("t", "{}"));
    tx.put("overhead_record", "b", record("t", "{}"));
  });
  EXPECT_EQ(queryColumn(store->workingFile(), "SELECT updated_hlc FROM overhead_record ORDER BY id"),
            (std::vector<std::string>{"72057594037927936", "72057594037927937"}));
  // The store keeps the last stamp it gave out, from which the next write goes on.
  EXPECT_EQ(metaOf(store->workingFile(), "hlc"), "72057594037927937");

  // Two puts in one millisecond of a real clock: consecutive values.
  rig.clock->set(1700000000000);
  store->write(false, std::nullopt, [](SharedStore::Tx& tx) {
    tx.put("overhead_record", "c", record("t", "{}"));
    tx.put("overhead_record", "d", record("t", "{}"));
  });
  EXPECT_EQ(queryColumn(store->workingFile(), "SELECT updated_hlc FROM overhead_record WHERE id IN ('c','d') ORDER BY id"),
            (std::vector<std::string>{std::to_string(1700000000000LL << 16), std::to_string((1700000000000LL << 16) + 1)}));

  // A stored clock above the wall clock: stored + 1.
  setMeta(store->workingFile(), "hlc", "8000000000000000000");
  store->write(false, std::nullopt, [](SharedStore::Tx& tx) { tx.put("overhead_record", "e", record("t", "{}")); });
  EXPECT_EQ(queryText(store->workingFile(), "SELECT updated_hlc FROM overhead_record WHERE id = 'e'"),
            "8000000000000000001");
}

TEST(HybridClock, HostileMetaValuesSaturate) {
  SharedRig rig;
  auto store = rig.store();
  // Creates the file with its meta rows; without them the updates below would match nothing.
  store->isWritable();
  // Twenty digits do not fit in 64 bits, so this reads as MAX. Both puts then get MAX: at the
  // ceiling, stamps no longer increase.
  setMeta(store->workingFile(), "hlc", "99999999999999999999");
  setMeta(store->workingFile(), "generation", std::to_string(MAX));
  store->write(false, std::nullopt, [](SharedStore::Tx& tx) {
    tx.put("overhead_record", "a", record("t", "{}"));
    tx.put("overhead_record", "b", record("t", "{}"));
  });
  EXPECT_EQ(queryColumn(store->workingFile(), "SELECT updated_hlc FROM overhead_record ORDER BY id"),
            (std::vector<std::string>{std::to_string(MAX), std::to_string(MAX)}));
  EXPECT_EQ(metaOf(store->workingFile(), "generation"), std::to_string(MAX));
  // Text that is not a whole integer counts as no value.
  setMeta(store->workingFile(), "hlc", "12abc");
  setMeta(store->workingFile(), "generation", "4 ");
  store->write(false, std::nullopt, [](SharedStore::Tx& tx) { tx.put("overhead_record", "c", record("t", "{}")); });
  // Rows a and b still carry MAX, yet c gets the floor: the next stamp comes from the meta value
  // and not from the rows in the table.
  EXPECT_EQ(queryText(store->workingFile(), "SELECT updated_hlc FROM overhead_record WHERE id = 'c'"),
            std::to_string(SharedStore::REAL_HLC_FLOOR));
  // The unreadable "4 " counts as 0, and the changing write adds one.
  EXPECT_EQ(metaOf(store->workingFile(), "generation"), "1");
}

TEST(HybridClock, MetaIntegersReadTheWholeText) {
  EXPECT_EQ(SharedStore::metaInteger("42"), 42);
  EXPECT_EQ(SharedStore::metaInteger("-5"), -5);
  EXPECT_EQ(SharedStore::metaInteger("99999999999999999999"), MAX);
  EXPECT_EQ(SharedStore::metaInteger("-99999999999999999999"), std::numeric_limits<std::int64_t>::min());
  // Out-of-range numbers are clamped, but malformed ones give no value: an absent or empty text, a
  // fraction, a leading space and a hex prefix are all refused instead of being read up to the
  // first bad character.
  for (const std::optional<std::string>& bad : {std::optional<std::string>(), std::optional<std::string>(""),
                                               std::optional<std::string>("4.0"), std::optional<std::string>(" 4"),
                                               std::optional<std::string>("0x10")}) {
    EXPECT_EQ(SharedStore::metaInteger(bad), std::nullopt) << bad.value_or("<none>");
  }
}

TEST(Generation, FloorsAndChangingWrites) {
  struct Case {
    std::string stored;
    std::optional<std::int64_t> floor;
    bool change;
    std::string expected;
    bool metaWritten;
  };
  // The generation moves when a row changes or when the stored value is not above the floor. With
  // 3 stored and a floor of 7 it becomes 8 without a row change; with 4 stored and a floor of 2, a
  // changing write gives 5.
  const Case cases[] = {
      {"3", 7, false, "8", true},   // below the floor: one above it
      {"9", 7, false, "9", false},  // already above: nothing written
      {"7", 7, false, "8", true},   // not above the floor
      {"4", std::nullopt, true, "5", true},
      {"4", 2, true, "5", true},
      {"4", std::nullopt, false, "4", false},
  };
  for (const auto& c : cases) {
    // A fresh rig per case, so that no row or generation carries over from the case before.
    SharedRig rig;
    auto store = rig.store();
    store->isWritable();
    setMeta(store->workingFile(), "generation", c.stored);
    // A planted mark: the store's key has the stem "night", so the mark is replaced exactly when
    // the write refreshes the metadata, and stays "old" when it leaves the file alone.
    setMeta(store->workingFile(), "config_stem", "old");
    store->write(false, c.floor, [&](SharedStore::Tx& tx) {
      if (c.change) tx.put("overhead_record", "a", record("t", "{}"));
    });
    EXPECT_EQ(metaOf(store->workingFile(), "generation"), c.expected) << c.stored;
    EXPECT_EQ(metaOf(store->workingFile(), "config_stem"), c.metaWritten ? "night" : "old") << c.stored;
  }
}

TEST(Writes, HeaderEntriesFromTheCallerAreIgnored) {
  SharedRig rig;
  auto store = rig.store("pc-a");
  store->write(false, std::nullopt, [](SharedStore::Tx& tx) {
    Row values = record("t", "{}");
    // The store fills in id, origin, clock and tombstone flag itself, so a caller cannot pass a
    // row off as another computer's or choose its stamp. An unknown column is dropped too, without
    // failing the write.
    values.push_back({"origin", std::string("forged")});
    values.push_back({"updated_hlc", std::int64_t{5}});
    values.push_back({"deleted", std::int64_t{1}});
    values.push_back({"id", std::string("other")});
    values.push_back({"not_a_column", std::int64_t{1}});
    tx.put("overhead_record", "a", values);
  });
  EXPECT_EQ(queryColumn(store->workingFile(), "SELECT id || '|' || origin || '|' || updated_hlc || '|' || deleted FROM "
                                              "overhead_record"),
            std::vector<std::string>{"a|pc-a|72057594037927936|0"});
}

TEST(Writes, ATombstoneIsRevivedInPlaceAndKeepsUnnamedColumns) {
  SharedRig rig;
  auto store = rig.store();
  store->write(true, std::nullopt, [](SharedStore::Tx& tx) {
    // Unlike put, putRaw keeps the origin, clock and tombstone flag it is given.
    tx.putRaw("forecast_fetch", {{"id", std::string("f1")},
                                 {"origin", std::string("pc-b")},
                                 {"updated_hlc", std::int64_t{90000000000000000}},
                                 {"deleted", std::int64_t{1}},
                                 {"source", std::string("7timer")},
                                 {"latitude", 1.5},
                                 {"longitude", 2.5},
                                 {"site_key", std::string("1.50,2.50")},
                                 {"columns_json", std::string("[]")},
                                 {"hash", std::string("h")},
                                 {"nights_json", std::string("[1,2,3]")}});
    // The row is there, but a tombstone does not count as owned.
    EXPECT_FALSE(tx.hasOwn("forecast_fetch", "f1"));
  });
  // The tombstone's payload was emptied; the taken-over clock became the store's.
  EXPECT_EQ(queryText(store->workingFile(), "SELECT nights_json FROM forecast_fetch"), "");
  EXPECT_EQ(metaOf(store->workingFile(), "hlc"), "90000000000000000");
  store->write(false, std::nullopt, [](SharedStore::Tx& tx) {
    // Names one column, so source must still read 7timer afterwards. The wall clock is far behind
    // the stored 90000000000000000, so the new stamp is that value plus one.
    tx.put("forecast_fetch", "f1", {{"nights_json", std::string("[4]")}});
    EXPECT_TRUE(tx.hasOwn("forecast_fetch", "f1"));
  });
  EXPECT_EQ(queryColumn(store->workingFile(), "SELECT origin || '|' || updated_hlc || '|' || deleted || '|' || "
                                              "source || '|' || nights_json FROM forecast_fetch"),
            std::vector<std::string>{"pc-a|90000000000000001|0|7timer|[4]"});
  // A tombstone without the payload column is written without it: the update keeps it.
  store->write(true, std::nullopt, [](SharedStore::Tx& tx) {
    tx.putRaw("forecast_fetch", {{"id", std::string("f1")},
                                 {"origin", std::string("pc-b")},
                                 {"updated_hlc", std::int64_t{95000000000000000}},
                                 {"deleted", std::int64_t{1}}});
  });
  // The two columns are joined: deleted is 1 and the payload is still [4].
  EXPECT_EQ(queryText(store->workingFile(), "SELECT deleted || nights_json FROM forecast_fetch"), "1[4]");
}

TEST(Writes, RefusalsRollTheWholeTransactionBack) {
  SharedRig rig;
  auto store = rig.store();
  EXPECT_EQ(failureOf([&] {
              store->write(false, std::nullopt, [](SharedStore::Tx& tx) {
                // This put is valid by itself; it is here so that the refusal on the next line has
                // something to undo.
                tx.put("overhead_record", "a", record("t", "{}"));
                tx.put("plan_export", "p", {});
              });
            }),
            "plan_export is not a config store table");
  EXPECT_EQ(queryText(store->workingFile(), "SELECT count(*) FROM overhead_record"), "0");
  EXPECT_EQ(metaOf(store->workingFile(), "generation"), "0");
  try {
    // Looking a row up in a table of the other store kind is refused as well, not answered with
    // false.
    store->write(false, std::nullopt, [](SharedStore::Tx& tx) { tx.hasOwn("plan_export", "p"); });
    ADD_FAILURE();
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()), "plan_export is not a config store table");
  }
  EXPECT_EQ(failureOf([&] {
              store->write(true, std::nullopt, [](SharedStore::Tx& tx) {
                // The id is an integer, and one that is not text counts as missing.
                tx.putRaw("forecast_fetch", {{"origin", std::string("x")}, {"id", std::int64_t{3}}});
              });
            }),
            "a forecast_fetch row with no id");
  EXPECT_EQ(failureOf([&] {
              store->write(false, std::nullopt, [](SharedStore::Tx& tx) {
                tx.put("overhead_record", "a", record("t", "{}"));
                // The caller's exception passes through write with its message unchanged, after
                // the rollback.
                throw std::runtime_error("the caller's own failure");
              });
            }),
            "the caller's own failure");
  EXPECT_EQ(queryText(store->workingFile(), "SELECT count(*) FROM overhead_record"), "0");
  // The stamp drawn for row a was rolled back with it, so the clock has not moved either.
  EXPECT_EQ(metaOf(store->workingFile(), "hlc"), "0");
}

TEST(Writes, AReadOnlyBlockChangesNothing) {
  SharedRig rig;
  auto store = rig.store();
  store->write(false, std::nullopt, [](SharedStore::Tx& tx) { tx.put("overhead_record", "a", record("t", "{}")); });
  const auto generation = metaOf(store->workingFile(), "generation");
  const auto hlc = metaOf(store->workingFile(), "hlc");
  // The clock is moved far ahead so that a needless stamp would change the stored hlc visibly.
  rig.clock->set(1800000000000);
  // write hands back what the block returns, so a lookup can run inside the transaction and still
  // give its answer.
  const bool has = store->write(false, std::nullopt, [](SharedStore::Tx& tx) {
    EXPECT_EQ(tx.own("overhead_record").size(), 1U);
    return tx.hasOwn("overhead_record", "a") && !tx.hasOwn("overhead_record", "b");
  });
  EXPECT_TRUE(has);
  EXPECT_EQ(metaOf(store->workingFile(), "generation"), generation);
  EXPECT_EQ(metaOf(store->workingFile(), "hlc"), hlc);
}

TEST(Writes, BlobsDoublesAndTextKeepTheirTypes) {
  SharedRig rig;
  auto store = rig.store("pc-a", "plans");
  store->write(false, std::nullopt, [](SharedStore::Tx& tx) {
    // plan_export belongs to the "plans" kind, which is why the rig builds that store here.
    tx.put("plan_export", "p", {{"kind", std::string("replan")},
                                {"exported_utc", std::int64_t{1}},
                                {"file_name", std::string("a.json")},
                                {"size_bytes", std::int64_t{0}},
                                {"plan_gz", Blob{}}});
  });
  // An empty blob must not turn into NULL, which is what SQLite binds for a null data pointer. The
  // type and the length are joined, so a zero-length blob reads as blob0, while a NULL would make
  // the whole expression NULL.
  EXPECT_EQ(queryText(store->workingFile(), "SELECT typeof(plan_gz) || length(plan_gz) FROM plan_export"), "blob0");
  const auto rows = store->ownLive("plan_export");
  ASSERT_EQ(rows.size(), 1U);
  EXPECT_TRUE(sameValue(*findValue(rows[0].values, "plan_gz"), Blob{}));
  EXPECT_EQ(rows[0].integer("size_bytes"), 0);
}

TEST(Helpers, QuotingHashesAndTypedGetters) {
  EXPECT_EQ(SharedSchema::q("a\"b"), "\"a\"\"b\"");
  EXPECT_EQ(SharedSchema::q("plain"), "\"plain\"");
  EXPECT_EQ(SharedStore::sqlString("it's"), "'it''s'");
  EXPECT_EQ(SharedStore::sqlString(""), "''");
  // FIPS 180-2, appendix B.1, and the digest of no bytes.
  EXPECT_EQ(hash::sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hash::sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

  MergedRow row;
  // One value for each way integer() can go. Fractions are cut towards zero (2.9 to 2, -2.9 to
  // -2), NaN gives 0, and 1e300 is clamped to MAX, since converting such a double directly is
  // undefined in C++. Text and an absent column give no value.
  row.values = {{"a", 2.9},
                {"b", std::int64_t{7}},
                {"c", std::nan("")},
                {"d", 1e300},
                {"e", -1e300},
                {"f", MAX},
                {"g", std::string("x")},
                {"h", -2.9}};
  struct Case {
    const char* column;
    std::optional<std::int64_t> asLong;
  };
  const Case cases[] = {{"a", 2},    {"b", 7},   {"c", 0}, {"d", MAX}, {"e", std::numeric_limits<std::int64_t>::min()},
                        {"f", MAX}, {"g", {}}, {"h", -2}, {"zz", {}}};
  for (const auto& c : cases) EXPECT_EQ(row.integer(c.column), c.asLong) << c.column;
  // An integer widens to a real, but string() does not format numbers: column b holds 7 and yields
  // no text.
  EXPECT_EQ(row.real("b"), 7.0);
  EXPECT_EQ(row.real("g"), std::nullopt);
  EXPECT_EQ(row.string("b"), std::nullopt);
  EXPECT_EQ(row.string("g"), "x");
}

TEST(Helpers, WithoutPayloadEmptiesOnlyATombstonesListedColumns) {
  // The cases below vary this row or its table one fact at a time, so a changed result points at
  // that fact.
  const Row tomb = {{"id", std::string("a")}, {"deleted", std::int64_t{1}}, {"plan_gz", Blob{{1, 2}}},
                    {"file_name", std::string("f")}};
  const Row out = SharedSchema::withoutPayload("plan_export", tomb);
  // The column stays in the row with an empty blob as its value; it is not removed, so the lookup
  // still finds it.
  EXPECT_TRUE(sameValue(*findValue(out, "plan_gz"), Blob{}));
  EXPECT_TRUE(sameValue(*findValue(out, "file_name"), std::string("f")));
  Row live = tomb;
  // With deleted at 0 the row is live and the two payload bytes stay.
  setValue(live, "deleted", std::int64_t{0});
  EXPECT_TRUE(sameValue(*findValue(SharedSchema::withoutPayload("plan_export", live), "plan_gz"), Blob{{1, 2}}));
  Row text = tomb;
  setValue(text, "deleted", std::string("1"));  // not a number: no tombstone
  EXPECT_TRUE(sameValue(*findValue(SharedSchema::withoutPayload("plan_export", text), "plan_gz"), Blob{{1, 2}}));
  // plan_selection carries no payload.
  EXPECT_TRUE(sameValue(*findValue(SharedSchema::withoutPayload("plan_selection", tomb), "plan_gz"), Blob{{1, 2}}));
}

}  // namespace
}  // namespace vesperline::store::shared
