/*
 * Checks how catalogue motion is validated, how a star is carried along it to another epoch, and
 * how a point is offset by a separation and position angle. The expected positions are a worked
 * textbook example or cases simple enough to verify by hand. The tests share no state and can run
 * in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "astronomy/SkyMotion.h"

namespace vesperline {
namespace {

TEST(StellarMotion, OnlyCompleteFiniteNumbers) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(StellarMotion::of(1.0, 2.0, 2000.0), (StellarMotion{1.0, 2.0, 2000.0}));
  // Each rejected call spoils a different argument: one absent, one NaN, one infinite.
  EXPECT_EQ(StellarMotion::of(std::nullopt, 2.0, 2000.0), std::nullopt);
  EXPECT_EQ(StellarMotion::of(1.0, std::nan(""), 2000.0), std::nullopt);
  EXPECT_EQ(StellarMotion::of(1.0, 2.0, inf), std::nullopt);
}

TEST(ProperMotion, MeeusThetaPersei) {
  // Meeus 1998, Example 21.b: theta Persei, J2000 2h44m11.986s +49d13m42.48s, proper
  // motion +0.03425 s and -0.0895" per year, carried 28.86705 years (to JD 2462088.69):
  // 2h44m12.975s +49d13m39.896s before precession.
  const double dec0 = 49.0 + 13.0 / 60 + 42.48 / 3600;
  const double ra0 = (2.0 + 44.0 / 60 + 11.986 / 3600) * 15.0;
  // The RA rate is an on-sky one, so seconds of time become milliarcseconds and are then scaled by
  // cos(dec), giving about 335.5 mas per year.
  const double pmRaMasYr = 0.03425 * 15.0 * 1000.0 * std::cos(dec0 * 0.017453292519943295);
  const StellarMotion motion{pmRaMasYr, -89.5, 2000.0};
  const SkyPosition p = ProperMotion::propagate(ra0, dec0, motion, 2000.0 + 28.86705);
  EXPECT_NEAR(p.raDeg, (2.0 + 44.0 / 60 + 12.975 / 3600) * 15.0, 0.005 * 15 / 3600);
  EXPECT_NEAR(p.decDeg, 49.0 + 13.0 / 60 + 39.896 / 3600, 0.005 / 3600);
}

TEST(ProperMotion, TangentPlaneCases) {
  struct Case {
    double ra, dec, pmRa, pmDec, toRa, toDec;
  };
  // 1000 mas per year over 100 years is 100", or 0.0277777778 degree; moving along the tangent
  // plane gives its arctangent, 0.0277777756.
  const Case cases[] = {
      {0, 0, 1000, 0, 0.0277777756, 0},
      {0, 0, -1000, 0, 359.9722222244, 0},
      {0, 0, 0, 1000, 0, 0.0277777756},
      {10, 90, 1000, 0, 100, 89.9722222244},  // off the pole toward RA + 90
  };
  for (const auto& c : cases) {
    const SkyPosition p = ProperMotion::propagate(c.ra, c.dec, StellarMotion{c.pmRa, c.pmDec, 2000}, 2100);
    EXPECT_NEAR(p.raDeg, c.toRa, 1e-9) << c.ra << " " << c.dec << " " << c.pmRa;
    EXPECT_NEAR(p.decDeg, c.toDec, 1e-9) << c.ra << " " << c.dec << " " << c.pmRa;
  }
  // With no time elapsed the position stays put, yet RA is still wrapped into 0 to 360.
  const SkyPosition same = ProperMotion::propagate(-30, 12.5, StellarMotion{500, 500, 2000}, 2000);
  EXPECT_NEAR(same.raDeg, 330.0, 1e-12);
  EXPECT_NEAR(same.decDeg, 12.5, 1e-12);
}

TEST(SkyOffset, DestinationPoints) {
  struct Case {
    double ra, dec, sep, pa, toRa, toDec;
  };
  // Separations are in arcseconds, so 3600 is one degree; from 89.5, one degree north reaches
  // 90.5, which is 89.5 on the opposite meridian.
  const Case cases[] = {
      {10, 20, 3600, 0, 10, 21},
      {10, 0, 3600, 90, 11, 0},
      {0, 0, 3600, 270, 359, 0},
      {10, 89.5, 3600, 0, 190, 89.5},  // across the pole
  };
  for (const auto& c : cases) {
    const SkyPosition p = SkyOffset::applyOffset(c.ra, c.dec, c.sep, c.pa);
    EXPECT_NEAR(p.raDeg, c.toRa, 1e-9) << c.ra << " " << c.pa;
    EXPECT_NEAR(p.decDeg, c.toDec, 1e-9) << c.ra << " " << c.pa;
  }
  // A zero separation returns the input exactly, leaving RA 370 unwrapped.
  EXPECT_EQ(SkyOffset::applyOffset(370, 5, 0.0, 45), (SkyPosition{370, 5}));
}

}  // namespace
}  // namespace vesperline
