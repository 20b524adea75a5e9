/*
 * Checks how a session's nights are cut into 300-second bins and what each bin records about sky,
 * weather and valid blocks. Most tests build a session with sessionWith, pass it to precompute and
 * compare the bins with figures taken from the astronomy calculators at the same instant, or with
 * hand-set ones. Others call related functions directly, for the length of full darkness, the
 * required Moon separation and the transit epoch. The last test carries the bins on into
 * RunContext.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "astronomy/AltAzCalculator.h"
#include "astronomy/MoonCalculator.h"
#include "astronomy/NightCalculator.h"
#include "astronomy/TimeScales.h"
#include "optimizer/OptimizerTesting.h"
#include "optimizer/RunContext.h"
#include "optimizer/TimeBins.h"

namespace vesperline::optimizer {
namespace {

using namespace testing;

// 2024-01-15 at 48 N 11 E: the night's astronomical darkness runs from about 17:20 to
// 05:35 UTC. E is 20:00 UTC, inside it.
constexpr std::int64_t E = 1705348800;

// The night date stays 2024-01-15 whatever ranges are passed, so the astronomical darkness of the
// date does not follow the nights argument.
std::shared_ptr<const ImagingSession> sessionWith(std::vector<TargetRef> targets, std::vector<TwilightRange> nights,
                                                  OptimizationCriteria crit = criteria(),
                                                  std::vector<forecast::ForecastSlot> slots = {},
                                                  std::optional<Weatherless> weatherless = std::nullopt,
                                                  std::vector<TargetWindow> windows = {}) {
  ImagingSession::Fields f;
  f.nightDate = text::LocalDate{2024, 1, 15};
  f.location = Location{48.0, 11.0, 500.0, std::string("UTC")};
  f.targets = std::move(targets);
  f.criteria = std::move(crit);
  f.twilightRanges = std::move(nights);
  f.forecastSlots = std::move(slots);
  f.weatherless = std::move(weatherless);
  f.windows = std::move(windows);
  return std::make_shared<const ImagingSession>(std::move(f));
}

// A target that is up and far from the Moon all night, with plans L (300 s bins) and R.
TargetRef circumpolar(const std::string& name = "Polaris", std::int32_t desiredR = 3600) {
  return target(name, {plan("L", 3600, 60), plan("R", desiredR, 60)}, 0, std::nullopt, std::nullopt, 37.95, 89.26);
}

std::vector<std::int64_t> epochs(const BinList& bins) {
  std::vector<std::int64_t> out;
  for (const auto& b : *bins) out.push_back(b->epochSec);
  return out;
}

TEST(TimeBins, BinsStepFromEachNightsStartAndTheLastMayRunPastItsEnd) {
  const auto s = sessionWith({circumpolar()}, {{E, E + 1000}});
  // Starts are kept while they lie before the night's end: with 1000 s the fourth bin starts at
  // 900 and runs to 1200.
  const BinList bins = precompute(*s);
  EXPECT_EQ(epochs(bins), (std::vector<std::int64_t>{E, E + 300, E + 600, E + 900}));
}

// Nights at the ends of the 64-bit range: midpoints, lengths and the bin steps hold
// there instead of overflowing.
TEST(TimeBins, NightsAtTheEndsOfTheRangeDoNotOverflow) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  // The late night steps to kMax - 700, kMax - 400 and kMax - 100; one more step of 300 would pass
  // the largest value. The nights are given latest first and come out sorted.
  const auto s = sessionWith({circumpolar()}, {{kMax - 700, kMax}, {kMin, kMin + 400}});
  EXPECT_EQ(epochs(precompute(*s)), (std::vector<std::int64_t>{kMin, kMin + 300, kMax - 700, kMax - 400, kMax - 100}));
  const auto wide = sessionWith({circumpolar()}, {{kMin, kMax}});
  // The length kMax - kMin does not fit in a signed 64-bit value and would wrap to -1, which fails
  // a check for a positive result.
  EXPECT_GT(fullDarkSecFor(*wide, wide->twilightRanges()[0]), 0);
}

TEST(TimeBins, NightsGoInStartOrderAndANightWithoutBinsKeepsItsIndex) {
  const std::int64_t day = 86400;
  // Sorted by start, the nights have the indices 0, 1 and 2. The middle one has zero length and
  // yields no bin, yet its index is not passed on to the next night.
  const auto s = sessionWith({circumpolar()}, {{E + 2 * day, E + 2 * day + 600}, {E + day, E + day}, {E, E + 600}});
  const BinList bins = precompute(*s);
  EXPECT_EQ(epochs(bins), (std::vector<std::int64_t>{E, E + 300, E + 2 * day, E + 2 * day + 300}));
  std::vector<std::int32_t> nights;
  for (const auto& b : *bins) nights.push_back(b->nightIdx);
  EXPECT_EQ(nights, (std::vector<std::int32_t>{0, 0, 2, 2}));
}

TEST(TimeBins, ABinHoldsTheSkyOfItsStart) {
  // Blocks are numbered across targets: 0 and 1 are the first target's L and R, 2 is the plan of
  // Done. One hour gives 3600 / 300 = 12 bins.
  const auto s = sessionWith({circumpolar(), target("Done", {plan("L", 0, 60)})}, {{E - 1800, E + 1800}});
  const BinList bins = precompute(*s);
  ASSERT_EQ(bins->size(), 12u);
  const Location& loc = s->location();
  const std::int64_t mid = E;  // (E - 1800 + E + 1800) / 2
  // The Moon's age is taken at the middle of the night and shared by its bins, while illumination
  // and altitude follow each bin's start.
  const double age = MoonCalculator::moonAgeDaysAtJd(JulianDate::fromEpochSec(mid));
  const TwilightRange full =
      NightCalculator::twilightRange(text::LocalDate{2024, 1, 15}, loc, TwilightType::ASTRONOMICAL);
  for (const auto& b : *bins) {
    const std::int64_t t = b->epochSec;
    EXPECT_EQ(b->moonIllumination, MoonCalculator::illuminatedFraction(t));
    EXPECT_EQ(b->moonAltDeg, MoonCalculator::altitudeDeg(loc, t));
    EXPECT_EQ(b->moonAgeDays, age);
    EXPECT_EQ(b->isAstronomicallyDark, NightCalculator::isAstronomicallyDark(loc, t));
    EXPECT_EQ(b->nightFullDarkSec, full.last - full.first);
    EXPECT_GT(b->nightFullDarkSec, 3600);
    // The plan without work is never valid; its target still has an hour angle.
    EXPECT_EQ(std::vector<std::int32_t>(b->validBlocks.indices().begin(), b->validBlocks.indices().end()),
              (std::vector<std::int32_t>{0, 1}));
    ASSERT_EQ(b->targetHourAngleDeg.size(), 2u);
    // Hour angles are indexed by target, so 1 is Done here. moonSeparationOf takes a block, so its
    // 1 is the R plan of the first target.
    EXPECT_EQ(b->targetHourAngleDeg[1], AltAzCalculator::signedHourAngleDeg(10.0, loc, t));
    EXPECT_EQ(*b->moonSeparationOf(1), MoonCalculator::angularSeparationDeg(37.95, 89.26, t));
    EXPECT_FALSE(b->moonSeparationOf(2));
    EXPECT_EQ(b->positions, &s->positions());
  }
}

TEST(TimeBins, ASeparationOrAnAltitudeExactlyAtItsLimitKeepsTheBlockValid) {
  const TargetRef t = target("T", {plan("L", 3600, 60)}, 0, std::nullopt, std::nullopt, 80.0, 30.0);
  const Location loc{48.0, 11.0, 500.0, std::string("UTC")};
  const double sep = MoonCalculator::angularSeparationDeg(80.0, 30.0, E);
  const double alt = AltAzCalculator::compute(80.0, 30.0, loc, E).altitudeDeg;
  struct Case {
    double minSep, minAlt;
    bool valid;
  };
  // The limits come from the calculators at the bin's start, so the first case compares equal
  // numbers, and equality passes. nextafter moves a limit by the smallest possible step above what
  // the sky offers. A NaN limit shuts the block out.
  for (const Case& c : {Case{sep, alt, true}, Case{std::nextafter(sep, 180.0), alt, false},
                        Case{sep, std::nextafter(alt, 90.0), false}, Case{std::nan(""), alt, false}}) {
    OptimizationCriteria crit = criteria();
    crit.minMoonSeparationDeg = c.minSep;
    crit.minAltitudeDeg = c.minAlt;
    const BinList bins = precompute(*sessionWith({t}, {{E, E + 300}}, crit));
    EXPECT_EQ(bins->front()->validBlocks.contains(0), c.valid) << c.minSep << " " << c.minAlt;
  }
}

TEST(TimeBins, AClosedWindowKeepsTheBlockOut) {
  const TargetRef t = target("T", {plan("L", 3600, 60)}, 0, std::nullopt, std::string("w1"), 37.95, 89.26);
  // The window lets in the bins starting at 300 and 600. The bin at 900 starts exactly at the
  // window's end and is already out.
  const auto s =
      sessionWith({t}, {{E, E + 1200}}, criteria(), {}, std::nullopt, {TargetWindow{"w1", E + 300, E + 900}});
  std::vector<bool> valid;
  const BinList bins = precompute(*s);
  for (const auto& b : *bins) valid.push_back(b->validBlocks.contains(0));
  EXPECT_EQ(valid, (std::vector<bool>{false, true, true, false}));
}

TEST(TimeBins, TheMoonRequirementComesFromTheProfileAndTheCriteriaOnlyWithoutOne) {
  // This table asks for 10 degrees at a Moon altitude of -5 and gives infinity at 5, where no
  // separation is enough.
  const MoonAvoidanceTable table = bandTable(0.0, 10.0, std::nullopt);
  MoonAvoidanceProfile lorentz;
  lorentz.separationDeg = 100.0;
  lorentz.widthDays = 5.0;
  const auto withTable = tableProfile(table);
  struct Case {
    const MoonAvoidanceProfile* profile;
    double age, alt, required;
  };
  // The 30.0 passed last decides when the profile is null. The table's 10 replaces it instead of
  // being raised to it.
  for (const Case& c : {Case{nullptr, 14.0, 30.0, 30.0}, Case{withTable.get(), 14.0, -5.0, 10.0},
                        Case{withTable.get(), 14.0, 5.0, std::numeric_limits<double>::infinity()},
                        Case{&lorentz, 14.765295, 30.0, 100.0},
                        Case{&lorentz, 7.0, 30.0, MoonAvoidanceCalculator::requiredSeparation(7.0, lorentz, 30.0)}}) {
    EXPECT_EQ(moonRequired(c.profile, c.age, c.alt, 30.0), c.required);
  }
  EXPECT_EQ(moonRequired(withTable.get(), criteria(), 14.0, -5.0), 10.0);  // below the criteria's 30
}

TEST(TimeBins, WeatherComesFromTheNearestSlotOrTheLiveReadingOfAWeatherlessSession) {
  // Seen from the bin at E, the slots lie 3600 s before and 400 s after, so the one still to come
  // is used.
  std::vector<forecast::ForecastSlot> slots{{.epochSec = E - 3600, .cloudCoverPct = 10, .transparency = 6, .seeing = 7},
                                            {.epochSec = E + 400, .cloudCoverPct = 80, .transparency = 2, .seeing = 3}};
  const BinList forecastBins = precompute(*sessionWith({circumpolar()}, {{E, E + 600}}, criteria(), slots));
  EXPECT_EQ(forecastBins->at(0)->cloudCoverPct, 80);
  EXPECT_EQ(forecastBins->at(0)->seeingForecast, 3);
  EXPECT_EQ(forecastBins->at(0)->transparencyForecast, 2);

  const BinList noSlots = precompute(*sessionWith({circumpolar()}, {{E, E + 300}}));
  EXPECT_EQ(noSlots->at(0)->cloudCoverPct, 100);
  EXPECT_EQ(noSlots->at(0)->seeingForecast, 5);
  EXPECT_EQ(noSlots->at(0)->transparencyForecast, 5);

  struct Case {
    std::int64_t readingBefore;
    bool live;
  };
  // A reading counts up to and including 7200 s from the bin's start, before or after; one second
  // more and it is dropped.
  for (const Case& c : {Case{7200, true}, Case{7201, false}, Case{-7200, true}, Case{-7201, false}}) {
    forecast::LiveWeatherOverride reading;
    reading.asOfEpochSec = E - c.readingBefore;
    reading.cloudCoverPct = 25;
    reading.seeingFwhmArcsec = 0.8;
    // The slots are passed too, but a weatherless session does not fall back on them: a reading
    // too far away leaves cloud cover empty, not 80. Transparency stays empty even with a live
    // reading.
    const BinList bins =
        precompute(*sessionWith({circumpolar()}, {{E, E + 300}}, criteria(), slots, Weatherless{reading}));
    EXPECT_EQ(bins->at(0)->cloudCoverPct, c.live ? std::optional<std::int32_t>(25) : std::nullopt) << c.readingBefore;
    EXPECT_EQ(bins->at(0)->seeingForecast, c.live ? std::optional<std::int32_t>(7) : std::nullopt);
    EXPECT_FALSE(bins->at(0)->transparencyForecast);
  }
  const BinList noReading = precompute(*sessionWith({circumpolar()}, {{E, E + 300}}, criteria(), {}, Weatherless{}));
  EXPECT_FALSE(noReading->at(0)->cloudCoverPct);
  EXPECT_FALSE(noReading->at(0)->seeingForecast);
}

TEST(TimeBins, TheFullDarkLengthOfANightIsNeverBelowItsRange) {
  const auto s = sessionWith({circumpolar()}, {});
  const TwilightRange full =
      NightCalculator::twilightRange(text::LocalDate{2024, 1, 15}, s->location(), TwilightType::ASTRONOMICAL);
  // The result is the larger of two lengths: the date's darkness for a range of 600 s, and the
  // range itself once it spans 40 hours.
  EXPECT_EQ(fullDarkSecFor(*s, {E, E + 600}), full.last - full.first);
  EXPECT_EQ(fullDarkSecFor(*s, {E - 20 * 3600, E + 20 * 3600}), 40 * 3600);
}

TEST(TimeBins, TheTransitEpochIsTheBinStartLessTheHourAngleOverTheSiderealRate) {
  BinInfo b;
  b.epochSec = E;
  b.targetHourAngleDeg = {1.0, -1.0};
  EXPECT_EQ(computeTransitEpoch(0, b), E - 240);  // E - 239.34, truncated toward zero
  // The transit lies 239.34 s ahead and truncation drops the fraction, so opposite hour angles do
  // not give mirrored offsets: 240 back, 239 ahead.
  EXPECT_EQ(computeTransitEpoch(1, b), E + 239);
  EXPECT_FALSE(computeTransitEpoch(2, b));
}

TEST(TimeBins, ARunRefusesAPlanThatWantsTimeWithExposuresUnderOneSecond) {
  for (std::int32_t exposure : {0, -60}) {
    const auto s = sessionWith({target("T", {plan("L", 3600, exposure)})}, {{E, E + 600}});
    try {
      (void)RunContext::of(*s, precompute(*s));
      FAIL() << exposure;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), "filter plan L of target 'T' wants 3600 s of integration with exposureSeconds " +
                                           std::to_string(exposure) + ": an exposure must last at least one second");
    }
  }
  // Without demand such a plan is harmless.
  const auto idle = sessionWith({target("T", {plan("L", 0, 0), plan("R", 3600, 60)})}, {{E, E + 600}});
  EXPECT_NO_THROW((void)RunContext::of(*idle, precompute(*idle)));
}

}  // namespace
}  // namespace vesperline::optimizer
