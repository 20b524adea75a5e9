/*
 * Checks the quality side of schedule scoring from the bottom up. Slots are cut into exposures,
 * each exposure gets its conditions and air mass, and air mass is scored against the best the
 * target reaches at transit. Active filter preference rules then yield a boost, and the last tests
 * blend the two into one quality value. The slot's own record describes its first exposure, while
 * later ones are looked up in the bins or computed from the sky, so many cases give slot and bins
 * different values to tell the sources apart.
 */
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "astronomy/AltAzCalculator.h"
#include "model/ImagingSession.h"
#include "optimizer/ScoringTesting.h"
#include "optimizer/fit/AirmassObjective.h"
#include "optimizer/fit/ExposureWalk.h"
#include "optimizer/fit/FilterPreferenceQuality.h"

namespace vesperline::optimizer {
namespace {

using fixture::NIGHT0;

FilterPreferenceRule rule(PreferenceCondition c, PreferenceComparator cmp, int threshold, std::vector<std::string> filters,
                          PreferenceAggressiveness a) {
  FilterPreferenceRule r;
  r.condition = c;
  r.comparator = cmp;
  r.threshold = threshold;
  for (auto& f : filters) r.preferredFilters.emplace_back(f);
  r.aggressiveness = a;
  return r;
}

const auto AT_LEAST = PreferenceComparator::AT_LEAST;
const auto AT_MOST = PreferenceComparator::AT_MOST;

TEST(ExposureWalkTest, SlotsAreCutIntoExposuresWithTruncatedMidpoints) {
  // The odd 301 s exposure is there to show the midpoint being truncated.
  const auto s = fixture::session({fixture::target("A", 10, 40, {{"L", 3000, 300}, {"R", 3000, 301}})});
  ScheduleSlot slew;
  slew.type = SlotType::SLEW;
  slew.target = s->targets()[0];
  ScheduleSlot none = fixture::imaging(*s, 1, NIGHT0 + 5000, 0);
  const std::vector<ScheduleSlot> slots{slew, fixture::imaging(*s, 0, NIGHT0, 3), none};
  std::vector<std::tuple<std::int32_t, std::int64_t, std::int64_t>> seen;  // index, start, midpoint
  // The index restarts at 0 for each slot and the start advances by the exposure length, without
  // gaps. The slew slot produces no call.
  forEachExposure(slots, [&](const ScheduleSlot&, std::int32_t i, std::int64_t start, std::int32_t e) {
    seen.emplace_back(i, start, midEpochOf(start, e));
  });
  const std::vector<std::tuple<std::int32_t, std::int64_t, std::int64_t>> expected{
      {0, NIGHT0, NIGHT0 + 150},
      {1, NIGHT0 + 300, NIGHT0 + 450},
      {2, NIGHT0 + 600, NIGHT0 + 750},
      {0, NIGHT0 + 5000, NIGHT0 + 5150},  // 0 subframes still give one exposure; 301 / 2 = 150
  };
  EXPECT_EQ(seen, expected);
}

TEST(ExposureWalkTest, BinLookupClampsToTheBinsItHas) {
  // The bins are listed out of time order on purpose; the answers below go by epoch. The last one
  // lies a day later, which leaves a long gap between the nights.
  const BinList b = fixture::bins({{.epochSec = NIGHT0 + 600}, {.epochSec = NIGHT0}, {.epochSec = NIGHT0 + 300},
                                   {.epochSec = NIGHT0 + 86400, .nightIdx = 1}});
  const BinsByEpoch lookup(b);
  struct Case {
    std::int64_t epoch;
    std::int64_t binStart;
  };
  // The answer is the latest bin starting at or before the epoch: 299 still belongs to the bin at
  // 0. An epoch before the first bin gets the first one, and 20000, in the gap, stays with the
  // last bin of the earlier night.
  for (const Case c : {Case{NIGHT0 + 300, NIGHT0 + 300}, Case{NIGHT0 + 299, NIGHT0}, Case{NIGHT0 - 1, NIGHT0},
                       Case{NIGHT0 + 20000, NIGHT0 + 600}, Case{NIGHT0 + 3 * 86400, NIGHT0 + 86400}}) {
    SCOPED_TRACE(c.epoch - NIGHT0);
    ASSERT_NE(lookup.at(c.epoch), nullptr);
    EXPECT_EQ(lookup.at(c.epoch)->epochSec, c.binStart);
  }
  // With no bins there is nothing to clamp to, so callers must be ready for a null result.
  EXPECT_EQ(BinsByEpoch(fixture::bins({})).at(NIGHT0), nullptr);
  // Walking on from an earlier epoch's answer finds what the search finds, before the
  // first bin, inside a night, across the gap between nights and past the last bin.
  std::size_t k = *lookup.indexAt(NIGHT0 - 500);
  // Each answer is the starting point of the next step, so epochs must not go backwards here. A
  // step of 97 s does not divide the 300 s bin spacing, so the walk meets the bins at changing
  // offsets.
  for (std::int64_t t = NIGHT0 - 500; t <= NIGHT0 + 2 * 86400; t += 97) {
    k = lookup.indexFrom(k, t);
    ASSERT_EQ(k, *lookup.indexAt(t)) << t - NIGHT0;
  }
}

TEST(ExposureWalkTest, ConditionsAndAirmassOfLaterExposuresComeFromBinsAndTheSky) {
  const auto s = fixture::session({fixture::target("A", 10, 40, {{"L", 3000, 300}})});
  const BinsByEpoch lookup(fixture::bins({{.epochSec = NIGHT0, .seeing = 2}, {.epochSec = NIGHT0 + 300, .seeing = 6}}));
  ScheduleSlot slot = fixture::imaging(*s, 0, NIGHT0, 3, -1, 1.7);
  slot.seeingForecast = 4;
  // The bin at this instant says 2, so 4 can only come from the slot.
  EXPECT_EQ(exposureConditions(slot, 0, NIGHT0, lookup).seeing, 4);  // the slot's own record
  EXPECT_EQ(exposureConditions(slot, 1, NIGHT0 + 300, lookup).seeing, 6);
  // Ten minutes in is past the last bin's start, so the lookup clamps to that bin.
  EXPECT_EQ(exposureConditions(slot, 2, NIGHT0 + 600, lookup).seeing, 6);
  // An empty lookup falls back to the slot's record, even for a later exposure.
  EXPECT_EQ(exposureConditions(slot, 1, NIGHT0 + 300, BinsByEpoch()).seeing, 4);

  // The first exposure takes the 1.7 recorded on the slot instead of computing an air mass.
  EXPECT_EQ(exposureAirmass(slot, 0, NIGHT0, 300, *s), 1.7);
  // The altitude is taken at the middle of the second exposure: 300 + 300 / 2 = 450 s into the
  // night.
  const double alt = AltAzCalculator::altitudeDeg(10, 40, s->location(), NIGHT0 + 450);
  EXPECT_EQ(altitudeAtMidpoint(slot, NIGHT0 + 300, 300, *s), alt);
  EXPECT_EQ(exposureAirmass(slot, 1, NIGHT0 + 300, 300, *s), AirmassCalculator::airmass(alt));
  // Below the horizon: the 38.0 cap. RA 190 stands near lower culmination at this hour.
  const auto low = fixture::session({fixture::target("S", 190, -30, {{"L", 3000, 300}})});
  ScheduleSlot under = fixture::imaging(*low, 0, NIGHT0, 2);
  // Guards the setup: if the target stood above the horizon, the check of the cap would be testing
  // something else.
  ASSERT_LT(altitudeAtMidpoint(under, NIGHT0 + 300, 300, *low), 0.0);
  EXPECT_EQ(exposureAirmass(under, 1, NIGHT0 + 300, 300, *low), 38.0);
}

TEST(ExposureWalkTest, SecondsWeightedMean) {
  SecondsWeightedMean m;
  // No entries at all give an empty optional, which callers can tell apart from a mean of 0.
  EXPECT_FALSE(m.mean().has_value());
  m.add(0.5, 300);
  m.add(1.0, 600);
  EXPECT_DOUBLE_EQ(*m.mean(), (0.5 * 300 + 1.0 * 600) / 900);
  // When the weights sum to zero the mean falls back to the plain average, (0.2 + 0.6) / 2,
  // instead of dividing by zero.
  SecondsWeightedMean zero;
  zero.add(0.2, 0);
  zero.add(0.6, 0);
  EXPECT_DOUBLE_EQ(*zero.mean(), 0.4);
}

TEST(AirmassObjectiveTest, TransitRelativeScore) {
  // Kasten and Young 1989 (Applied Optics 28, 4735) at 60 and 30 degrees: 1.15399 and
  // 1.99429; latitude 50 and declination 20 transit at 60 degrees.
  struct Case {
    double lat, dec, airmass, expected, tolerance;
  };
  // The transit altitude is 90 - |lat - dec|, and the score is the air mass there divided by the
  // given one. For 50 and -45 it comes to -5 degrees, so the transit air mass is the cap of 38; a
  // given 19 then scores 38 / 19 = 2. The raw score is therefore not held to 1 at this stage. Rows
  // with tolerance 0.0 demand exact equality.
  const Case cases[] = {
      {50, 20, AirmassCalculator::airmass(30), 0.5786473, 1e-7},
      {50, 20, 1.9942929, 1.1539922 / 1.9942929, 1e-6},
      {50, 20, AirmassCalculator::airmass(60), 1.0, 0.0},
      {50, 80, AirmassCalculator::airmass(60), 1.0, 0.0},  // |lat - dec| counts both ways
      {50, -45, 38.0, 1.0, 0.0},                           // transit below 4 degrees: 38.0
      {50, -45, 19.0, 2.0, 0.0},
      {-30, -30, AirmassCalculator::airmass(90), 1.0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dec);
    EXPECT_NEAR(AirmassObjective::transitRelativeScore(c.lat, c.dec, c.airmass), c.expected, c.tolerance);
  }
  EXPECT_NEAR(AirmassCalculator::airmass(90), 0.9997120, 1e-7);
}

TEST(AirmassObjectiveTest, ScoreIsTheSecondsWeightedMeanSpreadOverTheRange) {
  const auto s = fixture::session({fixture::target("A", 10, 20, {{"L", 3000, 300}, {"R", 3000, 600}})});
  const double t = AirmassCalculator::airmass(60);  // the target's transit air mass
  // One exposure each (the slots' recorded air mass): scores 1.0 over 300 s and 0.5 over
  // 600 s give a mean of 2/3.
  const Schedule sched = fixture::schedule(
      {fixture::imaging(*s, 0, NIGHT0, 1, -1, t), fixture::imaging(*s, 1, NIGHT0 + 400, 1, -1, 2 * t)});
  EXPECT_DOUBLE_EQ(AirmassObjective(std::nullopt).score(sched, *s), (1.0 * 300 + 0.5 * 600) / 900);
  // The mean 2/3 is mapped onto the range: (2/3 - 0.5) / 0.5 = 1/3.
  EXPECT_DOUBLE_EQ(AirmassObjective(ScoreRange{0.5, 1.0}).score(sched, *s), (2.0 / 3.0 - 0.5) / 0.5);
  // The mean lies below the low end of the range, so the result is held at 0 and not negative.
  EXPECT_EQ(AirmassObjective(ScoreRange{0.8, 1.0}).score(sched, *s), 0.0);
  EXPECT_EQ(AirmassObjective(std::nullopt).score(Schedule{}, *s), 0.0);
  // Half the transit air mass gives a raw score of 2, which the final score holds to 1.
  EXPECT_EQ(AirmassObjective(std::nullopt).score(fixture::schedule({fixture::imaging(*s, 0, NIGHT0, 1, -1, 0.5 * t)}), *s),
            1.0);
}

TEST(AirmassObjectiveTest, AchievableRangeOverValidBlocksAboveTheHorizon) {
  const auto s = fixture::session({fixture::target("A", 10, 40, {{"L", 3000, 300}}),
                                   fixture::target("S", 190, -30, {{"L", 3000, 300}})});
  // One bin, one target: no spread, no range. Target S is below the horizon: skipped.
  EXPECT_FALSE(AirmassObjective::computeAchievableScoreRange(*s, fixture::bins({{.validBlocks = {0, 1}}})).has_value());
  EXPECT_FALSE(AirmassObjective::computeAchievableScoreRange(*s, fixture::bins({})).has_value());
  // Three hours apart, the same target stands at two altitudes, which gives the range its spread.
  const BinList two = fixture::bins({{.epochSec = NIGHT0, .validBlocks = {0}}, {.epochSec = NIGHT0 + 3 * 3600, .validBlocks = {0}}});
  const auto range = AirmassObjective::computeAchievableScoreRange(*s, two);
  ASSERT_TRUE(range.has_value());
  const auto scoreAt = [&](std::int64_t epoch) {
    return AirmassObjective::transitRelativeScore(
        50, 40, AirmassCalculator::airmass(AltAzCalculator::altitudeDeg(10, 40, s->location(), epoch)));
  };
  // Exact equality pins the sampling instant: altitudes are taken at the start of a bin, not at
  // its middle. Using min and max keeps the check free of whether the target is rising or setting.
  EXPECT_EQ(range->low, std::min(scoreAt(NIGHT0), scoreAt(NIGHT0 + 3 * 3600)));
  EXPECT_EQ(range->high, std::max(scoreAt(NIGHT0), scoreAt(NIGHT0 + 3 * 3600)));
}

TEST(FilterPreferenceQualityTest, RuleActivityAndBoosts) {
  const auto HIGH = PreferenceAggressiveness::HIGH;
  const auto seeing = rule(PreferenceCondition::SEEING, AT_MOST, 3, {"Ha"}, HIGH);
  const auto moon = rule(PreferenceCondition::MOON, AT_LEAST, 50, {"Ha", "OIII"}, HIGH);
  struct Case {
    const char* what;
    PreferenceConditions c;
    bool seeingActive;
    bool moonActive;
  };
  const Case cases[] = {
      {"seeing 3", {3, std::nullopt, true, 10.0, 0.1}, true, false},
      {"seeing 2", {2, std::nullopt, true, 10.0, 0.1}, true, false},
      {"seeing 4", {4, std::nullopt, true, 10.0, 0.1}, false, false},
      {"no seeing", {std::nullopt, std::nullopt, true, 10.0, 0.1}, false, false},
      {"Moon down", {std::nullopt, std::nullopt, true, -2.0, 0.1}, false, true},
      {"Moon up 49 %", {std::nullopt, std::nullopt, true, 10.0, 0.49}, false, false},
      {"Moon up 50 %", {std::nullopt, std::nullopt, true, 10.0, 0.5}, false, true},
      {"no Moon values", {std::nullopt, std::nullopt, true, std::nullopt, std::nullopt}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(anyRuleIsActive({seeing}, c.c), c.seeingActive);
    EXPECT_EQ(anyRuleIsActive({moon}, c.c), c.moonActive);
    EXPECT_EQ(anyRuleIsActive({seeing, moon}, c.c), c.seeingActive || c.moonActive);
  }
  // Meets both rules at once: seeing 2 is within 3, and a Moon below the horizon satisfies the
  // Moon rule despite 90 % illumination.
  const PreferenceConditions both{2, std::nullopt, true, -2.0, 0.9};
  EXPECT_DOUBLE_EQ(qualityBoostFor(FilterType("Ha"), both, {seeing, moon}), 0.6);  // two HIGH rules
  EXPECT_DOUBLE_EQ(qualityBoostFor(FilterType("OIII"), both, {seeing, moon}), 0.3);
  EXPECT_EQ(qualityBoostFor(FilterType("L"), both, {seeing, moon}), 0.0);  // listed by neither
  EXPECT_EQ(qualityBoostFor(FilterType("ha"), both, {seeing, moon}), 0.0);  // names match exactly
  // Without rules the weight is 0, which leaves the air mass score alone in the blend. A LOW and a
  // MEDIUM rule together weigh 0.2.
  EXPECT_EQ(preferenceBlendWeight({}), 0.0);
  EXPECT_EQ(preferenceBlendWeight({rule(PreferenceCondition::ALWAYS, AT_LEAST, 0, {"L"}, PreferenceAggressiveness::LOW),
                                   rule(PreferenceCondition::ALWAYS, AT_LEAST, 0, {"L"}, PreferenceAggressiveness::MEDIUM)}),
            0.2);
}

TEST(FilterPreferenceQualityTest, BlendOfAirmassAndBoost) {
  // b 0.3, a 0.8 and m = maxBoost: 0.7 x 0.8 + 0.3 x 1 = 0.86.
  EXPECT_DOUBLE_EQ(blendQuality(0.8, 0.3, 0.3, 0.3), 0.86);
  EXPECT_DOUBLE_EQ(blendQuality(0.8, 0.3, 0.6, 0.3), 0.86);  // n held to 1
  // A mean boost of 0 still counts and pulls the score down: 0.9 x 0.8 + 0.1 x 0 = 0.72. An empty
  // mean, as in the next check, leaves 0.8 untouched.
  EXPECT_DOUBLE_EQ(blendQuality(0.8, 0.1, 0.0, 0.3), 0.72);
  EXPECT_EQ(blendQuality(0.8, 0.3, std::nullopt, 0.3), 0.8);  // no eligible exposure
  EXPECT_EQ(blendQuality(0.8, 0.3, 0.3, 0.0), 0.8);           // nothing achievable
  EXPECT_EQ(blendQuality(0.8, 0.0, 0.3, 0.3), 0.8);           // no rule
}

TEST(FilterPreferenceQualityTest, QualityOfSchedules) {
  const auto ha = rule(PreferenceCondition::SEEING, AT_MOST, 3, {"Ha"}, PreferenceAggressiveness::HIGH);
  const auto s = fixture::session({fixture::target("A", 10, 20, {{"L", 3000, 300}, {"Ha", 3000, 300}})}, 1, 8.0,
                                  [&](ImagingSession::Fields& f) { f.criteria.filterPreferenceRules = {ha}; });
  // The seeing rule holds in the first bin and fails in the second, so the two exposures of a slot
  // starting at NIGHT0 fall on either side of it.
  const BinList b = fixture::bins({{.epochSec = NIGHT0, .validBlocks = {0, 1}, .seeing = 2},
                                   {.epochSec = NIGHT0 + 300, .validBlocks = {0, 1}, .seeing = 5}});
  const BinsByEpoch lookup(b);
  // Block 1, the Ha block, is valid in the bin with seeing 2, so one HIGH rule's 0.3 can be
  // reached.
  EXPECT_DOUBLE_EQ(maxAchievableBoost({ha}, b, s->imagingBlocks()), 0.3);
  EXPECT_EQ(maxAchievableBoost({}, b, s->imagingBlocks()), 0.0);
  // The rule is active here, but only the L block is valid and the rule does not list L.
  EXPECT_EQ(maxAchievableBoost({ha}, fixture::bins({{.validBlocks = {0}, .seeing = 2}}), s->imagingBlocks()), 0.0);

  const AirmassObjective airmass(std::nullopt);
  const double t = AirmassCalculator::airmass(60);
  // Ha, 2 exposures: the first under the slot's seeing 3 (active), the second under the
  // second bin's seeing 5 (no rule active: not eligible). Mean boost 0.3 = maxBoost.
  ScheduleSlot haSlot = fixture::imaging(*s, 1, NIGHT0, 2, -1, t);
  haSlot.seeingForecast = 3;
  const Schedule sched = fixture::schedule({haSlot});
  const auto m = meanEligibleBoost(sched.slots, {ha}, lookup);
  ASSERT_TRUE(m.has_value());
  // The mean runs over the single eligible exposure. Counting the second one as 0 would give 0.15.
  EXPECT_DOUBLE_EQ(*m, 0.3);
  const double a = airmass.score(sched, *s);
  EXPECT_DOUBLE_EQ(computeQuality(sched, *s, airmass, lookup, 0.3), 0.7 * a + 0.3 * 1.0);
  // The same schedule against twice the achievable boost: 0.3 / 0.6 = 0.5 of the preference share.
  EXPECT_DOUBLE_EQ(computeQuality(sched, *s, airmass, lookup, 0.6), 0.7 * a + 0.3 * 0.5);
  EXPECT_EQ(computeQuality(sched, *s, airmass, lookup, 0.0), a);

  // L under the same conditions: eligible (the rule is active) but boost 0.
  ScheduleSlot lSlot = fixture::imaging(*s, 0, NIGHT0, 1, -1, t);
  lSlot.seeingForecast = 3;
  // The exposure is taken at transit air mass, so that part scores 1. Choosing L while the rule
  // asks for Ha forfeits the whole 0.3.
  EXPECT_DOUBLE_EQ(computeQuality(fixture::schedule({lSlot}), *s, airmass, lookup, 0.3), 0.7 * 1.0);
  // No rule active for any exposure: the airmass score alone.
  ScheduleSlot calm = lSlot;
  // Seeing 6 switches the rule off, so the same L exposure is no longer held against the schedule.
  calm.seeingForecast = 6;
  EXPECT_EQ(computeQuality(fixture::schedule({calm}), *s, airmass, lookup, 0.3), 1.0);
  // Nothing imaged: 0.
  ScheduleSlot slew;
  slew.type = SlotType::SLEW;
  slew.target = s->targets()[0];
  EXPECT_EQ(computeQuality(fixture::schedule({slew}), *s, airmass, lookup, 0.3), 0.0);
}

}  // namespace
}  // namespace vesperline::optimizer
