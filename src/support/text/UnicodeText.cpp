/*
 * Trims, tests and orders UTF-8 text by decoded code points, with nextCodePoint turning malformed
 * bytes into U+FFFD so the loops need no error branch. The trims return views into the caller's
 * text, which must outlive them.
 */
#include "support/text/UnicodeText.h"

#include "support/text/Utf8.h"

namespace vesperline::text {

char32_t nextCodePoint(std::string_view s, std::size_t& i) {
  const char32_t cp = text::decodeUtf8(s, i);
  return cp == text::MALFORMED_UTF8 ? char32_t{0xFFFD} : cp;
}

bool isSpaceSeparator(char32_t c) {
  return c == 0x0020 || c == 0x00A0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool isWhitespace(char32_t c) {
  if ((c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F)) return true;
  // The separators include the no-break spaces, U+2007 lying inside the U+2000..U+200A range, so
  // they are taken out again here.
  return isSpaceSeparator(c) && c != 0x00A0 && c != 0x2007 && c != 0x202F;
}

bool isBlank(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (!isWhitespace(nextCodePoint(s, i))) return false;
  }
  return true;
}

std::string_view trimSpaceAndControls(std::string_view s) {
  // The cast matters where char is signed: bytes of multi-byte characters would be negative there,
  // pass the test and be cut off.
  const auto isTrimmed = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!s.empty() && isTrimmed(s.front())) s.remove_prefix(1);
  while (!s.empty() && isTrimmed(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view trimAsciiSpace(std::string_view s) {
  while (!s.empty() && isAsciiSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isAsciiSpace(s.back())) s.remove_suffix(1);
  return s;
}

namespace {

// The first UTF-16 code unit of a code point (the high surrogate beyond U+FFFF), and the
// second one, or 0 when there is none.
char16_t firstUnit(char32_t c) { return c < 0x10000 ? static_cast<char16_t>(c) : static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)); }
// For U+1F600 the rest is 0xF600, which gives the units D83D and DE00. A low surrogate is at least
// DC00, so 0 can stand for none.
char16_t secondUnit(char32_t c) { return c < 0x10000 ? 0 : static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)); }

}  // namespace

// Malformed bytes compare as U+FFFD, so zero does not prove that the two texts have the same
// bytes.
int compareUtf16(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  // The second half of a surrogate pair waits here for the next round; a text has ended only when
  // its bytes are used up and nothing is pending.
  char16_t pendingA = 0;
  char16_t pendingB = 0;
  while (true) {
    const bool endA = pendingA == 0 && i >= a.size();
    const bool endB = pendingB == 0 && j >= b.size();
    if (endA || endB) return endA == endB ? 0 : (endA ? -1 : 1);
    char16_t ua = pendingA;
    if (ua != 0) {
      pendingA = 0;
    } else {
      const char32_t c = nextCodePoint(a, i);
      ua = firstUnit(c);
      pendingA = secondUnit(c);
    }
    char16_t ub = pendingB;
    if (ub != 0) {
      pendingB = 0;
    } else {
      const char32_t c = nextCodePoint(b, j);
      ub = firstUnit(c);
      pendingB = secondUnit(c);
    }
    // U+1F600 sorts before U+FF01 because D83D is less than FF01, although its UTF-8 bytes are the
    // greater.
    if (ua != ub) return ua < ub ? -1 : 1;
  }
}

std::string_view trimBlank(std::string_view s) {
  const auto blank = [](char32_t c) { return isWhitespace(c) || isSpaceSeparator(c); };
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t next = start;
    if (!blank(nextCodePoint(s, next))) break;
    start = next;
  }
  std::size_t end = start;  // one past the last character that is not blank
  // Decoding runs forward, so the end is found by moving it past each non-blank character: "  a b
  // " gives start 2 and end 5, keeping the inner blank. Wholly blank text leaves end at start, an
  // empty view.
  for (std::size_t i = start; i < s.size();) {
    if (!blank(nextCodePoint(s, i))) end = i;
  }
  return s.substr(start, end - start);
}

}  // namespace vesperline::text
