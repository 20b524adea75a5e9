/*
 * Checks how a site stamp is merged into a plan's JSON root, comparing the compact text so that
 * member order and number format count too. The merge gives back a new value.
 */
#include <gtest/gtest.h>

#include "app/run/RunSite.h"

namespace vesperline::run {
namespace {

TEST(SiteStamp, IntoPlanFileReplacesOrAppendsItsMembers) {
  json::Value root = json::Value::object({{"Name", json::Value::string("TargetsForTonight")},
                                          {"VesperlineSiteLatitude", json::Value::number(1.0)},
                                          {"Items", json::Value::array()}});
  // With no id, no VesperlineSiteId member is written. The latitude already there keeps its place
  // and goes from 1.0 to 47.0.
  const SiteStamp stamp{std::nullopt, 47.0, 5.0E-4, "cli"};
  EXPECT_EQ(json::writeCompact(stamp.intoPlanFile(root)),
            R"({"Name":"TargetsForTonight","VesperlineSiteLatitude":47.0,"Items":[],"VesperlineSiteLongitude":5.0E-4,)"
            R"("VesperlineSiteSource":"cli"})");
  EXPECT_EQ(json::writeCompact(root.members()[1].second), "1.0");  // the root is not changed
  // A latitude of 0.0 is still written.
  const SiteStamp withId{std::string("home"), 0.0, -122.25, "config"};
  EXPECT_EQ(json::writeCompact(withId.intoPlanFile(json::Value::object())),
            R"({"VesperlineSiteId":"home","VesperlineSiteLatitude":0.0,"VesperlineSiteLongitude":-122.25,)"
            R"("VesperlineSiteSource":"config"})");
}

}  // namespace
}  // namespace vesperline::run
