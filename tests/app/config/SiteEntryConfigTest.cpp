/*
 * Decodes a site entry from JSON and checks what is written back. A null key reads like an absent
 * one and stays out of the output even with defaults on, while a nested location still writes its
 * unset keys.
 */
#include <gtest/gtest.h>

#include "app/config/ConfigTesting.h"
#include "app/config/SiteEntryConfig.h"

namespace vesperline {
namespace {

using testing::compactOf;
using testing::decodeErrorOf;
using testing::readConfigJson;

TEST(SiteEntryConfig, PresentOnlyWithNestedRecords) {
  auto empty = readConfigJson<SiteEntryConfig>(R"({"minAltitudeDeg": null, "name": null})");
  EXPECT_EQ(empty, SiteEntryConfig{});
  EXPECT_EQ(compactOf(empty, true), "{}");

  auto site = readConfigJson<SiteEntryConfig>(
      R"({"forecastProviderId": "7timer", "id": "remote-2", "horizon": {"points": []},
          "location": {"latitude": -30.25, "longitude": -70.74}})");
  EXPECT_TRUE(site.horizon->points().empty());
  // The nested location follows its own write-defaults rule.
  EXPECT_EQ(compactOf(site, true),
            R"({"id":"remote-2","location":{"latitude":-30.25,"longitude":-70.74,"elevationMeters":0.0,)"
            R"("timezoneId":null,"siteName":"","climateProfile":null},"horizon":{"points":[]},)"
            R"("forecastProviderId":"7timer"})");

  // A horizon without its points is refused with an error naming that key, whereas the empty list
  // above is accepted.
  EXPECT_NE(decodeErrorOf<SiteEntryConfig>(R"({"horizon": {"sourcePath": "a.hrz"}})").find("points"),
            std::string::npos);
  // linkedSiteName must count in both equality and hash, or a changed link would go unnoticed.
  auto linked = site;
  linked.linkedSiteName = "Library name";
  EXPECT_NE(site, linked);
  EXPECT_NE(codec::hashOf(site), codec::hashOf(linked));
}

}  // namespace
}  // namespace vesperline
