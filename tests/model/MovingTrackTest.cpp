/*
 * Checks the tracks that turn an instant in UTC seconds into a sky position: one computed from a
 * comet's orbital elements, the other aimed at an offset from that comet, measured from its tail.
 * halley() returns a new track on each call, so equality is tested between separate objects.
 * Positions are compared exactly with the ephemeris or offset function they should come from; a
 * tolerance appears only where the test does arithmetic of its own.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "astronomy/SkyMotion.h"
#include "astronomy/TimeScales.h"
#include "model/MovingTrack.h"

namespace vesperline {
namespace {

const Location SITE{50.0, 10.0, 300.0, std::nullopt};

// An elliptic comet orbit (elements of the 1P/Halley 1986 apparition, epoch 1986-02-19).
OrbitalTrack halley(double perihelionAu = 0.5871, double epochJd = 2446470.5) {
  return OrbitalTrack({epochJd, perihelionAu, 0.9673, 162.2422, 58.1540, 111.8657, 2446467.4}, SITE);
}

TEST(OrbitalTrack, EqualityIgnoresTheBuiltEphemeris) {
  const OrbitalTrack a = halley();
  const OrbitalTrack b = halley();
  (void)a.positionAt(508000000);
  // By now a has computed a position and b has not, so whatever a built for that must stay out of
  // equality and hash.
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.hash(), b.hash());
  EXPECT_TRUE(a.equals(b));
  EXPECT_NE(a, halley(0.5872));
  EXPECT_NE(halley(0.0, 0.0), halley(0.0, -0.0));
  EXPECT_EQ(&a.orbit(), &a);
}

TEST(OrbitalTrack, RefusedElementsFailEveryTime) {
  // Building the track with a perihelion distance of 0 succeeds; the refusal comes when a position
  // or tail is asked for.
  const OrbitalTrack bad = halley(0.0);
  EXPECT_EQ(bad, halley(0.0));
  // The second attempt shows that a failed first use does not leave the track looking ready: it
  // has to throw the same message again.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      (void)bad.positionAt(508000000);
      FAIL() << "a zero perihelion was accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "perihelion distance must be positive: 0.0");
    }
  }
  EXPECT_THROW((void)bad.tailAt(508000000), std::invalid_argument);
}

TEST(OrbitalTrack, AsksTheEphemerisAtTheInstantsTerrestrialTime) {
  const OrbitalTrack track = halley();
  // Across the leap second at the end of 2016 the TT of two instants one UTC second apart
  // differ by two seconds.
  for (std::int64_t t : {std::int64_t{1483228799}, std::int64_t{1483228800}}) {
    const double jdTt = TimeScales::jdTtFromUtcEpochSec(static_cast<double>(t));
    const auto expected = track.ephemeris().topocentric(jdTt, SITE);
    const SkyPosition p = track.positionAt(t);
    EXPECT_EQ(p.raDeg, expected.raDeg);
    EXPECT_EQ(p.decDeg, expected.decDeg);
    EXPECT_EQ(track.distanceAuAt(t), expected.distanceAu);
    EXPECT_EQ(track.tailAt(t), track.ephemeris().tailPositionAngleDeg(jdTt, &SITE));
  }
  // A Julian date near 2.46e6 resolves about 4e-5 s.
  EXPECT_NEAR((TimeScales::jdTtFromUtcEpochSec(1483228800.0) - TimeScales::jdTtFromUtcEpochSec(1483228799.0)) * 86400,
              2.0, 1e-4);
}

TEST(OrbitalTrack, EpochInUtcSeconds) {
  // Noon TT would be 946728000 if read as UTC. Taking off the 64.184 s between the two scales
  // gives 946727935.816, which is cut to 946727935.
  EXPECT_EQ(halley(0.5, 2451545.0).epochUtcSec(), 946727935);  // 2000-01-01T11:58:55.816Z, truncated
  // Casting NaN or an infinity straight to an integer is undefined in C++, so these inputs need
  // answers of their own: 0 and the two ends of the range.
  EXPECT_EQ(halley(0.5, std::nan("")).epochUtcSec(), 0);
  EXPECT_EQ(halley(0.5, std::numeric_limits<double>::infinity()).epochUtcSec(), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(halley(0.5, -std::numeric_limits<double>::infinity()).epochUtcSec(),
            std::numeric_limits<std::int64_t>::min());
}

TEST(TailOffsetTrack, FoldsPositionAnglesIntoOneTurn) {
  struct Case {
    double angle, folded;
  };
  // Adding 360 to -1e-15 rounds to exactly 360.0 in a double, so a fold that merely adds a turn
  // would leave the range. Such an angle has to come back as 0.
  for (const Case& c : {Case{350.0 + 20.0, 10.0}, Case{5.0 - 370.0, 355.0}, Case{360.0, 0.0}, Case{720.0, 0.0},
                        Case{-1e-15, 0.0}, Case{359.5, 359.5}, Case{0.0, 0.0}}) {
    const double r = TailOffsetTrack::foldPositionAngle(c.angle);
    EXPECT_EQ(r, c.folded) << c.angle;
    EXPECT_LT(r, 360.0);
  }
}

TEST(TailOffsetTrack, AimsFromTheCometAlongItsTail) {
  const std::int64_t t = 508000000;  // 1986-02-05
  const TailOffsetTrack zero(halley(), 0.0, 45.0);
  // With an offset of 0 the angle of 45 has no effect, and the position must equal the comet's own
  // to the last bit.
  EXPECT_EQ(zero.positionAt(t), halley().positionAt(t));
  EXPECT_EQ(&zero.orbit(), &zero.base());

  // 1800 arcseconds are the half degree checked below; the 90 degrees count from the tail
  // direction, not from north.
  const TailOffsetTrack aim(halley(), 1800.0, 90.0);
  const double tail = halley().tailPositionAngleDegAt(t);
  EXPECT_EQ(aim.absolutePaAt(t), TailOffsetTrack::foldPositionAngle(tail + 90.0));
  const SkyPosition comet = halley().positionAt(t);
  const SkyPosition p = aim.positionAt(t);
  // The position and the tail from one light-time solution: the same as from two.
  EXPECT_EQ(p, SkyOffset::applyOffset(comet.raDeg, comet.decDeg, 1800.0, aim.absolutePaAt(t)));
  // Half a degree away from the comet.
  const double d2r = 0.017453292519943295;
  // The spherical law of cosines gives the separation without going through applyOffset, so it
  // checks the offset independently.
  const double cosSep = std::sin(comet.decDeg * d2r) * std::sin(p.decDeg * d2r) +
                        std::cos(comet.decDeg * d2r) * std::cos(p.decDeg * d2r) * std::cos((p.raDeg - comet.raDeg) * d2r);
  EXPECT_NEAR(std::acos(cosSep) / d2r, 0.5, 1e-9);

  EXPECT_EQ(aim, TailOffsetTrack(halley(), 1800.0, 90.0));
  EXPECT_EQ(aim.hash(), TailOffsetTrack(halley(), 1800.0, 90.0).hash());
  // An aim point never equals the plain orbit track, even though both follow the same comet.
  EXPECT_FALSE(aim.equals(halley()));
  EXPECT_NE(aim, TailOffsetTrack(halley(), 1800.0, -90.0));
}

}  // namespace
}  // namespace vesperline
