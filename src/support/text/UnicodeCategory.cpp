#include "support/text/UnicodeCategory.h"

#include <unicode/uchar.h>

namespace vesperline::text {

GeneralCategory generalCategory(char32_t c) {
  if (c > 0x10FFFF) return GeneralCategory::Other;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_UPPERCASE_LETTER: return GeneralCategory::UppercaseLetter;
    case U_LOWERCASE_LETTER: return GeneralCategory::LowercaseLetter;
    case U_TITLECASE_LETTER: return GeneralCategory::TitlecaseLetter;
    case U_MODIFIER_LETTER: return GeneralCategory::ModifierLetter;
    case U_OTHER_LETTER: return GeneralCategory::OtherLetter;
    case U_DECIMAL_DIGIT_NUMBER: return GeneralCategory::DecimalDigit;
    case U_LETTER_NUMBER: return GeneralCategory::LetterNumber;
    case U_OTHER_NUMBER: return GeneralCategory::OtherNumber;
    default: return GeneralCategory::Other;
  }
}

bool isLetter(char32_t c) {
  switch (generalCategory(c)) {
    case GeneralCategory::UppercaseLetter:
    case GeneralCategory::LowercaseLetter:
    case GeneralCategory::TitlecaseLetter:
    case GeneralCategory::ModifierLetter:
    case GeneralCategory::OtherLetter: return true;
    default: return false;
  }
}

bool isDecimalDigit(char32_t c) { return generalCategory(c) == GeneralCategory::DecimalDigit; }

bool isNumber(char32_t c) {
  const GeneralCategory g = generalCategory(c);
  return g == GeneralCategory::DecimalDigit || g == GeneralCategory::LetterNumber || g == GeneralCategory::OtherNumber;
}

}  // namespace vesperline::text
