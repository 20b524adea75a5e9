/*
 * Decodes UTF-8 one code point at a time and classifies the results, so that a text can be tested
 * for being blank.
 */
#include "model/UnicodeSpace.h"

namespace vesperline::unicode {

// `i` must be below s.size(). Malformed input moves it by one byte, so a decoding loop still ends.
// The bytes C2 A0 give (0x02 << 6) | 0x20 = 0xA0.
char32_t nextCodePoint(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t len = 1;
  char32_t cp = b0;
  if (b0 >= 0xF0 && b0 < 0xF8) {
    len = 4;
    cp = b0 & 0x07;
  } else if (b0 >= 0xE0 && b0 < 0xF0) {
    len = 3;
    cp = b0 & 0x0F;
  } else if (b0 >= 0xC0 && b0 < 0xE0) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0x80) {
    ++i;
    return 0xFFFD;
  }
  if (i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  i += len;
  return cp;
}

bool isSpaceSeparator(char32_t c) {
  return c == 0x0020 || c == 0x00A0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The no-break spaces U+00A0, U+2007 and U+202F are separators but not whitespace here.
bool isWhitespace(char32_t c) {
  if ((c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F)) return true;
  return isSpaceSeparator(c) && c != 0x00A0 && c != 0x2007 && c != 0x202F;
}

// Empty text is blank; malformed bytes read as U+FFFD and make it not blank.
bool isBlank(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (!isWhitespace(nextCodePoint(s, i))) return false;
  }
  return true;
}

}  // namespace vesperline::unicode
