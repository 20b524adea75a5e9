/*
 * Pins down how a target is read from JSON, compared, hashed and written back. Keys at their
 * defaults are left out unless defaults are asked for, and a later group of optional keys appears
 * only with a value. Further cases cover refused input and the order in which the identifier for a
 * SIMBAD lookup is chosen.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "app/config/ConfigTesting.h"
#include "app/config/TargetConfig.h"

namespace vesperline {
namespace {

using testing::compactOf;
using testing::decodeErrorOf;
using testing::readConfigJson;

TEST(TargetConfig, EmptyObjectDefaultsAndWriteRules) {
  // An unknown key is skipped without an error and leaves no trace, so the result equals a default
  // target.
  auto t = readConfigJson<TargetConfig>(R"({"unknownKey": {"x": 1}})");
  EXPECT_EQ(t, TargetConfig{});
  EXPECT_TRUE(t.filters.empty());
  EXPECT_EQ(t.minimumImagingTimeMinutes, 60);
  EXPECT_EQ(t.rotationAngleDeg, 0.0);
  EXPECT_TRUE(t.enabled);
  EXPECT_EQ(t.category, TargetCategory::ACTIVE);
  EXPECT_EQ(compactOf(t, false), "{}");
  // This text also fixes the key order. Unset optional keys in this group are written as null,
  // unlike later ones such as visitStartedUtc, which do not appear here.
  EXPECT_EQ(compactOf(t, true),
            R"({"name":null,"simbadId":null,"raDeg":null,"decDeg":null,"catalog":null,"id":null,)"
            R"("objectType":null,"magnitude":null,"sizeArcmin":null,"filters":[],"templateName":null,)"
            R"("minimumImagingTimeMinutes":60,"rotationAngleDeg":0.0,"enabled":true,"category":"ACTIVE",)"
            R"("completedAtUtc":null,"reviewedAtUtc":null,"mosaicId":null,"panelLabel":null,"mosaicName":null,)"
            R"("targetId":null})");
}

TEST(TargetConfig, ValuesThatDifferFromTheirDefaultsAreWritten) {
  struct Case {
    const char* what;
    TargetConfig target;
    std::string written;  // with defaults off
  };
  // Starts from a default target and changes one field, so the expected text holds that key alone,
  // or nothing when the new value is the default.
  auto with = [](auto change) {
    TargetConfig t;
    change(t);
    return t;
  };
  // -0.0 == 0.0 is true in C++, yet the negative zero is written, so the comparison with the
  // default has to tell the two apart. A plain == would lose the sign on a rewrite.
  const std::vector<Case> cases{
      {"rotation -0.0", with([](TargetConfig& t) { t.rotationAngleDeg = -0.0; }), R"({"rotationAngleDeg":-0.0})"},
      {"rotation 0.0", with([](TargetConfig& t) { t.rotationAngleDeg = 0.0; }), "{}"},
      {"59 minutes", with([](TargetConfig& t) { t.minimumImagingTimeMinutes = 59; }),
       R"({"minimumImagingTimeMinutes":59})"},
      {"disabled", with([](TargetConfig& t) { t.enabled = false; }), R"({"enabled":false})"},
      {"planned", with([](TargetConfig& t) { t.category = TargetCategory::PLANNED; }), R"({"category":"PLANNED"})"},
      {"one row", with([](TargetConfig& t) { t.filters = {FilterConfig{.type = FilterType("L"), .exposureSeconds = 60}}; }),
       R"({"filters":[{"type":"L","exposureSeconds":60}]})"},
      {"visit started", with([](TargetConfig& t) { t.visitStartedUtc = "2026-10-21T00:00:00Z"; }),
       R"({"visitStartedUtc":"2026-10-21T00:00:00Z"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compactOf(c.target, false), c.written) << c.what;
    // With defaults on, the later ten keys still appear only with a value.
    const std::string all = compactOf(c.target, true);
    EXPECT_EQ(all.find("timeBound"), std::string::npos) << c.what;
    EXPECT_EQ(all.find("visitStartedUtc") != std::string::npos, c.target.visitStartedUtc.has_value()) << c.what;
  }
  // NaN differs from the default too, but no number that is not finite is ever written.
  TargetConfig nan;
  nan.rotationAngleDeg = std::nan("");
  EXPECT_NE(nan, TargetConfig{});
  EXPECT_THROW(codec::encode(nan), codec::EncodeError);
}

TEST(TargetConfig, DecodingRefusals) {
  // Category names are matched with their case. Keys with a plain default may be left out but not
  // set to null. The id is one above 2147483647, the largest signed 32-bit value, and the
  // countsPose lacks its rotationDeg.
  for (const char* bad : {R"({"category": "Planned"})", R"({"category": "ARCHIVED"})", R"({"filters": null})",
                          R"({"enabled": null})", R"({"minimumImagingTimeMinutes": null})",
                          R"({"rotationAngleDeg": null})", R"({"category": null})", R"({"id": 2147483648})",
                          R"({"motion": "comet"})", R"({"countsPose": {"raDeg": 1, "decDeg": 2}})"}) {
    EXPECT_NE(decodeErrorOf<TargetConfig>(bad), "") << bad;
  }
  // The error gives the path to the value, with list positions counted from 0.
  EXPECT_EQ(decodeErrorOf<TargetConfig>(R"({"filters": [{"type": "Ha", "exposureSeconds": "x"}]})"),
            "filters[0].exposureSeconds: expected an integer, found a string");
}

TEST(TargetConfig, SimbadIdentifier) {
  struct Case {
    const char* json;
    const char* identifier;
  };
  // A present simbadId wins even when it is empty or blank, then the name exactly as stored, then
  // the catalog with the id. Only the catalog is changed: it is put in upper case, letters outside
  // ASCII included, but not shortened, so "Messier" gives "MESSIER 31" and not "M 31".
  for (const Case& c : std::vector<Case>{
           {R"({"simbadId": "", "name": "M31"})", ""},
           {R"({"simbadId": "   ", "name": "M31"})", "   "},
           {R"({"name": " M31 ", "catalog": "M", "id": 31})", " M31 "},
           {R"({"catalog": "m", "id": 31})", "M 31"},
           {R"({"catalog": "Messier", "id": 31})", "MESSIER 31"},
           {R"({"catalog": "ngc", "id": 7000})", "NGC 7000"},
           {R"({"catalog": "x", "id": -5})", "X -5"},
           {R"({"catalog": "ödland", "id": 7})", "ÖDLAND 7"},
       }) {
    EXPECT_EQ(readConfigJson<TargetConfig>(c.json).simbadIdentifier(), c.identifier) << c.json;
  }
  // Catalog and id count only as a pair, so either one alone ends in the exception.
  for (const char* none : {"{}", R"({"catalog": "NGC"})", R"({"id": 31})"}) {
    try {
      (void)readConfigJson<TargetConfig>(none).simbadIdentifier();
      // Reached only if the call returned; without it a missing exception would pass unnoticed.
      ADD_FAILURE() << none;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "TargetConfig requires 'simbadId', 'name', or 'catalog'+'id'");
    }
  }
}

TEST(TargetConfig, EqualityCoversCarriedKeys) {
  auto base = readConfigJson<TargetConfig>(R"({"name": "M 31", "targetId": "t1"})");
  auto mix = base;
  mix.exposureMix = "interleaved";
  auto hours = base;
  hours.cycleHoursPerNight = 2.0;
  auto flag = base;
  flag.layoutFlagDismissedAtUtc = "2025-01-01T00:00:00Z";
  // Each copy differs from the base in one carried key, and both equality and hash must see it.
  // Unequal values may share a hash in general; these fixed ones must not.
  for (const auto* other : {&mix, &hours, &flag}) {
    EXPECT_NE(base, *other);
    EXPECT_NE(codec::hashOf(base), codec::hashOf(*other));
  }
  // rfind with start position 0 can match only at the beginning, so this tests the prefix and
  // leaves the later fields open.
  EXPECT_EQ(codec::textOf(base).rfind("TargetConfig(name=M 31, simbadId=null, ", 0), 0u);
}

}  // namespace
}  // namespace vesperline
