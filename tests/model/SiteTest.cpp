#include <gtest/gtest.h>

#include "model/Site.h"

namespace vesperline {
namespace {

TEST(Site, ZoneFallsBackToTheLongitudeOffset) {
  struct Case {
    double longitude;
    const char* zone;
  };
  const Case cases[] = {{7.5, "+01:00"},    {-7.5, "Z"},       {172.5, "+12:00"}, {200, "+13:00"},
                        {225, "+14:00"},    {-200, "-12:00"},  {0.0, "Z"},        {-22.5, "-01:00"}};
  for (const auto& c : cases) {
    EXPECT_EQ(zoneId(Location{0, c.longitude, 0, std::nullopt}).id(), c.zone) << c.longitude;
    EXPECT_EQ(zoneId(Location{0, c.longitude, 0, "Not/AZone"}).id(), c.zone) << c.longitude;
  }
  EXPECT_EQ(zoneId(Location{0, 170, 0, "Europe/Berlin"}).id(), "Europe/Berlin");
  EXPECT_EQ(zoneId(Location{0, 170, 0, "-03:30"}).id(), "-03:30");
}

TEST(Site, EqualityTellsSignedZerosApart) {
  EXPECT_FALSE((Location{1, 2, 0.0, std::nullopt} == Location{1, 2, -0.0, std::nullopt}));
  EXPECT_TRUE((SkyPosition{std::nan(""), 1} == SkyPosition{std::nan(""), 1}));
}

TEST(Site, TwilightTypeCodecIsExact) {
  EXPECT_EQ(codec::decode<TwilightType>(json::Value::string("ASTRONOMICAL")), TwilightType::ASTRONOMICAL);
  EXPECT_THROW(codec::decode<TwilightType>(json::Value::string("astronomical")), codec::DecodeError);
  EXPECT_EQ(json::writeCompact(codec::encode(TwilightType::CIVIL)), "\"CIVIL\"");
}

}  // namespace
}  // namespace vesperline
