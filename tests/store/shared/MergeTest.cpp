/*
 * Feeds hand-built copies of a table to the merge and checks one row per id: the version with the
 * greatest clock wins, then the greater origin, then the earlier input. Columns the winner's copy
 * lacks are filled from the next version whose copy has them, and the lowest clock seen for the id
 * fixes its place in the result. A slow but simple second merge serves as the yardstick for random
 * input. The later tests build real SQLite files to see which tables and columns are read at all,
 * and end with a store whose own rows pass through write, merge and the live views.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <tuple>

#include "store/shared/SharedTesting.h"

namespace vesperline::store::shared {
namespace {

using testing::SharedRig;

// The order matters: the random test compares merged values with the reference by index into this
// list, so both sides must list their columns in this sequence.
const std::vector<std::string> KNOWN = {"id", "origin", "updated_hlc", "deleted", "c"};

// A row of a copy that has every known column, or those in `has`.
SourceRow row(const std::string& id, const std::string& origin, ColumnValue hlc, ColumnValue c,
              ColumnValue deleted = std::int64_t{0}, std::vector<std::string> has = KNOWN) {
  // All five values are set first and then blanked by name, so a caller may pass a value for a
  // column that `has` leaves out and it still ends up null. Null alone is thus ambiguous; `has`
  // tells a missing column from one that holds NULL.
  SourceRow r;
  r.values = {{"id", id}, {"origin", origin}, {"updated_hlc", std::move(hlc)}, {"deleted", std::move(deleted)}};
  r.values.emplace_back("c", std::move(c));
  for (auto& [name, value] : r.values) {
    if (std::find(has.begin(), has.end(), name) == has.end()) value = std::monostate{};
  }
  // Moved last, because the loop above still searches the list.
  r.has = std::move(has);
  return r;
}

// Passed as `has` to mimic a copy whose table has no column c, which the merge must treat
// differently from a NULL in c.
const std::vector<std::string> LACKS_C = {"id", "origin", "updated_hlc", "deleted"};

// The lookup result is dereferenced unchecked, so use this just on rows merged with a column list
// that contains c.
ColumnValue c(const MergedRow& m) { return *findValue(m.values, "c"); }

TEST(MergeRows, TheHighestClockWinsAndTheFirstClockIsKept) {
  const auto out = SharedStore::mergeRows({row("x", "pc-a", std::int64_t{5}, std::string("old")),
                                           row("x", "pc-a", std::int64_t{7}, std::string("new"))},
                                          KNOWN);
  ASSERT_EQ(out.size(), 1U);
  EXPECT_EQ(out[0].hlc, 7);
  // The winner's clock is 7, yet 5 is kept beside it: the lowest clock decides merge order, so a
  // later edit does not move the row.
  EXPECT_EQ(out[0].firstHlc, 5);
  EXPECT_TRUE(sameValue(c(out[0]), std::string("new")));
  EXPECT_TRUE(out[0].newestLacks.empty());
}

TEST(MergeRows, EqualClocksGoToTheGreaterOrigin) {
  const auto out = SharedStore::mergeRows({row("x", "pc-b", std::int64_t{5}, std::string("b")),
                                           row("x", "pc-a", std::int64_t{5}, std::string("a"))},
                                          KNOWN);
  // The same two versions are merged in both input orders, since with one order alone a merge that
  // just kept the first row would pass as well.
  EXPECT_EQ(out[0].origin, "pc-b");
  const auto swapped = SharedStore::mergeRows({row("x", "pc-a", std::int64_t{5}, std::string("a")),
                                               row("x", "pc-b", std::int64_t{5}, std::string("b"))},
                                              KNOWN);
  EXPECT_EQ(swapped[0].origin, "pc-b");
  EXPECT_TRUE(sameValue(c(swapped[0]), std::string("b")));
}

TEST(MergeRows, AFullTieKeepsTheFirstCopyAndFillsWhatItLacks) {
  // The working copy (first) lacks column c; the peer's copy of the same write has it.
  const auto out = SharedStore::mergeRows({row("x", "pc-a", std::int64_t{5}, std::monostate{}, std::int64_t{0}, LACKS_C),
                                           row("x", "pc-a", std::int64_t{5}, std::string("peer"))},
                                          KNOWN);
  // Clock and origin are equal, so the first copy wins, but its null in c means "no such column"
  // and the peer's value is taken.
  EXPECT_TRUE(sameValue(c(out[0]), std::string("peer")));
  EXPECT_EQ(out[0].newestLacks, std::vector<std::string>{"c"});
  const auto both = SharedStore::mergeRows({row("x", "pc-a", std::int64_t{5}, std::string("mine")),
                                            row("x", "pc-a", std::int64_t{5}, std::string("peer"))},
                                           KNOWN);
  // Here both copies have c, so nothing needs filling and the tie leaves the first copy's value in
  // place.
  EXPECT_TRUE(sameValue(c(both[0]), std::string("mine")));
}

TEST(MergeRows, ColumnsTheWinnerLacksOrHoldsAsNull) {
  const auto older = SharedStore::mergeRows(
      {row("x", "pc-a", std::int64_t{9}, std::monostate{}, std::int64_t{0}, LACKS_C),
       row("x", "pc-a", std::int64_t{3}, std::int64_t{3})},
      KNOWN);
  // Clock 9 wins the row, but its copy has no c, so the value 3 comes from the version at clock 3.
  EXPECT_TRUE(sameValue(c(older[0]), std::int64_t{3}));
  // The column is listed even though an older version filled it: the list describes the winning
  // copy, not the merged result. The next case shows the same list when no copy could fill it.
  EXPECT_EQ(older[0].newestLacks, std::vector<std::string>{"c"});
  const auto nobody = SharedStore::mergeRows({row("x", "pc-a", std::int64_t{9}, std::monostate{}, std::int64_t{0}, LACKS_C)},
                                             KNOWN);
  EXPECT_TRUE(sameValue(c(nobody[0]), std::monostate{}));
  EXPECT_EQ(nobody[0].newestLacks, std::vector<std::string>{"c"});
  // The winner's copy has c and holds NULL there: NULL it is.
  const auto null = SharedStore::mergeRows({row("x", "pc-a", std::int64_t{9}, std::monostate{}),
                                            row("x", "pc-a", std::int64_t{3}, std::int64_t{3})},
                                           KNOWN);
  EXPECT_TRUE(sameValue(c(null[0]), std::monostate{}));
  EXPECT_TRUE(null[0].newestLacks.empty());
}

TEST(MergeRows, TombstonesAndHeadersThatAreNoNumbers) {
  const auto out = SharedStore::mergeRows(
      {row("t", "pc-a", std::int64_t{3}, std::string("live")),
       row("t", "pc-b", std::int64_t{4}, std::string(""), std::int64_t{1}),
       row("n", "pc-a", std::string("soon"), std::string("v"), std::string("1")),
       row("d", "pc-a", std::int64_t{8}, std::string("v"), 0.5)},
      KNOWN);
  // Merge order follows the first clocks: n at 0, t at 3, d at 8. The index checks below rely on
  // it.
  ASSERT_EQ(out.size(), 3U);
  EXPECT_EQ(out[0].id, "n");  // clock 0: first in merge order
  EXPECT_EQ(out[0].hlc, 0);
  // The flag was the text "1", not a number, so it does not count as deleted. A text clock is
  // likewise read as 0.
  EXPECT_FALSE(out[0].deleted);
  EXPECT_EQ(out[1].id, "t");
  EXPECT_TRUE(out[1].deleted);
  // The deletion at clock 4 wins, while the live version at 3 still sets the first clock.
  EXPECT_EQ(out[1].firstHlc, 3);
  EXPECT_TRUE(out[2].deleted);  // 0.5 is a number other than 0
}

TEST(MergeRows, MergeOrderIsFirstClockThenOriginThenId) {
  const auto out = SharedStore::mergeRows({row("r1", "b", std::int64_t{10}, std::int64_t{1}),
                                           row("r2", "a", std::int64_t{10}, std::int64_t{1}),
                                           row("r3", "z", std::int64_t{3}, std::int64_t{1}),
                                           row("r0", "a", std::int64_t{10}, std::int64_t{1})},
                                          KNOWN);
  std::vector<std::string> ids;
  for (const auto& m : out) ids.push_back(m.id);
  // r3 leads with clock 3 despite its origin z. The other three share clock 10, so origin a comes
  // before b, and within a the ids put r0 before r2.
  EXPECT_EQ(ids, (std::vector<std::string>{"r3", "r0", "r2", "r1"}));
}

TEST(MergeRows, SameValueKeepsTypesApart) {
  EXPECT_TRUE(sameValue(Blob{{1, 2}}, Blob{{1, 2}}));
  EXPECT_FALSE(sameValue(Blob{{1, 2}}, Blob{{1}}));
  EXPECT_FALSE(sameValue(std::int64_t{1}, 1.0));
  EXPECT_FALSE(sameValue(std::string("1"), std::int64_t{1}));
  EXPECT_TRUE(sameValue(std::monostate{}, std::monostate{}));
  EXPECT_FALSE(sameValue(std::monostate{}, std::string()));
  // Doubles do not follow the == operator here: NaN equals NaN, and 0.0 differs from -0.0 in the
  // next line.
  EXPECT_TRUE(sameValue(std::nan(""), std::nan("")));
  EXPECT_FALSE(sameValue(0.0, -0.0));
  EXPECT_FALSE(sameValue(Blob{}, std::string()));
}

TEST(MergeRows, NoticeLines) {
  // For "older" the text names the last good copy even with the flag false; for "busy" and
  // "corrupt" the flag picks between using that copy and leaving the computer out.
  EXPECT_EQ(SharedStore::noticeLine("PC", "older", false),
            "PC's copy was older than the last good copy; using the last good copy.");
  EXPECT_EQ(SharedStore::noticeLine("PC", "busy", true), "PC's copy is busy; using the last good copy.");
  EXPECT_EQ(SharedStore::noticeLine("PC", "busy", false), "PC's copy is busy; it is left out until it can be copied.");
  EXPECT_EQ(SharedStore::noticeLine("PC", "corrupt", true), "PC's copy was unreadable; using the last good copy.");
  EXPECT_EQ(SharedStore::noticeLine("PC", "corrupt", false), "PC's copy was unreadable; it is left out until it reads.");
}

// The plain reference: per id the version with the greatest (clock, origin), the earliest
// in input order among equals; each column from the first version (in that order) whose
// copy has it.
std::map<std::string, MergedRow> reference(const std::vector<SourceRow>& rows) {
  std::map<std::string, std::vector<const SourceRow*>> byId;
  for (const auto& r : rows) byId[r.id()].push_back(&r);
  std::map<std::string, MergedRow> out;
  for (auto& [id, versions] : byId) {
    // Versions are moved from `left` to `order` by taking the best one again and again, which
    // yields them from winner to weakest. Quadratic, but plain enough to check by eye.
    std::vector<const SourceRow*> order;
    std::vector<const SourceRow*> left = versions;
    while (!left.empty()) {
      auto best = left.begin();
      for (auto it = left.begin(); it != left.end(); ++it) {
        // Both comparisons are strict, so a later version that ties on clock and origin never
        // displaces an earlier one.
        if ((*it)->hlc() > (*best)->hlc() || ((*it)->hlc() == (*best)->hlc() && (*it)->origin() > (*best)->origin())) {
          best = it;
        }
      }
      order.push_back(*best);
      left.erase(best);
    }
    MergedRow m;
    m.id = id;
    m.origin = order[0]->origin();
    m.hlc = order[0]->hlc();
    m.firstHlc = m.hlc;
    for (const auto* v : versions) m.firstHlc = std::min(m.firstHlc, v->hlc());
    for (const auto& col : KNOWN) {
      ColumnValue value;
      for (const auto* v : order) {
        // Asks whether the copy has the column, not whether the value is null: a NULL in a copy
        // that has it ends the search. If no version has it, the value stays null.
        if (v->hasColumn(col)) {
          value = *findValue(v->values, col);
          break;
        }
      }
      m.values.emplace_back(col, value);
    }
    // The deleted flag and the list of lacking columns are not filled in, so the random test
    // cannot compare them against this result.
    out[id] = m;
  }
  return out;
}

// Looks at all versions of the id, not just the winning ones, because a tie further down can still
// decide a value. If the winner at clock 4 lacks c and two versions tie at clock 2, input order
// picks which of them fills it.
bool hasFullTie(const std::vector<SourceRow>& rows, const std::string& id) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    for (std::size_t j = i + 1; j < rows.size(); ++j) {
      if (rows[i].id() == id && rows[j].id() == id && rows[i].hlc() == rows[j].hlc() &&
          rows[i].origin() == rows[j].origin()) {
        return true;
      }
    }
  }
  return false;
}

TEST(MergeRows, RandomCopiesAgreeWithThePlainReferenceInAnyOrder) {
  // A fixed seed makes the sequence of random numbers, and so a failure, repeatable.
  std::mt19937_64 random(20261217);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<std::uint64_t>(n)); };
  for (int round = 0; round < 200; ++round) {
    // One to four copies with up to seven rows each, drawn from six ids, three origins and five
    // clocks. The ranges are small on purpose: wide ones would seldom produce equal clocks, full
    // ties or ids shared between copies.
    std::vector<std::vector<SourceRow>> copies(1 + pick(4));
    for (auto& copy : copies) {
      // Drawn once per copy, not per row, since a missing column is a property of the whole table.
      const bool lacks = pick(4) == 0;
      for (int n = pick(8); n > 0; --n) {
        copy.push_back(row("id" + std::to_string(pick(6)), "pc-" + std::to_string(pick(3)),
                           std::int64_t{pick(5)}, std::int64_t{pick(1000)}, std::int64_t{pick(2)},
                           lacks ? LACKS_C : KNOWN));
      }
    }
    std::vector<SourceRow> all;
    for (const auto& copy : copies) all.insert(all.end(), copy.begin(), copy.end());
    const auto expected = reference(all);
    const auto merged = SharedStore::mergeRows(all, KNOWN);
    ASSERT_EQ(merged.size(), expected.size());
    // Written as i + 1 < size because all copies may be empty, and size() - 1 would then wrap
    // around.
    for (std::size_t i = 0; i + 1 < merged.size(); ++i) {
      const auto& a = merged[i];
      const auto& b = merged[i + 1];
      EXPECT_TRUE(std::tie(a.firstHlc, a.origin, a.id) < std::tie(b.firstHlc, b.origin, b.id));
    }
    for (const auto& m : merged) {
      const auto& e = expected.at(m.id);
      EXPECT_EQ(m.origin, e.origin);
      EXPECT_EQ(m.hlc, e.hlc);
      EXPECT_EQ(m.firstHlc, e.firstHlc);
      for (std::size_t k = 0; k < KNOWN.size(); ++k) {
        EXPECT_TRUE(sameValue(m.values[k].second, e.values[k].second)) << m.id << " " << KNOWN[k];
      }
    }
    // Reading the copies in another order changes nothing but the full ties.
    std::shuffle(copies.begin(), copies.end(), random);
    // Whole copies change places while rows within a copy keep their order.
    std::vector<SourceRow> shuffled;
    for (const auto& copy : copies) shuffled.insert(shuffled.end(), copy.begin(), copy.end());
    const auto again = SharedStore::mergeRows(shuffled, KNOWN);
    ASSERT_EQ(again.size(), merged.size());
    for (std::size_t i = 0; i < again.size(); ++i) {
      // Input order may rightly change the values of a fully tied id, so such positions are
      // skipped; the reference check above has already covered them in the original order.
      if (hasFullTie(all, merged[i].id) || hasFullTie(all, again[i].id)) continue;
      EXPECT_EQ(again[i].id, merged[i].id);
      for (std::size_t k = 0; k < KNOWN.size(); ++k) {
        EXPECT_TRUE(sameValue(again[i].values[k].second, merged[i].values[k].second));
      }
    }
  }
}

TEST(ReadRows, EveryCopyYieldsTheKnownColumnsWhateverItsSchema) {
  testing::TempDir dir;
  const auto file = dir / "copy.db";
  {
    auto conn = Connection::open(file.string());
    conn.exec("CREATE TABLE overhead_record (id TEXT PRIMARY KEY, origin TEXT, updated_hlc INTEGER, extra TEXT)");
    // SQLite keeps 6.5 as a real in an INTEGER column, since it cannot be converted without loss.
    // The clock is later read as 6.
    conn.exec("INSERT INTO overhead_record VALUES ('a', 'pc-a', 5, 'x'), ('b', 'pc-b', 6.5, 'y')");
    // SQLite accepts NULL in a primary key that is not an INTEGER one, so such a row can exist in
    // a file.
    conn.exec("INSERT INTO overhead_record VALUES (NULL, 'pc-c', 7, 'z')");
    conn.exec("CREATE TABLE overhead_night (origin TEXT)");
    conn.exec("INSERT INTO overhead_night VALUES ('pc-a')");
  }
  auto conn = SharedStore::openReadOnly(file, true);
  const auto& known = StoreSchema::CONFIG().columns("overhead_record");
  const auto rows = SharedStore::readRows(conn, "overhead_record", known);
  ASSERT_EQ(rows.size(), 2U);  // the row without an id is no row
  // The table's `extra` column is not a known one and is dropped, while known columns the table
  // lacks still get an entry in `values`, holding null.
  EXPECT_EQ(rows[0].has, (std::vector<std::string>{"id", "origin", "updated_hlc"}));
  EXPECT_EQ(rows[0].values.size(), known.size());
  EXPECT_TRUE(sameValue(*findValue(rows[0].values, "type"), std::monostate{}));
  EXPECT_EQ(rows[1].hlc(), 6);
  // This table has a row but no id column, and the next one does not exist in the file; both read
  // as empty instead of failing.
  EXPECT_TRUE(SharedStore::readRows(conn, "overhead_night", StoreSchema::CONFIG().columns("overhead_night")).empty());
  EXPECT_TRUE(SharedStore::readRows(conn, "forecast_fetch", StoreSchema::CONFIG().columns("forecast_fetch")).empty());
}

TEST(ReadRows, OnlyRealTablesContribute) {
  testing::TempDir dir;
  const auto file = dir / "hostile.db";
  {
    auto conn = Connection::open(file.string());
    conn.exec("CREATE TABLE base (id TEXT, origin TEXT, updated_hlc INTEGER, deleted INTEGER)");
    // The greatest 64-bit clock: if the view below were read as a table, this row would beat any
    // version with a lower clock.
    conn.exec("INSERT INTO base VALUES ('v', 'pc-x', 9223372036854775807, 0)");
    conn.exec("CREATE VIEW overhead_record AS SELECT * FROM base");
    conn.exec("CREATE VIRTUAL TABLE overhead_night USING rtree(id, minx, maxx)");
    conn.exec("INSERT INTO overhead_night VALUES (1, 0, 1)");
  }
  auto conn = SharedStore::openReadOnly(file, true);
  EXPECT_TRUE(SharedStore::readRows(conn, "overhead_record", StoreSchema::CONFIG().columns("overhead_record")).empty());
  EXPECT_TRUE(SharedStore::readRows(conn, "overhead_night", StoreSchema::CONFIG().columns("overhead_night")).empty());
}

TEST(Reads, LiveAndOwnLiveReadTheWorkingCopy) {
  SharedRig rig;
  auto store = rig.store();
  EXPECT_TRUE(store->ownLive().empty());
  EXPECT_TRUE(store->merged("overhead_record").empty());
  // Must stay ahead of the first write, which creates the file.
  EXPECT_FALSE(std::filesystem::exists(store->workingFile()));  // reads create nothing
  store->write(true, std::nullopt, [](SharedStore::Tx& tx) {
    tx.put("overhead_record", "b", testing::record("t", "{}"));
    // Sets the header columns by hand, which gives a row of another origin, already deleted, with
    // clock 1. That low clock places it before b in the merged list.
    tx.putRaw("overhead_record", {{"id", std::string("a")},
                                  {"origin", std::string("pc-z")},
                                  {"updated_hlc", std::int64_t{1}},
                                  {"deleted", std::int64_t{1}},
                                  {"type", std::string("t")},
                                  {"payload_json", std::string("{\"x\":1}")}});
  });
  const auto merged = store->merged("overhead_record");
  ASSERT_EQ(merged.size(), 2U);
  EXPECT_EQ(merged[0].id, "a");
  EXPECT_EQ(merged[0].string("payload_json"), "");  // a tombstone keeps no payload
  const auto live = store->live("overhead_record");
  ASSERT_EQ(live.size(), 1U);
  EXPECT_EQ(live[0].id, "b");
  // The row a drops out here on two counts, being deleted and carrying another origin, so b alone
  // is left.
  EXPECT_EQ(store->ownLive("overhead_record").size(), 1U);
  // A name the store does not serve this way throws, unlike a valid table without rows, which
  // reads as empty.
  EXPECT_THROW(store->live("plan_export"), std::logic_error);
}

}  // namespace
}  // namespace vesperline::store::shared
