/*
 * Checks the value type that says where a night's date comes from: an explicit date, the clock or
 * the config. The date takes part in text, equality and hash, and the two sources without a date
 * must stay distinct from each other.
 */
#include <gtest/gtest.h>

#include "app/config/NightDateSource.h"

namespace vesperline {
namespace {

TEST(NightDateSource, TextEqualityAndHash) {
  const auto may1 = NightDateSource::explicitDate(text::LocalDate{2025, 5, 1});
  EXPECT_EQ(may1.text(), "Explicit(date=2025-05-01)");
  EXPECT_EQ(may1.nightText(), "2025-05-01");
  EXPECT_EQ(may1, NightDateSource::explicitDate(text::LocalDate{2025, 5, 1}));
  // Two values built separately from the same date must hash alike, or lookups in a hashed
  // container would miss.
  EXPECT_EQ(std::hash<NightDateSource>{}(may1),
            std::hash<NightDateSource>{}(NightDateSource::explicitDate(text::LocalDate{2025, 5, 1})));
  EXPECT_NE(may1, NightDateSource::explicitDate(text::LocalDate{2025, 5, 2}));
  EXPECT_NE(may1, NightDateSource::fromClock());

  EXPECT_EQ(NightDateSource::fromClock().text(), "FromClock");
  EXPECT_EQ(NightDateSource::fromConfig().text(), "FromConfig");
  // Without an explicit date the night is not known here, so the text is a fixed word.
  EXPECT_EQ(NightDateSource::fromClock().nightText(), "unknown");
  EXPECT_EQ(NightDateSource::fromConfig().nightText(), "unknown");
  EXPECT_EQ(NightDateSource::fromClock(), NightDateSource::fromClock());
  EXPECT_NE(NightDateSource::fromClock(), NightDateSource::fromConfig());
  EXPECT_NE(std::hash<NightDateSource>{}(NightDateSource::fromClock()),
            std::hash<NightDateSource>{}(NightDateSource::fromConfig()));
  // A default-constructed source means the config, not the clock.
  EXPECT_EQ(NightDateSource{}, NightDateSource::fromConfig());
}

}  // namespace
}  // namespace vesperline
