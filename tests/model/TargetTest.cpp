/*
 * Checks the value rules of targets: which name is shown, how frame counts over several filters
 * become one fraction, what counts as equal, and how mosaic panels are named. The equality test
 * changes one field of a copy at a time and resets the copy in between, so each mismatch has a
 * single cause.
 */
#include <gtest/gtest.h>

#include "model/Target.h"

namespace vesperline {
namespace {

FilterPlan plan(const char* filter, int planned, int accepted) {
  return FilterPlan(FilterType(filter), 3600, 300, 0, 0, 1, planned, accepted);
}

DeepSkyObject dso(const char* catalog, int id, const char* name) {
  return DeepSkyObject{.catalog = catalog, .id = id, .name = name, .raDeg = 10.5, .decDeg = 41.2, .type = "G"};
}

TEST(DeepSkyObject, DisplayName) {
  struct Case {
    DeepSkyObject object;
    std::string shown;
  };
  // A blank name falls back to catalog and id, while a name with text in it is shown untrimmed.
  for (const Case& c : {Case{dso("NGC", 7000, ""), "NGC 7000"}, Case{dso("NGC", 7000, " \t "), "NGC 7000"},
                        Case{dso("NGC", 7000, "\xE2\x80\x83"), "NGC 7000"},  // an em space is blank
                        Case{dso("NGC", 7000, " North America "), " North America "},
                        Case{dso("SIMBAD", 0, ""), "SIMBAD 0"}}) {
    EXPECT_EQ(c.object.displayName(), c.shown);
  }
}

TEST(Target, CompletionIsFrameWeighted) {
  // Accepted frames are capped at the plan of their own filter: R counts 10 of its 20, so the
  // result is 10 / (10 + 30) = 0.25. Without the cap it would be 0.5.
  Target t{.dso = dso("M", 31, ""), .filters = {plan("R", 10, 20), plan("G", 30, 0)}, .displayName = "M 31"};
  EXPECT_DOUBLE_EQ(completionFraction(t), 0.25);
  // With no frames planned the fraction is 0, whatever was accepted, and nothing is divided by
  // zero.
  t.filters = {plan("R", 0, 50)};
  EXPECT_EQ(completionFraction(t), 0.0);
  t.filters = {};
  EXPECT_EQ(completionFraction(t), 0.0);
  t.filters = {plan("R", 2'000'000'000, 2'000'000'000), plan("G", 2'000'000'000, 0)};  // beyond 32 bits
  EXPECT_DOUBLE_EQ(completionFraction(t), 0.5);
}

TEST(Target, EqualityIsDeepAndIgnoresPlanWorkingFields) {
  Target a{.dso = dso("M", 31, "Andromeda"), .filters = {plan("Ha", 10, 2)}, .displayName = "M31", .targetId = "m31"};
  Target b = a;
  b.filters[0].filterRole = FilterRole::PHOTOMETRIC;
  b.filters[0].acceptedSeconds = 99;
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<Target>{}(a), std::hash<Target>{}(b));
  b.rotationAngleDeg = -0.0;
  EXPECT_NE(a, b);
  b = a;
  b.dso.magnitude = 3.4;
  EXPECT_NE(a, b);
  b = a;
  b.filters[0].acceptedSubframes = 3;
  EXPECT_NE(a, b);

  const auto ta = std::make_shared<const Target>(a);
  const auto tb = std::make_shared<const Target>(a);
  // The blocks hold different pointers to equal targets, so their equality and hash must follow
  // the content and not the address.
  const ImagingBlock x(ta, a.filters[0], 4);
  const ImagingBlock y(tb, a.filters[0], 4);
  EXPECT_EQ(x, y);
  EXPECT_EQ(std::hash<ImagingBlock>{}(x), std::hash<ImagingBlock>{}(y));
  EXPECT_NE(x, ImagingBlock(ta, a.filters[0], 5));
  EXPECT_THROW(ImagingBlock(nullptr, a.filters[0], 0), std::invalid_argument);
}

TEST(Target, MosaicPanelNames) {
  EXPECT_EQ(mosaicPanelLabel(1), "Panel 1");
  EXPECT_EQ(mosaicPanelName("Veil", 3), "Veil Panel 3");
  EXPECT_EQ(mosaicPanelName("", 4), " Panel 4");
}

}  // namespace
}  // namespace vesperline
