/*
 * Checks when a stored tail offset is in force, when it draws a warning and how large it may be
 * for a given camera and focal length. One table sends the same motion and offset through
 * activeOf, isStoredInactive and nonCometWarning, so their answers are held consistent with one
 * another. The cap comes from the optics alone; overCap then compares a separation with it and
 * answers false when either side is missing or unusable.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/config/ConfigTesting.h"
#include "app/config/TailOffsets.h"

namespace vesperline {
namespace {

using testing::compactOf;
using testing::readConfigJson;

MotionConfig motionOfKind(const char* kind) {
  MotionConfig m;
  m.kind = kind;
  return m;
}

TailOffsetConfig offsetOf(std::optional<double> separation, std::optional<double> angle = std::nullopt) {
  return TailOffsetConfig{separation, angle};
}

TEST(TailOffsetConfig, PresentOnly) {
  auto t = readConfigJson<TailOffsetConfig>(R"({"separationArcsec": null, "angleFromTailDeg": -30})");
  EXPECT_EQ(compactOf(t, true), R"({"angleFromTailDeg":-30.0})");
  EXPECT_EQ(compactOf(TailOffsetConfig{}, true), "{}");
}

TEST(TailOffsets, InForceOnlyOnCometsWithAPositiveSeparation) {
  const std::optional<MotionConfig> comet = motionOfKind("comet");
  // At most one of the three flags is true in a row. On a comet an offset is either active or
  // stored inactive; on anything else it is neither and warns instead; without an offset nothing
  // is reported.
  struct Case {
    const char* what;
    std::optional<MotionConfig> motion;
    std::optional<TailOffsetConfig> offset;
    bool active;
    bool storedInactive;
    bool warns;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // The kind must match "comet" exactly, with no change of case and no trimming. Infinity has its
  // own row because it would pass a plain test for being above zero.
  const std::vector<Case> cases{
      {"comet, 120 arcsec", comet, offsetOf(120.0), true, false, false},
      {"comet, separation 0", comet, offsetOf(0.0), false, true, false},
      {"comet, negative", comet, offsetOf(-5.0), false, true, false},
      {"comet, absent", comet, offsetOf(std::nullopt, 10.0), false, true, false},
      {"comet, infinite", comet, offsetOf(inf), false, true, false},
      {"comet, NaN", comet, offsetOf(std::nan("")), false, true, false},
      {"comet, no offset", comet, std::nullopt, false, false, false},
      {"Comet in capitals", motionOfKind("Comet"), offsetOf(120.0), false, false, true},
      {"comet with a trailing blank", motionOfKind("comet "), offsetOf(120.0), false, false, true},
      {"asteroid", motionOfKind("asteroid"), offsetOf(120.0), false, false, true},
      {"motion without kind", MotionConfig{}, offsetOf(120.0), false, false, true},
      {"no motion", std::nullopt, offsetOf(120.0), false, false, true},
      {"no motion, no offset", std::nullopt, std::nullopt, false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TailOffsets::activeOf(c.motion, c.offset).has_value(), c.active) << c.what;
    EXPECT_EQ(TailOffsets::isStoredInactive(c.motion, c.offset), c.storedInactive) << c.what;
    EXPECT_EQ(TailOffsets::nonCometWarning("M 31", c.motion, c.offset).has_value(), c.warns) << c.what;
  }
  // The offset in force is the stored one, its absent angle included.
  EXPECT_EQ(TailOffsets::activeOf(comet, offsetOf(120.0)), offsetOf(120.0));
  EXPECT_EQ(TailOffsets::nonCometWarning("M 31", std::nullopt, offsetOf(1.0)),
            "M 31 carries a tailOffset but is not a comet, so it is ignored in planning; it is kept in the config.");
}

TEST(TailOffsets, CapIsHalfTheFrameDiagonal) {
  // 6248 x 4176 px of 3.76 um: at 530 mm the diagonal half-field is 1.5273494836271633 deg,
  // at 424 mm (reducer 0.8) 1.909186854533954 deg (image scale 3.76/530 x 206.2648"/px).
  const NinaFraming::Optics rig{6248, 4176, 3.76, 530.0};
  // Half the diagonal is sqrt(6248² + 4176²) / 2, about 3757.54 px. At about 1.4633 arcsec per
  // pixel that makes about 5498.5 arcsec, or 1.52735 deg. The scale is linear in the focal length,
  // so the 0.8 reducer divides the angle by 0.8 and gives 1.90919 deg.
  auto cap530 = TailOffsets::capArcsec(rig);
  auto cap424 = TailOffsets::capArcsec(NinaFraming::Optics{6248, 4176, 3.76, 530.0 * 0.8});
  ASSERT_TRUE(cap530 && cap424);
  EXPECT_DOUBLE_EQ(*cap530 / 3600.0, 1.5273494836271633);
  EXPECT_DOUBLE_EQ(*cap424 / 3600.0, 1.909186854533954);
  EXPECT_EQ(TailOffsets::capArcsec(6248, 4176, 3.76, 530.0), cap530);

  const double inf = std::numeric_limits<double>::infinity();
  // Each row spoils one value. The result must be no cap at all, not a cap of zero or infinity,
  // and without a cap even a separation of 1e9 is not over it.
  for (const NinaFraming::Optics& bad : {NinaFraming::Optics{0, 4176, 3.76, 530.0},
                                         NinaFraming::Optics{6248, 0, 3.76, 530.0},
                                         NinaFraming::Optics{6248, 4176, 0.0, 530.0},
                                         NinaFraming::Optics{6248, 4176, 3.76, 0.0},
                                         NinaFraming::Optics{6248, 4176, std::nan(""), 530.0},
                                         NinaFraming::Optics{6248, 4176, 3.76, inf},
                                         NinaFraming::Optics{6248, 4176, 3.76, -530.0}}) {
    EXPECT_FALSE(TailOffsets::capArcsec(bad).has_value());
    EXPECT_FALSE(TailOffsets::overCap(offsetOf(1e9), bad));
  }
  EXPECT_FALSE(TailOffsets::capArcsec(std::optional<NinaFraming::Optics>{}).has_value());

  const double cap = *cap530;
  // The cap itself is still allowed; the next representable double above it is already over.
  EXPECT_FALSE(TailOffsets::overCap(offsetOf(cap), rig));
  EXPECT_TRUE(TailOffsets::overCap(offsetOf(std::nextafter(cap, 1e9)), rig));
  EXPECT_FALSE(TailOffsets::overCap(offsetOf(1e9), std::optional<NinaFraming::Optics>{}));
  EXPECT_FALSE(TailOffsets::overCap(offsetOf(std::nullopt), rig));
  EXPECT_FALSE(TailOffsets::overCap(std::nullopt, rig));
  // A separation that could not be in force is not reported as over the cap either, although
  // infinity is larger than any finite cap.
  EXPECT_FALSE(TailOffsets::overCap(offsetOf(-1e9), rig));
  EXPECT_FALSE(TailOffsets::overCap(offsetOf(inf), rig));
}

}  // namespace
}  // namespace vesperline
