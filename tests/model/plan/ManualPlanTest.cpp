/*
 * Checks the JSON form and the equality of manual plan blocks. Encoding writes five keys in a
 * fixed order, and decoding insists that all five are present, so a null filterNames and a missing
 * one are different things. targetIndex lives only in memory: it takes part in equality and in
 * text() but not in the JSON.
 */
#include <gtest/gtest.h>

#include <functional>

#include "model/plan/ManualPlan.h"

namespace vesperline {
namespace {

ManualBlock block(std::optional<std::vector<std::string>> filters) {
  return ManualBlock{.id = "block-0",
                     .targetName = "M31",
                     .filterNames = std::move(filters),
                     .startEpochSec = 1705350000,
                     .durationSec = 3600};
}

TEST(ManualBlock, WritesAllFiveKeysInOrderWithNullFilterNames) {
  const ManualBlock b = block(std::nullopt);
  const std::string text = json::writeCompact(codec::encode(b));
  // Comparing the whole text pins both the key order and the written null.
  EXPECT_EQ(text,
            R"({"id":"block-0","targetName":"M31","filterNames":null,"startEpochSec":1705350000,"durationSec":3600})");
  EXPECT_EQ(codec::decode<ManualBlock>(json::parse(text)), b);

  const ManualBlock some = block(std::vector<std::string>{"Ha", "OIII"});
  EXPECT_EQ(codec::decode<ManualBlock>(codec::encode(some)), some);
}

TEST(ManualBlock, FilterNamesMustBePresentButMayBeEmpty) {
  // An empty list stays a list and does not turn into the null form.
  const auto empty = codec::decode<ManualBlock>(
      json::parse(R"({"id":"a","targetName":"M31","filterNames":[],"startEpochSec":1,"durationSec":2})"));
  ASSERT_TRUE(empty.filterNames.has_value());
  EXPECT_TRUE(empty.filterNames->empty());

  // The exception is caught by hand because its message is checked too. FAIL() is reached only if
  // decoding succeeds.
  try {
    codec::decode<ManualBlock>(json::parse(R"({"id":"a","targetName":"M31","startEpochSec":1,"durationSec":2})"));
    FAIL() << "a block without filterNames decoded";
  } catch (const codec::DecodeError& e) {
    EXPECT_EQ(std::string(e.what()), "ManualBlock is missing the required key filterNames");
  }
  try {
    // A null value counts as present, so filterNames is not among the missing keys, and the other
    // four are reported together in key order.
    codec::decode<ManualBlock>(json::parse(R"({"filterNames":null})"));
    FAIL();
  } catch (const codec::DecodeError& e) {
    EXPECT_EQ(std::string(e.what()), "ManualBlock is missing the required keys id, targetName, startEpochSec, durationSec");
  }
  // A start with a fraction is refused, not rounded.
  EXPECT_THROW(codec::decode<ManualBlock>(json::parse(
                   R"({"id":"a","targetName":"M31","filterNames":null,"startEpochSec":1.5,"durationSec":2})")),
               codec::DecodeError);
}

TEST(ManualBlock, TargetIndexStaysOutOfTheJsonButCountsForEquality) {
  ManualBlock indexed = block(std::nullopt);
  // Since the index is not written, an indexed block read back from its JSON is not equal to the
  // one that was encoded.
  indexed.targetIndex = 3;
  EXPECT_EQ(json::writeCompact(codec::encode(indexed)), json::writeCompact(codec::encode(block(std::nullopt))));
  EXPECT_NE(indexed, block(std::nullopt));
  EXPECT_EQ(indexed.text(),
            "ManualBlock(id=block-0, targetName=M31, filterNames=null, startEpochSec=1705350000, durationSec=3600, "
            "targetIndex=3)");

  // Equal fields make equal blocks and equal plans, whatever their position.
  ManualPlan a{{block(std::nullopt), indexed}};
  ManualPlan b{{block(std::nullopt), indexed}};
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<ManualPlan>{}(a), std::hash<ManualPlan>{}(b));
  EXPECT_EQ(a.blocks[0], b.blocks[0]);
  // The order of the blocks is part of a plan's value, so swapping them makes a different plan.
  EXPECT_NE(a, (ManualPlan{{indexed, block(std::nullopt)}}));
}

}  // namespace
}  // namespace vesperline
