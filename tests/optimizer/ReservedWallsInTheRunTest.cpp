#include <gtest/gtest.h>

#include "optimizer/VisitTimeline.h"
#include "model/ReservationTesting.h"
#include "optimizer/LockRunner.h"
#include "optimizer/OptimizerTesting.h"

// The lock runner against what the reservation checks and the visit timeline make of a
// session's reservations (the runner's own wall tests use walled transits too).
namespace vesperline::optimizer {
namespace {

using namespace testing;

// A transit of `host` over [start, end).
Reservation transit(const TargetRef& host, std::int64_t start, std::int64_t end) {
  Reservation r{.id = "r" + std::to_string(start), .kind = "transit", .targetId = host->targetId.value_or("host")};
  r.host = host;
  r.startEpochSec = start;
  r.endEpochSec = end;
  return r;
}

// A reservation the checks refuse is no wall: the runner images straight through it.
TEST(ReservedWallsInTheRun, RefusedReservationsAreNoWalls) {
  const TargetRef low = target("Low", {}, 0, std::nullopt, std::string("low"), 10.0, -60.0);
  const TargetRef a = target("A", {plan("L", 3600, 60)});
  const auto plain = session({a}, {{T0, T0 + 3600}});
  const ImagingSession s =
      plain->with([&](ImagingSession::Fields& f) { f.reservations = {transit(low, T0 + 600, T0 + 1200)}; });
  ASSERT_EQ(s.reservationWalls().verdicts[0].problemId, "below-altitude-floor");
  LockRunner r(s, allValidBins(s));
  KeepLock keep{&r};
  ASSERT_TRUE(r.beginNight(0, {T0, T0 + 3600}));
  ASSERT_TRUE(r.tryLock(0, {}, keep));
  while (r.t() < T0 + 1500 && r.advanceLockToNextExposure(keep)) {
  }
  EXPECT_EQ(describe(r), "SLEW:A@0+300 IMAGING:A@300+1200/Lx20");
  EXPECT_EQ(r.wallStop(), OverheadState::NO_WALL);
}

// A walled visit leaves the filter of its last frame in the wheel.
TEST(ReservedWallsInTheRun, AVisitLeavesItsLastFilter) {
  const TargetRef comet = target("Comet", {}, 0, std::nullopt, std::string("comet"));
  const TargetRef a = target("A", {plan("L", 3600, 60)});
  Reservation visit{.id = "v", .kind = "visit", .targetId = "comet"};
  visit.host = comet;
  visit.startEpochSec = T0 + 600;
  visit.endEpochSec = T0 + 600 + 300 + 120;  // the slew, then one L and one Ha frame
  visit.visitCycle = ExposureCycle({CycleUnit(FilterType("L"), 60, 0, 0, std::nullopt, 1),
                                    CycleUnit(FilterType("Ha"), 60, 0, 0, std::nullopt, 1)});
  const auto plain = session({a}, {{T0, T0 + 3600}});
  auto f = plain->fields();
  f.motions = {vesperline::testing::night::still(comet)};
  f.reservations = {visit};
  const ImagingSession s(std::move(f), optimizer::VisitTimeline::shared());
  ASSERT_EQ(s.reservationWalls().walls.size(), 1u);
  LockRunner r(s, allValidBins(s));
  ASSERT_TRUE(r.beginNight(0, {T0, T0 + 3600}));
  r.skipTo(T0 + 600);
  EXPECT_EQ(r.t(), T0 + 1020);
  EXPECT_EQ(r.lastExposedFilter(), r.context().filterIdOf("Ha"));
  EXPECT_EQ(describe(r), "SLEW:Comet@600+300 RESERVED:Comet@900+120");
}

}  // namespace
}  // namespace vesperline::optimizer
