/*
 * Exercises the Moon avoidance table and the profile that can carry one. The table tests start
 * from the sound lists of daily(), alter what they need, and then either ask problemOf for its
 * message or build a table and read requiredDeg. The same four lists in the same order feed
 * problemOf, of and the constructor, so the tests can hold the three against each other. The last
 * test checks for which filter names a profile keeps its table.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "model/MoonAvoidance.h"

namespace vesperline {
namespace {

using Cells = MoonAvoidanceTable::Cells;
// An avoided cell reads back as this value, so no real separation from the Moon can satisfy it.
constexpr double INF = std::numeric_limits<double>::infinity();

// Mutable copies of the four inputs of a table, so that a case can damage one of them before
// anything is built. A sound set has one row of cells per age and, in each row, one cell more than
// there are edges.
struct Lists {
  std::vector<std::string> filters{"Ha"};
  std::vector<double> ages;
  std::vector<double> edges;
  Cells cells;
};

// Ages 0..29 (one a day), one band edge at 0: row i holds i below the edge and 100 + i above.
Lists daily() {
  Lists l;
  l.edges = {0.0};
  // The last age is 29. With a lunation of 29.53059 days the step from there over new Moon to age
  // 0 is 0.53059 days, so the wrap also stays within the one-day gap limit.
  for (int i = 0; i < 30; ++i) {
    l.ages.push_back(i);
    l.cells.push_back({double(i), 100.0 + i});
  }
  return l;
}

std::optional<std::string> problem(const Lists& l) {
  return MoonAvoidanceTable::problemOf(l.filters, l.ages, l.edges, l.cells);
}

TEST(MoonAvoidanceTable, RequiredSeparationByAgeAndBand) {
  const Lists l = daily();
  const MoonAvoidanceTable t(l.filters, l.ages, l.edges, l.cells);
  EXPECT_EQ(t.bands(), 2u);
  struct Case {
    double age, alt, required;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Of two neighbouring rows the stricter one counts: above the edge, age 12.5 compares 112 with
  // 113, and 29.3 compares 129 from row 29 with 100 from row 0. Age -1 also ends at 129, while
  // exactly 0 reads 100 from its own row.
  for (const Case& c : {
           Case{12, 10, 112},       // an exact age reads its row alone
           Case{12.5, 10, 113},     // between rows: the larger
           Case{29.3, 10, 129},     // after the last age: rows 29 and 0
           Case{29.3, -5, 29},
           Case{12, 0.0, 112},      // on the edge: the band above
           Case{12, -0.1, 12},
           Case{12, nan, 12},       // a NaN altitude falls in band 0
           Case{nan, 10, 129},      // a NaN age finds row 0 and wraps to row 29
           Case{-1, 10, 129},
           Case{0, 10, 100},
       }) {
    // Exact comparison works because the answer is one of the stored cells; nothing is
    // interpolated, so 12.5 gives 113 and not 112.5.
    EXPECT_EQ(t.requiredDeg(c.age, c.alt), c.required) << c.age << " " << c.alt;
  }
}

TEST(MoonAvoidanceTable, AvoidedCellsAreInfiniteAroundTheirRow) {
  Lists l = daily();
  // An absent cell outranks any number when two rows are compared. Ages 11.5 and 12.5 both touch
  // row 12 and turn infinite, while 13 reads only its own row and altitude -10 reads the other
  // band.
  l.cells[12][1] = std::nullopt;
  const MoonAvoidanceTable t(l.filters, l.ages, l.edges, l.cells);
  EXPECT_EQ(t.requiredDeg(12, 10), INF);
  EXPECT_EQ(t.requiredDeg(11.5, 10), INF);
  EXPECT_EQ(t.requiredDeg(12.5, 10), INF);
  EXPECT_EQ(t.requiredDeg(13, 10), 113);
  EXPECT_EQ(t.requiredDeg(12, -10), 12);

  Lists wrap = daily();
  // Age 29.5 lies between row 29 and row 0, so a hole in row 0 has to take effect across new Moon.
  // Altitude -1 selects band 0, where the hole is.
  wrap.cells[0][0] = std::nullopt;
  EXPECT_EQ(MoonAvoidanceTable(wrap.filters, wrap.ages, wrap.edges, wrap.cells).requiredDeg(29.5, -1), INF);
}

TEST(MoonAvoidanceTable, ChecksInOrderWithTheirMessages) {
  struct Case {
    const char* name;
    std::function<void(Lists&)> change;
    std::optional<std::string> problem;
  };
  // The first broken rule in checking order supplies the message: the second case also has too few
  // ages and 30 rows for one age, yet only the missing filter is named. For the gap rule, 4 to
  // 5.0000000005 still passes as one day and 4 to 5.0000000015 does not.
  const Case cases[] = {
      {"sound", [](Lists&) {}, std::nullopt},
      {"no filters and one age", [](Lists& l) { l.filters.clear(); l.ages = {1}; },
       "it names no filter it was built from"},
      {"one age", [](Lists& l) { l.ages = {1}; }, "it has fewer than two Moon ages"},
      {"age above a lunation", [](Lists& l) { l.ages.back() = 29.6; }, "a Moon age is outside one lunation"},
      {"negative age", [](Lists& l) { l.ages.front() = -0.1; }, "a Moon age is outside one lunation"},
      {"NaN age", [](Lists& l) { l.ages[3] = std::nan(""); }, "a Moon age is outside one lunation"},
      {"repeated age", [](Lists& l) { l.ages[3] = 2; }, "its Moon ages are not increasing"},
      {"gap across new Moon", [](Lists& l) { l.ages.pop_back(); l.cells.pop_back(); },
       "its Moon ages leave a gap wider than 1.0 days"},
      {"inner gap", [](Lists& l) { l.ages[5] = 4.5; l.ages[4] = 3.4; }, "its Moon ages leave a gap wider than 1.0 days"},
      {"infinite edge", [](Lists& l) { l.edges = {0, INF}; }, "a Moon-altitude band edge is not a number"},
      {"edges down", [](Lists& l) { l.edges = {10, 0}; }, "its Moon-altitude band edges are not increasing"},
      {"row count", [](Lists& l) { l.cells.pop_back(); }, "it has 29 rows for 30 Moon ages"},
      {"cells per band", [](Lists& l) { l.cells[7].push_back(3); },
       "a row does not have one cell per Moon-altitude band"},
      {"cell above 180", [](Lists& l) { l.cells[2][0] = 180.5; }, "a cell is not a separation from 0\xC2\xB0 to 180\xC2\xB0"},
      {"cell below 0", [](Lists& l) { l.cells[2][0] = -0.5; }, "a cell is not a separation from 0\xC2\xB0 to 180\xC2\xB0"},
      {"NaN cell", [](Lists& l) { l.cells[2][0] = std::nan(""); }, "a cell is not a separation from 0\xC2\xB0 to 180\xC2\xB0"},
      {"cell of 180 and absent cells", [](Lists& l) { l.cells[2][0] = 180; l.cells[3][1] = std::nullopt; }, std::nullopt},
      {"half-day ages", [](Lists& l) {
         // Ages 0.5 to 29.5 show that no row at age 0 is needed: the wrap from 29.5 to 0.5 is
         // again 0.53059 days.
         l.ages.clear();
         for (int i = 0; i < 30; ++i) l.ages.push_back(i + 0.5);
       },
       std::nullopt},
      {"age of exactly a lunation", [](Lists& l) { l.ages.push_back(29.53059); l.cells.push_back({1, 2}); },
       std::nullopt},
      {"gap within the rounding allowance", [](Lists& l) { l.ages[5] = 5.0000000005; }, std::nullopt},
      {"gap beyond the rounding allowance", [](Lists& l) { l.ages[5] = 5.0000000015; },
       "its Moon ages leave a gap wider than 1.0 days"},
  };
  for (const Case& c : cases) {
    // A fresh set for each case, since change edits the lists in place.
    Lists l = daily();
    c.change(l);
    EXPECT_EQ(problem(l), c.problem) << c.name;
  }
  // Without band edges there is one band, and each row holds one cell.
  Lists noEdges = daily();
  noEdges.edges.clear();
  for (auto& row : noEdges.cells) row.pop_back();
  EXPECT_EQ(problem(noEdges), std::nullopt);
  EXPECT_EQ(MoonAvoidanceTable(noEdges.filters, noEdges.ages, noEdges.edges, noEdges.cells).requiredDeg(1, 50), 1);
  // Two cells were right with one edge. Without edges the same row is refused, because the
  // expected count follows from the edges.
  noEdges.cells[3].push_back(4);
  EXPECT_EQ(problem(noEdges), "a row does not have one cell per Moon-altitude band");
}

TEST(MoonAvoidanceTable, OfAndTheConstructorAgree) {
  const Lists l = daily();
  const auto built = MoonAvoidanceTable::of(l.filters, l.ages, l.edges, l.cells);
  ASSERT_TRUE(built.table);
  EXPECT_FALSE(built.problem);
  const MoonAvoidanceTable direct(l.filters, l.ages, l.edges, l.cells);
  EXPECT_EQ(*built.table, direct);
  EXPECT_EQ(std::hash<MoonAvoidanceTable>{}(*built.table), std::hash<MoonAvoidanceTable>{}(direct));

  Lists bad = daily();
  // Age 28 becomes the last, which leaves 1.53059 days to the next new Moon. Its row goes too, so
  // that the row count still matches the ages.
  bad.ages.pop_back();
  bad.cells.pop_back();
  const auto refused = MoonAvoidanceTable::of(bad.filters, bad.ages, bad.edges, bad.cells);
  EXPECT_FALSE(refused.table);
  EXPECT_EQ(refused.problem, "its Moon ages leave a gap wider than 1.0 days");
  try {
    MoonAvoidanceTable(bad.filters, bad.ages, bad.edges, bad.cells);
    // FAIL records the failure and returns, so a constructor that does not throw cannot slip past
    // the check in the catch block.
    FAIL() << "built a bad table";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Not a moon table: its Moon ages leave a gap wider than 1.0 days");
  }
}

TEST(MoonAvoidanceProfile, ForFilterDropsATableThatDoesNotCover) {
  const Lists l = daily();
  const MoonAvoidanceProfile plain{"Broadband", 120, 7, 2, -10, 20, std::nullopt};
  MoonAvoidanceProfile measured = plain;
  measured.table = MoonAvoidanceTable(l.filters, l.ages, l.edges, l.cells);
  EXPECT_EQ(measured.forFilter("Ha"), measured);
  EXPECT_TRUE(measured.forFilter("Ha").table);
  // Filter names match by exact case. A name the table does not cover gives back the profile with
  // every other field unchanged.
  EXPECT_EQ(measured.forFilter("ha"), plain);
  EXPECT_EQ(measured.forFilter("OIII"), plain);
  EXPECT_EQ(plain.forFilter("anything"), plain);
  EXPECT_NE(plain, measured);

  MoonAvoidanceProfile negativeZero = plain;
  negativeZero.minAltDeg = -0.0;
  MoonAvoidanceProfile zero = plain;
  zero.minAltDeg = 0.0;
  // The built-in == calls -0.0 and 0.0 equal, so the profile's comparison has to be stricter than
  // that.
  EXPECT_NE(negativeZero, zero);
  EXPECT_EQ(std::hash<MoonAvoidanceProfile>{}(measured.forFilter("OIII")), std::hash<MoonAvoidanceProfile>{}(plain));
}

}  // namespace
}  // namespace vesperline
