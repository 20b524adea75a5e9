/*
 * Checks planet name keys, the character classes, the lenient JSON field readers, the planet
 * record with its codec, the depth filter and the skip counter. Several tests are tables whose
 * rows go through one function, with the row's input printed when it fails. The reader tests share
 * objectWith, which turns a JSON fragment into an object with one field, v. Everything runs in
 * memory, and no test depends on another.
 */
#include "transit/PlanetElements.h"

#include <gtest/gtest.h>

#include <cmath>

#include "support/codec/Codec.h"
#include "support/json/Json.h"
#include "support/text/UnicodeCategory.h"

namespace vesperline::transit {
namespace {

TEST(PlanetKey, LowerCasesAndKeepsOnlyLettersAndDecimalDigits) {
  // The first three rows spell one planet three ways and must give one key, so records from
  // differently punctuated catalogues can meet. In TOI-270.01 the hyphen and the point go and the
  // digits close up to toi27001. A name with no letter or digit gives an empty key, not an error.
  const std::pair<const char*, const char*> cases[] = {
      {"WASP-12 b", "wasp12b"},
      {"WASP-12b", "wasp12b"},
      {"wasp 12 B", "wasp12b"},
      {"HAT-P-7 b", "hatp7b"},
      {"TOI-270.01", "toi27001"},
      {"K\u00D6DRA-\u03A9 1", "k\u00f6dra\u03c91"},   // letters beyond ASCII, lower-cased
      {"\u0643\u0640\u0663 b", "\u0643\u0640\u0663b"},  // Lo, Lm (tatweel) and an Arabic-Indic Nd digit
      {"Cafe\u0301 1", "cafe1"},                       // a combining accent is a mark, not a letter
      {"\u216B b", "b"},                               // Roman numeral twelve is a letter number (Nl)
      {"x\u00B2", "x"},                                // superscript two is No, not Nd
      {"\U0001D400-1 b", "1b"},                        // beyond U+FFFF: dropped
      {" -.()/ _ ", ""},
      {"", ""},
  };
  for (const auto& [name, key] : cases) EXPECT_EQ(planetKey(name), key) << name;
}

TEST(UnicodeCategory, LettersDigitsAndNumbersFollowTheGeneralCategory) {
  EXPECT_TRUE(text::isLetter(U'a'));
  EXPECT_TRUE(text::isLetter(0x01C5));  // Lt
  EXPECT_TRUE(text::isLetter(0x02B0));  // Lm
  EXPECT_TRUE(text::isLetter(0x4E2D));  // Lo
  EXPECT_FALSE(text::isLetter(0x0301));
  EXPECT_FALSE(text::isLetter(0xD800));  // a lone surrogate
  EXPECT_TRUE(text::isDecimalDigit(0x0663));
  EXPECT_FALSE(text::isDecimalDigit(0x00B2));
  // isNumber is wider than isDecimalDigit: superscript two and Roman twelve are numbers, yet
  // neither may enter a planet key.
  EXPECT_TRUE(text::isNumber(0x00B2));
  EXPECT_TRUE(text::isNumber(0x216B));
  // 0x110000 is one past the last Unicode code point, so the lookup must answer even for a value
  // that is no character at all.
  EXPECT_EQ(text::generalCategory(0x110000), text::GeneralCategory::OTHER);
}

// The argument is JSON source, pasted in without quoting: 3.5 becomes a number, and a string must
// bring its own quotes.
json::Value objectWith(const std::string& valueJson) { return json::parse("{\"v\":" + valueJson + "}"); }

TEST(PlanetElementsReaders, NumReadsNumbersAndNumericStringsOnly) {
  // 1e-400 is too small for a double and reads as 0.0, whereas 1e999 in the list further down
  // overflows and reads as absent.
  const std::pair<const char*, double> read[] = {
      {"3.5", 3.5},        {"\"3.5\"", 3.5},  {"\" 3.5 \"", 3.5}, {"\"+3.5\"", 3.5},
      {"\"\\u00a03.5\\u2003\"", 3.5},  // no-break and em spaces are trimmed too
      {"\"-2.5E-3\"", -2.5e-3},  {"\"7.\"", 7.0},  {"1e-400", 0.0},
  };
  for (const auto& [json, value] : read) {
    const auto got = num(objectWith(json), "v");
    // The dereference below needs a value, so an absent one ends the test here.
    ASSERT_TRUE(got.has_value()) << json;
    EXPECT_DOUBLE_EQ(*got, value) << json;
  }
  // Each of these gives absence, not an exception. The text ".5" is refused although "7." is
  // accepted above, so a digit has to come before the point.
  for (const char* json : {"null", "true", "\"abc\"", "\"\"", "\"NaN\"", "\"Infinity\"", "\"inf\"", "\"nan\"", "1e999",
                           "\"0x1A\"", "\"1,5\"", "\"1 000\"", "\".5\"", "\"1e\"", "\"-\"", "\"--1\"", "{}", "[1]"}) {
    EXPECT_FALSE(num(objectWith(json), "v").has_value()) << json;
  }
  EXPECT_FALSE(num(objectWith("1"), "missing").has_value());
  EXPECT_FALSE(finiteDoubleOrNull(nullptr).has_value());
}

TEST(PlanetElementsReaders, TextTrimsAndTakesLiteralsAsText) {
  EXPECT_EQ(text(objectWith("7"), "v"), "7");
  EXPECT_EQ(text(objectWith("\"  WASP-43 \""), "v"), "WASP-43");
  EXPECT_EQ(text(objectWith("true"), "v"), "true");
  for (const char* json : {"null", "\"   \"", "{}", "[]"}) EXPECT_FALSE(text(objectWith(json), "v").has_value()) << json;
  EXPECT_FALSE(text(objectWith("1"), "missing").has_value());
}

TEST(PlanetElements, DriftMovesTheEffectiveMidTime) {
  PlanetElements e{.planetName = "WASP-12 b", .t0BjdTdb = 2457010.5};
  EXPECT_EQ(e.t0EffectiveBjdTdb(), 2457010.5);
  // The drift is in minutes and the mid-time in days: 14.4 / 1440 = 0.01 d later.
  e.driftMin = 14.4;
  EXPECT_NEAR(e.t0EffectiveBjdTdb() - 2457010.5, 0.01, 1e-9);  // the double's step near 2.46e6 d is 4.7e-10
  EXPECT_EQ(e.key(), "wasp12b");
}

TEST(PlanetElements, CodecLeavesAbsentFieldsOutAndNeedsTheRequiredOnes) {
  const std::string cached =
      R"({"planetName":"WASP-12 b","raDeg":97.64,"decDeg":29.67,"t0BjdTdb":2457010.5,"periodDays":1.09,"durationHours":3.0,"hostVMag":null,"extra":1})";
  const auto e = codec::decode<PlanetElements>(json::parse(cached));
  EXPECT_FALSE(e.hostName.has_value());
  EXPECT_FALSE(e.depthMmag.has_value());
  EXPECT_FALSE(e.hostVMag.has_value());
  // The explicit null and the unknown field extra are accepted on reading, and neither comes back.
  // The whole text is compared, so field order and number format are pinned as well.
  EXPECT_EQ(json::writeCompact(codec::encode(e)),
            R"({"planetName":"WASP-12 b","raDeg":97.64,"decDeg":29.67,"t0BjdTdb":2457010.5,"periodDays":1.09,"durationHours":3.0})");
  try {
    codec::decode<PlanetElements>(json::parse(R"({"planetName":"x","raDeg":1,"decDeg":1,"t0BjdTdb":1,"durationHours":1})"));
    ADD_FAILURE() << "read a record without a period";
  } catch (const codec::DecodeError& err) {
    // The message has to name the missing field, or a bad record would be hard to trace.
    EXPECT_NE(std::string(err.what()).find("periodDays"), std::string::npos) << err.what();
  }
}

// A depth outside what any planet shows is read as no depth.
TEST(PlanetElements, DepthsOutsideAnyPlanetsRangeAreAbsent) {
  // The upper limit itself is still usable, while zero is not. NaN must become nullopt, which can
  // be compared; NaN is unequal even to itself.
  const std::pair<std::optional<double>, std::optional<double>> cases[] = {
      {14.2, 14.2},          {MAX_DEPTH_MMAG, MAX_DEPTH_MMAG}, {std::nullopt, std::nullopt},
      {0.0, std::nullopt},   {-3.0, std::nullopt},             {2500.5, std::nullopt},
      {1.5e308, std::nullopt}, {std::nan(""), std::nullopt},
  };
  for (const auto& [depth, usable] : cases) {
    EXPECT_EQ(usableDepthMmag(depth), usable) << depth.value_or(-1);
  }
}

TEST(SkipTally, CountsReasonsInTheOrderTheyFirstOccur) {
  SkipTally t;
  t.skip("no T0");
  t.skip("no period");
  t.skip("no T0");
  // The repeated reason raises its existing count and keeps its first place: 2 + 1 = 3 in total.
  const SkipCounts expected{{{"no T0", 2}, {"no period", 1}}};
  EXPECT_EQ(t.result(), expected);
  EXPECT_EQ(t.result().total(), 3);
}

TEST(SourcedElements, FetchedDateIsTheCalendarDate) {
  EXPECT_EQ((SourcedElements{{}, "ExoClock", "2025-03-01T20:15:00Z"}).fetchedDate(), "2025-03-01");
  // Text shorter than a full date comes back whole.
  EXPECT_EQ((SourcedElements{{}, "ExoClock", "2025"}).fetchedDate(), "2025");
}

}  // namespace
}  // namespace vesperline::transit
