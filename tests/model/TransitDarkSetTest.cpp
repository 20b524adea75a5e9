/*
 * Checks the rules for a set of dark frames: which exposure lengths form its ladder, how the text
 * about missing settings is put together, how binning falls back to 1, and what makes two sets
 * equal. The sets use designated initializers, so a field that is not named keeps its default.
 */
#include <gtest/gtest.h>

#include "model/TransitDarkSet.h"

namespace vesperline {
namespace {

TEST(TransitDarkSet, LadderKeepsDistinctPositiveLengthsAscending) {
  TransitDarkSet set;
  // Of these five values the repeated 60, the zero and the negative one drop out, and the rest are
  // sorted.
  set.exposures = {60, 30, 60, 0, -5};
  EXPECT_EQ(set.ladder(), (std::vector<std::int32_t>{30, 60}));
  set.exposures = {};
  EXPECT_TRUE(set.ladder().empty());
}

TEST(TransitDarkSet, IncompleteReasons) {
  struct Case {
    TransitDarkSet set;
    std::optional<std::string> reason;
  };
  // The text names temperature and exposures first, then the settings to be typed as gain, offset
  // and readout mode, whatever order toType has. Exposures of {0} count as none, since a zero
  // length does not reach the ladder.
  const Case cases[] = {
      {{.temperatureC = -10, .exposures = {0}}, "has no exposures"},
      {{.exposures = {0}}, "has no temperature and no exposures"},
      {{.exposures = {30}}, "has no temperature"},
      {{.temperatureC = -10, .exposures = {30}}, std::nullopt},
      // An untyped setting the camera lacks is not missing.
      {{.temperatureC = -10, .exposures = {30}, .toType = {"gain", "offset"}, .none = {"offset"}},
       "needs its gain typed"},
      {{.gain = 100, .temperatureC = -10, .exposures = {30}, .toType = {"gain"}}, std::nullopt},
      // A readout mode chosen by name needs its number, whatever toType says.
      {{.temperatureC = -10, .exposures = {30}, .readoutModeName = "HG"},
       "needs its readout mode number for \"HG\" typed"},
      {{.readoutMode = 1, .temperatureC = -10, .exposures = {30}, .readoutModeName = "HG"}, std::nullopt},
      {{.temperatureC = -10, .exposures = {30}, .toType = {"offset", "gain"}}, "needs its gain and offset typed"},
      {{.exposures = {30}, .readoutModeName = "HG", .toType = {"gain", "offset"}},
       "has no temperature and needs its gain, offset and readout mode number for \"HG\" typed"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.set.incompleteReason(), c.reason);
}

TEST(TransitDarkSet, BinningRules) {
  EXPECT_EQ(TransitBinning::resolve(std::nullopt), 1);
  EXPECT_EQ(TransitBinning::resolve(0), 1);
  EXPECT_EQ(TransitBinning::resolve(-3), 1);
  EXPECT_EQ(TransitBinning::resolve(2), 2);
  // A binning of 1 is stored as no value, and resolve() turns no value back into 1, so the pair
  // round-trips.
  EXPECT_EQ(TransitBinning::stored(1), std::nullopt);
  EXPECT_EQ(TransitBinning::stored(3), 3);
  EXPECT_EQ(TransitBinning::label(1), "1\u00D71");
  EXPECT_EQ(TransitBinning::label(2), "2\u00D72");
  EXPECT_EQ(TransitDarkSet{.binning = 0}.binningOrOne(), 1);
  EXPECT_EQ(TransitDarkSet{.binning = 4}.binningOrOne(), 4);
}

TEST(TransitDarkSet, EqualityAndHashIgnoreSetOrder) {
  // The same names are listed in two orders. A hash that depended on the order could differ
  // between equal sets and break lookups in hash containers.
  const TransitDarkSet a{.gain = 100, .toType = {"gain", "offset"}, .none = {"offset"}};
  const TransitDarkSet b{.gain = 100, .toType = {"offset", "gain"}, .none = {"offset"}};
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<TransitDarkSet>{}(a), std::hash<TransitDarkSet>{}(b));
  EXPECT_NE(a, (TransitDarkSet{.gain = 101, .toType = {"gain", "offset"}, .none = {"offset"}}));
}

}  // namespace
}  // namespace vesperline
