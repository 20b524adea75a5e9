#pragma once

// The Unicode general category of a code point, from the system's ICU data, for the
// rules that keep or drop characters by kind (planet keys, band names).
namespace vesperline::text {

enum class GeneralCategory {
  UppercaseLetter,       // Lu
  LowercaseLetter,       // Ll
  TitlecaseLetter,       // Lt
  ModifierLetter,        // Lm
  OtherLetter,           // Lo
  DecimalDigit,          // Nd
  LetterNumber,          // Nl
  OtherNumber,           // No
  Other,                 // marks, punctuation, symbols, separators, controls, unassigned
};

// The category of a code point; surrogates and values beyond U+10FFFF are Other.
GeneralCategory generalCategory(char32_t c);

// Lu, Ll, Lt, Lm or Lo.
bool isLetter(char32_t c);
// Nd.
bool isDecimalDigit(char32_t c);
// Nd, Nl or No.
bool isNumber(char32_t c);

}  // namespace vesperline::text
