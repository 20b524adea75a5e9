#pragma once

#include <string>
#include <string_view>

// Letter case of UTF-8 text, one code point at a time and independent of the user's
// locale: names that users type ("Ödland", "ngc") compare and upper-case alike on every
// computer. Bytes that are not well-formed UTF-8 are kept as they are.
namespace vesperline::text {

// Every code point mapped to its upper-case form (simple case mapping).
std::string toUpperCase(std::string_view utf8);
// Every code point mapped to its lower-case form (simple case mapping).
std::string toLowerCase(std::string_view utf8);
// The text with its first code point in upper case, as a sentence begins ("the cache ..."
// becomes "The cache ..."); the rest as it is.
std::string capitalised(std::string_view utf8);
// Equal ignoring case: the two texts have as many code points, and each pair is equal,
// or equal once upper-cased, or equal once upper-cased and then lower-cased.
bool equalsIgnoreCase(std::string_view a, std::string_view b);

}  // namespace vesperline::text
