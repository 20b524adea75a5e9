/*
 * Pins how an angle is split into whole hours or degrees, minutes and seconds, and how a
 * separation is written as text. The right ascension and declination cases meet the same carry
 * that the direct splitSexagesimal cases probe, so a change to the rounding shows in both.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "astronomy/Angles.h"
#include "astronomy/Coordinates.h"

namespace vesperline {
namespace {

using Coordinates::Dms;
using Coordinates::Hms;

TEST(Coordinates, RightAscensionToHms) {
  struct Case {
    double ra;
    Hms hms;
  };
  // 83.63308 / 15 = 5.5755387 h, whose fraction gives 34.53232 min and then 31.9392 s.
  const Case cases[] = {
      {83.63308, {5, 34, 31.9392}},
      {-15.0, {23, 0, 0.0}},
      {359.99999, {23, 59, 59.9976}},
      {359.9999999, {0, 0, 0.0}},  // seconds carry into minutes, minutes into hours, 24 wraps to 0
      {720.0, {0, 0, 0.0}},
  };
  for (const auto& c : cases) {
    const Hms h = Coordinates::raDegToHms(c.ra);
    EXPECT_EQ(h.hours, c.hms.hours) << c.ra;
    EXPECT_EQ(h.minutes, c.hms.minutes) << c.ra;
    EXPECT_NEAR(h.seconds, c.hms.seconds, 1e-6) << c.ra;
  }
}

TEST(Coordinates, DeclinationToDms) {
  const Dms a = Coordinates::decDegToDms(-12.5);
  EXPECT_TRUE(a.negative);
  EXPECT_EQ(a.degrees, 12);
  EXPECT_EQ(a.minutes, 30);
  EXPECT_NEAR(a.seconds, 0.0, 1e-9);
  // The sign has its own field, since -0.0 has no degrees to carry it.
  EXPECT_EQ(Coordinates::decDegToDms(-0.0), (Dms{true, 0, 0, 0.0}));
  EXPECT_EQ(Coordinates::decDegToDms(89.99999999), (Dms{false, 90, 0, 0.0}));  // capped, never 91
  EXPECT_EQ(Coordinates::angleDegToDms(200.0, 180).degrees, 180);
}

TEST(Coordinates, SplitCarriesAndSaturates) {
  // Here 3.6e-5 seconds are missing to 11 and the split carries; in the next case 7.2e-4 are
  // missing and 59.99928 stays.
  EXPECT_EQ(Coordinates::splitSexagesimal(10.99999999, -1), (Coordinates::Sexagesimal{11, 0, 0.0}));
  const auto s = Coordinates::splitSexagesimal(10.9999998, -1);
  EXPECT_EQ(s.whole, 10);
  EXPECT_EQ(s.minutes, 59);
  EXPECT_NEAR(s.seconds, 59.99928, 1e-6);
  // Out-of-range and NaN values saturate instead of overflowing.
  EXPECT_EQ(Coordinates::splitSexagesimal(std::nan(""), 24).whole, 0);
  EXPECT_EQ(Coordinates::splitSexagesimal(1e30, -1).whole, std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(Coordinates::splitSexagesimal(std::numeric_limits<double>::infinity(), -1).whole,
            std::numeric_limits<std::int32_t>::max());
}

TEST(Angles, SeparationText) {
  struct Case {
    double deg;
    const char* text;
  };
  // The signed value picks the unit, so -0.5 comes out in seconds while 0.5 comes out in minutes.
  // The tie 1.125 rounds up to 1.13.
  const Case cases[] = {
      {0.01, "36\u2033"},     {0.5, "30.0\u2032"},   {0.016666666666666666, "1.0\u2032"},
      {1.0, "1.00\u00b0"},    {-0.5, "-1800\u2033"}, {0.0025, "9\u2033"},
      {0.0125, "45\u2033"},   {1.125, "1.13\u00b0"},   {0.5025, "30.2\u2032"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatSeparation(c.deg), c.text) << c.deg;
}

}  // namespace
}  // namespace vesperline
