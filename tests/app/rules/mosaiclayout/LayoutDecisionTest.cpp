/*
 * Checks how a mosaic layout is decided from readings of a grid, each either recovered or refused,
 * in a DIRECT or a MIRROR sense. decideLayout takes the rotation, the readings and what is known
 * of the sensor. The rotation picks the path: within about 0.1 degrees of a right angle, within
 * 22.5, or farther off, where step ratio or field of view must settle a grid that fits both ways.
 * The order of the readings matters, since near-equal fits go to the earlier one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "app/rules/mosaiclayout/LayoutDecision.h"
#include "app/rules/mosaiclayout/LayoutTesting.h"

namespace vesperline::mosaiclayout {
namespace {

using testing::gridOf;
using testing::offGridBy;
using testing::recoveredReading;
using testing::refusedReading;

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double INF = std::numeric_limits<double>::infinity();

std::optional<LayoutDecision> decide(double rotation, const std::vector<Reading>& readings,
                                     const SensorShape& sensor = {}) {
  return decideLayout(rotation, readings, sensor);
}

// A 3 x 2 grid read both ways round: the DIRECT one with the given step ratio, the
// MIRROR one its transpose.
std::vector<Reading> bothWays(double stepRatio) {
  // The order matters, DIRECT at index 0 and MIRROR at 1: tests below pick the grids out by index.
  // Since the steps swap places, the mirror's step ratio is the inverse of the direct one.
  return {recoveredReading(Sense::DIRECT, gridOf(3, 2, stepRatio, 1.0)),
          recoveredReading(Sense::MIRROR, gridOf(2, 3, 1.0, stepRatio))};
}

TEST(LayoutDecision, BestReadingWithoutTheAspect) {
  const auto failure = refusedReading(Sense::DIRECT, NotOneField{});
  EXPECT_FALSE(decide(30, {failure, refusedReading(Sense::MIRROR, SparseGrid{2, 2, 2})}));

  // Fewest empty nodes first, then the smallest worst residual.
  const auto holed = gridOf(3, 2, 1.5, 1.0, 0.1, 1);
  const auto full = gridOf(3, 2, 1.5, 1.0, 2.0);
  EXPECT_EQ(decide(30, {recoveredReading(Sense::DIRECT, holed), recoveredReading(Sense::DIRECT, full)}),
            LayoutDecision(Nina{full}));
  EXPECT_EQ(decide(30, {failure, recoveredReading(Sense::MIRROR, full)}), LayoutDecision(Legacy{full, DecidedBy::READING}));

  // Residuals within 0.01" are a tie that the earlier reading wins.
  const auto stereo = gridOf(3, 2, 1.5, 1.0, 3.004, 0, MosaicProjection::STEREOGRAPHIC);
  const auto gnomonic = gridOf(3, 2, 1.5, 1.0, 3.000, 0, MosaicProjection::GNOMONIC);
  const auto looser = gridOf(3, 2, 1.5, 1.0, 3.02, 0, MosaicProjection::STEREOGRAPHIC);
  // 3.004 and 3.000 differ by 0.004, so list order decides and the slightly worse fit wins. In the
  // next check 3.02 is 0.02 away, and the better fit wins though it comes second.
  EXPECT_EQ(decide(30, {recoveredReading(Sense::DIRECT, stereo), recoveredReading(Sense::DIRECT, gnomonic)}),
            LayoutDecision(Nina{stereo}));
  EXPECT_EQ(decide(30, {recoveredReading(Sense::DIRECT, looser), recoveredReading(Sense::DIRECT, gnomonic)}),
            LayoutDecision(Nina{gnomonic}));

  // Near a right angle both senses fit nearly the same grid: the best reading decides.
  for (double rotation : {20.0, 22.5, 67.5}) {
    // The sensor's aspect of 1.5 equals the direct grid's step ratio and would favour it, but the
    // mirror wins on its residual of 0.5 against 1.0. The band includes its edges: 22.5 and 67.5
    // are each 22.5 degrees from a right angle.
    const auto direct = gridOf(3, 2, 1.5, 1.0, 1.0);
    const auto mirror = gridOf(2, 3, 1.0, 1.5, 0.5);
    EXPECT_EQ(decide(rotation, {recoveredReading(Sense::DIRECT, direct), recoveredReading(Sense::MIRROR, mirror)},
                     SensorShape{1.5, std::nullopt}),
              LayoutDecision(Legacy{mirror, DecidedBy::READING}))
        << rotation;
  }

  // A rotation that is not a number is neither near a right angle nor in the band.
  const auto one = gridOf(1, 1, std::nullopt, std::nullopt);
  EXPECT_EQ(decide(NaN, {recoveredReading(Sense::DIRECT, one)}), LayoutDecision(Nina{one}));
  const std::vector<Reading> square = bothWays(1.0);
  // At 30 degrees this pair would be Ambiguous without a sensor. Here the aspect is not asked for:
  // the residuals are equal, so the first reading, the direct one, wins.
  EXPECT_EQ(decide(INF, square), LayoutDecision(Nina{*square[0].grid()}));
  // One panel away from the floor, even when the mirror also fits.
  EXPECT_EQ(decide(30, {recoveredReading(Sense::MIRROR, one, 330), recoveredReading(Sense::DIRECT, one)}),
            LayoutDecision(Nina{one}));
}

TEST(LayoutDecision, RightAngleFloor) {
  // The floor is 0.1 degrees to either side, with a tiny allowance for rounding: 360.1 computes to
  // 0.10000000000002274 off and still counts, while 270.1000001 is 0.0000001 over and does not.
  for (double r : {0.05, 90.1, 179.92, 359.95, -0.1, 360.1, 0.0, 270.0}) EXPECT_TRUE(withinRightAngleFloor(r)) << r;
  for (double r : {270.1000001, 0.2, 45.0, NaN, INF}) EXPECT_FALSE(withinRightAngleFloor(r)) << r;
  EXPECT_EQ(offRightAngleDeg(360.1), 0.10000000000002274);
  EXPECT_NEAR(offRightAngleDeg(-0.1), 0.1, 1e-12);
  EXPECT_EQ(offRightAngleDeg(30), 30.0);
  EXPECT_EQ(offRightAngleDeg(100), 10.0);

  const auto direct = gridOf(3, 2, 1.5, 1.0);
  const auto mirror = gridOf(2, 3, 1.0, 1.5);
  EXPECT_EQ(decide(0.05, {recoveredReading(Sense::DIRECT, direct), recoveredReading(Sense::MIRROR, mirror)}),
            LayoutDecision(Nina{direct}));
  // Only the mirror fits: nothing to correct for imaging, and NINA's own miss is quoted.
  const std::vector<Reading> missed{refusedReading(Sense::DIRECT, offGridBy(41.7)),
                                    recoveredReading(Sense::MIRROR, mirror),
                                    refusedReading(Sense::DIRECT, offGridBy(38.2), MosaicProjection::GNOMONIC),
                                    refusedReading(Sense::MIRROR, offGridBy(1.0), MosaicProjection::GNOMONIC)};
  // Of the two DIRECT misses, 41.7 and 38.2, the smaller is quoted. The MIRROR miss of 1.0 is
  // smaller still but belongs to the other sense, so it is passed over.
  EXPECT_EQ(decide(359.95, missed), LayoutDecision(NearRightAngle{mirror, 38.2}));
  const std::vector<Reading> otherwise{refusedReading(Sense::DIRECT, SparseGrid{3, 2, 4}),
                                       refusedReading(Sense::DIRECT, offGridBy(NaN)),
                                       refusedReading(Sense::DIRECT, offGridBy(INF)),
                                       recoveredReading(Sense::MIRROR, mirror)};
  // None of the DIRECT refusals has a usable distance: one is a sparse grid, the others carry NaN
  // and INF. The decision stands without a figure.
  EXPECT_EQ(decide(90.1, otherwise), LayoutDecision(NearRightAngle{mirror, std::nullopt}));
}

TEST(LayoutDecision, AspectDecidesAGridThatFitsBothWays) {
  const auto d = [](double ratio) { return *bothWays(ratio)[0].grid(); };
  const auto mg = [](double ratio) { return *bothWays(ratio)[1].grid(); };
  const SensorShape sensor{1.5, std::nullopt};
  // A wide field whose older sizing (2 atan(side / 2) per side) is 1.469 wide to high,
  // more than 1% off the sensor's 1.5.
  const FieldOfView wide{40.0, 40.0 / 1.5};
  const double halfDegree = 0.017453292519943295 / 2;  // radians per degree, halved
  const double older = std::atan(40.0 * halfDegree) / std::atan(40.0 / 1.5 * halfDegree);
  ASSERT_NEAR(older, 1.4689, 1e-4);
  const SensorShape wideSensor{1.5, wide};

  struct Case {
    double ratio;
    SensorShape sensor;
    LayoutDecision expected;
  };
  // With the sensor at 1.5, a ratio at or above that, or within 1% below, is DIRECT; the same test
  // on the inverse is MIRROR, as 1 / 0.5 = 2.0. A ratio of 1.0 passes neither. The older sizing,
  // 1.469, is 2.1% short: it is recognised and its sense recorded, but the result stays Ambiguous.
  // A zero, negative or NaN aspect counts as unknown, even with a ratio of 1.5.
  const Case cases[] = {
      {1.5, sensor, Nina{d(1.5)}},
      {2.0, sensor, Nina{d(2.0)}},
      {1.49, sensor, Nina{d(1.49)}},  // less than 1% short
      {0.6667, sensor, Legacy{mg(0.6667), DecidedBy::ASPECT}},
      {0.5, sensor, Legacy{mg(0.5), DecidedBy::ASPECT}},
      {1.0, sensor, Ambiguous{d(1.0), mg(1.0), Ambiguity::OTHER_CAMERA, 1.0, 1.5}},
      {1.0, wideSensor, Ambiguous{d(1.0), mg(1.0), Ambiguity::OTHER_CAMERA, 1.0, 1.5}},
      {older, wideSensor,
       Ambiguous{d(older), mg(older), Ambiguity::OLDER_FIELD_SIZING, older, 1.5, std::nullopt, std::nullopt, Sense::DIRECT}},
      {1 / older, wideSensor,
       Ambiguous{d(1 / older), mg(1 / older), Ambiguity::OLDER_FIELD_SIZING, 1 / older, 1.5, std::nullopt, std::nullopt,
                 Sense::MIRROR}},
      {1.0, SensorShape{}, Ambiguous{d(1.0), mg(1.0), Ambiguity::SENSOR_UNKNOWN, 1.0}},
      {1.5, SensorShape{0.0, std::nullopt}, Ambiguous{d(1.5), mg(1.5), Ambiguity::SENSOR_UNKNOWN, 1.5}},
      {1.5, SensorShape{-1.5, std::nullopt}, Ambiguous{d(1.5), mg(1.5), Ambiguity::SENSOR_UNKNOWN, 1.5}},
      {1.5, SensorShape{NaN, std::nullopt}, Ambiguous{d(1.5), mg(1.5), Ambiguity::SENSOR_UNKNOWN, 1.5}},
      // Square sensor: a ratio near 1 fits both ways and counts as NINA's; 2% off fits neither.
      {1.0, SensorShape{1.0, std::nullopt}, Nina{d(1.0)}},
      {1.02, SensorShape{1.0, std::nullopt}, Ambiguous{d(1.02), mg(1.02), Ambiguity::OTHER_CAMERA, 1.02, 1.0}},
      {1 / 1.005, SensorShape{1.0, std::nullopt}, Nina{d(1 / 1.005)}},
  };
  for (const Case& c : cases) {
    const auto got = decide(30, bothWays(c.ratio), c.sensor);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, c.expected) << c.ratio << " " << textOf(c.sensor) << "\n" << textOf(*got);
  }

  EXPECT_EQ(senseByAspect(1.0 / 1.005, 1.0), Sense::DIRECT);
  // A tall sensor: steps at least as tall fit directly, inverted ones mirrored.
  EXPECT_EQ(senseByAspect(0.6, 1 / 1.5), Sense::DIRECT);
  EXPECT_EQ(senseByAspect(1.5, 1 / 1.5), Sense::MIRROR);
  // For a sensor 0.667 wide to high the comparison turns round: the ratio or its inverse has to be
  // about as small as 0.667. Here 0.995 and 1.005 are both too large.
  EXPECT_FALSE(senseByAspect(0.995, 1 / 1.5));
  EXPECT_FALSE(olderFieldSizingAspect(std::nullopt));
  EXPECT_FALSE(olderFieldSizingAspect(FieldOfView{0.0, 1.0}));
  EXPECT_FALSE(olderFieldSizingAspect(FieldOfView{INF, 1.0}));
  EXPECT_FALSE(olderFieldSizingSense(1.5, 1.5, FieldOfView{1.2, 0.8}));  // small fields size the same both ways
}

TEST(LayoutDecision, SingleRowOrColumnAgainstTheField) {
  const auto row = gridOf(3, 1, 0.9, std::nullopt);
  const auto column = gridOf(1, 3, std::nullopt, 0.9);
  // A strip has a step in one direction only, hence no ratio to hold against the aspect of 1.4.
  // Its step is compared with a side of the field instead: the width for a row, the height for a
  // column.
  const auto decideRow = [&](double step, std::optional<FieldOfView> field) {
    const auto direct = gridOf(3, 1, step, std::nullopt);
    const auto mirror = gridOf(1, 3, std::nullopt, step);
    return *decide(30, {recoveredReading(Sense::DIRECT, direct), recoveredReading(Sense::MIRROR, mirror)},
                   SensorShape{1.4, field});
  };
  const auto rowOf = [](double step) { return gridOf(3, 1, step, std::nullopt); };
  const auto columnOf = [](double step) { return gridOf(1, 3, std::nullopt, step); };
  EXPECT_EQ(decideRow(0.9, FieldOfView{1.0, 0.7}), LayoutDecision(Nina{rowOf(0.9)}));
  EXPECT_EQ(decideRow(1.01, FieldOfView{1.0, 0.7}), LayoutDecision(Nina{rowOf(1.01)}));  // 1% allowed
  // A step of 1.0 is over the width of 0.9 even with 1% allowed, but within the height of 1.2, so
  // the strip is read as a column.
  EXPECT_EQ(decideRow(1.0, FieldOfView{0.9, 1.2}), LayoutDecision(Legacy{columnOf(1.0), DecidedBy::FIELD}));
  EXPECT_EQ(decideRow(2.0, FieldOfView{1.0, 0.7}),
            LayoutDecision(Ambiguous{rowOf(2.0), columnOf(2.0), Ambiguity::OTHER_CAMERA, std::nullopt, 1.4, 2.0,
                                     FieldOfView{1.0, 0.7}}));
  EXPECT_EQ(decideRow(2.0, std::nullopt),
            LayoutDecision(Ambiguous{rowOf(2.0), columnOf(2.0), Ambiguity::FIELD_UNKNOWN, std::nullopt, 1.4, 2.0}));

  // A single column measures its step against the field's height first.
  EXPECT_EQ(decideStrip(column, row, SensorShape{std::nullopt, FieldOfView{0.5, 1.0}}), LayoutDecision(Nina{column}));
  // The direct grid is now the column: its 0.9 is over the height of 0.5, and the width of 1.0
  // then admits the mirrored row.
  EXPECT_EQ(decideStrip(column, row, SensorShape{std::nullopt, FieldOfView{1.0, 0.5}}),
            LayoutDecision(Legacy{row, DecidedBy::FIELD}));
  // No step at all (a grid without either step).
  const auto bare = gridOf(1, 1, std::nullopt, std::nullopt);
  // The field is given here, yet the result is FIELD_UNKNOWN, because there is no step to compare
  // with it.
  EXPECT_EQ(decideStrip(bare, bare, SensorShape{1.5, FieldOfView{1.0, 0.7}}),
            LayoutDecision(Ambiguous{bare, bare, Ambiguity::FIELD_UNKNOWN, std::nullopt, 1.5}));
}

TEST(LayoutDecision, ClosestThenFirst) {
  const std::vector<Reading> readings{recoveredReading(Sense::DIRECT, gridOf(1, 1, std::nullopt, std::nullopt)),
                                      recoveredReading(Sense::MIRROR, gridOf(1, 1, std::nullopt, std::nullopt))};
  // These pointers hold only while readings is neither destroyed nor resized. The checks below
  // compare addresses, since the two grids are alike and identity tells which reading was
  // returned.
  const std::vector<const Reading*> both{&readings[0], &readings[1]};
  const auto keys = [](std::optional<double> a, std::optional<double> b) {
    return [a, b](const Reading& r) { return r.sense == Sense::DIRECT ? a : b; };
  };
  EXPECT_EQ(&closestThenFirst(both, keys(12.345, 12.340)), &readings[0]);
  EXPECT_EQ(&closestThenFirst(both, keys(12.5, 12.3)), &readings[1]);
  EXPECT_EQ(&closestThenFirst(both, keys(NaN, 7.0)), &readings[1]);
  EXPECT_EQ(&closestThenFirst(both, keys(std::nullopt, 7.0)), &readings[1]);
  // Neither key is finite, so the first reading is returned. In the two checks above, the finite
  // key wins from second place.
  EXPECT_EQ(&closestThenFirst(both, keys(INF, NaN)), &readings[0]);
  EXPECT_EQ(chooseReading(std::vector<Reading>{}), nullptr);
}

}  // namespace
}  // namespace vesperline::mosaiclayout
