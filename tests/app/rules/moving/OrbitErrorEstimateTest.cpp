/*
 * Pins the numbers and the words in which the uncertainty of an ageing orbit is stated. The days
 * between the elements' epoch and an instant give a bound in arcseconds, the bound is judged
 * against the field as a level, and the two end up in the note's sentence. Each step is tested
 * with values given by hand, so a failure points at one step. A bound that is absent means that no
 * figure can be given, not that the error is zero, and it ranks as the worst. The remaining tests
 * cover the notes on fast bodies and tail offsets.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/rules/moving/MovingTargets.h"
#include "app/rules/moving/OrbitErrorEstimate.h"

namespace vesperline {
namespace {

using namespace MovingTargets;
using OrbitErrorEstimate::arcsec;
using OrbitErrorEstimate::level;
constexpr double INF = std::numeric_limits<double>::infinity();

// The sign of the days does not matter, and exactly 180 still has a bound while 180.0001 and -181
// have none, for wide and other orbits alike. A delta of 0, -1 or infinity gives the same 5.0 as
// 0.6, so an unusable value neither divides by zero nor widens the bound. NaN days give no bound.
TEST(OrbitErrorEstimate, BoundsAndLevels) {
  const struct {
    double days;
    bool wide;
    std::optional<double> delta;
    std::optional<double> bound;
  } cases[] = {
      {30, true, 0.15, 70.0},         {-10, false, 1.2, 6.5},        {180, true, std::nullopt, 185.0},
      {180.0001, true, std::nullopt, std::nullopt},                  {-181, true, 1.0, std::nullopt},
      {200, false, 0.01, std::nullopt}, {0, false, 0.047, 50.0},     {0, true, 0.6, 5.0},
      {0, true, 0.0, 5.0},            {0, true, -1.0, 5.0},          {0, true, INF, 5.0},
      {std::nan(""), true, 1.0, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = arcsec(c.days, c.wide, c.delta);
    // Asserted first because the values are dereferenced below; the days are printed to tell the
    // cases apart.
    ASSERT_EQ(got.has_value(), c.bound.has_value()) << c.days;
    if (got) {
      EXPECT_NEAR(*got, *c.bound, 1e-9) << c.days;
    }
  }
  // A field of 1.0° is 3600″, which puts the two limits at 1800″ and 360″. Both must be exceeded,
  // not just reached.
  EXPECT_EQ(level(1800, 1.0), PositionErrorLevel::OFF_CENTER);  // exactly half: not over it
  EXPECT_EQ(level(1800.001, 1.0), PositionErrorLevel::OFF_FRAME);
  EXPECT_EQ(level(360, 1.0), PositionErrorLevel::NONE);  // exactly a tenth
  EXPECT_EQ(level(361, 1.0), PositionErrorLevel::OFF_CENTER);
  // Without a usable field there is nothing to judge against, so even a huge error stays at NONE.
  // That level therefore does not prove a small error.
  for (std::optional<double> none : {std::optional<double>{}, std::optional<double>{0.0}, std::optional<double>{INF},
                                     std::optional<double>{-1.0}}) {
    EXPECT_EQ(level(1e9, none), PositionErrorLevel::NONE);
  }
}

TEST(OrbitErrorEstimate, AngleAndDateTexts) {
  // The unit is chosen after rounding: 59.49 stays 59″, but 59.5 would round to 60 and becomes
  // 1.0′. Minutes lose their decimal above 10, as 650 / 60 = 10.8 shows with 11′.
  const std::pair<double, const char*> bounds[] = {
      {6.5, "±~7″"},      {59.4, "±~59″"},   {59.49, "±~59″"},   {59.5, "±~1.0′"}, {70, "±~1.2′"},
      {599.9, "±~10.0′"}, {650, "±~11′"},    {3599, "±~60′"},    {3600, "±~1.0°"}, {4000, "±~1.1°"},
  };
  for (const auto& [value, text] : bounds) EXPECT_EQ(OrbitErrorEstimate::text(value), text) << value;
  // Here the unit follows the unrounded value: 0.0166° is 0.996′, still below one minute, so it is
  // written as 60″, and 0.999° is 59.9′.
  const std::pair<double, const char*> angles[] = {
      {1.0, "1.0°"}, {0.5, "30.0′"}, {0.01, "36″"}, {0.999, "59.9′"}, {0.0166, "60″"}, {0.8, "48.0′"},
  };
  for (const auto& [value, text] : angles) EXPECT_EQ(formatAngle(value), text) << value;
  EXPECT_EQ(arcminText(90), "1.5′");
  // Stays in minutes past a degree: 4000 / 60 is 66.7′, where the bound's text above changes to
  // 1.1°.
  EXPECT_EQ(arcminText(4000), "66.7′");
  EXPECT_EQ(epochDateOf(2440587.5), "1970-01-01");
  // Julian days turn over at noon, so midnight falls on .5 and anything just below it belongs to
  // the day before.
  EXPECT_EQ(epochDateOf(2440587.4999), "1969-12-31");
  EXPECT_EQ(epochDateOf(2458849.5), "2020-01-01");
  // An absurd epoch is clamped to the four-digit years, never overflowing the calendar.
  EXPECT_EQ(epochDateOf(1e15), "9999-12-31");
  EXPECT_EQ(epochDateOf(-1e300), "0000-01-01");
}

// One fixed orbit shape with a movable date. The date fills both the first and the last value, so
// the two move together.
OrbitalTrack trackAt(double epochJdTdb) {
  return OrbitalTrack({epochJdTdb, 2.5, 0.1, 10, 80, 70, epochJdTdb}, Location{50, 10, 0, std::nullopt});
}

TEST(OrbitErrorEstimate, WorstErrorOverInstants) {
  const OrbitalTrack track = trackAt(2458849.5);
  const std::int64_t epoch = track.epochUtcSec();
  const auto at = [&](double days) { return epoch + static_cast<std::int64_t>(days * 86400); };
  // Both -200 and 190 lie past the 180 days. An instant without a bound outranks the bounded one
  // at 10 days.
  const auto worst = worstPositionError(track, {at(-200), at(10), at(190)}, true);
  ASSERT_TRUE(worst);
  EXPECT_FALSE(worst->arcsec);
  EXPECT_NEAR(worst->days, -200, 1e-9);
  // The farthest instant stands in the middle of the list, so neither the first nor the last entry
  // can win by its place.
  const auto bounded = worstPositionError(track, {at(10), at(-30), at(20)}, true);
  ASSERT_TRUE(bounded && bounded->arcsec);
  EXPECT_NEAR(bounded->days, -30, 1e-9);
  EXPECT_EQ(worstPositionError(track, {}, true), std::nullopt);

  // Elements with an absurd epoch: the days are counted without overflow, and unbounded.
  for (double jd : {1e15, -1e15}) {
    const OrbitalTrack absurd = trackAt(jd);
    const PositionError e = positionErrorAt(absurd, std::numeric_limits<std::int64_t>::min() / 2, true);
    EXPECT_FALSE(e.arcsec);
    EXPECT_TRUE(std::isfinite(e.days));
  }
  // An epoch of 1e15 days is some 8.6e19 s, beyond 64 bits, and the expected value is what results
  // when it is held at the largest integer. The gap to the smallest instant is then about 1.8e19
  // s, which does not fit 64 bits either and has to be taken in floating point.
  EXPECT_NEAR(daysFromEpoch(trackAt(1e15), std::numeric_limits<std::int64_t>::min()), -2.0 * 9.223372036854776e18 / 86400,
              1e6);
}

TEST(MovingNotes, TooFastAndTooOld) {
  // 0.09° is 5.4′. The limit for a bin of 600 s, half of the 20 minutes, is 0.1 * 0.8° * 0.5 =
  // 0.04°, or 2.4′.
  EXPECT_EQ(tooFastNote("C/2023 A3", 0.09, 600, 0.1 * 0.8 * 0.5, 0.8),
            "C/2023 A3 moves too fast to plan: a numerical ephemeris is needed (it travels 5.4′ in one 10-minute "
            "bin; the limit is 2.4′, 10 % of the field's 48.0′ short side per 20 minutes).");
  // Without optics a field of 1.0° is assumed: 0.1 * 450 / 1200 = 0.0375°, or 2.25′, shown as
  // 2.3′. The 7.5 minutes of the bin are cut to 7.
  EXPECT_EQ(tooFastNote("X", 0.2, 450, 0.0375, std::nullopt),
            "X moves too fast to plan: a numerical ephemeris is needed (it travels 12.0′ in one 7-minute bin; the "
            "limit is 2.3′, 10 % of a 1.0° field, assumed because the rig states no optics per 20 minutes).");
  const std::string tail =
      " the planned night, more than the 180 days its position is known to hold for, so it may be degrees off. "
      "Refresh it in the app to fetch elements that cover the planned night.";
  EXPECT_EQ(unreliableNote("Ceres", 1234.4, "2020-01-01"),
            "Ceres is left out of planning: its elements' epoch (2020-01-01) is 1,234 days before" + tail);
  // The sign only picks "before" or "after"; the count is rounded by size, so -200.5 reads 201.
  EXPECT_EQ(unreliableNote("Ceres", -200.5, "2020-01-01"),
            "Ceres is left out of planning: its elements' epoch (2020-01-01) is 201 days after" + tail);
}

TEST(MovingNotes, PositionNoteTimingAndEndings) {
  const std::string lead = "C: its elements' epoch (2026-01-01) ";
  const std::string mid = ", so its position is uncertain by ±~1.2′ (a conservative estimate from two-body orbits "
                          "measured against JPL Horizons)";
  const std::string noOptics = "; the rig states no optics, so it is not judged against a field.";
  // Below half a day the text avoids a count; from 0.5 on the days are rounded, giving "1 day" and
  // then plurals. A field that is absent, 0 or infinite reads as no optics. The levels are passed
  // in, yet they agree with the rule: 70″ is over a tenth of 0.15° (54″) and over half of 0.03°
  // (54″).
  const struct {
    double days;
    PositionErrorLevel level;
    std::optional<double> field;
    std::string text;
  } cases[] = {
      {0.49, PositionErrorLevel::NONE, std::nullopt, lead + "is within a day of the planned night" + mid + noOptics},
      {0.5, PositionErrorLevel::NONE, 0.0, lead + "is 1 day before the planned night" + mid + noOptics},
      {-1.6, PositionErrorLevel::NONE, INF, lead + "is 2 days after the planned night" + mid + noOptics},
      {3, PositionErrorLevel::OFF_CENTER, 0.15,
       lead + "is 3 days before the planned night" + mid +
           ", more than 10 % of the field's 9.0′ short side: Center may not land it centered."},
      {-3, PositionErrorLevel::OFF_FRAME, 0.03,
       lead + "is 3 days after the planned night" + mid +
           ", more than half the field's 1.8′ short side: it may fall outside the frame. A Refresh in the app "
           "fetches its elements for its date window, else the planned night."},
  };
  for (const auto& c : cases) EXPECT_EQ(positionNote("C", c.days, "2026-01-01", 70, c.level, c.field), c.text);
}

TEST(MovingNotes, TailOffsetSentences) {
  EXPECT_EQ(tailOffsetNotAppliedNote("C"),
            "C is planned and exported centered on its head, not at its frame offset: the stored offset has no "
            "separation above 0 that this version reads, so it is not applied; it is kept in the config.");
  EXPECT_EQ(tailOffsetNotPlannedNote("C"),
            "C is planned and exported centered on its head, not at its frame offset: the offset's angle from the "
            "tail is not a number.");
  // Both lengths are given in arcseconds and printed in minutes: 1800 is 30.0′ and the half
  // diagonal of 1500 is 25.0′.
  EXPECT_EQ(tailOffsetOverCapNote("C", 1800, 1500),
            "C: its frame offset, 30.0′ from the head, is more than half the frame's diagonal (25.0′ on this rig), "
            "so the head may be outside the frame; it is planned as stored.");
  EXPECT_EQ(tailOffsetNoOpticsNote("C", 600),
            "C: its frame offset, 10.0′ from the head, is planned as stored; the rig states no optics, so it is not "
            "judged against a frame.");
  EXPECT_EQ(tailAlongLineOfSightNote("C", 178.5, text::LocalDate{2026, 3, 4}),
            "C: on the night of 2026-03-04 its phase angle is 178.5°, so its tail lies nearly along the line of sight "
            "and its direction on the sky says little; the frame is offset from it as stored.");
}

}  // namespace
}  // namespace vesperline
