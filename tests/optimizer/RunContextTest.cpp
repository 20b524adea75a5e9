#include <gtest/gtest.h>

#include <memory>

#include "astronomy/MoonCalculator.h"
#include "optimizer/OptimizerTesting.h"
#include "optimizer/RunContext.h"
#include "optimizer/TimeBins.h"
#include "testing/SimulationFixtures.h"

namespace vesperline::optimizer {
namespace {

using namespace testing;

// A track that moves a degree an hour in right ascension and a tenth in declination.
class Drift final : public MotionModel {
 public:
  SkyPosition positionAt(std::int64_t t) const override {
    const double hours = static_cast<double>(t - T0) / 3600.0;
    return SkyPosition{100.0 + hours, 20.0 + 0.1 * hours};
  }
  const OrbitalTrack& orbit() const override { throw std::logic_error("no orbit"); }
  bool equals(const MotionModel& other) const override { return &other == this; }
  std::size_t hash() const override { return 2; }
};

TEST(RunContext, PositionsAreTheSessionsOwnForFixedAndMovingTargets) {
  ImagingSession::Fields f;
  f.nightDate = text::LocalDate{2023, 11, 14};
  f.location = Location{48.0, 11.0, 500.0, std::string("UTC")};
  f.targets = {target("Fixed", {plan("L", 3600, 60)}, 0, std::nullopt, std::string("f1"), 56.9, 24.1),
               target("Comet", {plan("L", 3600, 60)}, 0, std::nullopt, std::string("c1"))};
  f.criteria = criteria();
  f.twilightRanges = {{T0, T0 + 4 * 3600}};
  f.motions = {MotionEntry{"c1", std::make_shared<Drift>()}};
  const auto s = std::make_shared<const ImagingSession>(std::move(f));
  const auto context = RunContext::of(*s, precompute(*s));
  const TargetPositions& positions = s->positions();
  for (std::int32_t t = 0; t < context->targetCount(); ++t) {
    for (std::int64_t at : {T0 - 100, T0, T0 + 299, T0 + 5000, T0 + 4 * 3600 + 900}) {
      const SkyPosition p = context->positionAt(t, at);
      EXPECT_EQ(p, (SkyPosition{positions.raDegAt(*context->target(t), at), positions.decDegAt(*context->target(t), at)}))
          << "target " << t << " at " << at - T0;
    }
  }
  // The comet's track moves between bins; the fixed target stays at its catalogue place.
  EXPECT_NE(context->positionAt(1, T0).raDeg, context->positionAt(1, T0 + 7200).raDeg);
  EXPECT_EQ(context->positionAt(0, T0 + 7200), (SkyPosition{56.9, 24.1}));
}

// The context lays out per run what the bins hold (darkness block by block, transit
// instants per position): every answer is the bins' own, over a week of many blocks and
// more than 64 bins, in bins where a block is valid and where it is not.
TEST(RunContext, PerRunTablesAnswerAsTheBinsDo) {
  const auto s = vesperline::testing::syntheticSession();
  const BinList bins = precompute(*s);
  const auto context = RunContext::of(*s, bins);
  ASSERT_GT(context->binCount(), 64);
  std::int32_t valid = 0;
  std::int32_t invalid = 0;
  for (std::int32_t g = 0; g < context->binCount(); ++g) {
    const BinInfo& bin = context->bin(g);
    for (std::int32_t b = 0; b < context->blockCount(); ++b) {
      const std::optional<double> sep = bin.moonSeparationOf(b);
      ++(sep ? valid : invalid);
      EXPECT_EQ(context->skyDarkness(g, b),
                1.0 - MoonCalculator::moonBrightening(bin.moonIllumination, bin.moonAltDeg, sep.value_or(180.0)))
          << "bin " << g << " block " << b;
    }
    for (std::int32_t t = 0; t < context->sessionTargetCount(); ++t) {
      EXPECT_EQ(context->transitEpochAt(t, g), computeTransitEpoch(t, bin)) << "bin " << g << " target " << t;
    }
  }
  EXPECT_GT(valid, 0);
  EXPECT_GT(invalid, 0);
}

}  // namespace
}  // namespace vesperline::optimizer
