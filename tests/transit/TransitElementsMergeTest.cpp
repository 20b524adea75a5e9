/*
 * Checks how the planet records of two catalogues become one list without duplicates. The tests go
 * from the parts to the whole: first the angular separation, then the rule for a shared star and
 * period, then merged itself. That function pairs records by key or by the rule, fills gaps in an
 * ExoClock record from its archive twin, adds archive planets that have no twin and sorts by key.
 * Documents are built in memory, with no file or network involved.
 */
#include "transit/TransitElementsMerge.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vesperline::transit {
namespace {

// Mid-time and duration are the same in each record built here, so neither can decide a match.
// Angles are in degrees and periods in days.
PlanetElements planet(const std::string& name, double ra, double dec, double period,
                      std::optional<double> periodUnc = std::nullopt) {
  return PlanetElements{.planetName = name, .raDeg = ra, .decDeg = dec, .t0BjdTdb = 2460000.0, .periodDays = period,
                        .periodUncDays = periodUnc, .durationHours = 2.0};
}

// The two sections carry different instants, so fetchedAtUtc shows which of them an entry was
// taken from.
TransitElementsFile document(std::vector<PlanetElements> exo, std::vector<PlanetElements> nasa) {
  TransitElementsFile f;
  f.sections.push_back({EXO_CLOCK_SOURCE, "2025-03-01T20:15:07Z", std::move(exo), {}});
  f.sections.push_back({NASA_ARCHIVE_SOURCE, "2025-02-01T10:00:00Z", std::move(nasa), {}});
  return f;
}

std::vector<std::string> namesOf(const std::vector<SourcedElements>& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(s.elements.planetName);
  return out;
}

TEST(SeparationArcsec, HaversineAcrossZeroAndAtTenArcseconds) {
  // The short way across zero is 0.002 degrees, and 0.002 x 3600 = 7.2 arcseconds. Plain
  // subtraction of the right ascensions would give almost a full circle.
  EXPECT_NEAR(separationArcsec(359.999, 0.0, 0.001, 0.0), 7.2, 1e-6);
  EXPECT_NEAR(separationArcsec(10.0, 20.0, 10.0, 20.0 + 10.0 / 3600.0), 10.0, 1e-6);
  // Opposite poles are the largest separation there is. The haversine term reaches 1 here, the
  // edge of the arcsine's domain.
  EXPECT_NEAR(separationArcsec(0.0, -90.0, 180.0, 90.0), 180.0 * 3600.0, 1e-6);
}

TEST(SameStarAndPeriod, ToleranceIsClampedThreeSigma) {
  const double fiveArcsec = 5.0 / 3600.0;
  // No uncertainties: the floor 1e-4 x 3.0 = 0.0003 d.
  EXPECT_TRUE(sameStarAndPeriod(planet("a", 10, 20, 3.0), planet("b", 10, 20 + fiveArcsec, 3.0002)));
  // One star is not enough: 0.01 d is far beyond the 0.0003 d allowed, which keeps two planets of
  // one host apart.
  EXPECT_FALSE(sameStarAndPeriod(planet("a", 10, 20, 3.0), planet("b", 10, 20 + fiveArcsec, 3.01)));
  // 3 x sqrt(2 x 0.01^2) = 0.0424 is capped at 0.01 x 3.0 = 0.03.
  EXPECT_TRUE(sameStarAndPeriod(planet("a", 10, 20, 3.0, 0.01), planet("b", 10, 20, 3.02, 0.01)));
  // A difference of 0.0301 d would pass under the uncapped 0.0424. The cap stops large
  // uncertainties from pairing unrelated periods.
  EXPECT_FALSE(sameStarAndPeriod(planet("a", 10, 20, 3.0, 0.01), planet("b", 10, 20, 3.0301, 0.01)));
  // 3 x sqrt(1e-4^2 + 2e-4^2) = 0.00067 < 0.001.
  EXPECT_FALSE(sameStarAndPeriod(planet("a", 10, 20, 2.0, 0.0001), planet("b", 10, 20, 2.001, 0.0002)));
  // The limit is 3 x 0.00022361 = 0.00067082 d, just above this difference. The floor, 1e-4 x 2.0
  // = 0.0002 d, is lower, so the uncertainties decide.
  EXPECT_TRUE(sameStarAndPeriod(planet("a", 10, 20, 2.0, 0.0001), planet("b", 10, 20, 2.00067, 0.0002)));
}

TEST(SameStarAndPeriod, TenArcsecondsIsStillTheSameStar) {
  // Find declination offsets whose computed separation is exactly 10.0 and just above.
  const PlanetElements a = planet("a", 10, 20, 3.0);
  // Rounding here and in the haversine can put the computed separation on either side of 10. The
  // loops therefore walk one double at a time: down until it is not above 10, then up to the last
  // step that is still not above it.
  double atTen = 20.0 + 10.0 / 3600.0;
  while (separationArcsec(10, 20, 10, atTen) > 10.0) atTen = std::nextafter(atTen, 0.0);
  while (separationArcsec(10, 20, 10, std::nextafter(atTen, 90.0)) <= 10.0) atTen = std::nextafter(atTen, 90.0);
  ASSERT_LE(separationArcsec(10, 20, 10, atTen), 10.0);
  EXPECT_TRUE(sameStarAndPeriod(a, planet("b", 10, atTen, 3.0)));
  // The second loop above stopped because this next double is past the limit. The two neighbours
  // together show that the limit is inclusive.
  double beyond = std::nextafter(atTen, 90.0);
  while (separationArcsec(10, 20, 10, beyond) <= 10.0) beyond = std::nextafter(beyond, 90.0);
  EXPECT_GT(separationArcsec(10, 20, 10, beyond), 10.0);
  EXPECT_FALSE(sameStarAndPeriod(a, planet("b", 10, beyond, 3.0)));
}

TEST(Merged, EmptyAndSingleSourceDocuments) {
  EXPECT_TRUE(merged(TransitElementsFile{}).empty());
  TransitElementsFile other;
  // A section from a source other than the two catalogues adds nothing to the list.
  other.sections.push_back({"Elsewhere", "2025-01-01T00:00:00Z", {planet("X-1 b", 1, 1, 1)}, {}});
  EXPECT_TRUE(merged(other).empty());

  TransitElementsFile nasaOnly;
  // The first and third names share the key wasp12b, so the later row is dropped although its
  // position and period differ. The result follows the keys, 55cnce before wasp12b, and not the
  // order of the rows.
  nasaOnly.sections.push_back({NASA_ARCHIVE_SOURCE, "2025-02-01T10:00:00Z",
                               {planet("WASP-12 b", 97, 29, 1.09), planet("55 Cnc e", 133, 28, 0.74),
                                planet("wasp 12b", 50, 10, 5.0)},
                               {}});
  const auto list = merged(nasaOnly);
  EXPECT_EQ(namesOf(list), (std::vector<std::string>{"55 Cnc e", "WASP-12 b"}));
  EXPECT_EQ(list[0].source, NASA_ARCHIVE_SOURCE);
  EXPECT_EQ(list[0].fetchedAtUtc, "2025-02-01T10:00:00Z");
}

TEST(Merged, TwinsFillGapsAndTheRestIsSortedByKey) {
  PlanetElements exoWasp = planet("WASP-12b", 97.6, 29.6, 1.0914);
  exoWasp.hostName = "WASP-12";
  exoWasp.positionEpochYear = 2000.0;
  PlanetElements exoHat = planet("HAT-P-7b", 292.2, 47.9, 2.2047);  // no proper motion
  PlanetElements exoOneMotion = planet("KELT-9b", 307.8, 39.9, 1.4811);
  exoOneMotion.pmRaMasYr = 3.0;

  // Same key, far off in position and period: still the twin.
  PlanetElements nasaWasp = planet("WASP-12 b", 10.0, -10.0, 7.0);
  nasaWasp.hostName = "Other name";
  nasaWasp.hostVMag = 11.6;
  nasaWasp.depthMmag = 14.0;
  nasaWasp.pmRaMasYr = -1.5;
  nasaWasp.pmDecMasYr = -0.6;
  nasaWasp.positionEpochYear = 2015.5;
  // Other names, same star and period: both match HAT-P-7b, the first fills its gaps.
  PlanetElements nasaHat1 = planet("Kepler-2 b", 292.2, 47.9 + 3.0 / 3600.0, 2.2047);
  nasaHat1.pmRaMasYr = 1.0;
  nasaHat1.pmDecMasYr = 2.0;
  nasaHat1.hostVMag = 10.5;
  PlanetElements nasaHat2 = planet("HAT-P-7 b alt", 292.2, 47.9, 2.2047);
  // This value would show in the merged record if the second match overwrote the first.
  nasaHat2.hostVMag = 99.0;
  PlanetElements nasaKelt = planet("KELT-9 b", 0.0, 0.0, 9.0);
  // The archive has both motion components, but they must not complete the single one of KELT-9b:
  // 3.0 with 8.0 would mix two measurements.
  nasaKelt.pmRaMasYr = 7.0;
  nasaKelt.pmDecMasYr = 8.0;
  PlanetElements nasaCnc = planet("55 Cnc e", 133.1, 28.3, 0.7365);

  // Nine records go in and four entries come out. The last ExoClock planet repeats the key wasp12b
  // and is dropped, two archive rows pair by key and two by star and period, and 55 Cnc e has no
  // twin.
  const auto list = merged(document({exoWasp, exoHat, exoOneMotion, planet("wasp 12 B", 1, 1, 1)},
                                    {nasaWasp, nasaHat1, nasaHat2, nasaKelt, nasaCnc}));
  ASSERT_EQ(namesOf(list), (std::vector<std::string>{"55 Cnc e", "HAT-P-7b", "KELT-9b", "WASP-12b"}));
  EXPECT_EQ(list[0].elements, nasaCnc);
  EXPECT_EQ(list[0].source, NASA_ARCHIVE_SOURCE);

  const PlanetElements& hat = list[1].elements;
  // The ExoClock record has neither motion component, so the archive's pair is taken together.
  EXPECT_EQ(hat.pmRaMasYr, 1.0);
  EXPECT_EQ(hat.pmDecMasYr, 2.0);
  EXPECT_EQ(hat.hostVMag, 10.5);
  // Values filled in from the archive do not change the attribution.
  EXPECT_EQ(list[1].source, EXO_CLOCK_SOURCE);
  EXPECT_EQ(list[1].fetchedAtUtc, "2025-03-01T20:15:07Z");

  const PlanetElements& kelt = list[2].elements;
  EXPECT_EQ(kelt.pmRaMasYr, 3.0);  // one component of its own: kept, the other stays absent
  EXPECT_FALSE(kelt.pmDecMasYr.has_value());

  const PlanetElements& wasp = list[3].elements;
  EXPECT_EQ(wasp.hostName, "WASP-12");
  EXPECT_EQ(wasp.hostVMag, 11.6);
  EXPECT_EQ(wasp.depthMmag, 14.0);
  EXPECT_EQ(wasp.pmRaMasYr, -1.5);
  // The coordinates stay those of ExoClock, so their epoch must stay too. With the archive's
  // 2015.5, proper motion would be counted from the wrong year.
  EXPECT_EQ(wasp.positionEpochYear, 2000.0);
  EXPECT_EQ(wasp.raDeg, 97.6);
  EXPECT_EQ(wasp.periodDays, 1.0914);
}

TEST(Merged, KeysSortByUtf16Text) {
  const auto list = merged(document({planet("WASP-12 b", 1, 1, 1.0), planet("55 Cnc b", 50, 1, 2.0),
                                     planet("HAT-P-7 b", 100, 1, 3.0)},
                                    {}));
  std::vector<std::string> keys;
  for (const auto& s : list) keys.push_back(s.elements.key());
  // Digits have lower code units than letters, so 55cncb comes first although it was second in the
  // input.
  EXPECT_EQ(keys, (std::vector<std::string>{"55cncb", "hatp7b", "wasp12b"}));
}

TEST(Merged, EqualRecordsAreDistinctEntries) {
  // Two identical archive rows both match one ExoClock planet: both drop out.
  const PlanetElements n = planet("Kepler-2 b", 292.2, 47.9, 2.2047);
  // Matching goes by row, not by value. If just one of two equal rows were taken as the twin, the
  // other would appear as a planet of its own.
  const auto list = merged(document({planet("HAT-P-7b", 292.2, 47.9, 2.2047)}, {n, n}));
  EXPECT_EQ(namesOf(list), std::vector<std::string>{"HAT-P-7b"});
  // A later ExoClock entry whose key is taken can still be a fallback twin candidate.
  const auto list2 = merged(document({planet("A b", 0, 0, 5.0), planet("a B", 292.2, 47.9, 2.2047)}, {n}));
  // The name "a B" has the key ab, which is taken, so it gets no entry. Still, n lies at its
  // position and period and is dropped as its twin.
  EXPECT_EQ(namesOf(list2), std::vector<std::string>{"A b"});
}

}  // namespace
}  // namespace vesperline::transit
