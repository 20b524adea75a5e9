/*
 * Compares the text made from doubles and 64-bit integers with exact expected strings, covering
 * shortest round-trip form, fixed decimals and comma grouping. Each test walks a table and prints
 * the row's input or expected text on a mismatch, so one bad row does not hide the others. NaN and
 * the infinities are checked outside the tables.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "support/text/NumberText.h"

namespace vesperline::text {
namespace {

struct DoubleCase {
  double value;
  const char* text;
};

TEST(NumberText, DoubleIsShortestRoundTripWithJavaShape) {
  // Plain notation holds from 0.001 up to, but not including, 10^7: 9999999.0 stays plain while
  // 1.0E7 takes an exponent, and 0.000999 becomes 9.99E-4. At least one digit follows the point.
  const DoubleCase cases[] = {
      {12.0, "12.0"},       {0.35, "0.35"},          {1.0E-4, "1.0E-4"},       {1.5E7, "1.5E7"},
      {-0.0, "-0.0"},       {0.0, "0.0"},            {1.0E7, "1.0E7"},         {9999999.0, "9999999.0"},
      {0.001, "0.001"},     {0.000999, "9.99E-4"},   {123.456, "123.456"},     {-2.5E-4, "-2.5E-4"},
      {0.1 + 0.2, "0.30000000000000004"},            {1e21, "1.0E21"},         {5e-324, "5.0E-324"},
      {1.7976931348623157e308, "1.7976931348623157E308"},                      {-1.25, "-1.25"},
      {100.0, "100.0"},     {0.5, "0.5"},            {206.26480624709635, "206.26480624709635"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatDouble(c.value), c.text) << c.text;
  EXPECT_EQ(formatDouble(std::nan("")), "NaN");
  EXPECT_EQ(formatDouble(std::numeric_limits<double>::infinity()), "Infinity");
  EXPECT_EQ(formatDouble(-std::numeric_limits<double>::infinity()), "-Infinity");
}

struct FixedCase {
  double value;
  int decimals;
  const char* text;
};

// Rounding works on the shortest decimal text, not the binary value: 1.005 is stored slightly
// below itself, yet two decimals give 1.01. Negative ties go away from zero (-2.5 to -3), and the
// sign survives a zero result.
TEST(NumberText, FixedRoundsHalfUpOnTheShortestDecimal) {
  // printf would give 0.3, 0.2, 2.2, 1.00 and 12.2 for the first five.
  const FixedCase cases[] = {
      {0.35, 1, "0.4"},     {0.25, 1, "0.3"},       {2.25, 1, "2.3"},      {1.005, 2, "1.01"},
      {12.25, 1, "12.3"},   {359.955, 2, "359.96"}, {-0.04, 1, "-0.0"},    {-0.04, 2, "-0.04"},
      {0.125, 2, "0.13"},   {1.0005, 3, "1.001"},   {1.2, 3, "1.200"},     {12.3456, 2, "12.35"},
      {5.0, 1, "5.0"},      {9.96, 1, "10.0"},      {99.95, 1, "100.0"},   {0.0, 1, "0.0"},
      {-0.0, 1, "-0.0"},    {0.0004, 3, "0.000"},   {0.0005, 3, "0.001"},  {0.00049, 3, "0.000"},
      {123.0, 0, "123"},    {0.5, 0, "1"},          {-2.5, 0, "-3"},       {1.5E7, 1, "15000000.0"},
      {2.0E-10, 2, "0.00"}, {-1.95, 1, "-2.0"},     {5.05, 1, "5.1"},      {0.05, 1, "0.1"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatFixed(c.value, c.decimals), c.text) << c.value << " with " << c.decimals;
  EXPECT_EQ(formatFixed(std::nan(""), 1), "NaN");
  EXPECT_EQ(formatFixed(-std::numeric_limits<double>::infinity(), 2), "-Infinity");
}

TEST(NumberText, ThousandsGroupedByCommas) {
  // The minimum has no positive int64 counterpart, so negating it before grouping would overflow.
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "0"},         {999, "999"},     {1000, "1,000"},   {1234, "1,234"},
      {-1234, "-1,234"}, {-999, "-999"},  {1234567, "1,234,567"},
      {std::numeric_limits<std::int64_t>::min(), "-9,223,372,036,854,775,808"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(groupThousands(value), text) << value;
}

}  // namespace
}  // namespace vesperline::text
