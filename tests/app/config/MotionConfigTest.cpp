/*
 * Pins the JSON form of a target's motion data and of the orbital elements nested in it. In both
 * types every key is optional and an absent value is never written, even when the writer is asked
 * for defaults. Output follows a fixed key order whatever the order of the input, and orbital
 * values are not checked against each other.
 */
#include <gtest/gtest.h>

#include "app/config/ConfigTesting.h"
#include "app/config/MotionConfig.h"

namespace vesperline {
namespace {

using testing::compactOf;
using testing::decodeErrorOf;
using testing::readConfigJson;

TEST(OrbitalElementsConfig, AbsentValuesAreNeverWritten) {
  auto empty = readConfigJson<OrbitalElementsConfig>("{}");
  EXPECT_EQ(compactOf(empty, false), "{}");
  EXPECT_EQ(compactOf(empty, true), "{}");

  // Keys in any order come back in key order, whatever the writer's setting.
  auto seven = readConfigJson<OrbitalElementsConfig>(
      R"({"tp": 2460800.5, "w": 12.5, "om": 80.0, "i": 5.5, "q": 1.2, "e": 0.0, "epochJdTdb": 2460600.5,
          "ma": null})");
  // The input lists these keys almost in reverse and adds a null ma. The output restores the order
  // and drops the null.
  const std::string expected =
      R"({"epochJdTdb":2460600.5,"e":0.0,"q":1.2,"i":5.5,"om":80.0,"w":12.5,"tp":2460800.5})";
  EXPECT_EQ(compactOf(seven, false), expected);
  EXPECT_EQ(compactOf(seven, true), expected);

  // No consistency check: e of 1.5 with a and ma.
  auto hyperbolic = readConfigJson<OrbitalElementsConfig>(R"({"e": 1.5, "a": -2.0, "ma": 10})");
  EXPECT_EQ(hyperbolic.e, 1.5);
}

TEST(OrbitalElementsConfig, FalseAndOrbitIdCount) {
  auto a = readConfigJson<OrbitalElementsConfig>(R"({"nonGravitational": false})");
  // False is a value of its own, not the same as absent, so it is written and makes the struct
  // differ from an empty one.
  EXPECT_EQ(compactOf(a, false), R"({"nonGravitational":false})");
  EXPECT_NE(a, OrbitalElementsConfig{});
  auto b = a;
  b.orbitId = "JPL 12";
  EXPECT_NE(a, b);
  // Pins that orbitId takes part in the hash as well as in equality.
  EXPECT_NE(codec::hashOf(a), codec::hashOf(b));
}

TEST(MotionConfig, PresentOnlyWithNestedElements) {
  auto empty = readConfigJson<MotionConfig>(R"({"kind": null, "m1": null})");
  EXPECT_EQ(empty, MotionConfig{});
  EXPECT_EQ(compactOf(empty, true), "{}");

  auto comet = readConfigJson<MotionConfig>(
      R"({"g": 0.15, "kind": "comet", "designation": "C/2023 A3", "elements": {"q": 0.39, "e": 1.0001},
          "fetchedAtUtc": "2025-04-01T00:00:00Z"})");
  EXPECT_TRUE(comet.isComet());
  // g comes first in the input and last here, and the nested elements are reordered in the same
  // way, with e before q.
  EXPECT_EQ(compactOf(comet, true),
            R"({"kind":"comet","designation":"C/2023 A3","elements":{"e":1.0001,"q":0.39},)"
            R"("fetchedAtUtc":"2025-04-01T00:00:00Z","g":0.15})");

  auto later = comet;
  later.fetchedAtUtc = "2025-04-02T00:00:00Z";
  // The fetch time counts in equality, so fetching the same data again gives a different value.
  EXPECT_NE(comet, later);
  // The text form names every field and shows absent ones as null, unlike the JSON form, which
  // leaves them out.
  EXPECT_EQ(codec::textOf(readConfigJson<MotionConfig>(R"({"kind": "Comet"})")),
            "MotionConfig(kind=Comet, designation=null, orbitalsName=null, elements=null, source=null, "
            "fetchedAtUtc=null, m1=null, k1=null, h=null, g=null)");
  // The kind is kept as read, and isComet compares it exactly: neither a capital letter nor a
  // trailing space is forgiven.
  EXPECT_FALSE(readConfigJson<MotionConfig>(R"({"kind": "Comet"})").isComet());
  EXPECT_FALSE(readConfigJson<MotionConfig>(R"({"kind": "comet "})").isComet());
  EXPECT_NE(decodeErrorOf<MotionConfig>(R"({"elements": [1]})"), "");
}

}  // namespace
}  // namespace vesperline
