/*
 * Runs the mosaic grid command from its argument list to its printed result. runArgs calls the
 * front end with string streams and a fixed clock and returns exit code, output and error text
 * together. Successful runs pass through decoded, which turns the JSON back into a Report, while
 * failing runs are compared with the messages on the error stream. Most tests read one fixture
 * file that holds several mosaics; the file failure tests write their own configs to a temporary
 * folder.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli/FrontEnd.h"
#include "app/commandkit/Usage.h"
#include "app/mosaicgrid/MosaicGridFrontEnd.h"
#include "astronomy/MosaicGeometry.h"
#include "support/json/Json.h"
#include "support/time/Clock.h"
#include "testing/TempDir.h"

namespace vesperline::mosaicgrid {

using mosaiclayout::PixelSize;
using mosaiclayout::SensorShape;
namespace {

// Built by the same function the program can use, so rewording the usage text does not break the
// tests; the newline is the one that ends it on the error stream.
const std::string USAGE_LINE = commandkit::usageLine(commandkit::Usage::mosaicGrid()) + "\n";
const std::string ORION = "3f2b8c1e-7d4a-4e59-9b61-0c5d2a8e4f17";

struct CommandRun {
  int code = 0;
  std::string out;
  std::string err;
};

// The command line after the command word, through the front end as dispatch calls it.
CommandRun runArgs(const std::vector<std::string>& args) {
  std::ostringstream out;
  std::ostringstream err;
  // A clock fixed at zero keeps the run independent of the real time.
  const FixedClock clock(std::int64_t{0});
  CommandRun r;
  r.code = runMosaicGrid(args, commandkit::CommandContext{out, err, clock});
  r.out = out.str();
  r.err = err.str();
  return r;
}

std::string fixture() { return testing::fixturePath("app/mosaicgrid/mosaics.json").string(); }

// The error text is shown when the code is not 0 but is otherwise not checked. Runs that print a
// note about a dropped flag and still succeed can therefore be decoded here too.
Report decoded(const CommandRun& r) {
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(r.out.ends_with("}\n"));
  return codec::decode<Report>(json::parse(r.out));
}

TEST(MosaicGridCommand, NinaLaidThreeByTwo) {
  const CommandRun r = runArgs({"--mosaic-id=" + ORION, fixture()});
  EXPECT_EQ(r.err, "");
  const Report report = decoded(r);
  EXPECT_EQ(report.mosaicId, ORION);
  EXPECT_EQ(report.mosaicName, "Orion Belt");
  EXPECT_EQ(report.layout, "nina");
  EXPECT_TRUE(report.ninaSense);
  EXPECT_FALSE(report.layoutNote);
  EXPECT_EQ(report.ordinalOrder, "forward");
  EXPECT_EQ(report.columns, 3);
  EXPECT_EQ(report.rows, 2);
  // Laid out about (83.8, -5.4) at 12.5 degrees from a 1.2 x 0.8 degree field with 10% overlap.
  EXPECT_NEAR(report.centerRaDeg, 83.8, 1e-9);
  EXPECT_NEAR(report.centerDecDeg, -5.4, 1e-9);
  EXPECT_EQ(report.positionAngleDeg, 12.5);
  // In NINA's sense the lattice angle equals the stored angle. For a mirrored mosaic the two
  // differ, as the M101 test below shows.
  EXPECT_EQ(report.latticeAngleDeg, 12.5);
  // The step is the field less its 10% overlap: 1.2 * 0.9 = 1.08 and 0.8 * 0.9 = 0.72.
  EXPECT_NEAR(report.stepXDeg.value_or(0), 1.08, 1e-9);
  EXPECT_NEAR(report.stepYDeg.value_or(0), 0.72, 1e-9);
  EXPECT_EQ(report.projection, "stereographic");
  EXPECT_LT(report.residualArcsec, 0.01);
  EXPECT_EQ(report.panelCount, 6);
  EXPECT_EQ(report.missingCount, 0);
  // Stops here if the count is wrong, since the loop indexes six panels.
  ASSERT_EQ(report.panels.size(), 6u);
  // Places are numbered along each row from the first: k = 4 is ordinal 5 in column 1 of row 1.
  for (std::int32_t k = 0; k < 6; ++k) {
    const Panel& p = report.panels[static_cast<std::size_t>(k)];
    EXPECT_EQ(p.ordinal, k + 1);
    EXPECT_EQ(p.column, k % 3);
    EXPECT_EQ(p.row, k / 3);
    EXPECT_FALSE(p.missing);
    EXPECT_EQ(p.targetName, "Orion Belt Panel " + std::to_string(k + 1));
    EXPECT_EQ(p.panelLabel, "Panel " + std::to_string(k + 1));
    EXPECT_EQ(p.storedOrdinal, k + 1);
    EXPECT_EQ(p.storedRotationDeg, 12.5);
    // The computed place is compared with the stored one as an arc on the sky, times 3600 for
    // arcseconds. The stored values can be dereferenced because no panel of this mosaic is
    // missing.
    EXPECT_LT(angularSeparationDeg(p.raDeg, p.decDeg, *p.storedRaDeg, *p.storedDecDeg) * 3600, 0.01);
    EXPECT_LT(*p.residualArcsec, 0.01);
  }

  // The text: keys in order, four-space indent, null for the absent note, whole numbers
  // with ".0", one line break after the closing brace.
  EXPECT_TRUE(r.out.starts_with("{\n    \"mosaicId\": \"" + ORION + "\",\n    \"mosaicName\": \"Orion Belt\",\n"));
  // Searching for several lines as one string pins the order of the keys and their indent
  // together, which decoding alone would not notice.
  EXPECT_NE(r.out.find("\n    \"positionAngleDeg\": 12.5,\n    \"latticeAngleDeg\": 12.5,\n    \"ninaSense\": true,\n"
                       "    \"layout\": \"nina\",\n    \"layoutNote\": null,\n    \"columns\": 3,\n    \"rows\": 2,\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\n    \"panels\": [\n        {\n            \"ordinal\": 1,\n            \"column\": 0,\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("\n            \"storedRotationDeg\": 12.5,\n"), std::string::npos);
  EXPECT_TRUE(r.out.ends_with("\n        }\n    ]\n}\n"));
  std::vector<std::string> keys;
  const json::Value tree = json::parse(r.out);
  // Walks the parsed members in their order, so the comparison fails when a key is moved as well
  // as when one is added or lost.
  for (const auto& [key, value] : tree.members()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"mosaicId", "mosaicName", "centerRaDeg", "centerDecDeg",
                                            "positionAngleDeg", "latticeAngleDeg", "ninaSense", "layout",
                                            "layoutNote", "columns", "rows", "stepXDeg", "stepYDeg", "projection",
                                            "residualArcsec", "panelCount", "missingCount", "ordinalOrder",
                                            "panels"}));
}

// The handler as dispatch runs it once it is registered for the command word.
TEST(MosaicGridCommand, ThroughDispatch) {
  cli::FrontEndServices services = cli::standardServices();
  // Assigned before dispatch is called, so that the command word leads to this handler.
  services.handler("mosaic-grid") = runMosaicGrid;
  std::ostringstream out;
  std::ostringstream err;
  const FixedClock clock(std::int64_t{0});
  const commandkit::CommandContext ctx{out, err, clock};
  EXPECT_EQ(cli::dispatch({"mosaic-grid", "--mosaic-id=" + ORION, fixture()}, services, ctx), 0);
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(codec::decode<Report>(json::parse(out.str())).layout, "nina");
  // Clears the captured text so the next check sees the second run alone. The error stream was
  // empty after the first run and needs no reset.
  out.str("");
  EXPECT_EQ(cli::dispatch({"mosaic-grid", "--mosaic-id=nope", fixture()}, services, ctx), 1);
  EXPECT_EQ(out.str(), "");
  EXPECT_TRUE(err.str().starts_with("No mosaic with id 'nope'. Known: ")) << err.str();
}

TEST(MosaicGridCommand, EmptyNodeIsListedAsMissing) {
  // The path comes before the flag here and after it elsewhere; both orders are accepted.
  const Report report = decoded(runArgs({fixture(), "--mosaic-id=orion-gap"}));
  EXPECT_EQ(report.columns, 3);
  EXPECT_EQ(report.rows, 2);
  EXPECT_EQ(report.panelCount, 5);
  EXPECT_EQ(report.missingCount, 1);
  // The gap does not spoil the order: five labels that match their places are enough for
  // "forward".
  EXPECT_EQ(report.ordinalOrder, "forward");
  ASSERT_EQ(report.panels.size(), 6u);
  // Starts from the reported row and then blanks what a hole must not have. The comparison thus
  // tests those fields and `missing`, and says nothing about the computed coordinates.
  Panel expected = report.panels[5];
  expected.missing = true;
  expected.targetName = expected.panelLabel = std::nullopt;
  expected.storedOrdinal = std::nullopt;
  expected.storedRaDeg = expected.storedDecDeg = expected.storedRotationDeg = expected.residualArcsec = std::nullopt;
  EXPECT_EQ(report.panels[5], expected);
  EXPECT_EQ(report.panels[5].ordinal, 6);
}

TEST(MosaicGridCommand, RefusalsAndTheirTexts) {
  struct Case {
    std::string id;
    std::string message;
  };
  // In the first case a lost edge leaves a complete smaller grid. For example, a 3 x 2 mosaic
  // without its last column keeps labels 1, 2, 4 and 5, which fill 2 x 2, and just the 5 shows the
  // loss. In the last case the known ids are sorted by character, so the one that starts with a
  // digit comes first.
  const Case cases[] = {
      {"orion-lost-column",
       "Refusing: mosaic 'Orion Lost Column' is missing a panel whose place cannot be told from the others. Its labels "
       "run to Panel 5, but the 4 remaining panels span a 2\u00d72 grid. Frame its panels one at a time instead."},
      {"cygnus-twisted",
       "Refusing: the panels of mosaic 'Cygnus Wall' disagree on rotation: 'Cygnus Wall A' is at 10.000\u00b0 and "
       "'Cygnus Wall B' at 10.200\u00b0, 0.200\u00b0 apart, past the 0.1\u00b0 no-op floor. One grid has one rotation, "
       "so it cannot reproduce both. Frame its panels one at a time instead."},
      {"Orion-Gap",  // ids match exactly, case and all
       "No mosaic with id 'Orion-Gap'. Known: " + ORION +
           ", cygnus-twisted, m101-diagonal, m101-mirrored, orion-gap, orion-lost-column."},
  };
  for (const Case& c : cases) {
    const CommandRun r = runArgs({"--mosaic-id=" + c.id, fixture()});
    EXPECT_EQ(r.code, 1) << c.id;
    EXPECT_EQ(r.out, "") << c.id;
    // A refusal ends after its own message. The usage line is for wrong arguments, not for a
    // mosaic that cannot be used.
    EXPECT_EQ(r.err, c.message + "\n");
  }
}

TEST(MosaicGridCommand, SensorFlagsDecideAGridThatFitsBothWays) {
  // Laid out at 45 degrees, so the columns of one reading are the rows of the other.
  const Report ambiguous = decoded(runArgs({"--mosaic-id=m101-diagonal", fixture()}));
  // The mirror of 45 degrees is 315, a quarter turn away, so both readings lie along the same
  // lines with columns and rows exchanged. Positions alone cannot decide between them.
  EXPECT_EQ(ambiguous.layout, "ambiguous");
  // ninaSense is not claimed while the question is open, although a grid of three columns is still
  // reported.
  EXPECT_FALSE(ambiguous.ninaSense);
  EXPECT_EQ(ambiguous.layoutNote,
            "Both ways round fit the panels of mosaic 'M101 Diagonal' at its stored rotation of 45.0\u00b0, the columns "
            "of one being the rows of the other, so only the camera's shape tells an older Vesperline's mirrored layout "
            "from NINA's, and no sensor size is known: the config's imaging system states no sensor pixel dimensions, "
            "and none came from NINA. State them on the Vesperline desktop app's Imaging System page (Sensor width (px) "
            "and Sensor height (px)).");
  EXPECT_EQ(ambiguous.columns, 3);

  // The separator may be x, X or the multiplication sign, with spaces around the numbers or the
  // whole value. Each spelling gives the same sensor, wider than it is high, and that settles the
  // layout.
  for (const std::string px : {"6248x4176", "6248 X 4176", "6248\u00d74176", " 6248x4176 "}) {
    const CommandRun r = runArgs({"--sensor-px=" + px, "--mosaic-id=m101-diagonal", fixture()});
    EXPECT_EQ(r.err, "") << px;
    EXPECT_EQ(decoded(r).layout, "nina") << px;
    const Report mirrored = decoded(runArgs({"--mosaic-id=m101-mirrored", "--sensor-px=" + px, fixture()}));
    EXPECT_EQ(mirrored.layout, "legacy") << px;
    EXPECT_EQ(mirrored.columns, 3);  // the mirror reading's grid
    // 360 - 45 = 315: the lattice angle belongs to the mirror reading, while the note below quotes
    // the stored 45.
    EXPECT_EQ(mirrored.latticeAngleDeg, 315.0);
    EXPECT_EQ(mirrored.layoutNote,
              "Mosaic 'M101 Mirrored' was laid out by an older Vesperline or an Plendra import, in the mirror image of "
              "the grid NINA draws at its stored rotation of 45.0\u00b0. NINA's camera shows it; the config's imaging "
              "system states no sensor size, so the Vesperline desktop app cannot see it yet. State its Sensor width "
              "(px) and Sensor height (px) on the desktop app's Imaging System page, then correct it there: Targets "
              "page, Review\u2026 beside the mirrored-mosaic notice.");
  }
}

TEST(MosaicGridCommand, MalformedSensorFlagsAreNotedAndDropped) {
  // Wrong separator, missing height, a third number, a decimal, zero, a negative and plain text:
  // none of these is two positive whole numbers.
  for (const std::string px : {"6248*4176", "6248x", "6248x4176x1", "6248.0x4176", "0x4176", "-1x4176", "big"}) {
    const CommandRun r = runArgs({"--mosaic-id=m101-diagonal", "--sensor-px=" + px, fixture()});
    EXPECT_EQ(r.err, "Note: ignoring --sensor-px='" + px + "': expected <width>x<height> in whole pixels, both positive.\n");
    // The run goes on as if the flag had not been given, so the diagonal mosaic stays undecided.
    EXPECT_EQ(decoded(r).layout, "ambiguous") << px;
  }
  // The last occurrence decides.
  const CommandRun late = runArgs({"--sensor-px=6248x4176", "--sensor-px=big", "--mosaic-id=m101-diagonal", fixture()});
  // A malformed last value also discards the good one before it; there is no falling back to the
  // earlier flag.
  EXPECT_EQ(decoded(late).layout, "ambiguous");
  const CommandRun mended = runArgs({"--sensor-px=big", "--sensor-px=6248x4176", "--mosaic-id=m101-diagonal", fixture()});
  EXPECT_EQ(decoded(mended).layout, "nina");

  // Besides text that is no number, this refuses zero, negatives, NaN, infinity and 1e999, which
  // is too large for a double.
  for (const std::string scale : {"0", "-1", "abc", "NaN", "Infinity", "1e999", ""}) {
    const CommandRun r = runArgs({"--arcsec-per-px=" + scale, "--mosaic-id=" + ORION, fixture()});
    EXPECT_EQ(r.err, "Note: ignoring --arcsec-per-px='" + scale + "': expected a positive number of arcseconds per pixel.\n");
    // A bad scale costs a note but not the result: the exit code stays 0.
    EXPECT_EQ(r.code, 0);
  }
  EXPECT_EQ(runArgs({"--arcsec-per-px= 1.2 ", "--mosaic-id=" + ORION, fixture()}).err, "");
}

TEST(MosaicGridCommand, ReadsFlags) {
  std::ostringstream err;
  // The flag is split at its first equals sign and the id is kept exactly as typed, so
  // "--mosaic-id= a=b " gives " a=b " with both spaces. The scale is trimmed before it is read.
  const auto args = readMosaicGridArgs({"--sensor-px=6000x4000", "cfg.json", "--arcsec-per-px= 1.2 ", "--mosaic-id= a=b "}, err);
  // Wrapping the expected arguments in the variant also checks that reading succeeded and did not
  // return a UsageFailure.
  EXPECT_EQ(args, (std::variant<MosaicGridArgs, UsageFailure>(MosaicGridArgs{"cfg.json", " a=b ", PixelSize{6000, 4000}, 1.2})));
  EXPECT_EQ(SensorShape::of(PixelSize{6000, 4000}, 1.2),
            (SensorShape{1.5, mosaiclayout::FieldOfView{2.0, 1.3333333333333333}}));
  EXPECT_EQ(err.str(), "");
  // A plus sign and leading zeros are allowed. 2147483648 is one more than a 32-bit integer holds,
  // so it is refused instead of wrapping round.
  EXPECT_EQ(parseSensorPx("+6248x0004176"), (PixelSize{6248, 4176}));
  EXPECT_EQ(parseSensorPx("6248 \u00d7 4176"), (PixelSize{6248, 4176}));
  EXPECT_FALSE(parseSensorPx("6248x2147483648"));
  EXPECT_FALSE(parseSensorPx("6248\u00d7"));
}

TEST(MosaicGridCommand, UsageFailures) {
  const std::string path = fixture();
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Flag names are matched with their case, and "--mosaic-id" without an equals sign does not take
  // the next argument as its value. A blank id counts as absent, and "--=5" has an empty name, so
  // it is treated like a bare "--". A missing flag, a missing path or a second path gets the usage
  // line alone.
  const Case cases[] = {
      {{"--mosaic-id=x", "--colour=red", path},
       "Unrecognized flag '--colour'. Supported: --mosaic-id, --sensor-px, --arcsec-per-px.\n" + USAGE_LINE},
      {{"--mosaic-id=x", "---x", path},
       "Unrecognized flag '---x'. Supported: --mosaic-id, --sensor-px, --arcsec-per-px.\n" + USAGE_LINE},
      {{"--Mosaic-id=x", path},
       "Unrecognized flag '--Mosaic-id'. Supported: --mosaic-id, --sensor-px, --arcsec-per-px.\n" + USAGE_LINE},
      {{"--mosaic-id=", path}, "--mosaic-id requires a mosaic id.\n" + USAGE_LINE},
      {{"--mosaic-id", path}, "--mosaic-id requires a mosaic id.\n" + USAGE_LINE},
      {{"--mosaic-id=  ", path}, "--mosaic-id requires a mosaic id.\n" + USAGE_LINE},
      {{"--mosaic-id=x", "--", path}, "Bare '--' is not supported. Flags take the form --name=value.\n" + USAGE_LINE},
      {{"--mosaic-id=x", "--=5", path}, "Bare '--' is not supported. Flags take the form --name=value.\n" + USAGE_LINE},
      {{path}, USAGE_LINE},
      {{"--mosaic-id=x"}, USAGE_LINE},
      {{"--mosaic-id=x", path, path}, USAGE_LINE},
      // A note comes out when its flag is reached, before a later refusal.
      {{"--sensor-px=6248*4176", "--colour=red", path},
       "Note: ignoring --sensor-px='6248*4176': expected <width>x<height> in whole pixels, both positive.\n"
       "Unrecognized flag '--colour'. Supported: --mosaic-id, --sensor-px, --arcsec-per-px.\n" +
           USAGE_LINE},
      {{"--sensor-px=big", path},
       "Note: ignoring --sensor-px='big': expected <width>x<height> in whole pixels, both positive.\n" + USAGE_LINE},
  };
  for (const Case& c : cases) {
    const CommandRun r = runArgs(c.args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    // The whole error text is compared, so an extra note or a second message would fail the case.
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(MosaicGridCommand, ConfigFileFailures) {
  testing::TempDir dir;
  const std::string folder = dir.path().string();
  // This file is not written, so the path points at nothing.
  const std::string missing = (dir / "none.json").string();
  // Cut off in the middle of an object, so it fails as JSON. The next file is well-formed JSON but
  // has no targets, so it fails one step later, and both are reported as parse failures.
  const std::string bad = dir.write("bad.json", "{ \"location\": ").string();
  const std::string noTargets = dir.write("partial.json", "{ \"nightDate\": \"2026-01-01\" }").string();

  CommandRun r = runArgs({"--mosaic-id=x", folder});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  // A folder in place of a file is reported as not found, with the same words as a path that does
  // not exist.
  EXPECT_EQ(r.err, "Config file not found: " + folder + "\n");
  EXPECT_EQ(runArgs({"--mosaic-id=x", missing}).err, "Config file not found: " + missing + "\n");
  r = runArgs({"--mosaic-id=x", bad});
  EXPECT_EQ(r.code, 1);
  // Just the start of the message is pinned, since the detail after it comes from the parser.
  EXPECT_TRUE(r.err.starts_with("Could not parse " + bad + ": ")) << r.err;
  r = runArgs({"--mosaic-id=x", noTargets});
  EXPECT_TRUE(r.err.starts_with("Could not parse " + noTargets + ": ")) << r.err;
  // The detail has to name the absent field, so that a user can tell what to add.
  EXPECT_NE(r.err.find("targets"), std::string::npos) << r.err;
  // A hand-edited number past the double range never becomes an infinite coordinate.
  const std::string huge = dir.write("huge.json", R"({ "location": { "latitude": 1, "longitude": 2 },
    "nightDate": "2026-01-01", "targets": [ { "name": "P1", "raDeg": 1e999, "decDeg": 20, "mosaicId": "m" } ] })")
                               .string();
  r = runArgs({"--mosaic-id=m", huge});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.err.starts_with("Could not parse " + huge + ": ")) << r.err;
  // The message gives the path down to the single value, with array positions counted from zero.
  EXPECT_NE(r.err.find("targets[0].raDeg"), std::string::npos) << r.err;

  // No schema-feature check: a config from a newer version is still read.
  const std::string newer = dir.write("newer.json", R"({
    location: { latitude: 1, longitude: 2 }, nightDate: "2026-01-01", schemaFeatures: ["warp-drive"],
    targets: [ { name: P1, raDeg: 10, decDeg: 20, mosaicId: only, panelLabel: "Panel 1", hue: 3 } ] })")
                                  .string();
  // This config also has unquoted keys and values and an unknown key, `hue`, and it is still read.
  const Report one = decoded(runArgs({"--mosaic-id=only", newer}));
  // A product of 1 means one column and one row.
  EXPECT_EQ(one.columns * one.rows, 1);
  // The target states no mosaic name, so the id is shown in its place.
  EXPECT_EQ(one.mosaicName, "only");
  EXPECT_EQ(one.layout, "nina");
  EXPECT_EQ(one.ordinalOrder, "forward");
}

}  // namespace
}  // namespace vesperline::mosaicgrid
