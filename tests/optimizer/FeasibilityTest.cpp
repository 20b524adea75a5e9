/*
 * Checks the diagnosis of why a filter plan can or cannot be imaged on each night.
 * diagnoseFeasibility cuts the nights into 300 s bins, tests each plan against demand,
 * switched-off filters, windows, altitude and Moon, and reports a reason per night;
 * diagnoseFeasibilityWithMasks also returns the per-bin flags behind it. The first tests run it on
 * sessions with real sky positions for one fixed site, where a far northern and a far southern
 * target make the outcome certain. Later ones fill report structs by hand to check the rules that
 * sum nights up, and the last goes back to a session, now with a reservation.
 */
#include <gtest/gtest.h>

#include "astronomy/AltAzCalculator.h"
#include "astronomy/MoonCalculator.h"
#include "astronomy/NightCalculator.h"
#include "astronomy/TimeScales.h"
#include "optimizer/Feasibility.h"
#include "optimizer/OptimizerTesting.h"
#include "optimizer/TimeBins.h"

namespace vesperline::optimizer {
namespace {

using namespace testing;

const Location SITE{48.0, 11.0, 500.0, std::string("UTC")};

TwilightRange nightOf(int dayOffset) {
  return NightCalculator::twilightRange(text::LocalDate{2024, 1, 15}.plusDays(dayOffset), SITE,
                                        TwilightType::ASTRONOMICAL);
}

// Fixes place and date so that sky positions agree with SITE and nightOf, whose values the tests
// compute with directly. It passes the nights on in the order given and takes no reservations.
std::shared_ptr<const ImagingSession> sessionOf(std::vector<TargetRef> targets, std::vector<TwilightRange> nights,
                                                OptimizationCriteria crit = criteria(), std::set<std::string> off = {},
                                                std::vector<TargetWindow> windows = {}) {
  ImagingSession::Fields f;
  f.nightDate = text::LocalDate{2024, 1, 15};
  f.location = SITE;
  f.targets = std::move(targets);
  f.criteria = std::move(crit);
  f.twilightRanges = std::move(nights);
  f.unavailableFilters = std::move(off);
  f.windows = std::move(windows);
  return std::make_shared<const ImagingSession>(std::move(f));
}

// At latitude 48 a declination of 85 keeps the target between about 43 and 53 degrees at any hour,
// so altitude does not block it.
TargetRef north(std::vector<FilterPlan> plans, const std::string& name = "North", std::int32_t minMinutes = 0,
                std::optional<std::string> id = std::nullopt) {
  return target(name, std::move(plans), minMinutes, std::nullopt, std::move(id), 30.0, 85.0);
}
// At latitude 48 a declination of -80 peaks at about -38 degrees, so this target stays below the
// horizon whatever the night or right ascension.
TargetRef south(std::vector<FilterPlan> plans) {
  return target("South", std::move(plans), 0, std::nullopt, std::nullopt, 30.0, -80.0);
}

// A started bin counts as a whole one, so 601 s give three bins of 300 s; an empty or reversed
// range gives none. The longest run counts consecutive true flags, here the last three.
TEST(Feasibility, BinCountsAndRuns) {
  EXPECT_EQ(binCount({0, 0}, 300), 0);
  EXPECT_EQ(binCount({0, 1}, 300), 1);
  EXPECT_EQ(binCount({0, 600}, 300), 2);
  EXPECT_EQ(binCount({0, 601}, 300), 3);
  EXPECT_EQ(binCount({10, 5}, 300), 0);
  EXPECT_EQ(longestRun({}), 0);
  EXPECT_EQ(longestRun({false, true, true, false, true, true, true}), 3);
}

// The same night is judged three times with one thing changed, so each reason has one cause. With
// no Moon separation required, the northern target is feasible in every bin of the night, which
// also shows that the feasible count is not cut short at the ends.
TEST(Feasibility, ReasonsFromTheSkyOfEachNight) {
  OptimizationCriteria crit = criteria();
  crit.minMoonSeparationDeg = 0.0;
  OptimizationCriteria moonBound = criteria();
  moonBound.minMoonSeparationDeg = 180.0;  // never far enough
  const TwilightRange night = nightOf(0);
  const std::int32_t bins = binCount(night, 300);
  struct Case {
    TargetRef target;
    OptimizationCriteria crit;
    BlockReason reason;
    std::int32_t feasible;
  };
  for (const Case& c : {Case{north({plan("L", 3600, 60)}), crit, BlockReason::NONE, bins},
                        Case{south({plan("L", 3600, 60)}), crit, BlockReason::ALTITUDE, 0},
                        Case{north({plan("L", 3600, 60)}), moonBound, BlockReason::MOON, 0}}) {
    const FeasibilityReport report = diagnoseFeasibility(*sessionOf({c.target}, {night}, c.crit));
    ASSERT_EQ(report.targets.size(), 1u);
    const FilterFeasibility& f = report.targets[0].filters[0];
    ASSERT_EQ(f.nights.size(), 1u);
    EXPECT_EQ(f.nights[0].reason, c.reason) << toString(c.reason);
    EXPECT_EQ(f.nights[0].feasibleBins, c.feasible);
    EXPECT_EQ(f.primaryReason(), c.reason);
    EXPECT_EQ(report.targets[0].isSchedulable(), c.feasible > 0);
  }
  // The southern target: its peak altitude is reported, with no best bin the separation
  // is 0 and the requirement is the mid-night one.
  const FeasibilityReport report = diagnoseFeasibility(*sessionOf({south({plan("L", 3600, 60)})}, {night}, crit));
  const NightFilterFeasibility& n = report.targets[0].filters[0].nights[0];
  EXPECT_LT(n.peakAltitudeDeg, 0.0);
  EXPECT_EQ(n.bestSeparationDeg, 0.0);
  EXPECT_EQ(n.requiredSeparationDeg, 0.0);
}

// Each condition alone is met in some bin but never both in the same one, so neither ALTITUDE nor
// MOON would describe the night. Whether such a night exists depends on the real sky, so the test
// searches for a fitting target instead of fixing one.
TEST(Feasibility, UpHereAndMoonClearThereButNeverBothIsAltitudeAndMoon) {
  // A target and a Moon band edge such that the target stands above the floor only in
  // bins where the Moon is too high (the table avoids the Moon at or above the edge).
  const TwilightRange night = nightOf(0);
  for (double ra = 0.0; ra < 360.0; ra += 15.0) {
    std::vector<double> alt, moonAlt;
    // Sampled every 300 s from the night's start, the bin length the tests count with, so that the
    // search and the diagnosis look at the same moments.
    for (std::int64_t t = night.first; t < night.last; t += 300) {
      alt.push_back(AltAzCalculator::altitudeDeg(ra, 20.0, SITE, t));
      moonAlt.push_back(MoonCalculator::altitudeDeg(SITE, t));
    }
    // Floors and edges are taken from the sampled altitudes themselves, which covers each split of
    // the bins these thresholds can make. Comparisons match the rules under test: at the floor
    // counts as up, at the edge counts as too high.
    for (double floor : alt) {
      for (double edge : moonAlt) {
        bool up = false, clear = false, both = false;
        for (std::size_t i = 0; i < alt.size(); ++i) {
          up = up || alt[i] >= floor;
          clear = clear || moonAlt[i] < edge;
          both = both || (alt[i] >= floor && moonAlt[i] < edge);
        }
        // Example with two bins: target up with the Moon high, then target low with the Moon
        // clear, gives up and clear but not both, which is wanted. The first such combination is
        // tested and ends the search.
        if (!up || !clear || both) continue;
        FilterPlan p = plan("L", 3600, 60);
        p.moonProfile = tableProfile(bandTable(edge, 0.0, std::nullopt));
        OptimizationCriteria crit = criteria();
        crit.minAltitudeDeg = floor;
        const auto report =
            diagnoseFeasibility(*sessionOf({target("T", {p}, 0, std::nullopt, std::nullopt, ra, 20.0)}, {night}, crit));
        EXPECT_EQ(report.targets[0].filters[0].nights[0].reason, BlockReason::ALTITUDE_AND_MOON);
        return;
      }
    }
  }
  FAIL() << "no target and edge found for this night";
}

// The target's stretch is measured on bins where at least one of its plans is feasible, not plan
// by plan. If A covers the first part of the night and B the rest, neither fills it alone, yet the
// target can be imaged without a break.
TEST(Feasibility, PlansFeasibleInTurnMakeOneUnbrokenStretchForTheTarget) {
  // The northern target is up all night; plan A may image while the Moon is below its
  // mid-night altitude, plan B while it is above.
  const TwilightRange night = nightOf(0);
  const double edge = MoonCalculator::altitudeDeg(SITE, (night.first + night.last) / 2);
  FilterPlan a = plan("L", 3600, 60);
  // The two tables mirror each other at the same edge: 0.0 accepts any separation in its band and
  // an absent value rules the band out. A bin is therefore open to exactly one of the two plans.
  a.moonProfile = tableProfile(bandTable(edge, 0.0, std::nullopt));
  FilterPlan b = plan("R", 3600, 60);
  b.moonProfile = tableProfile(bandTable(edge, std::nullopt, 0.0));
  const auto s = sessionOf({north({a, b})}, {night});
  const FeasibilityDiagnosis d = diagnoseFeasibilityWithMasks(*s);
  const TargetFeasibility& t = d.report.targets[0];
  // Whole bins are counted, so this can exceed the night's real length by up to 299 s.
  const std::int64_t all = binCount(night, 300) * 300LL;
  EXPECT_GT(t.filters[0].feasibleBins(), 0);
  EXPECT_GT(t.filters[1].feasibleBins(), 0);
  // Guards the test's own setup: if plan A alone covered the night, the full stretch below would
  // not show that plans are joined.
  EXPECT_LT(longestRun(d.masks.targets[0].filters[0].feasible[0]) * 300, all);
  EXPECT_EQ(t.longestUninterruptedFeasibleSec, std::vector<std::int64_t>{all});
  EXPECT_EQ(t.feasibleSecondsByNight, std::vector<std::int64_t>{all});
  EXPECT_EQ(t.bestUninterruptedFeasibleSec(), all);
}

TEST(Feasibility, DemandAndSwitchedOffFiltersAndClosedWindows) {
  OptimizationCriteria crit = criteria();
  crit.minMoonSeparationDeg = 0.0;
  // The diagnosis sorts nights by time, so night index 0 means the earliest one and not the first
  // one passed in. The asserts on the mask's nights depend on this.
  const std::vector<TwilightRange> nights{nightOf(1), nightOf(0)};  // given out of order
  const auto s = sessionOf({north({plan("L", 0, 60), plan("Ha", 3600, 60), plan("R", 3600, 60)}),
                            north({plan("R", 3600, 60)}, "Windowed", 0, std::string("w"))},
                           nights, crit, {"L", "Ha"}, {TargetWindow{"w", 0, 1000}});
  const FeasibilityDiagnosis d = diagnoseFeasibilityWithMasks(*s);
  const FeasibilityReport& report = d.report;
  EXPECT_EQ(report.nightCount, 2);
  ASSERT_EQ(d.masks.nights.size(), 2u);
  EXPECT_EQ(d.masks.nights[0].startEpochSec, nightOf(0).first);
  EXPECT_EQ(d.masks.nights[1].nightIdx, 1);

  const TargetFeasibility& t = report.targets[0];
  // No demand beats switched off; a switched-off plan with demand is switched off everywhere.
  EXPECT_EQ(t.filters[0].nights[0].reason, BlockReason::NO_DEMAND);
  EXPECT_FALSE(t.filters[0].isSwitchedOff());
  EXPECT_EQ(t.filters[1].nights[1].reason, BlockReason::SWITCHED_OFF);
  EXPECT_TRUE(t.filters[1].isSwitchedOff());
  // A switched-off plan is not measured against the sky at all: its row has no feasible bins and
  // zeros for peak altitude and both separations.
  EXPECT_EQ(t.filters[1].nights[1], (NightFilterFeasibility{1, 0, BlockReason::SWITCHED_OFF, 0.0, 0.0, 0.0}));
  EXPECT_EQ(t.filters[2].primaryReason(), BlockReason::NONE);
  EXPECT_TRUE(d.masks.targets[0].filters[1].hasDemand);
  EXPECT_TRUE(d.masks.targets[0].filters[1].switchedOff);
  // The target's feasible time is plan R's alone.
  EXPECT_EQ(t.totalFeasibleSec(), 300LL * (binCount(nights[0], 300) + binCount(nights[1], 300)));

  // A window that never opens in the nights.
  const NightFilterFeasibility& closed = report.targets[1].filters[0].nights[0];
  EXPECT_EQ(closed.reason, BlockReason::OUTSIDE_WINDOW);
  EXPECT_EQ(closed.peakAltitudeDeg, 0.0);
  EXPECT_EQ(closed.bestSeparationDeg, 0.0);
  EXPECT_FALSE(report.targets[1].isSchedulable());
}

TEST(Feasibility, ANightWithoutBinsIsOutsideTheWindowWithTheMidNightRequirement) {
  const TwilightRange night = nightOf(0);
  // First and last are the same instant in this night, so its middle is that instant too.
  const std::int64_t mid = (night.first + night.first) / 2;
  OptimizationCriteria crit = criteria();
  FilterPlan p = plan("L", 3600, 60);
  MoonAvoidanceProfile lorentz;
  lorentz.separationDeg = 100.0;
  lorentz.widthDays = 5.0;
  p.moonProfile = std::make_shared<const MoonAvoidanceProfile>(lorentz);
  const auto report = diagnoseFeasibility(*sessionOf({north({p})}, {{night.first, night.first}}, crit));
  const NightFilterFeasibility& n = report.targets[0].filters[0].nights[0];
  EXPECT_EQ(n.reason, BlockReason::OUTSIDE_WINDOW);
  EXPECT_EQ(n.feasibleBins, 0);
  // Compared for exact equality, so the report has to reach the requirement through the same Moon
  // age and altitude calls as here. Even without a bin it is evaluated, at the night's middle, and
  // not left at 0.
  EXPECT_EQ(n.requiredSeparationDeg,
            moonRequired(&lorentz, MoonCalculator::moonAgeDaysAtJd(JulianDate::fromEpochSec(mid)),
                         MoonCalculator::altitudeDeg(SITE, mid), 30.0));
}

// Builds a filter's result by hand, one night per reason. Nights without a matching entry in
// feasible get 0 feasible bins, so blocked nights need no counts.
FilterFeasibility blocked(std::vector<BlockReason> reasons, std::vector<std::int32_t> feasible = {}) {
  FilterFeasibility f{plan("L", 3600, 60), {}};
  for (std::size_t i = 0; i < reasons.size(); ++i) {
    f.nights.push_back(NightFilterFeasibility{static_cast<std::int32_t>(i), i < feasible.size() ? feasible[i] : 0,
                                              reasons[i], 0.0, 0.0, 0.0});
  }
  return f;
}

// Feasible nights do not take part in the count: two NONE nights against one MOON night still give
// MOON. In a tie of two against two, the reason seen on the earliest night wins, so swapping the
// first night changes the answer. NONE is left when no night is blocked.
TEST(Feasibility, ThePrimaryReasonIsTheCommonestBlockedReasonTheEarliestOnTies) {
  using enum BlockReason;
  EXPECT_EQ(blocked({MOON, MOON, ALTITUDE, ALTITUDE}).primaryReason(), MOON);
  EXPECT_EQ(blocked({ALTITUDE, MOON, MOON, ALTITUDE}).primaryReason(), ALTITUDE);
  EXPECT_EQ(blocked({NONE, NONE, MOON}, {4, 2, 0}).primaryReason(), MOON);
  EXPECT_EQ(blocked({NONE}, {3}).primaryReason(), NONE);
  EXPECT_EQ(blocked({}).primaryReason(), NONE);
  // With no nights at all, blocked every night holds because nothing contradicts it, while
  // switched off needs at least one night that says so.
  EXPECT_TRUE(blocked({}).isBlockedEveryNight());
  EXPECT_FALSE(blocked({}).isSwitchedOff());
}

TEST(Feasibility, TheMinimumImagingTimeIsMetByAShortRemainderOrALongEnoughStretch) {
  // The target wants the given L time plus 1800 s of Ha. Ha blocked by the Moon still counts as
  // wanted time, but switched off it drops out.
  const auto entry = [](std::int32_t minMinutes, std::int32_t desired, std::vector<std::int64_t> longest,
                        bool switchedOff = false) {
    TargetFeasibility t;
    t.target = target("T", {plan("L", desired, 60), plan("Ha", 1800, 60)}, minMinutes);
    t.filters = {blocked({BlockReason::NONE}, {5}),
                 blocked({switchedOff ? BlockReason::SWITCHED_OFF : BlockReason::MOON})};
    t.longestUninterruptedFeasibleSec = std::move(longest);
    t.feasibleSecondsByNight = t.longestUninterruptedFeasibleSec;
    return t;
  };
  // Work no longer than the minimum passes whatever the stretches are. Otherwise one single night
  // has to hold a stretch of at least the minimum: 600 and 1200 s do not add up to meet 3600. A
  // minimum of 0 or a report without nights passes as well.
  EXPECT_TRUE(entry(60, 1800, {600}).meetsMinimumImagingTime());         // 3600 s wanted, minimum 3600
  EXPECT_FALSE(entry(60, 3600, {600, 1200}).meetsMinimumImagingTime());  // 5400 s wanted
  EXPECT_TRUE(entry(60, 3600, {600, 3600}).meetsMinimumImagingTime());
  EXPECT_TRUE(entry(60, 3600, {600}, true).meetsMinimumImagingTime());  // Ha switched off: 3600 s left
  EXPECT_TRUE(entry(0, 36000, {0}).meetsMinimumImagingTime());
  EXPECT_TRUE(entry(60, 36000, {}).meetsMinimumImagingTime());  // no nights

  // Of the three targets only the first is listed. The second wants no more than its minimum, and
  // the third has the same short stretch but no feasible bin, so contiguous time is not what holds
  // it back.
  FeasibilityReport report;
  report.targets = {entry(60, 3600, {600}), entry(60, 1800, {600})};
  report.targets.push_back(entry(60, 3600, {600}));
  report.targets.back().filters = {blocked({BlockReason::MOON})};  // not schedulable
  EXPECT_EQ(report.insufficientContiguousTime(), std::vector<TargetFeasibility>{report.targets[0]});
}

TEST(Feasibility, TheReportListsReservationVerdictsThenSwitchedOffNotes) {
  const TwilightRange night = nightOf(0);
  const TargetRef host = target("M 51", {});
  // Uses session instead of sessionOf because a reservation wall is needed. The wall names filter
  // L, which is also switched off, so one reservation yields two lines.
  const auto report =
      diagnoseFeasibility(*session({north({plan("R", 3600, 60)})}, {night}, criteria(), {"L"},
                                   {wall(host, night.first + 3600, night.first + 7200, 0, night.first, "L")}));
  const std::string window = ReservationWalls::windowText(night.first + 3600, night.first + 7200);
  ASSERT_EQ(report.reservations.size(), 2u);
  // The verdict is compared whole, so a reservation without objections carries no text after its
  // window. The note is only checked for its beginning: rfind from position 0 returns 0 exactly
  // when the text starts with the given string.
  EXPECT_EQ(report.reservations[0], "reserved for M 51 " + window);
  EXPECT_EQ(report.reservations[1].rfind("reserved for M 51 " + window + " \u2014 its filter L is switched off", 0), 0u);
}

}  // namespace
}  // namespace vesperline::optimizer
