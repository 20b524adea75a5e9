/*
 * Checks that random and name-based ids carry the right version, and that parse takes the
 * hyphenated 36-character form, returns it in lower case and rejects other shapes.
 */
#include "support/uuid/Uuid.h"

#include <gtest/gtest.h>

#include <set>

namespace vesperline::uuid {
namespace {

TEST(Uuid, RandomIdsAreCanonicalVersion4) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string id = randomV4();
    const auto parsed = parse(id);
    // Stops the test before an empty parsed is dereferenced.
    ASSERT_TRUE(parsed) << id;
    EXPECT_EQ(parsed->canonical, id);
    EXPECT_EQ(parsed->version, 4);
    // Index 19 opens the fourth group; the variant's top bits 10 leave only 8, 9, a or b.
    EXPECT_TRUE(id[19] == '8' || id[19] == '9' || id[19] == 'a' || id[19] == 'b') << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 50U);
}

// Stamping turns the digest's b204 into 3204 and e980 into a980: the top two bits of e (1110)
// become 10, giving 1010.
TEST(Uuid, NameBasedIdsAreMd5WithoutNamespace) {
  // MD5("") = d41d8cd98f00b204e9800998ecf8427e; version and variant bits stamped.
  EXPECT_EQ(nameBasedV3(""), "d41d8cd9-8f00-3204-a980-0998ecf8427e");
  EXPECT_EQ(parse(nameBasedV3("x"))->version, 3);
}

TEST(Uuid, ParseTakesEitherCaseAndNothingElse) {
  EXPECT_EQ(parse("3F0A1B2C-1111-4222-8333-444455556666")->canonical, "3f0a1b2c-1111-4222-8333-444455556666");
  for (const char* bad : {"", "hello", "3f0a1b2c11114222833344445555666600", "3f0a1b2c-1111-4222-8333-44445555666",
                          "3f0a1b2c-1111-4222-8333-4444555566667", "3f0a1b2c_1111-4222-8333-444455556666",
                          "3f0a1b2c-1111-4222-8333-44445555666g", "{3f0a1b2c-1111-4222-8333-444455556666}"}) {
    EXPECT_FALSE(parse(bad)) << bad;
  }
}

}  // namespace
}  // namespace vesperline::uuid
