/*
 * Exercises the records around a reservation: pose, comparison stars, dark set, visit exposures
 * and the reservation that nests some of them. Many cases decode a JSON text and write it again,
 * which shows that null keys vanish, empty lists stay and the output follows a fixed key order,
 * not that of the input. The others cover equality, refused input and the rules for complete stars
 * and host motion.
 */
#include <gtest/gtest.h>

#include <limits>

#include "app/config/ConfigTesting.h"
#include "app/config/CountsPose.h"
#include "app/config/ReservationConfig.h"
#include "app/config/TransitConfig.h"

namespace vesperline {
namespace {

using testing::compactOf;
using testing::decodeErrorOf;
using testing::readConfigJson;

TEST(CountsPose, RequiredAndUnchecked) {
  EXPECT_EQ(decodeErrorOf<CountsPose>(R"({"raDeg": 1, "decDeg": 2})"),
            "CountsPose is missing the required key rotationDeg");
  // Values are not checked against a range: a right ascension of -10 and a declination of 95 are
  // kept. Whole numbers come back with a decimal point.
  auto p = readConfigJson<CountsPose>(R"({"rotationDeg": 0, "decDeg": 95.0, "raDeg": -10.0})");
  EXPECT_EQ(compactOf(p, false), R"({"raDeg":-10.0,"decDeg":95.0,"rotationDeg":0.0})");
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(p, (CountsPose{-10.0, 95.0, 0.0}));
  EXPECT_EQ(codec::textOf(p), "CountsPose(raDeg=-10.0, decDeg=95.0, rotationDeg=0.0)");
}

TEST(ComparisonStarConfig, Completeness) {
  struct Case {
    const char* json;
    bool complete;
  };
  // A star is complete with raDeg, decDeg and vMag present and a declination from -90 to 90, both
  // ends included. The right ascension has no such limit, so 400.0 passes, and bMinusV does not
  // stand in for vMag.
  for (const Case& c : std::vector<Case>{
           {R"({"raDeg": 10.5, "decDeg": 90.0, "vMag": 11.2})", true},
           {R"({"raDeg": 10.5, "decDeg": -90.0, "vMag": 11.2})", true},
           {R"({"raDeg": 10.5, "decDeg": 90.0001, "vMag": 11.2})", false},
           {R"({"raDeg": 10.5, "decDeg": -90.5, "vMag": 11.2})", false},
           {R"({"raDeg": 10.5, "decDeg": 20, "bMinusV": 0.6})", false},
           {R"({"raDeg": 400.0, "decDeg": 20, "vMag": 9})", true},
           {R"({"designation": "TYC 1-2-3"})", false},
       }) {
    EXPECT_EQ(readConfigJson<ComparisonStarConfig>(c.json).complete(), c.complete) << c.json;
  }
  auto only = readConfigJson<ComparisonStarConfig>(R"({"designation": "TYC 1-2-3", "vMag": null})");
  EXPECT_EQ(compactOf(only, true), R"({"designation":"TYC 1-2-3"})");
  auto other = only;
  other.source = "APASS";
  EXPECT_NE(only, other);
}

TEST(ComparisonProposalConfig, EmptyStaysEmpty) {
  EXPECT_EQ(compactOf(readConfigJson<ComparisonProposalConfig>("{}"), true), "{}");
  EXPECT_NE(decodeErrorOf<ComparisonProposalConfig>(R"({"inField": 2.5})"), "");
  // 4294967296 is 2^32, which would become 0 if cut to 32 bits; it has to be refused instead.
  EXPECT_NE(decodeErrorOf<ComparisonProposalConfig>(R"({"inField": 4294967296})"), "");
}

TEST(TransitComparisonsConfig, PresentOnlyAndListIdentity) {
  auto empty = readConfigJson<TransitComparisonsConfig>(R"({"hostVMag": null})");
  EXPECT_EQ(compactOf(empty, true), "{}");

  auto withStars = readConfigJson<TransitComparisonsConfig>(
      R"({"stars": [], "hostRaDeg": 120.5, "proposal": {"kind": "auto"}})");
  EXPECT_EQ(compactOf(withStars, true), R"({"hostRaDeg":120.5,"stars":[],"proposal":{"kind":"auto"}})");
  // An empty list and an absent one are different values, so the record must keep the list
  // optional.
  EXPECT_NE(withStars.stars, empty.stars);

  auto a = readConfigJson<TransitComparisonsConfig>(
      R"({"stars": [{"designation": "A"}, {"designation": "B"}], "hostBMinusV": 0.6})");
  auto reordered = readConfigJson<TransitComparisonsConfig>(
      R"({"stars": [{"designation": "B"}, {"designation": "A"}], "hostBMinusV": 0.6})");
  // The order of the stars is part of the value: the same two stars swapped make a different
  // record.
  EXPECT_NE(a, reordered);
  auto colour = a;
  colour.hostBMinusV = 0.7;
  EXPECT_NE(a, colour);
  EXPECT_NE(decodeErrorOf<TransitComparisonsConfig>(R"({"stars": [null]})"), "");

  // The host motion needs all three values, finite.
  auto moving = readConfigJson<TransitComparisonsConfig>(
      R"({"hostPmRaMasYr": -1.57, "hostPmDecMasYr": -6.87, "hostPositionEpochYear": 2016.0})");
  ASSERT_TRUE(moving.hostMotion().has_value());
  EXPECT_EQ(*moving.hostMotion(), (StellarMotion{-1.57, -6.87, 2016.0}));
  auto noEpoch = moving;
  noEpoch.hostPositionEpochYear.reset();
  EXPECT_FALSE(noEpoch.hostMotion().has_value());
  auto notFinite = moving;
  // Infinity is present but unusable, so testing only that the three values exist would not be
  // enough.
  notFinite.hostPmRaMasYr = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(notFinite.hostMotion().has_value());
  EXPECT_NE(decodeErrorOf<TransitComparisonsConfig>(R"({"stars": 3})"), "");
  EXPECT_NE(decodeErrorOf<TransitComparisonsConfig>(R"({"hostRaDeg": {}})"), "");
}

TEST(TransitDarkSetConfig, CarriedAsStoredWithStrictIntegers) {
  EXPECT_EQ(compactOf(readConfigJson<TransitDarkSetConfig>(R"({"temperatureC": null})"), true), "{}");
  // Repeated and zero exposures, a blank mode name and an empty list are kept as they are: nothing
  // is sorted, trimmed or merged.
  auto d = readConfigJson<TransitDarkSetConfig>(
      R"({"exposures": [120, 60, 60, 0], "readoutModeName": "   ", "none": [], "toType": ["gain"]})");
  EXPECT_EQ(compactOf(d, true), R"({"exposures":[120,60,60,0],"readoutModeName":"   ","toType":["gain"],"none":[]})");
  auto noNone = d;
  // Removing the empty list makes a different record, although it held no entries.
  noNone.none.reset();
  EXPECT_NE(d, noNone);
  auto reordered = d;
  reordered.exposures = std::vector<std::int32_t>{60, 120, 60, 0};
  EXPECT_NE(d, reordered);
  // Integers are strict: a fraction, a value past the signed 32-bit range, a string or a list is
  // refused, as are a null inside a list and a single value where a list belongs.
  for (const char* bad : {R"({"gain": 1.5})", R"({"gain": 2147483648})", R"({"gain": "many"})", R"({"gain": [1]})",
                          R"({"exposures": [60, null]})", R"({"exposures": 60})", R"({"toType": "gain"})"}) {
    EXPECT_NE(decodeErrorOf<TransitDarkSetConfig>(bad), "") << bad;
  }
}

TEST(VisitExposureConfig, KeepsExactlyWhatTheFileHolds) {
  auto empty = readConfigJson<VisitExposureConfig>("{}");
  EXPECT_EQ(compactOf(empty, true), "{}");
  // A count of 0 is written even with defaults off, because presence decides here and not a
  // comparison with a default. The blanks around the filter name survive too.
  auto padded = readConfigJson<VisitExposureConfig>(R"({"ditherFrequency": 2, "filter": " Ha ", "count": 0,
                                                        "readoutMode": 1})");
  EXPECT_EQ(compactOf(padded, false), R"({"filter":" Ha ","count":0,"readoutMode":1,"ditherFrequency":2})");
}

TEST(ReservationConfig, KindDefaultsAndPresentOnly) {
  // kind is the one key here with a default value. It is left out with defaults off and written
  // with them on, while the null note appears in neither text.
  auto r = readConfigJson<ReservationConfig>(R"({"note": null})");
  EXPECT_EQ(r.kind, "transit");
  EXPECT_EQ(r, ReservationConfig{});
  EXPECT_EQ(compactOf(r, false), "{}");
  EXPECT_EQ(compactOf(r, true), R"({"kind":"transit"})");

  auto visit = readConfigJson<ReservationConfig>(
      R"({"exposures": [{"filter": "L", "exposureSeconds": 60}], "kind": "flyby", "id": "r1",
          "ephemerisUncertaintySec": 9000000000, "unknownKey": [1, 2], "darkSet": {"binning": 2}})");
  EXPECT_EQ(visit.kind, "flyby");
  // 9000000000 does not fit in 32 bits, so this field has to be wider than the integers of the
  // dark set.
  EXPECT_EQ(visit.ephemerisUncertaintySec, 9000000000LL);
  EXPECT_EQ(compactOf(visit, false),
            R"({"id":"r1","kind":"flyby","ephemerisUncertaintySec":9000000000,"darkSet":{"binning":2},)"
            R"("exposures":[{"filter":"L","exposureSeconds":60}]})");

  auto noted = visit;
  noted.note = "clouds likely";
  EXPECT_NE(visit, noted);
  EXPECT_NE(codec::hashOf(visit), codec::hashOf(noted));
  // A nested record's difference is the reservation's difference.
  auto darker = visit;
  // The arrow needs a dark set to be present, which the JSON for visit provides. The copy must
  // also own its dark set: if it were shared, this change would reach visit as well and the two
  // would stay equal.
  darker.darkSet->binning = 1;
  EXPECT_NE(visit, darker);
  // Leaving kind out gives the default, but an explicit null is refused.
  EXPECT_NE(decodeErrorOf<ReservationConfig>(R"({"kind": null})"), "");
  EXPECT_NE(decodeErrorOf<ReservationConfig>(R"({"baselineMinutes": 30.5})"), "");
}

}  // namespace
}  // namespace vesperline
