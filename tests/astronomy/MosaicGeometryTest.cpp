/*
 * Checks the sky geometry behind mosaics: separations, the two tangent-plane projections with
 * their inverses, the optics' field of view, the layout of panel centres, and the verdict on
 * whether a framing has moved. Shared properties run over both projections, while figures that
 * depend on the mapping name one. Results near a pole or across RA 0 are compared by separation
 * where coordinates would mislead. The refusal cases fix both the message and, where two arguments
 * are bad, which one is reported.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "astronomy/MosaicGeometry.h"
#include "testing/Refusals.h"

namespace vesperline {
namespace {

using testing::messageOf;

constexpr MosaicProjection BOTH[] = {MosaicProjection::STEREOGRAPHIC, MosaicProjection::GNOMONIC};

TEST(AngularSeparation, KnownDistances) {
  EXPECT_EQ(angularSeparationDeg(10, 20, 10, 20), 0.0);
  EXPECT_NEAR(angularSeparationDeg(0, 0, 180, 0), 180.0, 1e-12);
  // The short way across RA 0 is 0.2 degrees, not 359.8.
  EXPECT_NEAR(angularSeparationDeg(359.9, 0, 0.1, 0), 0.2, 1e-9);
  // Meeus 1998, Example 17.a: Arcturus (213.9154, +19.1825) to Spica (201.2983,
  // -11.1614): 32.7930 degrees.
  EXPECT_NEAR(angularSeparationDeg(213.9154, 19.1825, 201.2983, -11.1614), 32.7930, 1e-4);
}

TEST(Projections, TangentPointAndLimits) {
  for (auto p : BOTH) {
    const auto origin = project(p, 40, 30, 40, 30);
    ASSERT_TRUE(origin);
    EXPECT_NEAR(origin->first, 0, 1e-15);
    EXPECT_NEAR(origin->second, 0, 1e-15);
    EXPECT_FALSE(project(p, 270, 0, 0, 0));    // 90 degrees away (cos c rounds to -1.8e-16)
    EXPECT_FALSE(project(p, 140, 0, 40, 0));   // 100 degrees away (stereographic could map it)
    EXPECT_FALSE(project(p, std::nan(""), 0, 40, 0));
    // Plane origin maps back to the tangent point exactly, with its RA folded into 0 up to but not
    // including 360: -10 becomes 350 and 360 becomes 0.
    EXPECT_EQ(deproject(p, 0, 0, -10, 12.5), (SkyPoint{350, 12.5}));
    EXPECT_EQ(deproject(p, 0, 0, 360, 12.5), (SkyPoint{0, 12.5}));
    EXPECT_EQ(deproject(p, 0, 0, 720.5, 12.5), (SkyPoint{0.5, 12.5}));
  }
  // Snyder 1987, Map Projections (USGS PP 1395), gnomonic: a point 45 degrees from the
  // centre lies tan 45 = 1 from it; stereographic: 2 tan(22.5).
  EXPECT_NEAR(gnomonicProject(45, 0, 0, 0)->first, 1.0, 1e-15);
  EXPECT_NEAR(stereographicProject(0, 45, 0, 0)->second, 2 * std::tan(22.5 * 0.017453292519943295), 1e-15);
}

TEST(Projections, RoundTrips) {
  struct Case {
    double ra, dec, ra0, dec0;
  };
  // The pairs also cross RA 0 and the pole: RA 250 and 70 are opposite meridians, so Dec 88 and 87
  // lie 2 + 3 = 5 degrees apart over the pole.
  const Case cases[] = {{10, 20, 12, 21},     {359.5, -5, 0.5, -4}, {100, 80, 0, 85},  // across the pole
                        {250, 88, 70, 87},    {5, -60, 355, -62},   {181, 0.1, 179, -0.1}};
  for (auto p : BOTH) {
    for (const auto& c : cases) {
      const auto xy = project(p, c.ra, c.dec, c.ra0, c.dec0);
      ASSERT_TRUE(xy) << c.ra;
      const SkyPoint back = deproject(p, xy->first, xy->second, c.ra0, c.dec0);
      // Compared as an angle on the sky, because close to the pole a tiny displacement can be a
      // large change of RA.
      EXPECT_NEAR(angularSeparationDeg(back.raDeg, back.decDeg, c.ra, c.dec), 0.0, 1e-6) << c.ra << " " << c.dec;
      EXPECT_GE(back.raDeg, 0.0);
      EXPECT_LT(back.raDeg, 360.0);
    }
  }
  // A zero shift hands the point back untouched, so RA 370 is not folded here, unlike in
  // deproject.
  EXPECT_EQ(NinaFraming::shiftDeg(SkyPoint{370, 5}, 0, 0, 30), (SkyPoint{370, 5}));
}

TEST(NinaFraming, OpticsFields) {
  const NinaFraming::Optics optics{6248, 4176, 3.76, 1000};
  EXPECT_TRUE(optics.usable());
  // 206264.8 arcseconds per radian times 3.76e-3 mm over 1000 mm gives 0.77556; times 6248 pixels,
  // over 3600, the field is about 1.346 degrees wide.
  EXPECT_NEAR(optics.arcsecPerPixel(), 0.7755556714890822, 1e-15);
  EXPECT_NEAR(optics.fieldWidthDeg(), 0.7755556714890822 * 6248 / 3600, 1e-12);
  const double inf = std::numeric_limits<double>::infinity();
  // Zero, negative, infinite and NaN values must all be caught, as they would otherwise spread
  // into the scale and the field size.
  for (const auto& bad : {NinaFraming::Optics{0, 10, 3.76, 1000}, NinaFraming::Optics{10, 0, 3.76, 1000},
                          NinaFraming::Optics{10, 10, 0, 1000}, NinaFraming::Optics{10, 10, -1, 1000},
                          NinaFraming::Optics{10, 10, inf, 1000}, NinaFraming::Optics{10, 10, 3.76, std::nan("")}}) {
    EXPECT_FALSE(bad.usable());
  }
}

TEST(MosaicPanelCentres, LayoutAndOrdinals) {
  for (auto p : BOTH) {
    const auto one = mosaicPanelCentres(370, 10, 0, 1, 1, 0.2, 1, 1, p);
    // Exact equality: a single panel is the centre itself, with RA 370 folded to 10 and no
    // rounding from a projection round trip.
    EXPECT_EQ(one, (std::vector<PanelCentre>{{1, 10, 10}}));
    const auto grid = mosaicPanelCentres(10, 0, 0, 3, 2, 0.2, 1, 1, p);
    ASSERT_EQ(grid.size(), 6u);
    // Overlap 0.2 of a 1 degree field leaves a step of 0.8, so columns sit at -0.8, 0 and 0.8 and
    // rows at -0.4 and 0.4. Ordinals start at 1 and run along a row towards higher RA before going
    // up to the next row. The 0.01 tolerance leaves room for the curvature of the projection.
    const double want[][2] = {{9.2, -0.4}, {10, -0.4}, {10.8, -0.4}, {9.2, 0.4}, {10, 0.4}, {10.8, 0.4}};
    for (std::size_t i = 0; i < 6; ++i) {
      EXPECT_EQ(grid[i].ordinal, static_cast<int>(i) + 1);
      EXPECT_NEAR(grid[i].raDeg, want[i][0], 0.01);
      EXPECT_NEAR(grid[i].decDeg, want[i][1], 0.01);
    }
  }
  // Rotation 90: the up axis points east.
  const auto turned = mosaicPanelCentres(10, 0, 90, 1, 2, 0.0, 1, 1, MosaicProjection::GNOMONIC);
  // Two rows a full degree apart lie half a degree either side of RA 10, the first one to the
  // west.
  EXPECT_NEAR(turned[0].raDeg, 9.5, 1e-3);
  EXPECT_NEAR(turned[1].raDeg, 10.5, 1e-3);
}

TEST(MosaicPanelCentres, PoleCentredMosaicsStayFinite) {
  // About a pole the stereographic inverse's arcsine arguments come out a hair above 1
  // for panels on the axes; clamped, every panel has finite coordinates.
  for (double dec : {90.0, -90.0, 89.5, 89.0}) {
    for (double rotation : {0.0, 90.0, 33.0}) {
      for (auto p : BOTH) {
        for (const PanelCentre& c : mosaicPanelCentres(0, dec, rotation, 3, 3, 0.1, 2, 1.5, p)) {
          EXPECT_TRUE(std::isfinite(c.raDeg)) << dec << " " << rotation << " " << c.ordinal;
          EXPECT_TRUE(std::isfinite(c.decDeg)) << dec << " " << rotation << " " << c.ordinal;
        }
      }
    }
  }
  // The E/W neighbours of a north-pole centre sit 2 x 0.9 degrees from the pole.
  const auto polar = mosaicPanelCentres(0, 90, 0, 3, 3, 0.1, 2, 1.5, MosaicProjection::STEREOGRAPHIC);
  // Indices 3 and 5 are the ends of the middle row, with the centre at 4. Their RA depends on the
  // frame at the pole, so only the distance is checked.
  EXPECT_NEAR(angularSeparationDeg(0, 90, polar[3].raDeg, polar[3].decDeg), 1.8, 1e-3);
  EXPECT_NEAR(angularSeparationDeg(0, 90, polar[5].raDeg, polar[5].decDeg), 1.8, 1e-3);
}

TEST(MosaicPanelCentres, Refusals) {
  const auto p = MosaicProjection::STEREOGRAPHIC;
  const double nan = std::nan("");
  // The overlap of 1.0 is invalid too, so this also fixes that the panel counts are tested first.
  EXPECT_EQ(messageOf([&] { mosaicPanelCentres(0, 0, 0, 0, 2, 1.0, 1, 1, p); }),
            "Mosaic must have at least one column and one row");
  EXPECT_EQ(messageOf([&] { mosaicPanelCentres(0, 0, 0, 2, -1, 0.1, 1, 1, p); }),
            "Mosaic must have at least one column and one row");
  const std::string overlap = "Overlap must be at least 0 and below 1 (100% overlap leaves no step between panels)";
  EXPECT_EQ(messageOf([&] { mosaicPanelCentres(0, 0, 0, 2, 2, 1.0, 1, 1, p); }), overlap);
  // NaN fails every ordered comparison, so a check written as "below 0 or at least 1" would let it
  // through.
  EXPECT_EQ(messageOf([&] { mosaicPanelCentres(0, 0, 0, 2, 2, nan, 1, 1, p); }), overlap);
  EXPECT_EQ(messageOf([&] { mosaicPanelCentres(0, 0, 0, 2, 2, -0.1, 1, 1, p); }), overlap);
  EXPECT_EQ(messageOf([&] { mosaicPanelCentres(0, 0, 0, 2, 2, 0.1, 0, 1, p); }), "Field of view must be positive");
  EXPECT_EQ(messageOf([&] { mosaicPanelCentres(0, 0, 0, 2, 2, 0.1, nan, 1, p); }), "Field of view must be positive");
  EXPECT_EQ(messageOf([&] { mosaicPanelCentres(0, 90.000001, 0, 2, 2, 0.1, 1, 1, p); }),
            "Centre declination must be -90..+90");
  EXPECT_EQ(messageOf([&] { mosaicPanelCentres(0, nan, 0, 2, 2, 0.1, 1, 1, p); }), "Centre declination must be -90..+90");
  // The declination limit is inclusive: a mosaic centred exactly on a pole is laid out.
  EXPECT_EQ(mosaicPanelCentres(0, -90, 0, 2, 2, 0.1, 1, 1, p).size(), 4u);
}

TEST(AssessReframe, Verdicts) {
  const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(assessReframe(10, 20, 30, 10, 20, 30), (ReframeAssessment{ReframeVerdict::NO_OP, 0.0, false}));
  // The rotations differ by 0.05 degrees through 0, not by 359.95, and that is within tolerance.
  // The 0.2 degrees in the next case is not.
  const ReframeAssessment wrap = assessReframe(10, 20, 359.95, 10, 20, 0.0);
  EXPECT_EQ(wrap.verdict, ReframeVerdict::NO_OP);
  EXPECT_FALSE(wrap.rotationMoved);
  const ReframeAssessment turned = assessReframe(10, 20, 10.0, 10, 20, 10.2);
  EXPECT_EQ(turned.verdict, ReframeVerdict::MOVED);
  EXPECT_TRUE(turned.rotationMoved);
  // 0.01 degrees of RA at Dec 20 is about 34 arcseconds on the sky, a move. The 4.9 arcseconds
  // below, at Dec 0 where RA is not shortened, still count as none.
  EXPECT_EQ(assessReframe(10, 20, 0, 10.01, 20, 0).verdict, ReframeVerdict::MOVED);
  EXPECT_EQ(assessReframe(10, 0, 0, 10 + 4.9 / 3600, 0, 0).verdict, ReframeVerdict::NO_OP);
  // One bad value among the last three arguments is enough. The separation is NaN even in the
  // third case, where both positions are good and only the rotation is not.
  for (const auto& bad : {assessReframe(10, 20, 0, nan, 20, 0), assessReframe(10, 20, 0, 10, inf, 0),
                          assessReframe(10, 20, 0, 10, 20, nan)}) {
    EXPECT_EQ(bad.verdict, ReframeVerdict::NOT_FINITE);
    EXPECT_TRUE(std::isnan(bad.separationDeg));
    EXPECT_FALSE(bad.rotationMoved);
  }
  // A NaN as the first RA gets some other verdict; the cases above get NOT_FINITE for the last
  // three arguments.
  EXPECT_NE(assessReframe(nan, 20, 0, 10, 20, 0).verdict, ReframeVerdict::NOT_FINITE);
}

}  // namespace
}  // namespace vesperline
