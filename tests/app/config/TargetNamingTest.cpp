/*
 * Checks the text shown for a target, which is its name or, failing that, its SIMBAD id, and the
 * label of each category tested.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/config/TargetNaming.h"

namespace vesperline {
namespace {

// The order is the reverse of simbadIdentifier, which prefers the simbadId and accepts blank text.
// Here blank text is passed over, and two blanks give no name at all.
TEST(TargetNaming, TheNameThenTheSimbadIdUnlessBlank) {
  struct Case {
    std::optional<std::string> name;
    std::optional<std::string> simbadId;
    std::optional<std::string> shown;
  };
  const Case cases[] = {
      {"M31", "NAME Andromeda Galaxy", "M31"},
      {" M31 ", std::nullopt, " M31 "},  // as stored, blanks kept
      {std::nullopt, "M 42", "M 42"},
      {" \t", "M 42", "M 42"},
      {"", "\u3000", std::nullopt},  // an ideographic space is blank too
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    TargetConfig t;
    t.name = c.name;
    t.simbadId = c.simbadId;
    EXPECT_EQ(TargetNaming::displayName(t), c.shown) << c.name.value_or("null") << " / " << c.simbadId.value_or("null");
  }
}

TEST(TargetNaming, CategoryLabels) {
  EXPECT_EQ(TargetNaming::categoryLabel(TargetCategory::ACTIVE), "Active");
  EXPECT_EQ(TargetNaming::categoryLabel(TargetCategory::PLANNED), "Planned");
}

}  // namespace
}  // namespace vesperline
