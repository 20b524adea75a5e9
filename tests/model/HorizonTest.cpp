/*
 * Exercises a horizon profile from text or JSON to the altitude it gives for an azimuth. Parsing a
 * horizon file skips unreadable lines, refuses points off the sky, sorts by azimuth, lets a later
 * duplicate win and completes the seam at 0 and 360 degrees. Profiles built directly or decoded
 * from JSON keep their points as supplied, so lookups go through a sorted view and extend flat
 * past the ends. The last step is the altitude floor, where a usable horizon takes the place of a
 * fixed limit.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "model/Horizon.h"

namespace vesperline {
namespace {

using Points = std::vector<HorizonPoint>;

// Returns the parser's message so that a test can compare whole texts; "(parsed)" marks success.
// Exceptions of another type are not caught here and fail the calling test.
std::string parseError(const std::string& text) {
  try {
    HorizonProfile::parse(text, "site.hrz");
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return "(parsed)";
}

TEST(HorizonFile, LineEndsSeparatorsAndComments) {
  struct Case {
    const char* name;
    std::string text;
    Points points;
  };
  // A line counts when it holds exactly two numbers. "180 20 # note" is therefore dropped whole,
  // since a comment is recognised only at the start of a line, and 180 is missing from the
  // expected points. Where an input lacks 0 or 360, the expected list shows the point added at the
  // seam: in "number forms" the altitude 0 at 360 is copied to azimuth 0.
  const Case cases[] = {
      {"LF with space", "0 10\n180 20\n360 10\n", {{0, 10}, {180, 20}, {360, 10}}},
      {"CRLF with comma", "0,10\r\n180,20\r\n360,10", {{0, 10}, {180, 20}, {360, 10}}},
      {"CR with semicolon", "0;10\r180;20\r360;10\r", {{0, 10}, {180, 20}, {360, 10}}},
      {"tab and comma between blanks", "0\t10\n180 , 20\n360 ;; 10\n", {{0, 10}, {180, 20}, {360, 10}}},
      {"comments, blanks, junk",
       "# site horizon\n\n   \n  # indented comment\n0 10\n180 20 # note\n1 2 3\nabc 5\n5\n360 10\n",
       {{0, 10}, {360, 10}}},
      {"unicode blanks trimmed", "\xC2\xA0" "0 10\xE2\x80\x83\n\t360 10\xE3\x80\x80", {{0, 10}, {360, 10}}},
      {"number forms, underflow reads as 0", "+.5 5.\n1E1 -2e+0\n360 1e-400\n", {{0, 0}, {0.5, 5}, {10, -2}, {360, 0}}},
      {"not numbers", "NaN 1\n10 Infinity\n20 inf\n30 1e400\n0x10 3\n40 5f\n50 1.2.3\n0 4\n90 5\n",
       {{0, 4}, {90, 5}, {360, 4}}},
      {"unsorted, later azimuth replaces", "270 15\n10 5\n90 1\n10.0 7\n1e1 8\n0 4\n360 6\n",
       {{0, 4}, {10, 8}, {90, 1}, {270, 15}, {360, 6}}},
      {"byte-order mark", "\xEF\xBB\xBF" "0 3\n360 3\n", {{0, 3}, {360, 3}}},
  };
  for (const Case& c : cases) {
    auto p = HorizonProfile::parse(c.text, "site.hrz");
    EXPECT_EQ(p.points(), c.points) << c.name;
    EXPECT_EQ(p.sourcePath(), "site.hrz");
  }
}

TEST(HorizonFile, SeamCompletion) {
  struct Case {
    const char* text;
    Points points;
  };
  // With neither 0 nor 360 present, the lowest azimuth A is compared with 360 - B, the gap left by
  // the highest azimuth B, and the nearer point lends its altitude to both ends. For 10 and 355
  // the gap is 360 - 355 = 5; 10 > 5, so B's altitude 8 is used. A tie goes to A.
  const Case cases[] = {
      {"90 5\n270 15\n", {{0, 5}, {90, 5}, {270, 15}, {360, 5}}},      // A=90 not > 90: A's altitude
      {"10 3\n355 8\n", {{0, 8}, {10, 3}, {355, 8}, {360, 8}}},        // 10 > 5: B's altitude
      {"0 4\n100 9\n", {{0, 4}, {100, 9}, {360, 4}}},                  // 0 only: copied to 360
      {"100 9\n360 2\n", {{0, 2}, {100, 9}, {360, 2}}},                // 360 only: copied to 0
      {"0 4\n360 6\n", {{0, 4}, {360, 6}}},                            // both kept as they are
      {"-20 1\n345 2\n", {{-20, 1}, {0, 1}, {345, 2}, {360, 1}}},      // A=-20, B=345: -20 not > 15
      {"-10 1\n-10.0 2\n200 3\n", {{-10, 2}, {0, 2}, {200, 3}, {360, 2}}},
  };
  for (const Case& c : cases) EXPECT_EQ(HorizonProfile::parse(c.text).points(), c.points) << c.text;
}

TEST(HorizonFile, TooFewDistinctAzimuthsFailWithTheCount) {
  const std::string head = "Horizon file does not contain enough entries or is invalid \xE2\x80\x94 found ";
  EXPECT_EQ(parseError(""), head + "0 point(s), at least 2 are required.");
  EXPECT_EQ(parseError("# only a comment\n\nabc def\n1 2 3\n"), head + "0 point(s), at least 2 are required.");
  EXPECT_EQ(parseError("10 5\n"), head + "1 point(s), at least 2 are required.");
  // The count is of distinct azimuths, not lines: 10, 10.0 and 1e1 are one value, so three
  // readable lines give one point.
  EXPECT_EQ(parseError("10 5\n10.0 7\n1e1 8\n"), head + "1 point(s), at least 2 are required.");
  // Negative zero equals zero, so these two lines also share one azimuth.
  EXPECT_EQ(parseError("0 5\n-0.0 7\n"), head + "1 point(s), at least 2 are required.");
}

// A point off the sky (an altitude past the zenith or nadir) would be interpolated into
// nonsense, one past 360 degrees of azimuth never used: the line is refused with its
// number.
TEST(HorizonFile, PointsOutsideTheSkyAreRefusedWithTheirLine) {
  const std::pair<const char*, const char*> cases[] = {
      {"0 10\n90 1e308\n", "Horizon file site.hrz, line 2: the altitude is outside -90..90 degrees"},
      {"# north\r\n0 10\r\n180 -90.5\r\n", "Horizon file site.hrz, line 3: the altitude is outside -90..90 degrees"},
      {"0 10\r90 5\r\r400 5\r", "Horizon file site.hrz, line 4: the azimuth is above 360 degrees"},
      {"360.0000001 5\n90 5\n", "Horizon file site.hrz, line 1: the azimuth is above 360 degrees"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(parseError(text), message) << text;
  try {
    // Without a source path the message leaves out the file name.
    HorizonProfile::parse("0 1\n10 91\n");
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Horizon file, line 2: the altitude is outside -90..90 degrees");
  }
  // Both altitude limits and azimuth 360 are themselves allowed.
  const HorizonProfile edges = HorizonProfile::parse("0 -90\n360 90\n");
  EXPECT_EQ(edges.points(), (Points{{0.0, -90.0}, {360.0, 90.0}}));
}

TEST(HorizonProfile, InterpolatesWithinAndExtendsFlatBeyondEnds) {
  const HorizonProfile parsed(Points{{0, 10}, {180, 20}, {360, 10}});
  // Built directly, this profile gets no seam points, so it covers just 90 to 270.
  const HorizonProfile fromJson(Points{{90, 5}, {270, 15}});
  struct Case {
    const HorizonProfile* profile;
    double azimuth;
    double altitude;
  };
  // Azimuths are folded into one turn first: -90 becomes 270, halfway between 180 (20) and 360
  // (10), which gives 15, and 540 becomes 180. Azimuth 360 itself must still give the altitude of
  // the end point. NaN compares false with everything and ends at the last point's altitude, 15.
  const Case cases[] = {
      {&parsed, 90, 15},   {&parsed, 360, 10},  {&parsed, -90, 15},  {&parsed, 540, 20},
      {&parsed, 720, 10},  {&parsed, 180, 20},  {&fromJson, 10, 5},  {&fromJson, 300, 15},
      {&fromJson, 180, 10}, {&fromJson, 90, 5}, {&fromJson, -0.0, 5},
      {&fromJson, std::numeric_limits<double>::quiet_NaN(), 15},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(c.profile->altitudeAtAzimuth(c.azimuth), c.altitude) << c.azimuth;
  }
  const HorizonProfile one(Points{{45, 7}});
  // A single point answers with its own altitude everywhere, yet the profile does not count as
  // usable.
  EXPECT_EQ(one.altitudeAtAzimuth(200), 7);
  EXPECT_FALSE(one.isUsable());
}

TEST(HorizonProfile, EmptyAndUnsortedProfiles) {
  const HorizonProfile empty;
  // The lookup gives minus infinity, below any finite altitude, whereas the extremes of an empty
  // profile are 0.
  EXPECT_EQ(empty.altitudeAtAzimuth(10), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(empty.lowestAltitudeDeg(), 0.0);
  EXPECT_EQ(empty.highestAltitudeDeg(), 0.0);
  EXPECT_FALSE(empty.isUsable());

  const Points descending{{270, 15}, {180, 10}, {90, 5}, {90, 6}};
  const HorizonProfile p(descending);
  EXPECT_EQ(p.points(), descending);
  EXPECT_EQ(p.sortedPoints(), (Points{{90, 5}, {90, 6}, {180, 10}, {270, 15}}));  // stable
  // 225 lies halfway between 180 (10) and 270 (15), hence 12.5; this works only on the sorted
  // view.
  EXPECT_DOUBLE_EQ(p.altitudeAtAzimuth(225), 12.5);
  EXPECT_NE(p, HorizonProfile(p.sortedPoints()));  // equality compares points as supplied

  const HorizonProfile signedZero(Points{{0.0, 1}, {-0.0, 2}, {10, 3}});  // in order by `>`
  // Comparing addresses shows that no second vector is made when the points are already in order.
  EXPECT_EQ(&signedZero.sortedPoints(), &signedZero.points());
  // Neighbours are compared with `>`, which is false for NaN, so the step from 5 down to 1 goes
  // unnoticed.
  EXPECT_TRUE(isSorted(Points{{5, 0}, {std::numeric_limits<double>::quiet_NaN(), 0}, {1, 0}}));
  EXPECT_FALSE(isSorted(Points{{5, 0}, {1, 0}}));
}

TEST(HorizonProfile, ExtremesAndFloor) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const HorizonProfile p(Points{{0, 0.0}, {90, -0.0}, {180, 12}});
  // The sign bit has to be read because -0.0 == 0.0 would let an ordinary comparison pass for
  // either zero.
  EXPECT_TRUE(std::signbit(p.lowestAltitudeDeg()));
  EXPECT_EQ(p.highestAltitudeDeg(), 12);
  // One NaN altitude turns both extremes into NaN instead of being skipped.
  EXPECT_TRUE(std::isnan(HorizonProfile(Points{{0, 1}, {90, nan}}).lowestAltitudeDeg()));
  EXPECT_TRUE(std::isnan(HorizonProfile(Points{{0, 1}, {90, nan}}).highestAltitudeDeg()));

  const HorizonProfile low(Points{{0, 5}, {360, 5}});
  EXPECT_EQ(altitudeFloorAt(low, 20.0, 123), 5.0);  // the horizon replaces the floor, even when lower
  EXPECT_EQ(altitudeFloorAt(std::nullopt, 20.0, 123), 20.0);
  // One point is not a usable horizon, so its altitude 50 is ignored and the floor stays at 20.
  EXPECT_EQ(altitudeFloorAt(HorizonProfile(Points{{0, 50}}), 20.0, 123), 20.0);
}

TEST(HorizonProfile, JsonKeepsPointsAsGiven) {
  const auto p = codec::decode<HorizonProfile>(
      json::parse(R"({"points": [{"azimuthDeg": 270, "altitudeDeg": 15}, {"azimuthDeg": 90, "altitudeDeg": 5.5}]})"));
  EXPECT_EQ(p.points(), (Points{{270, 15}, {90, 5.5}}));
  EXPECT_FALSE(p.sourcePath());
  // Even with writeDefaults an absent source path is not written.
  EXPECT_EQ(json::writeCompact(codec::encode(p, {.writeDefaults = true})),
            R"({"points":[{"azimuthDeg":270.0,"altitudeDeg":15.0},{"azimuthDeg":90.0,"altitudeDeg":5.5}]})");
  const HorizonProfile withPath(Points{{0, 1}}, "a.hrz");
  const std::string text = json::writeCompact(codec::encode(withPath));
  EXPECT_EQ(text, R"({"points":[{"azimuthDeg":0.0,"altitudeDeg":1.0}],"sourcePath":"a.hrz"})");
  EXPECT_EQ(codec::decode<HorizonProfile>(json::parse(text)), withPath);
  EXPECT_EQ(codec::hashOf(withPath), codec::hashOf(codec::decode<HorizonProfile>(json::parse(text))));
  EXPECT_EQ(codec::decode<HorizonProfile>(json::parse(R"({"points": [], "sourcePath": null})")), HorizonProfile());

  for (const char* bad : {R"({})", R"({"points": [{"azimuthDeg": 1}]})", R"({"points": [{"altitudeDeg": 1}]})"}) {
    EXPECT_THROW(codec::decode<HorizonProfile>(json::parse(bad)), codec::DecodeError) << bad;
  }
}

}  // namespace
}  // namespace vesperline
