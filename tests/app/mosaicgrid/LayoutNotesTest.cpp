/*
 * Checks the sentences that explain to a user how a mosaic's stored layout compares with the grid
 * NINA draws. The number formatters are tested first, since the notes insert their output. The
 * second test then feeds layoutNoteFor a rotation, a layout decision and what the config knows
 * about the sensor, and compares the full text. The same decision can lead to different advice:
 * the note depends on whether the config itself can show the problem or just NINA's camera can.
 * Sentence parts used by several cases are constants, so a change of wording has to be made in the
 * constant and in the code together.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "app/mosaicgrid/MosaicGrid.h"
#include "app/mosaicgrid/MosaicGridTesting.h"

namespace vesperline::mosaicgrid {

using mosaiclayout::Ambiguity;
using mosaiclayout::Ambiguous;
using mosaiclayout::DecidedBy;
using mosaiclayout::FieldOfView;
using mosaiclayout::Legacy;
using mosaiclayout::Sense;
using mosaiclayout::SensorShape;
namespace {

using testing::gridOf;

// The cases pass 12.25, which appears here rounded up to 12.3. The text is a finished sentence, so
// what follows it starts with a space.
const std::string MIRRORED_AT_12_3 =
    "Mosaic 'Cygnus Wall' was laid out by an older Vesperline or an Plendra import, in the mirror image of the grid "
    "NINA draws at its stored rotation of 12.3\u00b0.";
// Stops without a full stop, because the cases continue the sentence with a comma or end it
// themselves. This opening goes with grids that have more than one row and column.
const std::string TWO_WAY =
    "Both ways round fit the panels of mosaic 'Cygnus Wall' at its stored rotation of 30.0\u00b0, the columns of one "
    "being the rows of the other, so only the camera's shape tells an older Vesperline's mirrored layout from NINA's";
// The counterpart for a single row or column. There is one step and so no ratio of steps to
// compare with the sensor's shape, which is why this text speaks of the step's length and the
// camera's field.
const std::string SINGLE_ROW =
    "Both ways round fit the panels of mosaic 'Cygnus Wall', a single row or column, at its stored rotation of "
    "30.0\u00b0, along the sensor's width one way and its height the other, so only the step's length against the "
    "camera's field tells an older Vesperline's mirrored layout from NINA's";
// The labels are quoted as the user sees them on the settings page, so they have to match that
// page's wording.
const std::string OPTICS = "Focal length (mm), Pixel size (\u00b5m), Sensor width (px) and Sensor height (px)";

// Ties round away from zero as written in decimal. The double nearest to 1.0005 lies slightly
// below it, so printf rounding would give 1.000, yet 1.001 is expected. 12.25 and 0.125 are exact
// in binary and would come out as 12.2 and 0.12 if ties went to the even digit. A small negative
// keeps its sign, as in -0.0, and NaN and infinities are spelled out with the unit still attached.
TEST(LayoutNotes, AnglesRatiosAndArcsecondsRoundToTheirDigitsWithTheirUnitAndNameNonFiniteValues) {
  const double NaN = std::numeric_limits<double>::quiet_NaN();
  const double INF = std::numeric_limits<double>::infinity();
  struct Case {
    // A pointer to the formatter under test, so that one table can cover all of them and their
    // different digits and units.
    std::string (*format)(double);
    double value;
    std::string text;
  };
  const Case cases[] = {
      {deg1, 12.25, "12.3\u00b0"},       {deg2, 0.125, "0.13\u00b0"},      {deg3, 1.0005, "1.001\u00b0"},
      {deg2, 359.955, "359.96\u00b0"},   {deg1, -0.04, "-0.0\u00b0"},      {deg2, -0.04, "-0.04\u00b0"},
      {arcsec1, 5.0, "5.0\u2033"},       {deg1, 0.1, "0.1\u00b0"},         {deg2, 12.3456, "12.35\u00b0"},
      {deg3, 1.2, "1.200\u00b0"},        {ratio3, 1.5, "1.500"},           {arcsec1, 38.24, "38.2\u2033"},
      {arcsec1, 0.05, "0.1\u2033"},      {deg3, 1e7, "10000000.000\u00b0"}, {ratio3, 0.66665, "0.667"},
      {deg1, NaN, "NaN\u00b0"},          {arcsec1, INF, "Infinity\u2033"}, {ratio3, -INF, "-Infinity"},
  };
  // The raw value is added to the failure message because many rows expect similar texts.
  for (const Case& c : cases) EXPECT_EQ(c.format(c.value), c.text) << c.value;
}

// Covers the decisions that produce a note, several of them at more than one level of config
// knowledge, and ends with the one that produces none.
TEST(LayoutNotes, TextByDecisionAndByWhatTheConfigStates) {
  const auto grid = gridOf(3, 2, 1.0, 1.0);
  // A single row has a step along one axis only, so the second step is empty.
  const auto row = gridOf(3, 1, 2.0, std::nullopt);
  // The three shapes stand for a config that states nothing, one that states the sensor's aspect
  // of 1.5, and one that also gives a field of 1.0° by 0.7°. The expected advice changes with
  // them.
  const SensorShape nothing;
  const SensorShape sensorOnly{1.5, std::nullopt};
  const SensorShape optics{1.5, FieldOfView{1.0, 0.7}};
  const std::string correct = " The Vesperline desktop app corrects it: Targets page, Review\u2026 beside the mirrored-mosaic notice.";
  // Used where the config's own sensor was compared, so the advice is to check those values. When
  // the comparison rested on NINA's camera, the planningCamera text takes its place.
  const std::string sensorAdvice =
      "the sensor pixel dimensions on the Vesperline desktop app's Imaging System page are wrong. Check them there.";
  const std::string planningCamera =
      "NINA's camera is not the one it was planned with. State the planning camera's sensor pixel dimensions on the "
      "Vesperline desktop app's Imaging System page.";
  // Ends just before the camera is named, because the cases go on with either the config's sensor
  // or NINA's camera.
  const std::string otherCameraTwoWay = TWO_WAY + ", and its steps (1.000 wide to high) fit neither way round of ";
  const std::string otherCameraRow =
      SINGLE_ROW + ", and its step (2.000\u00b0) is longer than ";
  // Begins with the bracket that closes the aspect printed by the case, so it cannot be used
  // without that opening part.
  const std::string olderTail =
      "), but they match the slightly narrower field an older Vesperline sized mosaics with on these optics, ";
  const std::string olderEnd =
      ": an older Vesperline's mosaic on a wide field, which Vesperline no longer reads either way round. Frame it "
      "panel by panel, or create it again in the Vesperline desktop app (same center, rotation and grid), which lays it "
      "out exactly as NINA does.";

  struct Case {
    double rotation;
    mosaiclayout::LayoutDecision decision;
    SensorShape config;
    // The full text expected, not a fragment, so a missing space between two joined parts fails
    // the test.
    std::string note;
  };
  // 359.95 is 0.05° from a right angle and prints with two decimals, as one would turn it into
  // 360.0. The miss is quoted when known, 38.24 as 38.2″, and otherwise left out of the sentence.
  // For the older field sizing, steps of 1.469 against a sensor of 1.5 read as laid out directly,
  // while 0.681, which is about 1 / 1.469, reads as mirrored. In the row cases the 2.000° step
  // exceeds both sides of the 1.0° by 0.7° field.
  const Case cases[] = {
      {12.25, Legacy{grid, DecidedBy::READING}, nothing, MIRRORED_AT_12_3 + correct},
      {12.25, Legacy{grid, DecidedBy::ASPECT}, sensorOnly, MIRRORED_AT_12_3 + correct},
      {12.25, Legacy{grid, DecidedBy::ASPECT}, nothing,
       MIRRORED_AT_12_3 +
           " NINA's camera shows it; the config's imaging system states no sensor size, so the Vesperline desktop app "
           "cannot see it yet. State its Sensor width (px) and Sensor height (px) on the desktop app's Imaging System "
           "page, then correct it there: Targets page, Review\u2026 beside the mirrored-mosaic notice."},
      {12.25, Legacy{row, DecidedBy::FIELD}, optics, MIRRORED_AT_12_3 + correct},
      {12.25, Legacy{row, DecidedBy::FIELD}, sensorOnly,
       MIRRORED_AT_12_3 +
           " It is a single row or column, and NINA's camera's field shows it; the config's imaging system does not "
           "state its whole optical train, so the Vesperline desktop app cannot see it yet. State its " +
           OPTICS + " on the desktop app's Imaging System page, then correct it there: Targets page, Review\u2026 "
                    "beside the mirrored-mosaic notice."},
      {359.95, mosaiclayout::NearRightAngle{grid, std::nullopt}, nothing,
       "Mosaic 'Cygnus Wall' was laid out mirrored by an older Vesperline or an Plendra import, but its stored rotation "
       "of 359.95\u00b0 is within 0.1\u00b0 of a right angle, so its frames sit at most 0.2\u00b0 askew of their "
       "tiling and there is nothing to correct for imaging (the desktop app does not flag it). Across a grid this "
       "wide, though, NINA's own grid at 359.95\u00b0 misses its panels, past the 5.0\u2033 no-op floor, so NINA "
       "cannot draw it whole."},
      {359.95, mosaiclayout::NearRightAngle{grid, 38.24}, optics,
       "Mosaic 'Cygnus Wall' was laid out mirrored by an older Vesperline or an Plendra import, but its stored rotation "
       "of 359.95\u00b0 is within 0.1\u00b0 of a right angle, so its frames sit at most 0.2\u00b0 askew of their "
       "tiling and there is nothing to correct for imaging (the desktop app does not flag it). Across a grid this "
       "wide, though, NINA's own grid at 359.95\u00b0 misses its panels by up to 38.2\u2033, past the 5.0\u2033 "
       "no-op floor, so NINA cannot draw it whole."},
      {30, Ambiguous{grid, grid, Ambiguity::SENSOR_UNKNOWN, 1.0}, nothing,
       TWO_WAY +
           ", and no sensor size is known: the config's imaging system states no sensor pixel dimensions, and none came "
           "from NINA. State them on the Vesperline desktop app's Imaging System page (Sensor width (px) and Sensor "
           "height (px))."},
      {30, Ambiguous{grid, grid, Ambiguity::OTHER_CAMERA, 1.0, 1.5}, sensorOnly,
       otherCameraTwoWay + "the config's sensor (1.500) at any overlap: it was laid out for another camera, or " +
           sensorAdvice},
      {30, Ambiguous{grid, grid, Ambiguity::OTHER_CAMERA, 1.0, 1.5}, nothing,
       otherCameraTwoWay + "NINA's camera (1.500) at any overlap: it was laid out for another camera, or " +
           planningCamera},
      {30, Ambiguous{row, row, Ambiguity::OTHER_CAMERA, std::nullopt, 1.5, 2.0, FieldOfView{1.0, 0.7}}, optics,
       otherCameraRow +
           "the config's field along either axis (1.000\u00b0 \u00d7 0.700\u00b0): it was laid out for another "
           "camera, or the optics on the Vesperline desktop app's Imaging System page are wrong. Check its " +
           OPTICS + " there."},
      {30, Ambiguous{row, row, Ambiguity::OTHER_CAMERA, std::nullopt, 1.5, 2.0, FieldOfView{1.0, 0.7}}, sensorOnly,
       otherCameraRow +
           "NINA's camera's field along either axis (1.000\u00b0 \u00d7 0.700\u00b0): it was laid out for another "
           "camera, or NINA's camera is not the one it was planned with. State the planning camera's " +
           OPTICS + " on the Vesperline desktop app's Imaging System page."},
      {30, Ambiguous{grid, grid, Ambiguity::OLDER_FIELD_SIZING, 1.469, 1.5, std::nullopt, std::nullopt, Sense::DIRECT},
       optics, TWO_WAY + ". Its steps (1.469 wide to high) fit neither way round of the config's sensor (1.500" + olderTail +
                   "laid out as NINA lays it" + olderEnd},
      {30, Ambiguous{grid, grid, Ambiguity::OLDER_FIELD_SIZING, 0.681, 1.5, std::nullopt, std::nullopt, Sense::MIRROR},
       nothing, TWO_WAY + ". Its steps (0.681 wide to high) fit neither way round of NINA's camera (1.500" + olderTail +
                    "laid out mirrored against NINA" + olderEnd},
      {30, Ambiguous{row, row, Ambiguity::FIELD_UNKNOWN, std::nullopt, std::nullopt, 2.0}, nothing,
       SINGLE_ROW +
           ", and no field of view is known: the config's imaging system does not state its whole optical train, and "
           "none came from NINA. State its " +
           OPTICS + " on the Vesperline desktop app's Imaging System page."},
  };
  for (const Case& c : cases) {
    // textOf names the decision in the failure message, since the long expected texts are hard to
    // tell apart.
    EXPECT_EQ(layoutNoteFor("Cygnus Wall", c.rotation, c.decision, c.config), c.note) << textOf(c.decision);
  }
  // A layout that already matches NINA's grid needs no explanation, so the result is empty rather
  // than an empty sentence.
  EXPECT_EQ(layoutNoteFor("Cygnus Wall", 12.25, mosaiclayout::Nina{grid}, optics), std::nullopt);
  // A name is inserted as it stands, quotes and all.
  EXPECT_EQ(layoutNoteFor("The \"Wall\", it's", -0.04, Legacy{grid, DecidedBy::READING}, nothing),
            "Mosaic 'The \"Wall\", it's' was laid out by an older Vesperline or an Plendra import, in the mirror image "
            "of the grid NINA draws at its stored rotation of -0.0\u00b0." +
                correct);
}

}  // namespace
}  // namespace vesperline::mosaicgrid
