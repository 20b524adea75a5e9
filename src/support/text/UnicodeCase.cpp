/*
 * Changes and compares letter case by decoding one code point, mapping it and encoding it again.
 * ASCII is handled by arithmetic; other code points go through the tables of a locale object of
 * its own, so the program's current locale plays no part.
 */
#include "support/text/UnicodeCase.h"

#include "support/text/UnicodeText.h"
#include "support/text/Utf8.h"

#include <clocale>
#include <cstdint>
#include <cwctype>
#include <locale.h>
#include <vector>

namespace vesperline::text {
namespace {

// The case tables of the C.UTF-8 locale, loaded once; null when the system lacks it,
// and then only ASCII letters change case.
locale_t caseLocale() {
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

// The ASCII branch comes first, so these letters change case even when the locale could not be
// loaded.
char32_t upper(char32_t cp) {
  if (cp < 0x80) return (cp >= 'a' && cp <= 'z') ? cp - 32 : cp;
  const locale_t loc = caseLocale();
  if (loc == static_cast<locale_t>(nullptr)) return cp;
  return static_cast<char32_t>(towupper_l(static_cast<wint_t>(cp), loc));
}

char32_t lower(char32_t cp) {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
  const locale_t loc = caseLocale();
  if (loc == static_cast<locale_t>(nullptr)) return cp;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), loc));
}

// The result may differ in byte length from the input, because a letter and its other case can
// take different numbers of bytes; the reserve is just a first guess.
template <class F>
std::string mapCase(std::string_view s, F f) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t start = i;
    const char32_t cp = decodeUtf8(s, i);
    if (cp == MALFORMED_UTF8) {
      // decodeUtf8 moved on by one byte, so copying the byte at start loses nothing.
      out += s[start];
    } else {
      appendUtf8(out, f(cp));
    }
  }
  return out;
}

}  // namespace

std::string toUpperCase(std::string_view utf8) { return mapCase(utf8, upper); }

std::string toLowerCase(std::string_view utf8) { return mapCase(utf8, lower); }

std::string capitalised(std::string_view utf8) {
  std::size_t first = 0;
  // The decoder reads a byte without checking for the end, hence the test for empty text.
  if (!utf8.empty()) (void)nextCodePoint(utf8, first);
  return toUpperCase(utf8.substr(0, first)) + std::string(utf8.substr(first));
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    const std::size_t si = i;
    const std::size_t sj = j;
    const char32_t x = decodeUtf8(a, i);
    const char32_t y = decodeUtf8(b, j);
    if (x == MALFORMED_UTF8 || y == MALFORMED_UTF8) {
      // Bad bytes match only the same bad byte.
      if (x != y || a[si] != b[sj]) return false;
      continue;
    }
    if (x == y) continue;
    const char32_t ux = upper(x);
    const char32_t uy = upper(y);
    if (ux == uy) continue;
    // Upper case alone misses some pairs: the Kelvin sign U+212A is its own upper case, but its
    // lower case is "k", so it matches "K" here.
    if (lower(ux) == lower(uy)) continue;
    return false;
  }
  // When one text ends first, the other has characters left and the two are unequal.
  return i == a.size() && j == b.size();
}

}  // namespace vesperline::text
