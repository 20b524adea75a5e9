#include <gtest/gtest.h>

#include <memory>

#include "optimizer/OptimizerTesting.h"
#include "optimizer/RunContext.h"
#include "optimizer/TimeBins.h"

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

}  // namespace
}  // namespace vesperline::optimizer
