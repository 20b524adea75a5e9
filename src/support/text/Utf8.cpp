/*
 * Strict UTF-8 decoding, with the encoder and the text functions that build on it. decodeUtf8
 * moves its index by at least one byte on any input, which is what ends the loops here, and by
 * exactly one on a malformed byte, so that callers can find that byte at the index they saved.
 */
#include "support/text/Utf8.h"

#include <cstdint>

namespace vesperline::text {

// The index must be inside the text; it is read without a check. For E2 82 AC the lead byte gives
// 2, and two steps of six bits give 0x82 and then 0x20AC.
char32_t decodeUtf8(std::string_view s, std::size_t& i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    ++i;
    return c;
  }
  std::size_t len = 0;
  char32_t cp = 0;
  // C0 and C1 are left out because they could only start overlong forms; F5 and above would lie
  // beyond U+10FFFF.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
  } else {
    ++i;
    return MALFORMED_UTF8;
  }
  if (i + len > s.size()) {
    ++i;
    return MALFORMED_UTF8;
  }
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      // Just the lead byte is given up, so a good character right after a broken sequence is still
      // decoded.
      ++i;
      return MALFORMED_UTF8;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  const bool overlong = (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
  // Refuses what has the right shape but no valid meaning: E0 80 80 is an overlong zero, ED A0 80
  // a surrogate, and F4 90 80 80 is 0x110000.
  if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return MALFORMED_UTF8;
  }
  i += len;
  return cp;
}

std::size_t findMalformedUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t start = i;
    if (decodeUtf8(s, i) == MALFORMED_UTF8) return start;
  }
  return std::string_view::npos;
}

std::string repairedUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t start = i;
    if (decodeUtf8(s, i) == MALFORMED_UTF8) {
      // One replacement for each bad byte, not for each run, so the result can be longer than the
      // input.
      out += REPLACEMENT_UTF8;
    } else {
      out.append(s.substr(start, i - start));
    }
  }
  return out;
}

// The length follows from the size of cp alone; surrogates and values beyond U+10FFFF are not
// refused, so the caller must not pass them.
void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

namespace {

// Controls, line and paragraph separators, direction marks and U+FEFF: shown raw they would be
// invisible, break the line or reorder the text around them.
bool needsEscape(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069) || cp == 0x200E || cp == 0x200F || cp == 0x061C || cp == 0xFEFF;
}

void appendHex(std::string& out, std::uint32_t v, int digits) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  // Highest digit first: with two digits, 0x1B is shifted by 4 and then by 0, giving "1B".
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += HEX[(v >> shift) & 0xF];
}

}  // namespace

std::string printableExcerpt(std::string_view s, std::size_t maxCharacters) {
  std::string out;
  std::size_t characters = 0;
  for (std::size_t i = 0; i < s.size();) {
    // Tested while text remains, so a text of exactly maxCharacters gets no ellipsis. An escape
    // counts as one character, however long it is written.
    if (characters == maxCharacters) {
      out += "\u2026";
      break;
    }
    ++characters;
    const std::size_t at = i;
    const char32_t cp = decodeUtf8(s, i);
    if (cp == MALFORMED_UTF8) {
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(s[at]), 2);
    } else if (cp == '\r') {
      out += "\\r";
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp < 0x80 && needsEscape(cp)) {
      out += "\\x";
      appendHex(out, cp, 2);
    } else if (needsEscape(cp)) {
      out += "\\u";
      appendHex(out, cp, 4);
    } else {
      out.append(s.substr(at, i - at));
    }
  }
  return out;
}

// A malformed byte counts as one character, the same measure printableExcerpt uses for its limit.
std::size_t characterCount(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) decodeUtf8(s, i);
  return n;
}

std::size_t utf16Units(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size();) n += utf16UnitsOf(decodeUtf8(s, i));
  return n;
}

}  // namespace vesperline::text
