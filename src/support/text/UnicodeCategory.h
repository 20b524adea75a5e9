#pragma once

// The Unicode general category of a code point, from the system's ICU data, for the
// rules that keep or drop characters by kind (planet keys, band names).
namespace vesperline::text {

enum class GeneralCategory {
  UPPERCASE_LETTER,       // Lu
  LOWERCASE_LETTER,       // Ll
  TITLECASE_LETTER,       // Lt
  MODIFIER_LETTER,        // Lm
  OTHER_LETTER,           // Lo
  DECIMAL_DIGIT,          // Nd
  LETTER_NUMBER,          // Nl
  OTHER_NUMBER,           // No
  OTHER,                  // marks, punctuation, symbols, separators, controls, unassigned
};

// The category of a code point; surrogates and values beyond U+10FFFF are OTHER.
GeneralCategory generalCategory(char32_t c);

// Lu, Ll, Lt, Lm or Lo.
bool isLetter(char32_t c);
// Nd.
bool isDecimalDigit(char32_t c);
// Nd, Nl or No.
bool isNumber(char32_t c);

}  // namespace vesperline::text
