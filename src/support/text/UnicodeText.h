#pragma once

#include <cstddef>
#include <string_view>

// Blank characters and ordering of UTF-8 text, as trimming, blank tests and sorting of
// user text need them.
namespace vesperline::text {

// Decodes the code point at `i` and advances `i` past it; a malformed byte reads as
// U+FFFD and advances by one.
char32_t nextCodePoint(std::string_view s, std::size_t& i);

// White space: \t \n \v \f \r, U+001C..U+001F and the Unicode space, line and paragraph
// separators other than the no-break spaces (U+00A0, U+2007, U+202F).
bool isWhitespace(char32_t c);

// A space, line or paragraph separator, the no-break spaces included.
bool isSpaceSeparator(char32_t c);

// True when every character of `s` is white space (the empty text included).
bool isBlank(std::string_view s);

// `s` without white space and space separators (no-break spaces included) at either end,
// cut at whole code points.
std::string_view trimBlank(std::string_view s);

// `s` without the space and the control characters U+0000..U+001F at either end: the
// plain trim of configuration and reply text (other Unicode spaces stay).
std::string_view trimSpaceAndControls(std::string_view s);

// Whether `c` is ASCII white space: space, \t \n \v \f \r.
constexpr bool isAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// `s` without ASCII white space (isAsciiSpace) at either end: the trim of property
// values and plugin settings, where other control characters stay.
std::string_view trimAsciiSpace(std::string_view s);

// Orders two texts by their UTF-16 code units (a prefix before its extensions): negative,
// zero or positive. Differs from byte order only where a character beyond U+FFFF meets
// one from U+E000 to U+FFFF.
int compareUtf16(std::string_view a, std::string_view b);

}  // namespace vesperline::text
