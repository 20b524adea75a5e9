/*
 * Checks UTF-16 ordering of UTF-8 strings, blankness, and two trims that differ in which
 * characters they strip. Non-ASCII input is written as byte escapes.
 */
#include <gtest/gtest.h>

#include "support/text/UnicodeText.h"

namespace vesperline {
namespace {

TEST(UnicodeText, Utf16OrderAndBlanks) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  };
  // Surrogates sort below U+E000 to U+FFFF, so U+1F600, led by D83D, comes before U+FF5E;
  // comparing bytes or code points would reverse that.
  for (const Case& c : {Case{"a", "b", -1}, Case{"a", "ab", -1}, Case{"", "", 0}, Case{"b", "B", 1},
                        Case{"\xC3\xA9", "z", 1},                          // U+00E9 after z
                        Case{"\xF0\x9F\x98\x80", "\xEF\xBD\x9E", -1},      // U+1F600 (D83D DE00) before U+FF5E
                        Case{"\xEE\x80\x80", "\xF0\x90\x80\x80", 1},       // U+E000 after U+10000 (D800 DC00)
                        Case{"x\xF0\x90\x80\x80", "x\xF0\x90\x80\x81", -1}}) {
    const int r = text::compareUtf16(c.a, c.b);
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    // Swapping the operands must flip the sign, and equal strings must give 0 both ways.
    const int back = text::compareUtf16(c.b, c.a);
    EXPECT_EQ((back > 0) - (back < 0), -c.sign);
  }
  EXPECT_TRUE(text::isBlank(""));
  EXPECT_TRUE(text::isBlank(" \t\r\n\xE2\x80\x83\xE3\x80\x80"));
  EXPECT_FALSE(text::isBlank("\xC2\xA0"));  // a no-break space is not white space
  EXPECT_FALSE(text::isBlank(" x "));
  // The explicit length keeps the NUL; without it the string would be empty, and so blank.
  EXPECT_FALSE(text::isBlank(std::string("\0", 1)));
}

TEST(UnicodeText, PlainTrimTakesTheSpaceAndControlsOnly) {
  EXPECT_EQ(text::trimSpaceAndControls(" \t offset\r\n"), "offset");
  EXPECT_EQ(text::trimSpaceAndControls(std::string("\0readout\x1f", 9)), "readout");
  EXPECT_EQ(text::trimSpaceAndControls("\xE2\x80\x83x y\xC2\xA0"), "\xE2\x80\x83x y\xC2\xA0");
  EXPECT_EQ(text::trimSpaceAndControls("  "), "");
}

TEST(UnicodeText, AsciiTrimTakesTheSixWhiteSpaceCharactersOnly) {
  EXPECT_EQ(text::trimAsciiSpace(" \t\n\v\f\rvalue \r\n"), "value");
  // NUL and U+001F stay here, though trimSpaceAndControls strips both.
  EXPECT_EQ(text::trimAsciiSpace(std::string("\0value\x1f", 7)), std::string("\0value\x1f", 7));
  EXPECT_EQ(text::trimAsciiSpace("\xC2\xA0value"), "\xC2\xA0value");
  EXPECT_EQ(text::trimAsciiSpace(" \t "), "");
}

}  // namespace
}  // namespace vesperline
