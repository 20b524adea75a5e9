/*
 * Tests the way back from a set of panel centres to the grid they were laid out on. The lower
 * layer is tested on plain numbers: readAxis sorts positions along one axis into evenly spaced
 * lines, fitLines fits origin and step to them, and widestGap measures spacing. Above it, layouts
 * from mosaicPanelCentres go through recoverMosaicGrid whole, thinned out or nudged, and must
 * return either the original grid or a specific refusal. Since the layout is the input, its own
 * columns, rows, steps and centre serve as the expected values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "astronomy/MosaicGridRecovery.h"
#include "astronomy/MosaicLines.h"
#include "testing/Refusals.h"

namespace vesperline {
namespace {

using testing::messageOf;

TEST(MosaicLines, ReadAxis) {
  struct Case {
    std::vector<double> values;
    double tolerance;
    std::vector<std::int32_t> lineIndex;  // empty: irregular
    std::int32_t lineCount;
    std::vector<double> spacings;
  };
  const Case cases[] = {
      {{5.0}, 0.1, {0}, 1, {}},
      {{3.0, 0.0, 1.0}, 0.1, {3, 0, 1}, 4, {}},
      {{0.0, 1.0, 5.0}, 0.1, {0, 1, 5}, 6, {}},
      {{0.0, 1.0, 6.0}, 0.1, {}, 0, {1.0, 5.0}},
      {{0.0, 1.0, 2.5}, 0.1, {}, 0, {1.0, 1.5}},
      {{0.0, 1.0, 3.04}, 0.1, {0, 1, 3}, 4, {}},
      {{0.0, 1.0, 3.1}, 0.1, {}, 0, {1.0, 2.1}},
      {{0.0, 0.04, 0.08, 0.12}, 0.05, {0, 0, 0, 0}, 1, {}},
      {{0.0, 0.04, 1.0, 1.03}, 0.05, {0, 0, 1, 1}, 2, {}},
      {{7.0, 2.0}, 0.1, {1, 0}, 2, {}},  // two lines are always even
  };
  for (const auto& c : cases) {
    const AxisReading r = readAxis(c.values, c.tolerance);
    if (c.lineIndex.empty()) {
      ASSERT_TRUE(std::holds_alternative<Irregular>(r)) << c.values.back();
      const auto& s = std::get<Irregular>(r).spacings;
      ASSERT_EQ(s.size(), c.spacings.size());
      for (std::size_t i = 0; i < s.size(); ++i) EXPECT_NEAR(s[i], c.spacings[i], 1e-12);
    } else {
      ASSERT_TRUE(std::holds_alternative<Lines>(r)) << c.values.back();
      EXPECT_EQ(std::get<Lines>(r).lineIndex, c.lineIndex);
      EXPECT_EQ(std::get<Lines>(r).lineCount, c.lineCount);
    }
  }
}

TEST(MosaicLines, FitAndGap) {
  const std::vector<double> v{0.0, 1.0, 3.0};
  const LineFit fit = fitLines(v, Lines{{0, 1, 3}, 4});
  ASSERT_TRUE(fit.slope);
  EXPECT_NEAR(*fit.slope, 1.0, 1e-15);
  EXPECT_NEAR(fit.intercept, 0.0, 1e-15);
  // A single line has no step to measure, so the slope is absent and the intercept is the mean, (0
  // + 1 + 3) / 3.
  const LineFit one = fitLines(v, Lines{{0, 0, 0}, 1});
  EXPECT_FALSE(one.slope);
  EXPECT_NEAR(one.intercept, 4.0 / 3, 1e-15);
  // Sorted first: 0, 1, 3 has gaps 1 and 2. Fewer than two values have no gap and give 0.
  EXPECT_EQ(widestGap(std::vector<double>{3.0, 0.0, 1.0}), 2.0);
  EXPECT_EQ(widestGap(std::vector<double>{3.0}), 0.0);
  EXPECT_EQ(widestGap(std::vector<double>{}), 0.0);
}

// Keeps the order of the indices, which becomes the panel numbering that nodeOfPanel and the
// refusals refer to.
std::vector<SkyPoint> pick(const std::vector<PanelCentre>& layout, std::initializer_list<int> indices) {
  std::vector<SkyPoint> out;
  for (int i : indices) out.push_back({layout[static_cast<std::size_t>(i)].raDeg, layout[static_cast<std::size_t>(i)].decDeg});
  return out;
}

std::vector<SkyPoint> all(const std::vector<PanelCentre>& layout) {
  std::vector<SkyPoint> out;
  for (const auto& p : layout) out.push_back({p.raDeg, p.decDeg});
  return out;
}

// Returns a copy, because callers pass a temporary result that is gone after the statement;
// binding the copy to a const reference keeps it alive. On a refusal it records the failure and
// returns an empty grid, so the caller's own checks still run.
RecoveredMosaicGrid recovered(const MosaicGridRecovery& r) {
  if (!std::holds_alternative<Recovered>(r)) {
    ADD_FAILURE() << "not recovered";
    return {};
  }
  return std::get<Recovered>(r).grid;
}

// The expectation does not stop the test, but std::get then throws if the grid was recovered after
// all.
MosaicGridFailure failure(const MosaicGridRecovery& r) {
  EXPECT_TRUE(std::holds_alternative<Refused>(r));
  return std::get<Refused>(r).failure;
}

TEST(MosaicGridRecovery, RecoversLaidOutGrids) {
  struct Layout {
    int columns, rows;
    double overlap, rotation, ra, dec;
  };
  // Includes a single column, zero overlap, a negative rotation and centres within 0.1 degrees of
  // the pole, where panels of one mosaic spread widely in RA.
  const Layout layouts[] = {{1, 2, 0.1, 0, 10, 0},    {3, 2, 0.2, 0, 10, 0},    {4, 3, 0.15, 33, 120, 45},
                            {2, 4, 0.3, -120, 300, -60}, {5, 4, 0.0, 90, 200, 89.9}, {3, 3, 0.1, 0, 0, 89.99}};
  for (auto projection : {MosaicProjection::STEREOGRAPHIC, MosaicProjection::GNOMONIC}) {
    for (const auto& l : layouts) {
      const auto layout = mosaicPanelCentres(l.ra, l.dec, l.rotation, l.columns, l.rows, l.overlap, 1.2, 0.8, projection);
      const auto& g = recovered(recoverMosaicGrid(all(layout), projection, l.rotation));
      SCOPED_TRACE(::testing::Message() << l.columns << "x" << l.rows << " dec " << l.dec);
      EXPECT_EQ(g.columns, l.columns);
      EXPECT_EQ(g.rows, l.rows);
      // The angle is handed through unchanged, so -120 stays -120 and exact equality holds.
      EXPECT_EQ(g.latticeAngleDeg, l.rotation);
      EXPECT_EQ(g.projection, projection);
      if (l.columns > 1) {
        // For the 3 by 2 layout with overlap 0.2 this is 1.2 x 0.8 = 0.96. A missing step becomes
        // 0 and fails, while a single column is skipped as it has no step.
        EXPECT_NEAR(g.stepXDeg.value_or(0), 1.2 * (1 - l.overlap), 1e-9);
      }
      if (l.rows > 1) {
        EXPECT_NEAR(g.stepYDeg.value_or(0), 0.8 * (1 - l.overlap), 1e-9);
      }
      EXPECT_LT(angularSeparationDeg(g.centerRaDeg, g.centerDecDeg, l.ra, l.dec), 1e-8);
      EXPECT_LT(g.residualArcsec(), 0.01);
      EXPECT_EQ(g.emptyNodeCount(), 0);
      ASSERT_EQ(g.nodeOfPanel.size(), layout.size());
      // Nodes are numbered in the layout's own order, so a full grid maps panel i to node i.
      for (std::size_t i = 0; i < layout.size(); ++i) EXPECT_EQ(g.nodeOfPanel[i], static_cast<std::int32_t>(i));
    }
  }
}

TEST(MosaicGridRecovery, PoleCentredLayoutGivesAnAnswer) {
  // At the pole the first centre's RA is the direction of a rounding residue, so the
  // tangent frame is turned against the layout's; whatever the verdict, nothing is NaN.
  const auto layout = mosaicPanelCentres(0, 90, 0, 3, 3, 0.1, 1.2, 0.8, MosaicProjection::STEREOGRAPHIC);
  const MosaicGridRecovery r = recoverMosaicGrid(all(layout), MosaicProjection::STEREOGRAPHIC, 0);
  if (const auto* ok = std::get_if<Recovered>(&r)) {
    for (const auto& node : ok->grid.nodes) EXPECT_TRUE(std::isfinite(node.raDeg) && std::isfinite(node.decDeg));
  }
}

TEST(MosaicGridRecovery, OnePanel) {
  const auto& g = recovered(recoverMosaicGrid(std::vector<SkyPoint>{{10, 20}}, MosaicProjection::GNOMONIC, 15));
  EXPECT_EQ(g.columns, 1);
  EXPECT_EQ(g.rows, 1);
  // One panel fixes a position but no spacing, so both steps stay empty instead of being 0.
  EXPECT_FALSE(g.stepXDeg);
  EXPECT_FALSE(g.stepYDeg);
  ASSERT_EQ(g.nodes.size(), 1u);
  EXPECT_EQ(g.nodes[0].ordinal, 1);
  EXPECT_EQ(g.nodeOfPanel, (std::vector<std::int32_t>{0}));
  EXPECT_LT(g.residualsArcsec[0], 1e-6);
  EXPECT_LT(angularSeparationDeg(g.centerRaDeg, g.centerDecDeg, 10, 20), 1e-9);
}

TEST(MosaicGridRecovery, GapsAndRefusals) {
  const auto p = MosaicProjection::STEREOGRAPHIC;
  const auto square = mosaicPanelCentres(10, 20, 0, 2, 2, 0.1, 1, 1, p);
  // Opposite corners span two columns and two rows but fill only two of the four nodes, which is
  // refused. Three corners are enough, and the fourth is reported as an empty node.
  EXPECT_EQ(failure(recoverMosaicGrid(pick(square, {0, 3}), p, 0)), MosaicGridFailure(SparseGrid{2, 2, 2}));
  const auto& l = recovered(recoverMosaicGrid(pick(square, {0, 1, 2}), p, 0));
  EXPECT_EQ(l.nodes.size(), 4u);
  EXPECT_EQ(l.emptyNodeCount(), 1);

  // On the equator, so the row stays a row about any re-centred tangent point.
  const auto row = mosaicPanelCentres(10, 0, 0, 7, 1, 0.0, 1, 1, p);
  // The gap of two steps between the last two panels is read as a missing column, so node 2 has no
  // panel.
  const auto& gap = recovered(recoverMosaicGrid(pick(row, {0, 1, 3}), p, 0));
  EXPECT_EQ(gap.columns, 4);
  EXPECT_EQ(gap.nodeOfPanel, (std::vector<std::int32_t>{0, 1, 3}));
  // Gaps of one and five steps: too wide to be taken for missing columns, as in the readAxis case
  // 0, 1, 6.
  const MosaicGridFailure irregular = failure(recoverMosaicGrid(pick(row, {0, 1, 6}), p, 0));
  ASSERT_TRUE(std::holds_alternative<IrregularSpacing>(irregular));
  const auto& spacing = std::get<IrregularSpacing>(irregular);
  EXPECT_EQ(spacing.axis, MosaicAxis::WIDTH);
  ASSERT_EQ(spacing.spacingsDeg.size(), 2u);
  EXPECT_NEAR(spacing.spacingsDeg[0], 1.0, 0.01);
  EXPECT_NEAR(spacing.spacingsDeg[1], 5.0, 0.05);
  // With only two panels there is no smaller step to compare with, so the 5 degrees between them
  // becomes the step and no empty columns are assumed.
  const auto& wide = recovered(recoverMosaicGrid(pick(row, {0, 5}), p, 0));
  EXPECT_EQ(wide.columns, 2);
  EXPECT_NEAR(wide.stepXDeg.value_or(0), 5.0, 1e-3);  // tangent-plane step about the new centre

  EXPECT_EQ(failure(recoverMosaicGrid(std::vector<SkyPoint>{{10, 20}, {10, 20}}, p, 0)),
            MosaicGridFailure(SharedPosition{0, 1}));
  EXPECT_EQ(failure(recoverMosaicGrid(std::vector<SkyPoint>{{0, 0}, {180, 0}}, p, 0)), MosaicGridFailure(NotOneField{}));
  // The first two panels also share a position, yet the spread of 170 degrees is what gets
  // reported, so that check has priority over SharedPosition.
  for (auto proj : {MosaicProjection::STEREOGRAPHIC, MosaicProjection::GNOMONIC}) {
    EXPECT_EQ(failure(recoverMosaicGrid(std::vector<SkyPoint>{{0, 0}, {0, 0}, {170, 0}}, proj, 0)),
              MosaicGridFailure(NotOneField{}));
  }
}

TEST(MosaicGridRecovery, ResidualLimitAndSwappedAxes) {
  const auto p = MosaicProjection::GNOMONIC;
  const auto row = mosaicPanelCentres(10, 0, 0, 3, 1, 0.0, 1, 1, p);
  // Move the middle panel north: the fit keeps the row, the residual grows.
  auto shifted = [&](double arcsec) {
    auto pts = all(row);
    pts[1].decDeg += arcsec / 3600;
    return recoverMosaicGrid(pts, p, 0);
  };
  // With a single row the fitted line is the mean of the three heights. A shift of 4 arcseconds
  // puts it at 1.33 and leaves the middle panel 2.67 off, which is accepted. A shift of 9 puts it
  // at 3, leaving the middle panel 6 off and the outer two 3, so panel 1 is the worst and the grid
  // is refused.
  EXPECT_TRUE(std::holds_alternative<Recovered>(shifted(4.0)));
  const MosaicGridFailure off = failure(shifted(9.0));
  ASSERT_TRUE(std::holds_alternative<OffGrid>(off));
  EXPECT_EQ(std::get<OffGrid>(off).worstPanel, 1);
  EXPECT_GT(std::get<OffGrid>(off).grid.residualArcsec(), 5.0);

  const auto layout = mosaicPanelCentres(50, 30, 20, 3, 2, 0.1, 1, 1, p);
  const auto& direct = recovered(recoverMosaicGrid(all(layout), p, 20));
  // 110 is 20 + 90, the same lattice with its axes exchanged: columns and rows trade places, the
  // steps go with them and the centre stays.
  const auto& swapped = recovered(recoverMosaicGrid(all(layout), p, 110));
  EXPECT_EQ(swapped.columns, direct.rows);
  EXPECT_EQ(swapped.rows, direct.columns);
  // The two defaults differ so that a step missing on both sides cannot pass as equal.
  EXPECT_NEAR(swapped.stepXDeg.value_or(0), direct.stepYDeg.value_or(1), 1e-9);
  EXPECT_NEAR(swapped.stepYDeg.value_or(0), direct.stepXDeg.value_or(1), 1e-9);
  EXPECT_LT(angularSeparationDeg(swapped.centerRaDeg, swapped.centerDecDeg, direct.centerRaDeg, direct.centerDecDeg),
            1e-8);
}

TEST(MosaicGridRecovery, ArgumentErrors) {
  const auto p = MosaicProjection::STEREOGRAPHIC;
  const double inf = std::numeric_limits<double>::infinity();
  // The NaN angle here and in the next case is deliberate: an empty list and a bad panel are both
  // reported ahead of the angle, whose own message appears only once the panels are valid.
  EXPECT_EQ(messageOf([&] { recoverMosaicGrid(std::vector<SkyPoint>{}, p, std::nan("")); }),
            "A mosaic has at least one panel");
  EXPECT_EQ(messageOf([&] { recoverMosaicGrid(std::vector<SkyPoint>{{0, 90.5}}, p, std::nan("")); }),
            "Every panel needs finite coordinates with Dec in -90..90");
  EXPECT_EQ(messageOf([&] { recoverMosaicGrid(std::vector<SkyPoint>{{inf, 10}}, p, 0); }),
            "Every panel needs finite coordinates with Dec in -90..90");
  EXPECT_EQ(messageOf([&] { recoverMosaicGrid(std::vector<SkyPoint>{{0, 10}}, p, std::nan("")); }),
            "The lattice angle must be finite");
}

}  // namespace
}  // namespace vesperline
