/*
 * Checks how the ExoClock JSON catalogue becomes planet records: the readers of sexagesimal text,
 * the drift rule and the parse as a whole. The member() helper builds a planet that passes the
 * parser's checks, and the parse tests append keys that override its values, so that one field
 * decides the outcome. Together the cases fix which fallback keys are read, under which reason an
 * unusable member is counted and which documents are refused outright.
 */
#include "transit/ExoClockElements.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "support/json/Json.h"

namespace vesperline::transit::exoClock {
namespace {

// Both readers add minutes / 60 and seconds / 3600 to the first part, and missing parts count as
// zero: 06:30 is 6 + 30/60 = 6.5. Right ascension stays in hours here, declination is in degrees.
TEST(ExoClockSexagesimal, ReadsHoursAndDegrees) {
  const std::pair<const char*, double> ra[] = {
      {"04:37:34.85", 4.0 + 37.0 / 60 + 34.85 / 3600}, {"4 37 34.85", 4.0 + 37.0 / 60 + 34.85 / 3600},
      {"23.5", 23.5}, {" 06:30 ", 6.5}, {"0:75:0", 1.25},  // a minutes field is not range-checked
  };
  for (const auto& [t, hours] : ra) {
    const auto got = parseRaHours(t);
    ASSERT_TRUE(got) << t;
    EXPECT_NEAR(*got, hours, 1e-12) << t;
  }
  // One hour is 15 degrees: 4 + 37/60 + 34.85/3600 = 4.6263472 h, which makes 69.3952083 degrees.
  EXPECT_NEAR(*parseRaHours("04:37:34.85") * 15.0, 69.3952083, 5e-8);
  // The hours stop short of 24, and a fourth part is an error. Hexadecimal and "inf" are listed
  // because the C library's number parsing would accept them.
  for (const char* t : {"24:00:00", "-01:00:00", "", "  ", "1:2:3:4", "ab:00", "0x1:00", "inf"}) {
    EXPECT_FALSE(parseRaHours(t).has_value()) << t;
  }
  // The sign covers the whole value, so -00:30:00 is -0.5 although its degrees are zero. An empty
  // part is dropped: in 12::30 the 30 moves up to the minutes and gives 12.5, not 12 degrees and
  // 30 seconds.
  const std::pair<const char*, double> dec[] = {
      {"-00:30:00", -0.5}, {"+45:30:00", 45.5}, {"12::30", 12.5}, {"-90", -90.0}, {"90:00:00", 90.0}, {"--+10", -10.0},
  };
  for (const auto& [t, degrees] : dec) {
    const auto got = parseDecDegrees(t);
    ASSERT_TRUE(got) << t;
    EXPECT_NEAR(*got, degrees, 1e-12) << t;
  }
  // Both poles are accepted above, and one arc second beyond is already refused.
  for (const char* t : {"-90:00:01", "1:2:3:4", "90.0001"}) EXPECT_FALSE(parseDecDegrees(t).has_value()) << t;
}

// A drift other than zero stands unless the count is exactly 0, so even a count of -3 keeps -1.5.
// A drift of zero needs a count above 0: with 12 it is a real 0.0, with no count or with -2 there
// is no drift.
TEST(ExoClockDrift, FollowsTheObservationCount) {
  struct Case {
    std::optional<double> c, n, drift;
  };
  const Case cases[] = {
      {2.5, std::nullopt, 2.5}, {2.5, 0.0, std::nullopt}, {0.0, 12.0, 0.0},   {0.0, std::nullopt, std::nullopt},
      {std::nullopt, 12.0, std::nullopt}, {-1.5, -3.0, -1.5}, {0.0, -2.0, std::nullopt},
  };
  for (const auto& k : cases) {
    // NAN only prints an absent value in the failure text; the optionals themselves are compared,
    // so an empty result matches only an empty expectation.
    EXPECT_EQ(driftMinOf(k.c, k.n), k.drift) << k.c.value_or(NAN) << " " << k.n.value_or(NAN);
  }
}

// A member with everything a planet needs; `extra` adds or overrides keys.
std::string member(const std::string& name, const std::string& extra = "") {
  // A repeated key takes its last value, so the extras come last.
  return "\"" + name + "\": {" +
         R"("ra_j2000":"06:30:32.79","dec_j2000":"+29:40:20.3","t0_bjd_tdb":2457010.5127,"period_days":1.0914189,"duration_hours":3.0)" +
         (extra.empty() ? "" : "," + extra) + "}";
}

// The first member uses the main keys. The second lacks those for T0, period and their errors, so
// its values must come from the ephem_ keys. Numbers written as strings are read too.
TEST(ExoClockParse, ReadsAPlanetAndItsFallbacks) {
  const std::string body = "{" +
                           member("WASP-12b", R"("name":" WASP-12b ","star":"WASP-12","v_mag":"11.6","t0_unc":-0.0004,)"
                                              R"("period_unc":2e-7,"depth_r_mmag":14.2,"priority":" high ",)"
                                              R"("current_oc_min":-1.2,"total_observations":250)") +
                           R"(, " HAT-P-7b ": {"ra_j2000":"19:28:59.35","dec_j2000":"+47:58:10.2","ephem_mid_time":2454954.357,)"
                           R"("ephem_mid_time_e1":0.0003,"ephem_period":"2.2047354","ephem_period_e1":-1e-6,)"
                           R"("duration_hours":4.0,"depth_r_mmag":0})" +
                           "}";
  const ParsedElements parsed = parse(body);
  ASSERT_EQ(parsed.planets.size(), 2u);
  EXPECT_TRUE(parsed.skipped.counts.empty());
  const PlanetElements& a = parsed.planets[0];
  EXPECT_EQ(a.planetName, "WASP-12b");
  EXPECT_EQ(a.hostName, "WASP-12");
  // The record holds degrees: 6h 30m 32.79s is 6.5091083 h, times 15 is 97.636625.
  EXPECT_NEAR(a.raDeg, (6.0 + 30.0 / 60 + 32.79 / 3600) * 15.0, 1e-12);
  EXPECT_NEAR(a.decDeg, 29.0 + 40.0 / 60 + 20.3 / 3600, 1e-12);
  EXPECT_EQ(a.hostVMag, 11.6);
  // Only the size of an error counts: -0.0004 becomes 0.0004, as -1e-6 becomes 1e-6 for the second
  // planet.
  EXPECT_EQ(a.t0UncDays, 0.0004);
  EXPECT_EQ(a.periodUncDays, 2e-7);
  EXPECT_EQ(a.depthMmag, 14.2);
  EXPECT_EQ(a.exoClockPriority, "high");
  EXPECT_EQ(a.publishedTimeSystem, "BJD_TDB");
  EXPECT_EQ(a.positionEpochYear, 2000.0);
  EXPECT_EQ(a.driftMin, -1.2);
  EXPECT_FALSE(a.pmRaMasYr || a.pmDecMasYr);
  const PlanetElements& b = parsed.planets[1];
  EXPECT_EQ(b.planetName, "HAT-P-7b");  // the member's name, trimmed
  EXPECT_EQ(b.t0BjdTdb, 2454954.357);
  EXPECT_EQ(b.t0UncDays, 0.0003);
  EXPECT_EQ(b.periodDays, 2.2047354);
  EXPECT_EQ(b.periodUncDays, 1e-6);
  // A depth of 0 is taken as no depth, not as a transit of zero depth.
  EXPECT_FALSE(b.depthMmag.has_value());
  EXPECT_FALSE(b.driftMin.has_value());
}

// Member e lacks a declination, a T0 and a usable period, yet adds one count, under its position,
// so the order of the checks is part of the result.
TEST(ExoClockParse, CountsEachUnusableMemberOnceUnderItsFirstReason) {
  const std::string body = "{" + std::string(R"("a": null, "b": 3, "c": [1],)") +
                           R"("   ": {"name":"  "},)" +                               // no name
                           R"("d": {"ra_j2000":"24:00:00","dec_j2000":"0"},)" +         // no host position
                           R"("e": {"ra_j2000":"1","period_days":0},)" +               // no dec: position first
                           member("f", R"("t0_bjd_tdb":null)") + "," +                  // no T0
                           member("g", R"("t0_bjd_tdb":null,"ephem_mid_time":2454954.3,"ephem_mid_time_format":"HJD_UTC")") + "," +
                           member("h", R"("t0_bjd_tdb":null,"ephem_mid_time":2454954.3,"ephem_mid_time_format":"bjd_tdb")") + "," +
                           member("i", R"("t0_bjd_tdb":null,"ephem_mid_time":2454954.3,"ephem_mid_time_format":"BJD_TDB")") + "," +
                           member("j", R"("t0_bjd_tdb":null,"ephem_mid_time":2454954.3)") + "," +
                           member("k", R"("t0_bjd_tdb":2454954.3,"ephem_mid_time_format":"HJD_UTC")") + "," +
                           member("l", R"("period_days":-1)") + "," +
                           member("m", R"("period_days":null,"ephem_period":0)") + "," +
                           member("n", R"("duration_hours":"0")") + "," +
                           member("i again", R"("name":"i")") + "}";
  const ParsedElements parsed = parse(body);
  // Twelve of the sixteen members are skipped, which leaves four planets. The format label is
  // compared exactly: bjd_tdb in h is refused, while BJD_TDB in i and the missing label in j pass.
  // In m the null period falls back to ephem_period, whose 0 is refused as well.
  const SkipCounts expected{{{"not an object", 3},
                             {"no name", 1},
                             {"no host position", 2},
                             {"no T0", 1},
                             {"mid-time not BJD_TDB (HJD_UTC)", 1},
                             {"mid-time not BJD_TDB (bjd_tdb)", 1},
                             {"no period", 2},
                             {"no duration", 1}}};
  EXPECT_EQ(parsed.skipped, expected);
  ASSERT_EQ(parsed.planets.size(), 4u);  // i, j, k and the repeated i: duplicates are kept
  EXPECT_EQ(parsed.planets[0].planetName, "i");
  // Member k keeps its t0_bjd_tdb despite the HJD_UTC label, which matters only when
  // ephem_mid_time is used.
  EXPECT_EQ(parsed.planets[2].t0BjdTdb, 2454954.3);
  // The "name" value goes before the member's own key, here "i again".
  EXPECT_EQ(parsed.planets[3].planetName, "i");
}

// Keys and texts without quotes are accepted, but a text that breaks off is still a ParseError. An
// empty object is a valid catalogue without planets.
TEST(ExoClockParse, LenientSyntaxIsReadAndAWrongRootIsRefused) {
  const ParsedElements parsed =
      parse(R"({p1: {name: Kelt-9b, ra_j2000: "20:31:26.4", dec_j2000: "+39:56:20", t0_bjd_tdb: "2457095.68572", period_days: 1.4811235, duration_hours: 3.9}})");
  ASSERT_EQ(parsed.planets.size(), 1u);
  EXPECT_EQ(parsed.planets[0].planetName, "Kelt-9b");
  EXPECT_TRUE(parse("{}").planets.empty());
  EXPECT_TRUE(parse("{}").skipped.counts.empty());
  // EXPECT_THROW would not check the message, hence the try block; ADD_FAILURE catches a parse
  // that returns normally.
  try {
    parse("[]");
    ADD_FAILURE();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "the ExoClock response is not a JSON object of planets");
  }
  EXPECT_THROW(parse("{\"a\": "), json::ParseError);
}

}  // namespace
}  // namespace vesperline::transit::exoClock
