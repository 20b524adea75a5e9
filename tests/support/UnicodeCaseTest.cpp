#include <gtest/gtest.h>

#include "support/text/UnicodeCase.h"

namespace vesperline::text {
namespace {

TEST(UnicodeCase, UpperCasesEveryCodePoint) {
  EXPECT_EQ(toUpperCase("ngc"), "NGC");
  EXPECT_EQ(toUpperCase("Messier 31"), "MESSIER 31");
  EXPECT_EQ(toUpperCase("ödland"), "ÖDLAND");         // Latin-1
  EXPECT_EQ(toUpperCase("σκορπιός"), "ΣΚΟΡΠΙΌΣ");      // Greek, final sigma included
  EXPECT_EQ(toUpperCase("ǆ"), "Ǆ");                    // one code point in, one out
  EXPECT_EQ(toLowerCase("ÉTOILE"), "étoile");
  // Bytes that are not UTF-8 pass unchanged; ASCII around them still maps.
  EXPECT_EQ(toUpperCase(std::string("a\xff" "b")), std::string("A\xff" "B"));
}

TEST(UnicodeCase, EqualsIgnoringCasePerCodePoint) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  for (const Case& c : std::vector<Case>{{"Narrowband", "narrowBAND", true},
                                         {"Ödland", "öDLAND", true},
                                         {"ΣΊΓΜΑ", "σίγμα", true},
                                         {"Ha", "Ha ", false},
                                         {"Ha", "H", false},
                                         {"", "", true},
                                         {"ß", "SS", false}}) {
    EXPECT_EQ(equalsIgnoreCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
  }
}

}  // namespace
}  // namespace vesperline::text
