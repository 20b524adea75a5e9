/*
 * Checks that panels stored as separate config targets are recognised as one mosaic grid, or
 * refused with a text that says why. The small steps come first: wrapping angles, deriving a
 * sensor's shape, comparing rotations and reading labels. Then locate runs end to end on whole
 * configs. Most of those configs come from laidOut, which turns the centres computed by
 * mosaicPanelCentres into targets, so the right grid is known beforehand. The outcome is unpacked
 * with failureText where a refusal is expected and with reportOf or std::get<Located> where a grid
 * is. Tests share nothing but constants and helpers, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "app/mosaicgrid/MosaicGrid.h"
#include "app/mosaicgrid/MosaicGridTesting.h"
#include "astronomy/MosaicGeometry.h"
#include "support/json/Json.h"

namespace vesperline::mosaicgrid {

using mosaiclayout::FieldOfView;
using mosaiclayout::PixelSize;
using mosaiclayout::Reading;
using mosaiclayout::Sense;
using mosaiclayout::SensorShape;
using mosaiclayout::normalize360;
namespace {

using testing::configWith;
using testing::failureText;
using testing::gridOf;
using testing::panelAt;
using testing::recoveredReading;
using testing::refusedReading;
using testing::reportOf;

// NaN compares unequal to everything, itself included, so a NaN result has to be checked with
// std::isnan instead of EXPECT_EQ.
const double NaN = std::numeric_limits<double>::quiet_NaN();
const double INF = std::numeric_limits<double>::infinity();

// The panels of a columns x rows mosaic as NINA lays it out (stereographic framing of
// a 1.2 x 0.8 degree field, 10% overlap), labelled in layout order unless `labels` says.
std::vector<TargetConfig> laidOut(double ra, double dec, double rotation, int columns, int rows,
                                  std::vector<int> labels = {}, double fovWidth = 1.2, double fovHeight = 0.8) {
  const auto centres =
      mosaicPanelCentres(ra, dec, rotation, columns, rows, 0.1, fovWidth, fovHeight, MosaicProjection::STEREOGRAPHIC);
  std::vector<TargetConfig> panels;
  for (std::size_t i = 0; i < centres.size(); ++i) {
    // A non-empty `labels` needs one entry for each centre, because labels[i] is read without a
    // bounds check. The target's name follows its position while the label follows this number:
    // with {4, 3, 2, 1} the first panel is named P1 but labelled "Panel 4", so a test can scramble
    // labels without moving panels.
    const int label = labels.empty() ? centres[i].ordinal : labels[i];
    panels.push_back(panelAt("P" + std::to_string(i + 1), centres[i].raDeg, centres[i].decDeg, rotation, "m1",
                             "Panel " + std::to_string(label)));
  }
  return panels;
}

TEST(MosaicGridLocate, Normalize360) {
  // -0.0 == 0.0 holds, so the equality check alone would let a negative zero through; the sign bit
  // has to be tested separately. -360 gets the same check because its remainder by 360 is also a
  // negative zero.
  EXPECT_FALSE(std::signbit(normalize360(-0.0)));
  EXPECT_EQ(normalize360(-0.0), 0.0);
  EXPECT_FALSE(std::signbit(normalize360(-360.0)));
  EXPECT_EQ(normalize360(-10), 350.0);
  EXPECT_EQ(normalize360(725), 5.0);
  EXPECT_EQ(normalize360(360), 0.0);
  EXPECT_EQ(normalize360(12.5), 12.5);
  // Doubles near 360 are about 5.7e-14 apart, so -1e-14 + 360 rounds to exactly 360. Adding a turn
  // to a negative angle would then leave the range [0, 360), and the expected answer is 0. This
  // assertion pins the rounding that makes the next check meaningful.
  ASSERT_EQ(-1e-14 + 360.0, 360.0);
  EXPECT_EQ(normalize360(-1e-14), 0.0);
  EXPECT_TRUE(std::isnan(normalize360(NaN)));
}

TEST(MosaicGridLocate, SensorShapeFromFlagsAndConfig) {
  // The aspect ratio needs just the pixel counts, 6000 / 4000 = 1.5, while the field also needs
  // the scale: 6000 * 1.2 / 3600 = 2.0 degrees wide and 4000 * 1.2 / 3600 = 1.333 high. An
  // unusable scale therefore costs the field alone, but missing or zero pixel counts leave the
  // shape empty.
  EXPECT_EQ(SensorShape::of(PixelSize{6000, 4000}, std::nullopt), (SensorShape{1.5, std::nullopt}));
  EXPECT_EQ(SensorShape::of(PixelSize{6000, 4000}, 1.2), (SensorShape{1.5, FieldOfView{2.0, 1.3333333333333333}}));
  EXPECT_EQ(SensorShape::of(std::nullopt, 1.2), SensorShape{});
  EXPECT_EQ(SensorShape::of(PixelSize{6000, 4000}, INF), (SensorShape{1.5, std::nullopt}));
  EXPECT_EQ(SensorShape::of(PixelSize{6000, 4000}, NaN), (SensorShape{1.5, std::nullopt}));
  EXPECT_EQ(SensorShape::of(PixelSize{0, 4000}, 1.2), SensorShape{});

  OpticsConfig optics;
  optics.focalLengthMm = 500;
  optics.pixelSizeUm = 3.76;
  optics.sensorWidthPx = 6248;
  optics.sensorHeightPx = 4176;
  // Micrometres over millimetres give thousandths of a radian, so the factor is the 206264.8
  // arcseconds of a radian divided by 1000.
  const double scale = 3.76 / 500 * 206.26480624709635;
  const FieldOfView field{scale * 6248 / 3600, scale * 4176 / 3600};
  EXPECT_EQ(SensorShape::of(optics), (SensorShape{field.widthDeg / field.heightDeg, field}));
  // Published: 3.76 um at 500 mm is 1.551"/px, a 2.69 x 1.80 degree field.
  EXPECT_NEAR(scale, 1.551, 5e-4);
  EXPECT_NEAR(field.widthDeg, 2.69, 5e-3);

  // A zero reducer factor spoils the image scale and with it the field, but the ratio 6248 / 4176
  // rests on pixel counts alone and stays.
  OpticsConfig noReducer = optics;
  noReducer.reducerFactor = 0.0;
  EXPECT_EQ(SensorShape::of(noReducer), (SensorShape{6248.0 / 4176, std::nullopt}));
  OpticsConfig noFocal = optics;
  noFocal.focalLengthMm.reset();
  const SensorShape flags = SensorShape::of(PixelSize{6000, 4000}, 1.2);
  // orElse fills in part by part. The config still supplies its own ratio of about 1.496, and the
  // absent field comes from the flags, so the result mixes two sources. A shape with both parts
  // takes nothing from the fallback.
  EXPECT_EQ(SensorShape::of(noFocal).orElse(flags), (SensorShape{6248.0 / 4176, FieldOfView{2.0, 1.3333333333333333}}));
  EXPECT_EQ(SensorShape::of(optics).orElse(flags), SensorShape::of(optics));
  EXPECT_EQ(SensorShape::of(std::optional<OpticsConfig>{}).orElse(SensorShape{}), SensorShape{});
  // `stated` keeps the values it is handed, even a field of zero width, where `of` drops what it
  // cannot use.
  EXPECT_EQ(SensorShape::stated(1.5, FieldOfView{0.0, 1.0}), (SensorShape{1.5, FieldOfView{0.0, 1.0}}));
}

TEST(MosaicGridLocate, APanelIsUsableWithCoordinatesInRangeAndAFiniteRotation) {
  // Right ascension is half open, so 359.99 passes and 360 does not, while declination includes
  // both poles. Rotation has no range: 725 is accepted, and just NaN and infinity are turned away.
  for (const auto& [ra, dec, rotation, usable] : std::vector<std::tuple<std::optional<double>, std::optional<double>, double, bool>>{
           {0.0, -90.0, 0.0, true},  {359.99, 90.0, 725.0, true}, {360.0, 0.0, 0.0, false}, {-0.5, 0.0, 0.0, false},
           {10.0, 90.5, 0.0, false}, {std::nullopt, 0.0, 0.0, false}, {10.0, std::nullopt, 0.0, false},
           {10.0, 0.0, NaN, false},  {10.0, 0.0, INF, false},      {NaN, 0.0, 0.0, false},   {10.0, -INF, 0.0, false}}) {
    // The -1 stands in for an absent coordinate in the failure message and takes no part in the
    // check.
    EXPECT_EQ(usablePanel(ra, dec, rotation), usable) << ra.value_or(-1) << " " << dec.value_or(-1) << " " << rotation;
  }
}

TEST(MosaicGridLocate, RotationsAreComparedRoundTheCircle) {
  // Taking a vector by value lets the cases below pass plain braced lists, the empty one included.
  const auto gap = [](std::vector<double> r) { return widestRotationGap(r); };
  // With fewer than two rotations there is no pair to compare, so both indices stay 0 and the gap
  // is 0.
  EXPECT_EQ(gap({}), (RotationGap{0, 0, 0.0}));
  EXPECT_EQ(gap({5}), (RotationGap{0, 0, 0.0}));
  // The short way round crosses zero: 0.05 up to 360 plus 0.02 beyond it gives 0.07, where plain
  // subtraction would give 359.93.
  EXPECT_NEAR(gap({359.95, 0.02}).gapDeg, 0.07, 1e-9);
  // Plain subtraction of 10 from 10.1 gives slightly less than 0.1 in doubles. The gap expected
  // here lies slightly above, which is why locate refuses this same pair in a later test as past
  // the 0.1 degree floor.
  EXPECT_EQ(gap({10, 10.1}).gapDeg, 0.10000000000002274);
  EXPECT_EQ(gap({10, 190}), (RotationGap{0, 1, 180.0}));
  EXPECT_EQ(gap({0, 10, 0}), (RotationGap{0, 1, 10.0}));  // the first pair of the widest wins
  // Pairs that are not neighbours count too: 0 to 1 is 1 and 1 to 3 is 2, but 0 to 3 is 3.
  EXPECT_EQ(gap({0, 1, 3}), (RotationGap{0, 2, 3.0}));

  // Equal rotations must come back bit for bit, with no rounding from an average. The round trip
  // test relies on it when it compares positionAngleDeg with the input using EXPECT_EQ.
  EXPECT_EQ(sharedRotation(std::vector<double>{10, 10, 10}), 10.0);
  // Seen from zero the two values are -0.02 and +0.04, whose mean is 0.01; an arithmetic mean of
  // the raw numbers would point near 180.
  EXPECT_NEAR(sharedRotation(std::vector<double>{359.98, 0.04}), 0.01, 1e-9);
  // 90 and 270 point opposite ways and cancel out, so no particular mean is expected. Comparing
  // the result with itself still fails on NaN.
  EXPECT_EQ(circularMean(std::vector<double>{90, 270}), circularMean(std::vector<double>{90, 270}));
  EXPECT_NEAR(circularMean(std::vector<double>{350, 20}), 5.0, 1e-9);
}

// Both senses in both projections; at 0 and 180 degrees the mirror is the rotation itself,
// so each projection reads once.
TEST(MosaicGridLocate, PanelsAreReadEveryWayRoundThatDiffers) {
  const std::vector<SkyPoint> points{{10, 20}, {11, 20}};
  for (double r : {0.0, 180.0}) EXPECT_EQ(readAllWays(r, points).size(), 2u) << r;
  const auto four = readAllWays(12, points);
  ASSERT_EQ(four.size(), 4u);
  // The order is part of the contract: both senses in the stereographic projection come before
  // both in the gnomonic one. It matters where chooseRefusal keeps the earlier of two equal
  // readings.
  const std::pair<Sense, MosaicProjection> order[] = {{Sense::DIRECT, MosaicProjection::STEREOGRAPHIC},
                                                      {Sense::MIRROR, MosaicProjection::STEREOGRAPHIC},
                                                      {Sense::DIRECT, MosaicProjection::GNOMONIC},
                                                      {Sense::MIRROR, MosaicProjection::GNOMONIC}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(four[i].sense, order[i].first);
    EXPECT_EQ(four[i].projection, order[i].second);
    // The mirror of a rotation r is 360 - r, here 360 - 12 = 348.
    EXPECT_EQ(four[i].rotationDeg, order[i].first == Sense::DIRECT ? 12.0 : 348.0);
  }
}

TEST(MosaicGridLocate, PanelLabelsGiveOrdinalsThatMustBeDistinctAndComplete) {
  struct Label {
    std::optional<std::string> text;
    std::optional<std::int32_t> number;
  };
  // The number is the last word of the trimmed text whatever stands before it, so "M31 Panel 12"
  // gives 12 and not 31. A plus sign is accepted. Zero, negatives, decimals and 2147483648, one
  // past the largest 32-bit integer, give no number.
  for (const Label& l : {Label{"Panel 3", 3}, Label{"  Panel 3 \t", 3}, Label{"7", 7}, Label{"Panel +4", 4},
                         Label{"M31 Panel 12", 12}, Label{"Panel 0", std::nullopt}, Label{"Panel -1", std::nullopt},
                         Label{"Panel x", std::nullopt}, Label{"Panel 3.0", std::nullopt}, Label{"Panel", std::nullopt},
                         Label{"Panel 2147483648", std::nullopt}, Label{"Panel 2147483647", 2147483647},
                         Label{"", std::nullopt}, Label{std::nullopt, std::nullopt}}) {
    EXPECT_EQ(storedOrdinal(l.text), l.number) << l.text.value_or("(none)");
  }
  using Ordinals = std::vector<std::optional<std::int32_t>>;
  // Order is free, and an empty list passes. One repeated number or one panel without a number
  // makes the whole set unusable, since labels are judged together.
  EXPECT_TRUE(labelsUsable(Ordinals{}));
  EXPECT_TRUE(labelsUsable(Ordinals{3, 1, 2}));
  EXPECT_FALSE(labelsUsable(Ordinals{1, 2, 1}));
  EXPECT_FALSE(labelsUsable(Ordinals{1, std::nullopt}));
}

TEST(MosaicGridLocate, RefusesWhatCannotBeOneGrid) {
  const SensorShape none;
  EXPECT_EQ(failureText(locate(configWith({}), "x", none)), "No mosaic with id 'x'. This config has no mosaics.");
  // The ids arrive as b, a, b and are listed sorted and without repeats. Asking for "B" also shows
  // that a target's name is not searched and that case counts.
  std::vector<TargetConfig> targets{panelAt("A", 1, 1, 0, "b"), panelAt("B", 1, 1, 0, "a"), panelAt("C", 1, 1, 0, "b")};
  // A target without a mosaic id adds nothing to the list of known ids.
  targets.push_back(TargetConfig{});
  EXPECT_EQ(failureText(locate(configWith(targets), "B", none)), "No mosaic with id 'B'. Known: a, b.");

  // Unusable panels, a hand-edited NaN or infinity included, are named in config order.
  for (const TargetConfig& bad : {panelAt("P2", 360, 10, 0), panelAt("P2", -0.5, 10, 0), panelAt("P2", 10, 90.5, 0),
                                  panelAt("P2", std::nullopt, 10, 0), panelAt("P2", 10, 10, NaN),
                                  panelAt("P2", 10, 10, -INF), panelAt("P2", NaN, 10, 0), panelAt("P2", 10, INF, 0)}) {
    EXPECT_EQ(failureText(locate(configWith({panelAt("P1", 10, 10, 0), bad}), "m1", none)),
              "Refusing: 'P2' of mosaic 'Cygnus Wall' states no usable coordinates or rotation, so its grid cannot be "
              "recovered.");
  }
  // An empty name and a blank simbadId leave nothing to show, so the placeholder is used. With two
  // panels at fault the sentence also turns plural, "state" for "states", and the sound P2 between
  // them is not named.
  TargetConfig unnamed = panelAt("", NaN, 10, 0);
  unnamed.simbadId = " ";
  EXPECT_EQ(failureText(locate(configWith({panelAt("P1", 10, 10, NaN), panelAt("P2", 10, 11, 0), unnamed}), "m1", none)),
            "Refusing: 'P1', '(unnamed panel)' of mosaic 'Cygnus Wall' state no usable coordinates or rotation, so its "
            "grid cannot be recovered.");

  const auto twoAt = [](double a, double b) {
    return configWith({panelAt("A", 10, 20, a), panelAt("B", 11, 20, b)});
  };
  EXPECT_EQ(failureText(locate(twoAt(10, 10.1), "m1", none)),
            "Refusing: the panels of mosaic 'Cygnus Wall' disagree on rotation: 'A' is at 10.000\u00b0 and 'B' at "
            "10.100\u00b0, 0.100\u00b0 apart, past the 0.1\u00b0 no-op floor. One grid has one rotation, so it cannot "
            "reproduce both. Frame its panels one at a time instead.");
  // The message gives rotations wrapped into [0, 360), so the stored -170 appears as 190.
  EXPECT_NE(failureText(locate(twoAt(-170, 10), "m1", none)).find("'A' is at 190.000\u00b0 and 'B' at 10.000\u00b0, 180.000\u00b0 apart"),
            std::string::npos);
  // A to B and B to C are both 10 degrees apart; the first of the tied pairs is the one named.
  EXPECT_NE(failureText(locate(configWith({panelAt("A", 10, 20, 0), panelAt("B", 11, 20, 10), panelAt("C", 12, 20, 0)}),
                               "m1", none))
                .find("'A' is at 0.000\u00b0 and 'B' at 10.000\u00b0"),
            std::string::npos);
  // The gaps are 0.07, measured across zero, and 0.09. Both stay under the 0.1 floor, so the
  // panels count as sharing one rotation.
  for (const auto& [a, b] : {std::pair{359.95, 0.02}, std::pair{10.0, 10.09}}) {
    const auto panels = laidOut(10, 20, a, 2, 1);
    auto config = configWith(panels);
    // Just the stored angle changes; the panel positions remain those laid out at `a`.
    config.targets[1].rotationAngleDeg = b;
    EXPECT_TRUE(std::holds_alternative<Located>(locate(config, "m1", none))) << a << " " << b;
  }

  // No reading recovers a grid: the best failure is explained.
  EXPECT_EQ(failureText(locate(configWith({panelAt("A", 0, 0, 0), panelAt("B", 180, 0, 0)}), "m1", none)),
            "Refusing: the panels of mosaic 'Cygnus Wall' are spread over too much of the sky to be one grid. Frame its "
            "panels one at a time instead.");
  auto skewed = laidOut(10, 0, 0, 3, 1);
  // Moves the middle panel of a three-panel row 9 arcseconds north, past the 5 arcsecond floor. A
  // fit can share that error among the panels, so the checks below pin the text around the miss
  // and leave its size open. The step in the message is 1.2 * 0.9 = 1.080 degrees.
  skewed[1].decDeg = *skewed[1].decDeg + 9.0 / 3600;
  const std::string off = failureText(locate(configWith(skewed), "m1", none));
  EXPECT_TRUE(off.starts_with("Refusing: the closest grid to mosaic 'Cygnus Wall' (3\u00d71 at rotation 0.0\u00b0, steps "
                              "1.080\u00b0 across) misses 'P2' by "))
      << off;
  EXPECT_TRUE(off.ends_with(", past the 5.0\u2033 no-op floor. Frame its panels one at a time instead.")) << off;
}

TEST(MosaicGridLocate, StoredPanelNumbers) {
  const SensorShape none;
  // Every ordinalOrder below comes from comparing the labels with the places the panels were found
  // in, because laidOut lists its panels in layout order.
  const auto orderOf = [&](std::vector<TargetConfig> panels) { return reportOf(locate(configWith(panels), "m1", none)).ordinalOrder; };
  EXPECT_EQ(orderOf(laidOut(10, 20, 0, 1, 1)), "forward");
  EXPECT_EQ(orderOf(laidOut(10, 20, 12, 2, 2, {4, 3, 2, 1})), "reversed");
  EXPECT_EQ(orderOf(laidOut(10, 20, 12, 3, 2, {6, 5, 4, 3, 2, 1})), "reversed");
  // Usable labels that count neither up nor down give "other". The next cases give "unknown"
  // because the labels cannot be used at all: 2 occurs twice, or "Panel 0" yields no number.
  EXPECT_EQ(orderOf(laidOut(10, 20, 12, 2, 2, {2, 1, 3, 4})), "other");
  EXPECT_EQ(orderOf(laidOut(10, 20, 12, 2, 2, {1, 2, 2, 4})), "unknown");
  EXPECT_EQ(orderOf(laidOut(10, 20, 12, 2, 2, {0, 1, 2, 3})), "unknown");
  auto unlabelled = laidOut(10, 20, 12, 2, 2);
  // A single unreadable or absent label is enough to lose the order of the whole mosaic, though
  // the grid is still located.
  unlabelled[2].panelLabel = "Panel three";
  EXPECT_EQ(orderOf(unlabelled), "unknown");
  unlabelled[2].panelLabel.reset();
  EXPECT_EQ(orderOf(unlabelled), "unknown");

  // One panel fills a 1 x 1 grid completely, yet its label says that there was a second. Nothing
  // shows on which side that one lay, so locate refuses instead of guessing.
  EXPECT_EQ(failureText(locate(configWith(laidOut(10, 20, 0, 1, 1, {2})), "m1", none)),
            "Refusing: mosaic 'Cygnus Wall' is missing a panel whose place cannot be told from the others. Its labels "
            "run to Panel 2, but the 1 remaining panel spans a 1\u00d71 grid. Frame its panels one at a time instead.");
  auto strip = laidOut(10, 0, 12, 6, 1, {1, 2, 3, 4, 5, 6});
  strip.erase(strip.begin() + 4);  // Panel 5 gone: the rest still span six places
  EXPECT_EQ(reportOf(locate(configWith(strip), "m1", none)).missingCount, 1);
  // Labels 5 and 6 are swapped so that the end panel removed next carries 5 and label 6 survives.
  // With labels in plain order the remaining 1 to 5 would match a full 5 x 1 grid, and nothing
  // would show the loss.
  strip = laidOut(10, 0, 12, 6, 1, {1, 2, 3, 4, 6, 5});
  strip.pop_back();  // labels run to 6 while five panels fit a 5 x 1 grid
  EXPECT_EQ(failureText(locate(configWith(strip), "m1", none)),
            "Refusing: mosaic 'Cygnus Wall' is missing a panel whose place cannot be told from the others. Its labels "
            "run to Panel 6, but the 5 remaining panels span a 5\u00d71 grid. Frame its panels one at a time instead.");
}

TEST(MosaicGridLocate, ReportRows) {
  // Centred at right ascension 359.8 with panels about a degree apart, the mosaic straddles zero,
  // so the range checks on raDeg below have wrapping to test.
  auto panels = laidOut(359.8, -30, 12, 2, 2);
  // Takes out the second panel of the first row, which must come back as the hole with ordinal 2,
  // column 1 and row 0.
  panels.erase(panels.begin() + 1);
  panels[0].name = " ";
  panels[0].simbadId = "NGC 7000";
  panels[1].name.reset();
  panels[1].mosaicName.reset();
  // Differs enough to be visible in an exact comparison, but lies far below the rotation floor.
  panels[2].rotationAngleDeg = 12.0 + 1e-9;
  TargetConfig other = panelAt("elsewhere", 1, 1, 0, "m2");
  // Putting a foreign target first shifts the indices by one: from here on panels[1] is the
  // mosaic's own first panel.
  panels.insert(panels.begin(), other);
  panels[1].mosaicName.reset();  // the mosaic's first panel names it: here nothing, so the id
  const Report report = reportOf(locate(configWith(panels), "m1", SensorShape{}));
  EXPECT_EQ(report.mosaicName, "m1");
  EXPECT_EQ(report.panelCount, 3);
  EXPECT_EQ(report.missingCount, 1);
  EXPECT_EQ(report.layout, "nina");
  EXPECT_GE(report.centerRaDeg, 0.0);
  EXPECT_LT(report.centerRaDeg, 360.0);
  // Three stored panels and one hole give four rows in grid order, so the config's third panel of
  // this mosaic is found at index 3.
  ASSERT_EQ(report.panels.size(), 4u);
  EXPECT_EQ(report.panels[0].targetName, "NGC 7000");
  EXPECT_EQ(report.panels[2].targetName, "(unnamed panel)");
  EXPECT_EQ(report.panels[3].storedRotationDeg, 12.0 + 1e-9);  // as stored, not the shared rotation
  // The rotations are not all equal, so their circular mean is reported, unlike the stored value
  // kept on each row.
  EXPECT_EQ(report.positionAngleDeg, circularMean(std::vector<double>{12, 12, 12 + 1e-9}));
  const Panel& hole = report.panels[1];
  EXPECT_TRUE(hole.missing);
  EXPECT_EQ(hole.ordinal, 2);
  EXPECT_EQ(hole.column, 1);
  EXPECT_EQ(hole.row, 0);
  // A hole has a computed place but nothing stored, so each optional field has to be empty.
  EXPECT_FALSE(hole.targetName || hole.panelLabel || hole.storedOrdinal || hole.storedRaDeg || hole.storedDecDeg ||
               hole.storedRotationDeg || hole.residualArcsec);
  for (const Panel& p : report.panels) {
    EXPECT_GE(p.raDeg, 0.0);
    EXPECT_LT(p.raDeg, 360.0);
  }

  // The text reads back through the report's codec, which requires every key.
  const std::string text = encode(report);
  EXPECT_EQ(codec::decode<Report>(json::parse(text)), report);
  EXPECT_NE(text.find("\"targetName\": null,"), std::string::npos);
  json::Value tree = json::parse(text);
  // Dropping a key is different from writing null for it: the null targetName above decodes, while
  // a key that is gone throws.
  tree.members().pop_back();
  EXPECT_THROW(codec::decode<Report>(tree), codec::DecodeError);
}

TEST(MosaicGridLocate, RefusalExplanations) {
  // P1 and P3 lie 2 arcseconds apart, which gives the shared-position case its distance, and the
  // second panel is nameless so that the placeholder shows up in messages.
  const std::vector<TargetConfig> panels{panelAt("P1", 10, 20, 12), panelAt("", 11, 20, 12),
                                         panelAt("P3", 10, 20 + 2.0 / 3600, 12)};
  const NameOf nameOf = [](const TargetConfig& t) { return t.name && !t.name->empty() ? *t.name : "(unnamed panel)"; };
  // The final 12 is the stored rotation. A mirror reading carries 348 itself, and its note quotes
  // both angles.
  const auto describe = [&](const Reading& r) { return describeRefusal("Cygnus Wall", panels, r, nameOf, 12); };
  const std::string frame = ". Frame its panels one at a time instead.";
  const std::string mirrorNote =
      " (read at 348.0\u00b0, the mirror of the stored 12.0\u00b0: the sense an older Vesperline or an Plendra import "
      "laid a grid out in)";
  const auto off = [](std::int32_t columns, std::int32_t rows, std::optional<double> x, std::optional<double> y) {
    RecoveredMosaicGrid g = gridOf(columns, rows, x, y, 0.2);
    // The second residual is the largest and OffGrid points at index 1, so the message names the
    // nameless panel and prints 12.34 as 12.3.
    g.residualsArcsec = {0.2, 12.34, 0.3};
    return OffGrid{g, 1};
  };

  struct Case {
    Reading reading;
    std::string message;
  };
  // Parts of a message appear when there is something to say: without gaps the clause about lines
  // is left out, and an axis without a step is not mentioned. Gaps print to three decimals, so
  // 5.0004 becomes 5.000. In the sparse case the 3 is the number of panels while 2 and 2 x 2 come
  // from the failure, so these need not add up.
  const Case cases[] = {
      {refusedReading(Sense::DIRECT, NotOneField{}, MosaicProjection::STEREOGRAPHIC, 12),
       "Refusing: the panels of mosaic 'Cygnus Wall' are spread over too much of the sky to be one grid" + frame},
      {refusedReading(Sense::DIRECT, IrregularSpacing{MosaicAxis::WIDTH, {1.0, 5.0004}}, MosaicProjection::GNOMONIC, 12),
       "Refusing: the panels of mosaic 'Cygnus Wall' do not lie on a regular grid at rotation 12.0\u00b0: across the "
       "sensor width they fall on lines 1.000\u00b0, 5.000\u00b0 apart, which are not whole multiples of one step" +
           frame},
      {refusedReading(Sense::MIRROR, IrregularSpacing{MosaicAxis::HEIGHT, {}}, MosaicProjection::GNOMONIC, 348),
       "Refusing: the panels of mosaic 'Cygnus Wall' do not lie on a regular grid at rotation 348.0\u00b0" + mirrorNote +
           frame},
      {refusedReading(Sense::MIRROR, IrregularSpacing{MosaicAxis::HEIGHT, {0.5}}, MosaicProjection::GNOMONIC, 348),
       "Refusing: the panels of mosaic 'Cygnus Wall' do not lie on a regular grid at rotation 348.0\u00b0" + mirrorNote +
           ": across the sensor height they fall on lines 0.500\u00b0 apart, which are not whole multiples of one step" +
           frame},
      {refusedReading(Sense::DIRECT, SharedPosition{0, 2}, MosaicProjection::STEREOGRAPHIC, 12),
       "Refusing: 'P1' and 'P3' of mosaic 'Cygnus Wall' sit on the same grid position (2.0\u2033 apart) at rotation "
       "12.0\u00b0" +
           frame},
      {refusedReading(Sense::DIRECT, SparseGrid{2, 2, 2}, MosaicProjection::STEREOGRAPHIC, 12),
       "Refusing: the 3 panels of mosaic 'Cygnus Wall' would leave 2 of a 2\u00d72 grid's 4 positions empty at rotation "
       "12.0\u00b0, too few panels to pin the grid down" +
           frame},
      {refusedReading(Sense::DIRECT, off(3, 1, 1.0, std::nullopt), MosaicProjection::STEREOGRAPHIC, 12),
       "Refusing: the closest grid to mosaic 'Cygnus Wall' (3\u00d71 at rotation 12.0\u00b0, steps 1.000\u00b0 across) "
       "misses '(unnamed panel)' by 12.3\u2033, past the 5.0\u2033 no-op floor" +
           frame},
      {refusedReading(Sense::MIRROR, off(1, 3, std::nullopt, 0.5), MosaicProjection::STEREOGRAPHIC, 348),
       "Refusing: the closest grid to mosaic 'Cygnus Wall' (1\u00d73 at rotation 348.0\u00b0" + mirrorNote +
           ", steps 0.500\u00b0 up) misses '(unnamed panel)' by 12.3\u2033, past the 5.0\u2033 no-op floor" + frame},
      {refusedReading(Sense::DIRECT, off(2, 2, 1.0, 0.5), MosaicProjection::STEREOGRAPHIC, 12),
       "Refusing: the closest grid to mosaic 'Cygnus Wall' (2\u00d72 at rotation 12.0\u00b0, steps 1.000\u00b0 across "
       "and 0.500\u00b0 up) misses '(unnamed panel)' by 12.3\u2033, past the 5.0\u2033 no-op floor" +
           frame},
      {refusedReading(Sense::DIRECT, off(1, 1, std::nullopt, std::nullopt), MosaicProjection::STEREOGRAPHIC, 12),
       "Refusing: the closest grid to mosaic 'Cygnus Wall' (1\u00d71 at rotation 12.0\u00b0) misses '(unnamed panel)' by "
       "12.3\u2033, past the 5.0\u2033 no-op floor" +
           frame},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(c.reading), c.message);

  // The reading that got furthest explains the refusal, whatever its place.
  const Reading shared = refusedReading(Sense::DIRECT, SharedPosition{0, 1});
  const Reading sparse = refusedReading(Sense::MIRROR, SparseGrid{2, 2, 2});
  const Reading irregular = refusedReading(Sense::DIRECT, IrregularSpacing{}, MosaicProjection::GNOMONIC);
  const Reading offGrid = refusedReading(Sense::MIRROR, testing::offGridBy(7), MosaicProjection::GNOMONIC);
  // Missing the grid by a distance counts as getting further than sparse, irregular or shared
  // positions. Both list orders are tried so that the result cannot come from position.
  EXPECT_EQ(chooseRefusal(std::vector<Reading>{shared, offGrid, sparse, irregular}), offGrid);
  EXPECT_EQ(chooseRefusal(std::vector<Reading>{offGrid, irregular, sparse, shared}), offGrid);
  const auto missBy = [](double miss, Sense sense) {
    return refusedReading(sense, testing::offGridBy(miss), MosaicProjection::STEREOGRAPHIC);
  };
  // Between two readings of this kind the smaller miss wins, even when it comes later.
  EXPECT_EQ(chooseRefusal(std::vector<Reading>{missBy(12.5, Sense::DIRECT), missBy(12.3, Sense::MIRROR)}).sense,
            Sense::MIRROR);
  // A difference of 0.005 arcseconds counts as a tie, and the earlier reading is kept although its
  // miss is slightly larger.
  EXPECT_EQ(chooseRefusal(std::vector<Reading>{missBy(12.345, Sense::DIRECT), missBy(12.340, Sense::MIRROR)}).sense,
            Sense::DIRECT);
  const Reading sparseLater = refusedReading(Sense::DIRECT, SparseGrid{3, 3, 5}, MosaicProjection::GNOMONIC);
  // Sparse beats shared. Between two sparse readings the first stays, whatever their counts.
  EXPECT_EQ(chooseRefusal(std::vector<Reading>{shared, sparse, sparseLater}), sparse);
}

// Panels laid out by the framing code are read back with the grid they were made from.
TEST(MosaicGridLocate, RoundTripOfNinaLayouts) {
  struct Size {
    int columns, rows;
  };
  // Covers a single panel with no step at all, a lone row, a lone column, and grids wider and
  // taller than they are long. With 8 rotations and 6 declinations this makes 288 layouts.
  const Size sizes[] = {{1, 1}, {2, 1}, {1, 3}, {3, 2}, {2, 3}, {4, 4}};
  const double rotations[] = {0, 12.5, 45, 90, 137, 200, 271.3, 359.95};
  // Near the poles a small distance on the sky spans a wide range of right ascension, and at 89.7
  // the larger grids reach across the pole itself.
  const double decs[] = {0, -33, 61, 85, -88.5, 89.7};
  // A 6000 x 4000 px sensor at 0.432"/px: a 0.72 x 0.48 degree field.
  const SensorShape sensor = SensorShape::of(PixelSize{6000, 4000}, 0.432);
  const double fovWidth = sensor.fieldDeg->widthDeg;
  const double fovHeight = sensor.fieldDeg->heightDeg;
  for (const Size& s : sizes) {
    for (double rotation : rotations) {
      for (double dec : decs) {
        SCOPED_TRACE(::testing::Message() << s.columns << "x" << s.rows << " at " << rotation << " dec " << dec);
        const auto panels = laidOut(123.4, dec, rotation, s.columns, s.rows, {}, fovWidth, fovHeight);
        // The sensor that set the field for the layout is also given to locate, so angles such as
        // 45, where both ways round can fit, are still settled.
        const Outcome outcome = locate(configWith(panels), "m1", sensor);
        // std::get throws on the wrong alternative, so the test has to stop here with the refusal
        // text.
        ASSERT_TRUE(std::holds_alternative<Located>(outcome)) << textOf(outcome);
        const Report& r = std::get<Located>(outcome).report;
        EXPECT_EQ(r.layout, "nina");
        EXPECT_EQ(r.columns, s.columns);
        EXPECT_EQ(r.rows, s.rows);
        EXPECT_EQ(r.ordinalOrder, "forward");
        EXPECT_EQ(r.missingCount, 0);
        EXPECT_LT(r.residualArcsec, 0.05);
        // Measured as an arc on the sky, because at declination 89.7 a right ascension nearly 10
        // arcseconds off is an arc of just 0.05.
        EXPECT_LT(angularSeparationDeg(r.centerRaDeg, r.centerDecDeg, 123.4, dec) * 3600, 0.05);
        EXPECT_EQ(r.positionAngleDeg, rotation);
        if (s.columns > 1) {
          // A 10% overlap leaves a step of nine tenths of the field: 0.72 * 0.9 = 0.648 degrees.
          // An absent step reads as 0 and fails the check.
          EXPECT_NEAR(r.stepXDeg.value_or(0), fovWidth * 0.9, 1e-6);
        }
        if (s.rows > 1) {
          EXPECT_NEAR(r.stepYDeg.value_or(0), fovHeight * 0.9, 1e-6);
        }
      }
    }
  }
}

}  // namespace
}  // namespace vesperline::mosaicgrid
