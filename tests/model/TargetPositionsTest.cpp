/*
 * Checks how an ImagingSession turns twilight ranges, targets and motions into time bins with a
 * position per bin for moving targets, and how it turns target windows into a gate on times. Each
 * test fills a fields struct, builds a session from it and reads positions() or windowGate().
 * FakeMotion answers with a right ascension equal to the second it is asked for, so an expected RA
 * names the bin that was used.
 */
#include <gtest/gtest.h>

#include "SessionTesting.h"
#include "model/TargetPositions.h"

namespace vesperline {
namespace {

using testing::FakeMotion;
using testing::target;

TEST(TargetPositions, BinStartsAndLookups) {
  auto f = testing::fields();
  f.criteria.timeBinMinutes = 5;
  // With 300-second bins, 1000 to 2000 gives 1000, 1300, 1600 and 1900, the last one cut short,
  // and 5000 to 5600 gives 5000 and 5300. The end of a range is excluded and the bins come out
  // ascending.
  f.twilightRanges = {{5000, 5600}, {1000, 2000}, {7000, 7000}};  // out of order; an empty night
  const auto comet = target("comet", "c1");
  const auto fixed = target("fixed", "f1");
  const auto anonymous = target("anonymous");
  f.targets = {comet, fixed, anonymous};
  f.motions = {{"c1", std::make_shared<const FakeMotion>()}};
  const ImagingSession session(f);

  const TargetPositions& p = session.positions();
  EXPECT_EQ(p.bins(), (std::vector<std::int64_t>{1000, 1300, 1600, 1900, 5000, 5300}));
  EXPECT_TRUE(p.hasMotion());
  ASSERT_EQ(p.moving().size(), 1u);
  EXPECT_EQ(p.moving()[0].first, "c1");
  struct Case {
    std::int64_t at;
    double ra;
  };
  // A lookup takes the last bin that starts at or before the time: 1599 reads 1300, and 4999, in
  // the gap between two nights, still reads 1900. Times before the first bin use the first, so 500
  // reads 1000.
  for (const Case& c : {Case{500, 1000}, Case{1000, 1000}, Case{1300, 1300}, Case{1599, 1300}, Case{2500, 1900},
                        Case{4999, 1900}, Case{99999, 5300}}) {
    EXPECT_EQ(p.raDegAt(*comet, c.at), c.ra) << c.at;
    EXPECT_EQ(p.decDegAt(*comet, c.at), -5.0);
    EXPECT_EQ(p.positionAt(*comet, c.at), (SkyPosition{c.ra, -5.0})) << c.at;
  }
  EXPECT_EQ(p.raDegAt(*fixed, 1300), 10.0);
  EXPECT_EQ(p.decDegAt(*anonymous, 1300), 20.0);
  EXPECT_EQ(p.positionAt(*fixed, 1300), (SkyPosition{10.0, 20.0}));
  EXPECT_EQ(p.positionAt(*anonymous, 1300), (SkyPosition{10.0, 20.0}));
  EXPECT_EQ(p.binIndexAt(500), 0u);
  EXPECT_EQ(p.binIndexAt(99999), 5u);
  EXPECT_EQ(p.trackIndexOf(*comet), 0u);
  EXPECT_FALSE(p.trackIndexOf(*fixed));
}

TEST(TargetPositions, FixedWhenNothingMovesOrNoBinExists) {
  auto f = testing::fields();
  f.twilightRanges = {{1000, 2000}};
  f.targets = {target("a", "a")};
  // Addresses are compared, because a session with nothing to track must hand out the one shared
  // fixed table and not an equal copy.
  EXPECT_EQ(&ImagingSession(f).positions(), TargetPositions::FIXED().get());  // no motions

  auto stray = f;
  const auto motion = std::make_shared<const FakeMotion>();
  // This motion's id matches no target, so it is dropped without being asked for a position and
  // calls() stays 0.
  stray.motions = {{"nobody", motion}};
  const ImagingSession straySession(stray);
  EXPECT_EQ(&straySession.positions(), TargetPositions::FIXED().get());
  EXPECT_FALSE(straySession.positions().hasMotion());
  EXPECT_EQ(straySession.positions().raDegAt(*f.targets[0], 1500), 10.0);
  EXPECT_EQ(motion->calls(), 0);

  auto noBins = f;
  // A range with equal ends yields no bin, so even a motion that matches a target leaves the fixed
  // table.
  noBins.twilightRanges = {{3000, 3000}};
  noBins.motions = {{"a", motion}};
  EXPECT_EQ(&ImagingSession(noBins).positions(), TargetPositions::FIXED().get());
}

TEST(TargetPositions, BinsAtTheEndsOfTheTimeLine) {
  auto f = testing::fields();
  f.targets = {target("a", "a", {1})};
  f.criteria.timeBinMinutes = 0;  // one-second bins from the exposure
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  // The excluded end is the largest 64-bit value, which leaves exactly three one-second bins.
  f.twilightRanges = {{max - 3, max}};
  f.motions = {{"a", std::make_shared<const FakeMotion>()}};
  EXPECT_EQ(ImagingSession(f).positions().bins(), (std::vector<std::int64_t>{max - 3, max - 2, max - 1}));
}

TEST(TargetWindowGate, HalfOpenWindowsPerTargetId) {
  auto f = testing::fields();
  const auto a = target("a", "a");
  const auto b = target("b", "b");
  const auto c = target("c", "c");
  const auto anonymous = target("anonymous");
  f.targets = {a, b, c, anonymous};
  // The start of a window is included and its end is not: 100 and 199 pass, 200 fails. Target b
  // has no window and is free at all times, whereas c has an empty one and is held back.
  f.windows = {{"a", 100, 200}, {"a", 300, 400}, {"c", 500, 500}};
  const ImagingSession session(f);
  const TargetWindowGate& gate = session.windowGate();
  EXPECT_TRUE(gate.hasWindows());
  for (std::int64_t t : {100, 199, 300, 399}) EXPECT_TRUE(gate.allows(*a, t)) << t;
  for (std::int64_t t : {200, 250, 400, 50}) EXPECT_FALSE(gate.allows(*a, t)) << t;
  for (std::int64_t t : {0, 250, 10000}) EXPECT_TRUE(gate.allows(*b, t));
  EXPECT_FALSE(gate.allows(*c, 500));  // an empty window admits nothing
  EXPECT_TRUE(gate.hasWindow(*c));
  EXPECT_FALSE(gate.hasWindow(*b));
  EXPECT_TRUE(gate.allows(*anonymous, 50));
  // The windows of one target are flattened into a single list in which starts and ends alternate.
  EXPECT_EQ(gate.windowed()[0].second, (std::vector<std::int64_t>{100, 200, 300, 400}));

  EXPECT_EQ(&ImagingSession(testing::fields()).windowGate(), TargetWindowGate::NONE().get());
  EXPECT_FALSE(TargetWindowGate::NONE()->hasWindows());
  EXPECT_TRUE(TargetWindowGate::NONE()->allows(*a, 50));
  EXPECT_NE(session.windowGate(), ImagingSession(f).windowGate());  // identity
}

}  // namespace
}  // namespace vesperline
