/*
 * Pins the JSON form of a moon profile and of the tables inside it. A profile has required keys,
 * keys with defaults, and two keys that are written only when they hold something, whereas a table
 * writes just the keys it was given. Decoding checks types and nulls but not whether a table makes
 * sense, so tables pass through reading and writing unchanged.
 */
#include <gtest/gtest.h>

#include "app/config/ConfigTesting.h"
#include "app/config/MoonProfileConfig.h"

namespace vesperline {
namespace {

using testing::compactOf;
using testing::decodeErrorOf;
using testing::readConfigJson;

TEST(MoonProfileConfig, DefaultsAndWhatIsWritten) {
  auto p = readConfigJson<MoonProfileConfig>(R"({"name": "Narrowband", "separationDeg": 60, "widthDays": 7})");
  EXPECT_EQ(p.relaxScale, 0);
  EXPECT_EQ(p.minAltDeg, -15.0);
  EXPECT_EQ(p.maxAltDeg, 5.0);
  EXPECT_TRUE(p.defaultFilters.empty());
  EXPECT_TRUE(p.tables.empty());
  EXPECT_FALSE(p.efficiencyThresholdPct.has_value());
  EXPECT_EQ(compactOf(p, false), R"({"name":"Narrowband","separationDeg":60.0,"widthDays":7.0})");
  // Defaults written, but never an empty table list nor a null threshold.
  EXPECT_EQ(compactOf(p, true),
            R"({"name":"Narrowband","separationDeg":60.0,"widthDays":7.0,"relaxScale":0,"minAltDeg":-15.0,)"
            R"("maxAltDeg":5.0,"defaultFilters":[]})");
  // -10.0 differs from the default of -15.0, so the key now appears, while relaxScale and
  // maxAltDeg still equal their defaults and stay out.
  p.minAltDeg = -10.0;
  p.efficiencyThresholdPct = 80.0;
  p.tables = {MoonTableConfig{.siteKey = "home"}};
  EXPECT_EQ(compactOf(p, false),
            R"({"name":"Narrowband","separationDeg":60.0,"widthDays":7.0,"minAltDeg":-10.0,)"
            R"("tables":[{"siteKey":"home"}],"efficiencyThresholdPct":80.0})");

  // separationDeg is given, so the message lists just the other two, together and in key order.
  EXPECT_EQ(decodeErrorOf<MoonProfileConfig>(R"({"separationDeg": 1})"),
            "MoonProfileConfig is missing the required keys name, widthDays");
  EXPECT_NE(decodeErrorOf<MoonProfileConfig>(R"({"name": "x", "separationDeg": 1, "widthDays": 1, "relaxScale": 1.5})"),
            "");
  // A missing table list means an empty one, but null is refused.
  EXPECT_NE(decodeErrorOf<MoonProfileConfig>(R"({"name": "x", "separationDeg": 1, "widthDays": 1, "tables": null})"),
            "");
}

TEST(MoonTableConfig, OpaqueAndPresentOnly) {
  auto empty = readConfigJson<MoonTableConfig>("{}");
  EXPECT_EQ(empty, MoonTableConfig{});
  EXPECT_EQ(compactOf(empty, true), "{}");

  // Build information and unsound tables are carried as they are; only cells may be null.
  const std::string text =
      R"({"siteKey":"home","filters":["Ha"],"kind":"lorentz-fit","efficiencyThreshold":0.8,)"
      R"("targetAltitudeDeg":30.0,"nights":12,"builtAtUtc":"2025-01-01T00:00:00Z","agesDays":[5.0,2.0],)"
      R"("moonAltBandEdgesDeg":[0.0],"cells":[[10.0,null],[null]]})";
  // The ages run backwards and the second row is one cell short, yet both decode. The text already
  // has the writer's key order and number form, so it must come back byte for byte.
  auto t = readConfigJson<MoonTableConfig>(text);
  EXPECT_EQ(compactOf(t, false), text);
  // Asking for defaults adds nothing that changes the value on the next read.
  EXPECT_EQ(readConfigJson<MoonTableConfig>(compactOf(t, true)), t);

  EXPECT_NE(decodeErrorOf<MoonTableConfig>(R"({"agesDays": [1.0, null]})"), "");
  EXPECT_NE(decodeErrorOf<MoonTableConfig>(R"({"moonAltBandEdgesDeg": [null]})"), "");
  // Null is allowed as a cell but not in place of a whole row.
  EXPECT_NE(decodeErrorOf<MoonTableConfig>(R"({"cells": [[1.0], null]})"), "");
  EXPECT_NE(decodeErrorOf<MoonTableConfig>(R"({"nights": 1.5})"), "");
}

}  // namespace
}  // namespace vesperline
