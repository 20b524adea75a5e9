/*
 * Works upward through the two-body orbit code: rotation matrices, the checks and classification
 * of orbital elements, the equation solvers, and last the propagator that turns elements and a
 * date into a position. Solver results are mostly put back into the equation they solve, while
 * positions are compared with printed values. Refusals are compared by their whole message text,
 * so rewording a message or reordering the checks behind it fails a test here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "astronomy/Constants.h"
#include "astronomy/TimeScales.h"
#include "astronomy/orbits/OrbitFrames.h"
#include "astronomy/orbits/TwoBody.h"
#include "testing/Refusals.h"

namespace vesperline {
namespace {

using testing::messageOf;

// The eccentricity is passed through, so callers also build ellipses and hyperbolas with this. One
// date serves as both epoch and perihelion time, and the arguments between are zero.
OsculatingElements parabola(double q, double e, double perihelionJd) {
  return OsculatingElements(perihelionJd, q, e, 0, 0, 0, perihelionJd);
}

TEST(Mat3, RotationsAndRefusal) {
  // Eight values are one short of the nine a 3 by 3 matrix needs.
  EXPECT_EQ(messageOf([] { Mat3::of(std::vector<double>(8, 0.0)); }), "Failed requirement.");
  const Vec3 v{1, 0, 0};
  // Turning the frame by +90 degrees about z puts the old x axis on -y.
  const Vec3 r = Mat3::r3(PI / 2).times(v);
  EXPECT_NEAR(r.x, 0, 1e-15);
  EXPECT_NEAR(r.y, -1, 1e-15);
  // A product of rotations is orthogonal, so multiplying it by its own transpose must give the
  // identity.
  const Mat3 m = Mat3::r1(0.3).times(Mat3::r2(-0.2)).times(Mat3::r3(1.1));
  const Mat3 id = m.times(m.transpose());
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(id.at(i, j), i == j ? 1.0 : 0.0, 1e-15);
  }
  // The ecliptic pole goes to (0, -sin, cos) of the obliquity, about 23.44 degrees. The comparison
  // is exact, so a change in that constant shows even in the last digits.
  EXPECT_EQ(OrbitFrames::eclipticToEquatorialJ2000(Vec3{0, 0, 1}), (Vec3{0, -0.3977771559319137, 0.9174820620691818}));
}

TEST(OsculatingElements, ChecksInOrder) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(messageOf([] { OsculatingElements(0, 0.0, 0.5, 0, 0, 0, 0); }), "perihelion distance must be positive: 0.0");
  EXPECT_EQ(messageOf([] { OsculatingElements(0, 1.0, -0.1, 0, 0, 0, 0); }), "eccentricity must be >= 0: -0.1");
  EXPECT_EQ(messageOf([&] { OsculatingElements(inf, 1.0, 0.5, 0, 0, 0, 0); }), "non-finite epoch or perihelion time");
  // Both arguments are bad here; the distance is checked first and its message wins.
  EXPECT_EQ(messageOf([] { OsculatingElements(0, 0.0, -0.1, 0, 0, 0, 0); }), "perihelion distance must be positive: 0.0");
  // NaN fails every comparison, so a check written as q <= 0 would let it through. The condition
  // has to be that q > 0 holds.
  EXPECT_EQ(messageOf([] { OsculatingElements(0, std::nan(""), 0.5, 0, 0, 0, 0); }),
            "perihelion distance must be positive: NaN");
  EXPECT_EQ(messageOf([] { OsculatingElements::fromMeanAnomaly(0, 1.0, 1.0, 0, 0, 0, 0); }),
            "fromMeanAnomaly needs an ellipse, e = 1.0");
  EXPECT_EQ(messageOf([] { OsculatingElements::fromMeanAnomaly(0, 0.0, 0.5, 0, 0, 0, 0); }),
            "semi-major axis must be positive: 0.0");
  // Again two bad arguments, but in this factory the eccentricity is checked before the axis.
  EXPECT_EQ(messageOf([] { OsculatingElements::fromMeanAnomaly(0, 0.0, 1.0, 0, 0, 0, 0); }),
            "fromMeanAnomaly needs an ellipse, e = 1.0");
  // A mean anomaly of zero puts perihelion at the epoch itself, with no rounding allowed.
  EXPECT_EQ(OsculatingElements::fromMeanAnomaly(2460000.5, 2.5, 0.1, 0, 0, 0, 0).perihelionJdTdb(), 2460000.5);
  // 370 degrees is one orbit earlier than 10.
  const double period = 2 * PI / (GAUSS_K / std::pow(2.5, 1.5));
  // The mean anomaly must not be reduced to one turn before the perihelion time is derived. With a
  // = 2.5 the two results lie about 1444 days apart; a reduction would make them equal.
  EXPECT_NEAR(OsculatingElements::fromMeanAnomaly(2460000.5, 2.5, 0.1, 0, 0, 0, 10).perihelionJdTdb() -
                  OsculatingElements::fromMeanAnomaly(2460000.5, 2.5, 0.1, 0, 0, 0, 370).perihelionJdTdb(),
              period, 1e-6);
}

TEST(OsculatingElements, ConicBands) {
  struct Case {
    double e;
    Conic conic;
  };
  // An eccentricity 1e-9 from 1 on either side is still a parabola, and 1.1e-9 away it no longer
  // is. In doubles 1.000000001 - 1 comes out slightly above 1e-9, so comparing that difference
  // with a bare 1e-9 would misplace the upper edge.
  const Case cases[] = {{0.999999999, Conic::PARABOLA},    {1.000000001, Conic::PARABOLA}, {1.0, Conic::PARABOLA},
                        {0.9999999989, Conic::ELLIPSE},   {1.0000000011, Conic::HYPERBOLA}};
  for (const auto& c : cases) EXPECT_EQ(parabola(1.0, c.e, 0).conic(), c.conic) << c.e;
}

TEST(KeplerSolver, Elliptic) {
  EXPECT_EQ(KeplerSolver::solveElliptic(0, 0.5), 0.0);
  EXPECT_NEAR(KeplerSolver::solveElliptic(1.0, 0.0), 1.0, 1e-14);
  // With e = 0 the answer is the mean anomaly itself, brought into the half turn either side of
  // zero: 5 becomes about -1.283.
  EXPECT_NEAR(KeplerSolver::solveElliptic(5.0, 0.0), 5.0 - 2 * PI, 1e-14);
  // The reduced range includes +PI and leaves out -PI, so both inputs give the same exact value.
  EXPECT_EQ(KeplerSolver::solveElliptic(PI, 0.3), PI);
  EXPECT_EQ(KeplerSolver::solveElliptic(-PI, 0.3), PI);
  EXPECT_NEAR(KeplerSolver::solveElliptic(1.0 + 2 * PI, 0.7), KeplerSolver::solveElliptic(1.0, 0.7), 1e-12);
  EXPECT_EQ(KeplerSolver::solveElliptic(-1.0, 0.7), -KeplerSolver::solveElliptic(1.0, 0.7));
  // Meeus 1998, Example 30.a: e = 0.100, M = 5 degrees -> E = 5.554589 degrees.
  EXPECT_NEAR(KeplerSolver::solveElliptic(5 * PI / 180, 0.1) * 180 / PI, 5.554589, 1e-6);
  // The hard corner is e = 0.999999 with m = 0.001, where the slope 1 - e cos E is nearly zero
  // close to the root.
  for (double e : {0.0, 0.3, 0.9, 0.999999}) {
    for (double m : {0.001, 0.5, 2.0, 3.1}) {
      const double ecc = KeplerSolver::solveElliptic(m, e);
      EXPECT_NEAR(ecc - e * std::sin(ecc), m, 1e-13) << e << " " << m;
    }
  }
  EXPECT_EQ(messageOf([] { KeplerSolver::solveElliptic(1, 1.0); }), "elliptic Kepler needs 0 <= e < 1, got 1.0");
  EXPECT_EQ(messageOf([] { KeplerSolver::solveElliptic(1, std::nan("")); }), "elliptic Kepler needs 0 <= e < 1, got NaN");
  // A NaN eccentricity is refused, but a NaN mean anomaly is carried into the result, and the
  // iteration must still end.
  EXPECT_TRUE(std::isnan(KeplerSolver::solveElliptic(std::nan(""), 0.5)));
}

TEST(KeplerSolver, HyperbolicAndBarker) {
  EXPECT_EQ(KeplerSolver::solveHyperbolic(0, 1.5), 0.0);
  for (double e : {1.0001, 1.5, 5.0}) {
    for (double m : {0.01, 1.0, 50.0, -3.0}) {
      const double h = KeplerSolver::solveHyperbolic(m, e);
      // The tolerance is absolute up to |m| = 1 and relative beyond it, because sinh makes the
      // terms grow with m.
      EXPECT_NEAR(e * std::sinh(h) - h, m, 1e-12 * std::max(1.0, std::fabs(m))) << e << " " << m;
    }
  }
  EXPECT_EQ(messageOf([] { KeplerSolver::solveHyperbolic(1, 1.0); }), "hyperbolic Kepler needs e > 1, got 1.0");
  // Overflowing sinh stops the bracket doubling; the call returns.
  (void)KeplerSolver::solveHyperbolic(1e300, 1.000000002);
  EXPECT_EQ(KeplerSolver::solveBarker(0), 0.0);
  // Barker's equation is solved in the form s^3 + 3s = w, so w = 4 gives 1 + 3 and s = 1.
  EXPECT_NEAR(KeplerSolver::solveBarker(4), 1.0, 1e-15);
  for (double w : {0.1, 3.0, 1e3, 1e6}) {
    const double s = KeplerSolver::solveBarker(w);
    EXPECT_NEAR(s * s * s + 3 * s, w, 1e-12 * w);
    EXPECT_EQ(KeplerSolver::solveBarker(-w), -s);
  }
}

TEST(TwoBodyPropagator, PerihelionAndOrientation) {
  // One eccentricity for each kind of conic. At perihelion the body lies on the +x axis at
  // distance q, and y must be exactly zero.
  for (double e : {0.5, 1.0, 2.0}) {
    const auto [x, y] = TwoBodyPropagator::orbitalPlanePosition(parabola(0.7, e, 2460000.5), 2460000.5);
    EXPECT_NEAR(x, 0.7, 1e-15) << e;
    EXPECT_EQ(y, 0.0) << e;
  }
  const OsculatingElements flat(2460000.5, 1.2, 0.3, 0, 0, 0, 2460000.5);
  const auto [x, y] = TwoBodyPropagator::orbitalPlanePosition(flat, 2460050.5);
  // With all angles zero the orbital plane is the ecliptic, so the rotation must leave x and y
  // untouched to the last bit.
  EXPECT_EQ(TwoBodyPropagator::heliocentricEcliptic(flat, 2460050.5), (Vec3{x, y, 0.0}));
}

TEST(TwoBodyPropagator, AnomaliesAndDistancesOfMeeus) {
  // Meeus 1998, Example 34.a (parabola: q = 1.487469, T = 1998 April 14.4358, on 1998
  // August 5.0: v = 66.78862 degrees, r = 2.133911 AU) and the near-parabolic table of
  // ch. 35, p. 247 (q, e, t - T in days -> v, r), all within their printed digits.
  struct Case {
    double q, e, days, v, r;
  };
  // The decimal day 14.4358 is split into day 14 and 0.4358 * 24 = 10.4592 hours.
  const double t0 = JulianDate::fromUT(1998, 4, 14, 0.4358 * 24);
  const Case cases[] = {
      {1.487469, 1.0, JulianDate::fromUT(1998, 8, 5, 0) - t0, 66.78862, 2.133911},
      {0.921326, 1.0, 138.4783, 102.74426, 2.364192},
      {0.1, 0.987, 254.9, 164.50029, 4.063777},
      {0.123456, 0.99997, -30.47, 221.91190 - 360, 0.965053},
      {3.363943, 1.05731, 1237.1, 109.40598, 10.668551},
      {0.5871018, 0.9672746, 20, 52.85331, 0.729116},
      {0.5871018, 0.9672746, 0, 0, 0.5871018},
  };
  for (const auto& c : cases) {
    // Only the time since perihelion matters, so every case can share one arbitrary perihelion
    // date.
    const auto [x, y] = TwoBodyPropagator::orbitalPlanePosition(parabola(c.q, c.e, 2451545.0), 2451545.0 + c.days);
    // atan2 gives angles from -180 to 180 degrees, which is why the table writes the case before
    // perihelion as 221.91190 - 360.
    EXPECT_NEAR(std::atan2(y, x) * 180 / PI, c.v, 2e-5) << c.q << " " << c.e;
    EXPECT_NEAR(std::hypot(x, y), c.r, 2e-6) << c.q << " " << c.e;
  }
}

}  // namespace
}  // namespace vesperline
