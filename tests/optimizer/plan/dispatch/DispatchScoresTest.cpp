/*
 * Checks the pure score functions behind the dispatch rules with plain numbers, without a session
 * or a runner. The scores tested here lie between 0 and 1, higher meaning more reason to pick the
 * target now, and the cases concentrate on the boundaries, missing values and clamping.
 */
#include <gtest/gtest.h>

#include <limits>

#include "optimizer/plan/dispatch/DispatchScores.h"

namespace vesperline::optimizer::dispatch {
namespace {

TEST(DispatchScores, ProjectPriorityByPositionInTheIndex) {
  // Order M31, M42, M51: n = 3.
  EXPECT_DOUBLE_EQ(projectPriorityScore(0, 3), 1.0);
  // The score is 1 - position / n, so 1 - 1/3 and 1 - 2/3. A target without a position scores 0,
  // also when the order is empty.
  EXPECT_NEAR(projectPriorityScore(1, 3), 0.667, 5e-4);
  EXPECT_NEAR(projectPriorityScore(2, 3), 0.333, 5e-4);
  EXPECT_EQ(projectPriorityScore(std::nullopt, 3), 0.0);
  EXPECT_EQ(projectPriorityScore(std::nullopt, 0), 0.0);
}

TEST(DispatchScores, SettingSoonestAnchorsOnLocalNoon) {
  const Zone berlin = *Zone::of("Europe/Berlin");  // UTC+1 in winter, +2 in summer
  struct Case {
    const char* name;
    std::int64_t endEpochSec;
    double expected;
  };
  const Case cases[] = {
      {"20:00 local", 1705345200, 1.0 - 8.0 / 24.0},                  // 2024-01-15T19:00Z
      {"05:00 local next morning", 1705377600, 1.0 - 17.0 / 24.0},    // 2024-01-16T04:00Z
      {"exactly noon: the day before", 1705402800, 0.0},              // 2024-01-16T11:00Z
      {"one second after noon", 1705402801, 1.0 - 1.0 / 86400.0},
      // 05:00 CEST on 2024-03-31, the morning the clocks went forward: only 16 hours
      // lie between the previous noon (CET) and the end.
      {"across the daylight-saving change", 1711854000, 1.0 - 16.0 / 24.0},  // 2024-03-31T03:00Z
  };
  // The score is 1 minus the share of a day since the last local noon strictly before the end. An
  // end at exactly noon is thus a full 24 hours on and scores 0, and one second later the count
  // starts again.
  for (const auto& c : cases) EXPECT_NEAR(settingSoonestScore(c.endEpochSec, berlin), c.expected, 1e-12) << c.name;

  // The same instant at a fixed UTC offset: 05:00Z is 17 hours after noon.
  EXPECT_NEAR(settingSoonestScore(1705381200, Zone::utc()), 1.0 - 17.0 / 24.0, 1e-12);
}

TEST(DispatchScores, MeridianFlipWithinTheTurn) {
  const std::int64_t now = 1'000'000;
  EXPECT_EQ(meridianFlipScore(now + 600, now, 900), 0.0);
  // Both ends of the turn count as inside: a transit at now or at now + 900 scores 0. One already
  // past, one after the turn or none at all scores 1.
  EXPECT_EQ(meridianFlipScore(now + 900, now, 900), 0.0);
  EXPECT_EQ(meridianFlipScore(now + 901, now, 900), 1.0);
  EXPECT_EQ(meridianFlipScore(now, now, 900), 0.0);
  EXPECT_EQ(meridianFlipScore(now - 10, now, 900), 1.0);
  EXPECT_EQ(meridianFlipScore(std::nullopt, now, 900), 1.0);
}

TEST(DispatchScores, UrgencyIsTheShareForecastBad) {
  // The arguments are the feasible bins, those with a forecast and those forecast good. Bins
  // without a forecast do not count as bad, and zero bins give 0 instead of a division by zero.
  EXPECT_DOUBLE_EQ(urgencyScore(10, 4, 3), 0.1);  // (4 - 3) / 10
  EXPECT_DOUBLE_EQ(urgencyScore(10, 10, 9), 1.0 - 9.0 / 10.0);
  EXPECT_EQ(urgencyScore(10, 0, 0), 0.0);
  EXPECT_EQ(urgencyScore(0, 0, 0), 0.0);
  EXPECT_EQ(urgencyScore(5, 5, 5), 0.0);
}

TEST(DispatchScores, AltitudeMoonMarginAndMosaicLag) {
  EXPECT_EQ(altitudeScore(30.0, 30.0), 0.0);
  EXPECT_EQ(altitudeScore(90.0, 30.0), 1.0);
  // The height above the floor over the room up to the zenith: (60 - 30) / (90 - 30). A floor at
  // or above 90 leaves no room and scores 0, as does a NaN.
  EXPECT_DOUBLE_EQ(altitudeScore(60.0, 30.0), 0.5);
  EXPECT_EQ(altitudeScore(10.0, 30.0), 0.0);
  EXPECT_EQ(altitudeScore(95.0, 90.0), 0.0);
  EXPECT_EQ(altitudeScore(95.0, 100.0), 0.0);
  EXPECT_EQ(altitudeScore(50.0, std::numeric_limits<double>::quiet_NaN()), 0.0);

  // The margin is divided by 180 and clamped: 20 / 180 = 0.111.
  EXPECT_NEAR(moonMarginScore(20.0), 0.111, 5e-4);  // separations 50 and 80 against 30
  EXPECT_EQ(moonMarginScore(-5.0), 0.0);
  EXPECT_EQ(moonMarginScore(400.0), 1.0);

  // The mean of the siblings minus the own completion, 0.6 - 0.2; a panel ahead of its siblings
  // gets 0, not a negative score.
  EXPECT_DOUBLE_EQ(mosaicLagScore(0.2, (0.5 + 0.7) / 2), 0.4);
  EXPECT_EQ(mosaicLagScore(0.9, (0.5 + 0.7) / 2), 0.0);
}

}  // namespace
}  // namespace vesperline::optimizer::dispatch
