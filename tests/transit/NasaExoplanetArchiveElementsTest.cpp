/*
 * Checks the query sent to the NASA Exoplanet Archive and how the JSON rows of its reply become
 * planet records. The row() helper gives a row that passes the parser's checks; onlyPlanet() and
 * onlyReason() append overriding keys, parse that single row and expect a planet or a skip. The
 * cases cover the conversion of mid-times to BJD_TDB, depths and error bars, the epoch of the
 * position, and the reasons for leaving a row out.
 */
#include "transit/NasaExoplanetArchiveElements.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "support/json/Json.h"

namespace vesperline::transit::nasaArchive {
namespace {

// A row with everything a planet needs; `extra` adds or overrides keys (last value wins).
std::string row(const std::string& extra = "") {
  return std::string(R"({"pl_name":"WASP-12 b","hostname":"WASP-12","ra":97.64,"dec":29.67,"pl_orbper":1.09142,)"
                     R"("pl_tranmid":2457010.512,"pl_trandur":3.0,"pl_tranmid_systemref":"BJD-TDB")") +
         (extra.empty() ? "" : "," + extra) + "}";
}

// ASSERT_EQ cannot be used in a function that returns a value, so a wrong count is recorded and an
// empty record returned, which keeps planets[0] from being read when there is none.
PlanetElements onlyPlanet(const std::string& extra) {
  const ParsedElements p = parse("[" + row(extra) + "]");
  EXPECT_EQ(p.planets.size(), 1u) << extra;
  return p.planets.empty() ? PlanetElements{} : p.planets[0];
}

std::string onlyReason(const std::string& extra) {
  const ParsedElements p = parse("[" + row(extra) + "]");
  EXPECT_TRUE(p.planets.empty()) << extra;
  return p.skipped.counts.size() == 1 ? p.skipped.counts[0].first : "";
}

TEST(NasaArchiveRequest, TargetIsTheEncodedQuery) {
  // Pins the encoding as well as the columns: a space becomes %20 and not a plus sign, a comma
  // %2C, and the equals sign inside the query %3D, while the separators between parameters stay
  // bare.
  const http::Request r = request("https://archive.example");
  EXPECT_EQ(r.url + "?" + http::queryString(r.query),
            "https://archive.example/TAP/sync?query=select%20pl_name%2Chostname%2Cra%2Cdec%2Csy_vmag%2Cpl_orbper%2C"
            "pl_orbpererr1%2Cpl_orbpererr2%2Cpl_tranmid%2Cpl_tranmiderr1%2Cpl_tranmiderr2%2Cpl_trandur%2Cpl_trandep%2C"
            "pl_tranmid_systemref%2Csy_pmra%2Csy_pmdec%2Cra_reflink%20from%20pscomppars%20where%20tran_flag%3D1&format=json");
}

// TT stays within about 2 ms of TDB, so its label needs no correction, and a bare BJD counts as
// TDB. Matching ignores case and outer spaces; the label that is kept loses its spaces but not its
// case.
TEST(NasaArchiveParse, LabelsOnTheBarycentricScaleKeepTheMidTime) {
  const std::pair<const char*, const char*> labels[] = {{"BJD-TDB", "BJD-TDB"}, {"bjd-tdb", "bjd-tdb"},
                                                        {" BJD-TDB ", "BJD-TDB"}, {"BJD-TT", "BJD-TT"},
                                                        {"HJD-TDB", "HJD-TDB"},   {"BJD", "BJD"}};
  for (const auto& [label, kept] : labels) {
    const PlanetElements e = onlyPlanet(std::string(R"("pl_tranmid_systemref":")") + label + "\"");
    EXPECT_EQ(e.t0BjdTdb, 2457010.512) << label;
    EXPECT_EQ(e.publishedTimeSystem, kept);
  }
}

TEST(NasaArchiveParse, UtcLabelsAddTtMinusUtcAtTheMidTime) {
  // Leap-second table (IERS Bulletin C): TAI - UTC = 37 s since 2017-01-01, 36 s from
  // 2015-07-01, 10 s before 1972-07-01; TT - TAI = 32.184 s.
  struct Case {
    const char* label;
    double jd;
    double addedSec;
  };
  // Each offset is TAI - UTC at that date plus 32.184 s: 37 gives 69.184, 36 gives 68.184 and 10
  // gives 42.184. A bare HJD is taken as UTC, unlike a bare BJD.
  const Case cases[] = {
      {"BJD-UTC", 2459000.5, 69.184},  // 2020-05-31T00:00Z
      {"HJD", 2459000.5, 69.184},
      {"HJD-UTC", 2459000.5, 69.184},
      {"bjd-utc", 2457540.5, 68.184},  // 2016-06-01T00:00Z
      {"BJD-UTC", 2440000.5, 42.184},  // 1968: before the table, its first offset
  };
  for (const auto& c : cases) {
    const PlanetElements e =
        onlyPlanet(std::string(R"("pl_tranmid_systemref":")") + c.label + R"(","pl_tranmid":)" + json::Value::number(c.jd).text());
    // Doubles near 2459000 lie about 4.7e-10 days apart, so a tolerance of 1e-9 days, some 86
    // microseconds, leaves room for little more than rounding.
    EXPECT_NEAR(e.t0BjdTdb - c.jd, c.addedSec / 86400.0, 1e-9) << c.label << " " << c.jd;
  }
  EXPECT_NEAR(onlyPlanet(R"("pl_tranmid_systemref":"BJD-UTC","pl_tranmid":2459000.5)").t0BjdTdb - 2459000.5,
              0.000800740740, 1e-9);
}

TEST(NasaArchiveParse, DepthErrorsMotionAndEpoch) {
  // The depth is -2500 * log10(1 - percent / 100): 1 percent gives -2500 * log10(0.99) = 10.912
  // mmag. At 100 percent or more the logarithm has no finite value, so there is no depth.
  EXPECT_NEAR(*percentToMmag(1.0), 10.912013506, 1e-9);
  EXPECT_NEAR(*percentToMmag(0.5), 5.442298135, 1e-9);
  for (double d : {0.0, -1.0, 100.0, 150.0}) EXPECT_FALSE(percentToMmag(d).has_value()) << d;
  EXPECT_FALSE(percentToMmag(1e-300).has_value());  // would be -0.0 mmag: a depth is always above zero
  // A double still tells 1 - 1e-14 from 1, but not 1 - 1e-302, which is why this tiny depth
  // survives and the one above does not.
  EXPECT_GT(*percentToMmag(1e-12), 0.0);
  EXPECT_FALSE(percentToMmag(std::nullopt).has_value());

  // The larger of the two sizes wins and the sign is dropped. One missing bar leaves the other,
  // and a stated zero stays zero instead of turning into no value.
  EXPECT_EQ(errorBar(0.0002, -0.0003), 0.0003);
  EXPECT_EQ(errorBar(std::nullopt, -0.0003), 0.0003);
  EXPECT_EQ(errorBar(std::nullopt, std::nullopt), std::nullopt);
  EXPECT_EQ(errorBar(0.0, 0.0), 0.0);

  const PlanetElements full = onlyPlanet(
      R"("sy_vmag":"11.6","pl_orbpererr1":1.4e-7,"pl_orbpererr2":-2e-7,"pl_tranmiderr1":7.5e-5,"pl_trandep":1.0,)"
      R"("sy_pmra":-1.5,"sy_pmdec":-0.6,"ra_reflink":"<a href=x>TICv8</a>")");
  EXPECT_EQ(full.hostName, "WASP-12");
  EXPECT_EQ(full.hostVMag, 11.6);
  EXPECT_EQ(full.periodUncDays, 2e-7);
  EXPECT_EQ(full.t0UncDays, 7.5e-5);
  EXPECT_NEAR(*full.depthMmag, 10.912013506, 1e-9);
  EXPECT_EQ(full.pmRaMasYr, -1.5);
  EXPECT_EQ(full.pmDecMasYr, -0.6);
  // The epoch is drawn from the position's reference: TICv8 within its text, in either case tried
  // here, gives 2015.5, while another catalogue or no reference gives none.
  EXPECT_EQ(full.positionEpochYear, 2015.5);
  EXPECT_FALSE(full.exoClockPriority || full.driftMin);

  // Proper motion is kept only as a pair, so a lone sy_pmra is dropped; the epoch does not depend
  // on it.
  const PlanetElements half = onlyPlanet(R"("sy_pmra":-1.5,"ra_reflink":"ticv8 mirror")");
  EXPECT_FALSE(half.pmRaMasYr || half.pmDecMasYr);
  EXPECT_EQ(half.positionEpochYear, 2015.5);
  EXPECT_FALSE(onlyPlanet(R"("ra_reflink":"Gaia DR3")").positionEpochYear.has_value());
  EXPECT_FALSE(onlyPlanet("").positionEpochYear.has_value());
}

TEST(NasaArchiveParse, SkipReasonsInTheirOrder) {
  // A row without a time system is refused, not assumed to be TDB, and an unknown label is quoted
  // in the reason, so different labels are counted apart.
  const std::pair<const char*, const char*> cases[] = {
      {R"("pl_name":" ")", "no name"},
      {R"("pl_name":null,"pl_orbper":0)", "no name"},  // the first failing check decides
      {R"("ra":360)", "no host position"},
      {R"("ra":-0.1)", "no host position"},
      {R"("dec":90.0001)", "no host position"},
      {R"("dec":null)", "no host position"},
      {R"("pl_tranmid":"x")", "no T0"},
      {R"("pl_tranmid_systemref":null)", "mid-time system not convertible (none stated)"},
      {R"("pl_tranmid_systemref":"BJD-UT")", "mid-time system not convertible (BJD-UT)"},
      {R"("pl_orbper":-1)", "no period"},
      {R"("pl_trandur":0)", "no duration"},
  };
  for (const auto& [extra, reason] : cases) EXPECT_EQ(onlyReason(extra), reason) << extra;
  // The bounds that pass: right ascension starts at 0 and excludes the 360 refused above, while
  // declination includes 90.
  const PlanetElements edge = onlyPlanet(R"("ra":0,"dec":90)");
  EXPECT_EQ(edge.raDeg, 0.0);
  EXPECT_EQ(edge.decDeg, 90.0);

  // Elements that are not objects are counted and passed over without stopping the rows after
  // them.
  const ParsedElements mixed = parse("[1, null, " + row() + ", " + row() + "]");
  EXPECT_EQ(mixed.planets.size(), 2u);  // one planet in two rows stays two records
  EXPECT_EQ(mixed.skipped, (SkipCounts{{{"not an object", 2}}}));
}

// An empty array is a valid reply without planets, whereas an object at the root or a text that
// breaks off throws.
TEST(NasaArchiveParse, WrongRootAndEmptyReply) {
  try {
    parse("{}");
    ADD_FAILURE();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "the NASA Exoplanet Archive response is not a JSON array of planets");
  }
  EXPECT_TRUE(parse("[]").planets.empty());
  EXPECT_THROW(parse("[{\"pl_name\": "), json::ParseError);
}

}  // namespace
}  // namespace vesperline::transit::nasaArchive
