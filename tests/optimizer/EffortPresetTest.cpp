/*
 * Checks the population and generation numbers behind the effort presets, for full runs and for
 * replanning, and two ways of reading older or typed input. migrated() replaces certain stored
 * number pairs and supersededBy() names the preset that took over, while parse() turns text into a
 * replanning preset.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "optimizer/EffortPreset.h"

namespace vesperline::optimizer {
namespace {

TEST(EffortPresetTest, PresetNumbersInDeclarationOrder) {
  const auto& all = EffortPreset::values();
  // The assertion stops the test before the indexing below could run past the end.
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0], EffortPreset::FAST);
  EXPECT_EQ((GaEffort{all[0].population(), all[0].generations()}), (GaEffort{100, 200}));
  EXPECT_EQ((GaEffort{all[1].population(), all[1].generations()}), (GaEffort{200, 200}));
  EXPECT_EQ((GaEffort{all[2].population(), all[2].generations()}), (GaEffort{200, 800}));
  EXPECT_EQ(all[2].name(), "THOROUGH");
}

TEST(EffortPresetTest, MigrationMatchesTheExactPairOnly) {
  struct Case {
    std::int32_t population;
    std::int32_t generations;
    GaEffort expected;
    std::optional<EffortPreset> by;
  };
  // Two pairs are replaced, both by halving the population and keeping the generations: 400/800
  // becomes 200/800. Pairs that match in only one number pass unchanged and name no preset.
  const Case cases[] = {
      {150, 500, {150, 500}, std::nullopt},  // the session config's defaults pass unchanged
      {400, 200, {200, 200}, EffortPreset::BALANCED},
      {400, 800, {200, 800}, EffortPreset::THOROUGH},
      {800, 400, {800, 400}, std::nullopt},  // the order of the pair matters
      {200, 400, {200, 400}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.population) + "/" + std::to_string(c.generations));
    EXPECT_EQ(EffortPreset::migrated(c.population, c.generations), c.expected);
    EXPECT_EQ(EffortPreset::supersededBy(c.population, c.generations), c.by);
  }
}

TEST(ReplanEffortPresetTest, PresetNumbersAndLabels) {
  const auto& all = ReplanEffortPreset::values();
  ASSERT_EQ(all.size(), 3u);
  // The replanning presets are smaller than their namesakes: Fast is 60 by 100 here, against 100
  // by 200 above.
  EXPECT_EQ(all[0].label(), "Fast");
  EXPECT_EQ(all[0].population(), 60);
  EXPECT_EQ(all[0].generations(), 100);
  EXPECT_EQ(all[1].label(), "Balanced");
  EXPECT_EQ(all[1].population(), 100);
  EXPECT_EQ(all[1].generations(), 100);
  EXPECT_EQ(all[2].label(), "Thorough");
  EXPECT_EQ(all[2].population(), 100);
  EXPECT_EQ(all[2].generations(), 150);
}

TEST(ReplanEffortPresetTest, ParseIgnoresCaseButNotBlanks) {
  struct Case {
    const char* text;
    std::optional<ReplanEffortPreset> expected;
  };
  // Letter case is ignored but nothing is trimmed, and unknown text gives no value rather than a
  // default preset.
  const Case cases[] = {
      {"thorough", ReplanEffortPreset::THOROUGH},
      {"Thorough", ReplanEffortPreset::THOROUGH},
      {"THOROUGH", ReplanEffortPreset::THOROUGH},
      {"fast", ReplanEffortPreset::FAST},
      {"bAlAnCeD", ReplanEffortPreset::BALANCED},
      {" thorough", std::nullopt},
      {"thorough ", std::nullopt},
      {"", std::nullopt},
      {"quick", std::nullopt},
      {"max-quality", std::nullopt},
  };
  for (const Case& c : cases) {
    // The quotes make a leading or trailing blank visible when a case fails.
    SCOPED_TRACE(std::string("'") + c.text + "'");
    EXPECT_EQ(ReplanEffortPreset::parse(c.text), c.expected);
  }
}

}  // namespace
}  // namespace vesperline::optimizer
