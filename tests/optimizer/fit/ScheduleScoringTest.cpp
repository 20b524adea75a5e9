/*
 * Compares ScheduleScoring with the plain objective formulas, bit for bit, on random schedules. A
 * fixture builds a session with fixed and moving targets, three preference rules and two nights of
 * random bins, and also draws the schedules. Score 0 is checked against the utilization objective
 * and score 1 against computeQuality, both fed with the context values the scoring itself holds.
 * Generators have fixed seeds, so the order of draws is part of the test data: adding or moving a
 * draw changes every later value.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "base/Doubles.h"
#include "geneloom/dicewell/MersenneTwisterFast.h"
#include "model/ImagingSession.h"
#include "optimizer/ScoringTesting.h"
#include "optimizer/fit/ScheduleScoring.h"

namespace vesperline::optimizer {
namespace {

using fixture::NIGHT0;

// A comet-like track: RA drifts one degree per hour.
class DriftingTrack final : public MotionModel {
 public:
  // One hour after NIGHT0 the right ascension is 101 degrees; the declination stays at 35. The
  // position depends on the epoch alone, so repeated calls agree.
  SkyPosition positionAt(std::int64_t epochSec) const override {
    return SkyPosition{100.0 + static_cast<double>(epochSec - NIGHT0) / 3600.0, 35.0};
  }
  // Scoring should need positions only. A call to this would surface as an exception in the test.
  const OrbitalTrack& orbit() const override { throw std::logic_error("a test track has no orbit"); }
  // Equality is by identity, and the constant hash agrees with it, since equal objects share the
  // same value.
  bool equals(const MotionModel& other) const override { return &other == this; }
  std::size_t hash() const override { return 11; }
};

FilterPreferenceRule rule(PreferenceCondition c, PreferenceComparator cmp, int threshold, std::vector<std::string> filters,
                          PreferenceAggressiveness a) {
  FilterPreferenceRule r{c, cmp, threshold, {}, a};
  for (auto& f : filters) r.preferredFilters.emplace_back(f);
  return r;
}

// Holds a session together with the bins that belong to it. The bins refer to imaging blocks by
// index, so the two must be used as a pair.
struct Fixture {
  std::shared_ptr<const ImagingSession> session;
  BinList bins;

  // The latitude does not enter the random draws, so two fixtures at different latitudes have bins
  // drawn from the same values.
  explicit Fixture(double latitudeDeg = 50.0) {
    session = fixture::session(
        {fixture::target("M31", 10, 41, {{"L", 7200, 300, 20, 5}, {"Ha", 3600, 600}}),
         fixture::target("M42", 84, -5, {{"L", 3600, 120}, {"OIII", 3600, 300}}),
         fixture::target("C1", 100, 35, {{"L", 5400, 180}}),
         fixture::target("NGC7000", 314, 44, {{"Ha", 7200, 300, 10, 10}, {"SII", 1800, 300}})},
        2, 10.0, [latitudeDeg](ImagingSession::Fields& f) {
          f.location.latitudeDeg = latitudeDeg;
          // The entry is tied to its target by the name C1, which must match the one in the target
          // list.
          f.motions.push_back(MotionEntry{"C1", std::make_shared<DriftingTrack>()});
          f.criteria.filterPreferenceRules = {
              rule(PreferenceCondition::SEEING, PreferenceComparator::AT_MOST, 3, {"Ha", "OIII"}, PreferenceAggressiveness::HIGH),
              rule(PreferenceCondition::MOON, PreferenceComparator::AT_LEAST, 40, {"Ha", "SII"}, PreferenceAggressiveness::MEDIUM),
              rule(PreferenceCondition::OUTSIDE_ASTRONOMICAL_DARK, PreferenceComparator::AT_LEAST, 0, {"L"},
                   PreferenceAggressiveness::LOW)};
        });
    dicewell::MersenneTwisterFast rng(9);
    std::vector<fixture::BinSpec> specs;
    for (int night = 0; night < 2; ++night) {
      for (int i = 0; i < 120; ++i) {
        fixture::BinSpec b;
        // 120 bins 300 s apart cover ten hours, and the second night starts a day after the first.
        b.epochSec = NIGHT0 + night * 86400 + i * 300;
        b.nightIdx = night;
        // The targets above have 2 + 2 + 1 + 2 = 7 blocks. A change to the list has to be carried
        // over here and to the block draw in randomSchedule.
        for (std::int32_t block = 0; block < 7; ++block) {
          if (rng.nextDouble() < 0.7) b.validBlocks.push_back(block);
        }
        // About a fifth of the bins keep no seeing value, so rules also meet missing readings.
        if (rng.nextDouble() < 0.8) b.seeing = 1 + rng.nextInt(8);
        b.dark = rng.nextDouble() < 0.8;
        // Runs from -40 to 60 degrees, so the Moon is below the horizon in a good part of the
        // bins.
        b.moonAltDeg = rng.nextDouble() * 100 - 40;
        b.moonIllumination = rng.nextDouble();
        specs.push_back(b);
      }
    }
    bins = fixture::bins(specs);
  }

  // Draws 0 to 11 slots, so empty schedules occur too. Slots are neither sorted nor kept from
  // overlapping, and late ones can run past the last bin: a start at 33999 with eight 600 s
  // exposures ends at 38799, while the bins end at 36000. The scoring has to match the formulas on
  // such input as well.
  Schedule randomSchedule(dicewell::MersenneTwisterFast& rng) const {
    Schedule s;
    const int slots = rng.nextInt(12);
    for (int k = 0; k < slots; ++k) {
      const std::int64_t start = NIGHT0 + rng.nextInt(2) * 86400 + rng.nextInt(34000);
      if (rng.nextInt(4) == 0) {
        ScheduleSlot slew;
        slew.type = SlotType::SLEW;
        slew.target = session->targets()[static_cast<std::size_t>(rng.nextInt(4))];
        slew.startEpochSec = start;
        slew.durationSeconds = 300;
        s.slots.push_back(slew);
        continue;
      }
      // The subframe count runs from 0 to 8, and 0 still stands for one exposure in the exposure
      // walk.
      ScheduleSlot slot = fixture::imaging(*session, rng.nextInt(7), start, rng.nextInt(9), rng.nextDouble() * 8,
                                           1.0 + rng.nextDouble() * 3);
      slot.seeingForecast = rng.nextInt(3) == 0 ? std::nullopt : std::optional<std::int32_t>(1 + rng.nextInt(8));
      slot.isAstronomicallyDark = rng.nextDouble() < 0.7;
      slot.moonAltDeg = rng.nextDouble() * 100 - 40;
      slot.moonIllumination = rng.nextDouble();
      s.slots.push_back(slot);
    }
    return s;
  }
};

TEST(ScheduleScoringTest, ScoresAreBitIdenticalToTheObjectivesFormulas) {
  const Fixture f;
  const ScheduleScoring scoring(f.session, f.bins);
  // With no achievable boost or no air mass range, the comparison below would pass without
  // exercising the blend or the mapping onto the range.
  ASSERT_GT(scoring.maxAchievableBoost(), 0.0);
  ASSERT_TRUE(scoring.achievableAirmassRange().has_value());
  dicewell::MersenneTwisterFast rng(4);
  for (int n = 0; n < 300; ++n) {
    const Schedule sched = f.randomSchedule(rng);
    const auto score = scoring.score(sched);
    const double reference = computeQuality(sched, *f.session, scoring.airmassObjective(), scoring.binsByEpoch(),
                                            scoring.maxAchievableBoost());
    // Compares with sameDouble instead of a tolerance, so even a reordered sum that rounds
    // differently fails.
    ASSERT_TRUE(sameDouble(score[1], reference)) << "schedule " << n << ": " << score[1] << " vs " << reference;
    ASSERT_TRUE(sameDouble(score[0], scoring.utilizationObjective().score(sched)));
    ASSERT_GE(score[0], 0.0);
    ASSERT_LE(score[0], 1.0);
    ASSERT_GE(score[1], 0.0);
    ASSERT_LE(score[1], 1.0);
  }
}

TEST(ScheduleScoringTest, RememberedFrameAirMassesServeOnlyTheirOwnScoring) {
  // Frame air masses are kept per thread across scorings: two sessions at different
  // latitudes, with frames at the very same instants, score in turn on this thread and
  // each must score as its formulas do, the second time round too.
  const Fixture north;
  const Fixture south(-30.0);
  const ScheduleScoring a(north.session, north.bins);
  const ScheduleScoring b(south.session, south.bins);
  // Equal seeds make both generators draw the same starts and block indices. Each must be used for
  // one fixture only, or the schedules would drift apart and no longer share instants.
  dicewell::MersenneTwisterFast rngNorth(11);
  dicewell::MersenneTwisterFast rngSouth(11);
  const auto reference = [](const Fixture& f, const ScheduleScoring& scoring, const Schedule& sched) {
    return computeQuality(sched, *f.session, scoring.airmassObjective(), scoring.binsByEpoch(),
                          scoring.maxAchievableBoost());
  };
  for (int n = 0; n < 100; ++n) {
    const Schedule onNorth = north.randomSchedule(rngNorth);
    const Schedule onSouth = south.randomSchedule(rngSouth);
    // In the second round both scorings have just run on the same instants, so a remembered value
    // taken from the other latitude would show up here.
    for (int round = 0; round < 2; ++round) {
      ASSERT_TRUE(sameDouble(a.score(onNorth)[1], reference(north, a, onNorth))) << n << " round " << round;
      ASSERT_TRUE(sameDouble(b.score(onSouth)[1], reference(south, b, onSouth))) << n << " round " << round;
    }
  }
}

TEST(ScheduleScoringTest, ContextValuesComeFromTheSessionAndItsBins) {
  const Fixture f;
  const ScheduleScoring scoring(f.session, f.bins);
  EXPECT_EQ(scoring.binSec(), 600);  // 5 minutes raised to the longest exposure
  // All 240 bins count, whatever their dark flag, and each with the raised length of 600 s: 144000
  // s.
  EXPECT_EQ(scoring.darkSeconds(), 240 * 600);
  // One window for each of the four targets, not for each block.
  ASSERT_EQ(scoring.feasibleWindowSec().size(), 4u);
  EXPECT_EQ(scoring.feasibleWindowSec(),
            UtilizationObjective::computeFeasibleWindowSec(*f.session, f.bins, 600));
  EXPECT_EQ(scoring.maxAchievableBoost(), maxAchievableBoost(scoring.rules(), f.bins, f.session->imagingBlocks()));
  EXPECT_EQ(scoring.achievableAirmassRange(), AirmassObjective::computeAchievableScoreRange(*f.session, f.bins));
}

TEST(ScheduleScoringTest, ImagingSlotWithoutASessionBlockIsRefused) {
  const Fixture f;
  const ScheduleScoring scoring(f.session, f.bins);
  // Starts from a valid slot and removes just the block, so the exception can be put down to that.
  ScheduleSlot slot = fixture::imaging(*f.session, 0, NIGHT0, 1);
  slot.block = nullptr;
  EXPECT_THROW(scoring.score(fixture::schedule({slot})), std::invalid_argument);
}

}  // namespace
}  // namespace vesperline::optimizer
