/*
 * Pins down how a site gets its time zone and longitude, how locations and sky positions compare,
 * and how a twilight type is read from and written to JSON.
 */
#include <gtest/gtest.h>

#include "model/Site.h"

#include <cmath>
#include <stdexcept>

namespace vesperline {
namespace {

TEST(Site, ZoneFallsBackToTheLongitudeOffset) {
  struct Case {
    double longitudeDeg;
    const char* zone;
  };
  // The offset is longitude / 15 rounded to whole hours, with halves going up: 7.5 gives 0.5 and
  // so +1, while -22.5 gives -1.5 and so -1. It is then limited to -12 to +14, which is why 225
  // (15 hours) yields +14:00.
  const Case cases[] = {{7.5, "+01:00"},    {-7.5, "Z"},       {172.5, "+12:00"}, {200, "+13:00"},
                        {225, "+14:00"},    {-200, "-12:00"},  {0.0, "Z"},        {-22.5, "-01:00"}};
  for (const auto& c : cases) {
    EXPECT_EQ(zoneId(Location{0, c.longitudeDeg, 0, std::nullopt}).id(), c.zone) << c.longitudeDeg;
    // An unknown zone name ends in the same fallback as a missing one.
    EXPECT_EQ(zoneId(Location{0, c.longitudeDeg, 0, "Not/AZone"}).id(), c.zone) << c.longitudeDeg;
  }
  EXPECT_EQ(zoneId(Location{0, 170, 0, "Europe/Berlin"}).id(), "Europe/Berlin");
  EXPECT_EQ(zoneId(Location{0, 170, 0, "-03:30"}).id(), "-03:30");
}

TEST(Site, LongitudesFoldIntoOneTurnAndMustBeFinite) {
  // The range is half open, so 180 becomes -180. The 1e-300 row would fail if the fold added and
  // subtracted 180, as that rounds it to zero.
  const std::pair<double, double> cases[] = {
      {400, 40},   {-320, 40},  {40, 40},     {180, -180}, {-180, -180}, {540, -180},
      {179.5, 179.5}, {-540, -180}, {720, 0}, {-0.0, -0.0}, {1e-300, 1e-300}, {359.75, -0.25},
  };
  for (const auto& [raw, folded] : cases) {
    const double f = foldLongitudeDeg(raw);
    EXPECT_TRUE(sameDouble(f, folded)) << raw << " gave " << f;
  }
  // Neighbouring doubles at this size are far more than 360 apart, so just the range is checked.
  const double huge = foldLongitudeDeg(1e300);
  EXPECT_TRUE(huge >= -180.0 && huge < 180.0) << huge;
  const Location site = siteOf(Location{50, 400, 10, "UTC"});
  EXPECT_EQ(site, (Location{50, 40, 10, "UTC"}));
  for (double bad : {std::nan(""), double{INFINITY}, -double{INFINITY}}) {
    EXPECT_THROW(foldLongitudeDeg(bad), std::invalid_argument) << bad;
  }
}

TEST(Site, EqualityTellsSignedZerosApart) {
  EXPECT_FALSE((Location{1, 2, 0.0, std::nullopt} == Location{1, 2, -0.0, std::nullopt}));
  // NaN equals itself here, unlike with the built-in operator.
  EXPECT_TRUE((SkyPosition{std::nan(""), 1} == SkyPosition{std::nan(""), 1}));
}

TEST(Site, TwilightTypeCodecIsExact) {
  EXPECT_EQ(codec::decode<TwilightType>(json::Value::string("ASTRONOMICAL")), TwilightType::ASTRONOMICAL);
  EXPECT_THROW(codec::decode<TwilightType>(json::Value::string("astronomical")), codec::DecodeError);
  EXPECT_EQ(json::writeCompact(codec::encode(TwilightType::CIVIL)), "\"CIVIL\"");
}

}  // namespace
}  // namespace vesperline
