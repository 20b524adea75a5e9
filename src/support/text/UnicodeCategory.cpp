/*
 * Reduces ICU's character types to the letter and number categories this code tells apart, and
 * builds the letter, digit and number tests on that one mapping.
 */
#include "support/text/UnicodeCategory.h"

#include <unicode/uchar.h>

namespace vesperline::text {

GeneralCategory generalCategory(char32_t c) {
  // Tested before the cast, because UChar32 is signed and a very large value would turn negative.
  if (c > 0x10FFFF) return GeneralCategory::OTHER;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_UPPERCASE_LETTER: return GeneralCategory::UPPERCASE_LETTER;
    case U_LOWERCASE_LETTER: return GeneralCategory::LOWERCASE_LETTER;
    case U_TITLECASE_LETTER: return GeneralCategory::TITLECASE_LETTER;
    case U_MODIFIER_LETTER: return GeneralCategory::MODIFIER_LETTER;
    case U_OTHER_LETTER: return GeneralCategory::OTHER_LETTER;
    case U_DECIMAL_DIGIT_NUMBER: return GeneralCategory::DECIMAL_DIGIT;
    case U_LETTER_NUMBER: return GeneralCategory::LETTER_NUMBER;
    case U_OTHER_NUMBER: return GeneralCategory::OTHER_NUMBER;
    // Types without a case above land here, surrogates and unassigned code points among them, so
    // callers need no error path.
    default: return GeneralCategory::OTHER;
  }
}

bool isLetter(char32_t c) {
  switch (generalCategory(c)) {
    case GeneralCategory::UPPERCASE_LETTER:
    case GeneralCategory::LOWERCASE_LETTER:
    case GeneralCategory::TITLECASE_LETTER:
    case GeneralCategory::MODIFIER_LETTER:
    case GeneralCategory::OTHER_LETTER: return true;
    default: return false;
  }
}

bool isDecimalDigit(char32_t c) { return generalCategory(c) == GeneralCategory::DECIMAL_DIGIT; }

bool isNumber(char32_t c) {
  // Looked up once and kept, since three categories count as numbers.
  const GeneralCategory g = generalCategory(c);
  return g == GeneralCategory::DECIMAL_DIGIT || g == GeneralCategory::LETTER_NUMBER || g == GeneralCategory::OTHER_NUMBER;
}

}  // namespace vesperline::text
