#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The one UTF-8 encoder and decoder of the system.
namespace vesperline::text {

// What decodeUtf8 answers for a malformed sequence.
inline constexpr char32_t MALFORMED_UTF8 = 0xFFFFFFFF;

// Decodes the code point at `i` and advances past it. A malformed sequence (a stray or
// truncated byte, an overlong form, a UTF-16 surrogate, beyond U+10FFFF) answers
// MALFORMED_UTF8 and advances by one byte.
char32_t decodeUtf8(std::string_view s, std::size_t& i);

// U+FFFD in UTF-8: what stands for each byte that does not start a well-formed sequence
// where text must be UTF-8.
inline constexpr std::string_view REPLACEMENT_UTF8 = "\xEF\xBF\xBD";

// The text with each byte that does not start a well-formed sequence (as decodeUtf8
// judges it) replaced by U+FFFD; well-formed text unchanged.
std::string repairedUtf8(std::string_view s);

// The byte offset of the first malformed sequence (as decodeUtf8 judges it), or npos
// when the whole text is well-formed UTF-8.
std::size_t findMalformedUtf8(std::string_view s);

// The number of characters (code points) of a UTF-8 text; each malformed byte counts as
// one.
std::size_t characterCount(std::string_view s);
// The UTF-16 code units of a code point decodeUtf8 gave: two beyond U+FFFF, else one (a
// malformed byte counts one).
constexpr std::size_t utf16UnitsOf(char32_t cp) { return cp != MALFORMED_UTF8 && cp >= 0x10000 ? 2 : 1; }
// Its length in UTF-16 code units: a character beyond U+FFFF counts two, each malformed
// byte one.
std::size_t utf16Units(std::string_view s);

// Appends the UTF-8 form of a code point (at most U+10FFFF).
void appendUtf8(std::string& out, char32_t cp);

// Text from outside (a server's reason phrase, a field of a reply) made safe to put in a
// message: control characters, line and paragraph separators and bidirectional
// overrides written as escapes (\r, \n, \t, \x1B, \u202E), each malformed byte as \xNN,
// and anything longer than `maxCharacters` cut there with "\u2026" appended.
std::string printableExcerpt(std::string_view s, std::size_t maxCharacters = 80);

}  // namespace vesperline::text
