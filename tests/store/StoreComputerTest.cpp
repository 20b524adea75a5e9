/*
 * Checks the value type that identifies a computer: which slugs its constructor accepts, the exact
 * error text for the others, and equality, hash and text form.
 */
#include "store/StoreComputer.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace vesperline::store {
namespace {

TEST(StoreComputer, SlugsOutsideThePatternAreRefusedWithTheSlugQuoted) {
  EXPECT_NO_THROW(StoreComputer("my_pc-3f0a1b", "My PC"));
  // The slug's length is not limited at 100 characters, and an empty name is accepted.
  EXPECT_NO_THROW(StoreComputer(std::string(100, 'a'), ""));
  for (const std::string slug : {"My-PC", "my.pc", "my pc", ""}) {
    try {
      StoreComputer c(slug, "n");
      ADD_FAILURE() << "accepted '" << slug << "'";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), "a store computer's slug is [a-z0-9_-] only, not '" + slug + "'");
    }
  }
}

// The install id takes part in equality. When absent it prints as null and adds 0 to the hash, so
// "a" and "b" give 31 x 3105 = 96255.
TEST(StoreComputer, EqualityHashAndText) {
  const StoreComputer a("pc-1", "PC 1", "3f0a1b");
  EXPECT_EQ(a, StoreComputer("pc-1", "PC 1", "3f0a1b"));
  EXPECT_EQ(a.hash(), StoreComputer("pc-1", "PC 1", "3f0a1b").hash());
  EXPECT_NE(a, StoreComputer("pc-1", "PC 1"));
  // 31 x (31 x hash("a") + hash("b")) + 0, with hash("a") = 97 and hash("b") = 98.
  EXPECT_EQ(StoreComputer("a", "b").hash(), 31 * (31 * 97 + 98));
  EXPECT_EQ(StoreComputer("pc-1", "PC 1").text(), "StoreComputer(slug=pc-1, name=PC 1, installId=null)");
}

}  // namespace
}  // namespace vesperline::store
