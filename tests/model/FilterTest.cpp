/*
 * Checks that filter names are compared character by character, with no trimming or case folding,
 * and that enum constants pass through JSON under their exact spelling. The same rule is then
 * followed into the built-in filter table, whose lookup by name yields a role, and into the switch
 * that tells whether a filter is off. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "model/Filter.h"
#include "model/TargetCategory.h"

namespace vesperline {
namespace {

TEST(FilterType, IsItsExactNameInTextAndJson) {
  EXPECT_EQ(FilterType("Ha"), FilterType("Ha"));
  EXPECT_NE(FilterType("Ha"), FilterType("ha"));
  EXPECT_NE(FilterType("Ha"), FilterType("Ha "));
  EXPECT_EQ(std::hash<FilterType>{}(FilterType("OIII")), std::hash<FilterType>{}(FilterType("OIII")));
  EXPECT_EQ(codec::textOf(FilterType("OIII")), "OIII");
  EXPECT_EQ(json::writeCompact(codec::encode(FilterType(""))), R"("")");
  // The blanks inside the JSON string must survive decoding; a decoder that trimmed would merge "
  // L " with "L".
  EXPECT_EQ(codec::decode<FilterType>(json::parse(R"(" L ")")), FilterType(" L "));
  EXPECT_THROW(codec::decode<FilterType>(json::parse("5")), codec::DecodeError);
  EXPECT_EQ(codec::decode<std::vector<FilterType>>(json::parse(R"(["L","Ha"])")),
            (std::vector<FilterType>{FilterType("L"), FilterType("Ha")}));
}

TEST(FilterRole, EnumerationsReadTheirExactNames) {
  EXPECT_EQ(codec::decode<FilterRole>(json::parse(R"("NARROWBAND")")), FilterRole::NARROWBAND);
  EXPECT_EQ(json::writeCompact(codec::encode(FilterRole::OSC)), R"("OSC")");
  EXPECT_THROW(codec::decode<FilterRole>(json::parse(R"("narrowband")")), codec::DecodeError);
  EXPECT_THROW(codec::decode<FilterRole>(json::parse(R"("HA")")), codec::DecodeError);
  EXPECT_EQ(codec::decode<TargetCategory>(json::parse(R"("PLANNED")")), TargetCategory::PLANNED);
  EXPECT_EQ(json::writeCompact(codec::encode(TargetCategory::ACTIVE)), R"("ACTIVE")");
  EXPECT_THROW(codec::decode<TargetCategory>(json::parse(R"("Active")")), codec::DecodeError);
}

TEST(BuiltinFilters, SevenFiltersWithExactNameRoles) {
  ASSERT_EQ(BuiltinFilters::all().size(), 7u);
  // Position 4 is checked together with the content, so reordering the table breaks this test.
  EXPECT_EQ(BuiltinFilters::all()[4], (FilterDefinition{"Ha", FilterRole::NARROWBAND, "#FF8800"}));
  EXPECT_EQ(BuiltinFilters::all()[6].colorHex, "#AA55CC");
  const auto& roles = BuiltinFilters::roleByName();
  ASSERT_EQ(roles.size(), 7u);
  EXPECT_EQ(roles.front().first, "L");
  EXPECT_EQ(roles.back().first, "SII");
  struct Case {
    const char* name;
    FilterRole role;
  };
  // An unknown name gives OTHER instead of an error: "ha" misses the entry "Ha" by case alone, and
  // the empty name is treated likewise.
  for (const Case& c : {Case{"Ha", FilterRole::NARROWBAND}, Case{"L", FilterRole::LUMINANCE},
                        Case{"G", FilterRole::BROADBAND}, Case{"ha", FilterRole::OTHER},
                        Case{"H-alpha", FilterRole::OTHER}, Case{"", FilterRole::OTHER}}) {
    EXPECT_EQ(BuiltinFilters::roleOf(c.name), c.role) << c.name;
  }
}

TEST(FilterSwitch, MatchesExactNamesOnly) {
  EXPECT_FALSE(FilterSwitch::isOff("Ha", {}));
  EXPECT_TRUE(FilterSwitch::isOff("Ha", {"Ha"}));
  EXPECT_FALSE(FilterSwitch::isOff("Ha", {"ha"}));
  EXPECT_FALSE(FilterSwitch::isOff("Ha", {" Ha"}));
}

}  // namespace
}  // namespace vesperline
