#include <gtest/gtest.h>

#include "app/reservations/VisitTimeline.h"
#include "model/ReservationTesting.h"
#include "optimizer/LockRunner.h"
#include "optimizer/OptimizerTesting.h"

// The lock runner against the walls a session makes of its reservations: every wall here
// comes from the reservation checks, so the runner meets walls as planning hands them.
namespace vesperline::optimizer {
namespace {

using namespace testing;

// A transit of `host` over [start, end), through `filter` when given.
Reservation transit(const TargetRef& host, std::int64_t start, std::int64_t end,
                    std::optional<std::string> filter = std::nullopt) {
  Reservation r{.id = "r" + std::to_string(start), .kind = "transit", .targetId = host->targetId.value_or("host")};
  r.host = host;
  r.startEpochSec = start;
  r.endEpochSec = end;
  r.filterName = std::move(filter);
  return r;
}

// The simulation tests' session (48 N, 11 E; T0 is 22:13:20 UTC on 2023-11-14, deep in
// darkness, with the hosts 60 degrees up and well past the meridian) holding reservations
// that must all be walled.
std::shared_ptr<const ImagingSession> sessionWith(std::vector<TargetRef> targets, std::vector<TwilightRange> nights,
                                                  std::vector<Reservation> reservations,
                                                  OptimizationCriteria crit = criteria()) {
  const auto plain = session(std::move(targets), std::move(nights), std::move(crit));
  std::stable_sort(reservations.begin(), reservations.end(),
                   [](const Reservation& x, const Reservation& y) { return compareReservations(x, y) < 0; });
  auto f = plain->fields();
  f.reservations = std::move(reservations);
  auto s = std::make_shared<const ImagingSession>(std::move(f), vesperline::reservations::VisitTimeline::shared());
  for (const auto& line : s->reservationWalls().lines()) EXPECT_EQ(line.rfind("reserved for ", 0), 0u) << line;
  EXPECT_EQ(s->reservationWalls().walls.size(), s->reservations().size());
  s->prepare();
  return s;
}

struct OneTarget {
  TargetRef a = target("A", {plan("L", 3600, 60)});
  std::shared_ptr<const ImagingSession> s;
  std::unique_ptr<LockRunner> runner;

  explicit OneTarget(std::vector<Reservation> reservations, OptimizationCriteria crit = criteria()) {
    s = sessionWith({a}, {{T0, T0 + 3600}}, std::move(reservations), std::move(crit));
    runner = std::make_unique<LockRunner>(*s, allValidBins(*s));
  }
};

TEST(LockRunnerWalls, AnExactFitToTheNextWallIsAllowedAndOneSecondMoreIsRefused) {
  struct Case {
    std::int64_t wallStart;  // relative to T0
    bool locks;
    bool policyAsked;  // the first exposure step ran (minimum imaging time 0 asks at once)
  };
  // Slew 300 s + one 60 s frame = 360 s.
  for (const Case& c :
       {Case{360, true, true}, Case{359, false, true}, Case{300, false, true}, Case{299, false, false}}) {
    SCOPED_TRACE(c.wallStart);
    const TargetRef host = target("H", {});
    OneTarget f({transit(host, T0 + c.wallStart, T0 + 1800)});
    int asked = 0;
    auto reconsider = [&](std::int32_t, const BinInfo&) {
      ++asked;
      return f.runner->lockedTarget();
    };
    ASSERT_TRUE(f.runner->beginNight(0, {T0, T0 + 3600}));
    EXPECT_EQ(f.runner->tryLock(0, {}, reconsider), c.locks);
    EXPECT_EQ(asked > 0, c.policyAsked);
    EXPECT_EQ(describe(*f.runner), c.locks ? "SLEW:A@0+300 IMAGING:A@300+60/Lx1" : "");
  }
}

TEST(LockRunnerWalls, CanStartLockAssumesAFullSlewForNoCandidatesAndIgnoresWalls) {
  OneTarget f({transit(target("H", {}), T0 + 60, T0 + 3000)});
  LockRunner& r = *f.runner;
  ASSERT_TRUE(r.beginNight(0, {T0, T0 + 3600}));
  r.setT(T0 + 3300);
  EXPECT_FALSE(r.canStartLock({}));  // 3300 + 300 is the night's end
  r.setT(T0 + 3299);
  EXPECT_TRUE(r.canStartLock({}));  // although a wall lies ahead... and behind
  r.setT(T0 + 3599);
  const std::int32_t a[] = {0};
  EXPECT_FALSE(r.canStartLock(a));
}

TEST(LockRunnerWalls, AWallShorterThanTheSlewIsAllSlewAndAZeroSecondReservation) {
  OneTarget f({transit(target("H", {}), T0 + 1000, T0 + 1100)});
  KeepLock keep{f.runner.get()};
  LockRunner& r = *f.runner;
  ASSERT_TRUE(r.beginNight(0, {T0, T0 + 3600}));
  ASSERT_TRUE(r.tryLock(0, {}, keep));
  r.releaseLock();
  r.skipTo(T0 + 1000);
  EXPECT_EQ(describe(r), "SLEW:A@0+300 IMAGING:A@300+60/Lx1 SLEW:H@1000+100 RESERVED:H@1100+0");
  EXPECT_EQ(r.t(), T0 + 1100);
  EXPECT_EQ(r.wallStop(), OverheadState::NO_WALL);
}

TEST(LockRunnerWalls, TheSlewIntoAWallIsFreeFromTheVerySameObjectOnly) {
  // The host is the session's own target object in one case, an equal copy in the other.
  for (bool sameObject : {true, false}) {
    SCOPED_TRACE(sameObject);
    const TargetRef a = target("A", {plan("L", 3600, 60)});
    const TargetRef host = sameObject ? a : std::make_shared<const Target>(*a);
    auto s = sessionWith({a}, {{T0, T0 + 3600}}, {transit(host, T0 + 600, T0 + 1200, "Ha")});
    LockRunner r(*s, allValidBins(*s));
    KeepLock keep{&r};
    ASSERT_TRUE(r.beginNight(0, {T0, T0 + 3600}));
    ASSERT_TRUE(r.tryLock(0, {}, keep));
    r.releaseLock();
    r.skipTo(T0 + 600);
    EXPECT_EQ(describe(r), sameObject ? "SLEW:A@0+300 IMAGING:A@300+60/Lx1 SLEW:A@600+0 RESERVED:A@600+600"
                                      : "SLEW:A@0+300 IMAGING:A@300+60/Lx1 SLEW:A@600+300 RESERVED:A@900+300");
    // Past the wall: the wall's filter is in the wheel and no lock is active.
    EXPECT_EQ(r.t(), T0 + 1200);
    EXPECT_EQ(r.lastExposedFilter(), r.context().filterIdOf("Ha"));
    EXPECT_EQ(r.lockedTarget(), kNoTarget);
  }
}

TEST(LockRunnerWalls, SkippingOntoAWallPassesItAndSkippingBackPassesWallsButKeepsTheClock) {
  const TargetRef host = target("H", {});
  OneTarget f({transit(host, T0 + 300, T0 + 700), transit(host, T0 + 1500, T0 + 1600)});
  LockRunner& r = *f.runner;
  ASSERT_TRUE(r.beginNight(0, {T0, T0 + 3600}));
  r.skipBin();  // lands exactly on the first wall's start
  EXPECT_EQ(r.t(), T0 + 700);
  EXPECT_EQ(r.wallStop(), T0 + 1500);
  r.setT(T0 + 2000);
  r.skipTo(T0 + 1500);
  EXPECT_EQ(r.t(), T0 + 2000);
  EXPECT_EQ(r.nextWall(), 2);
  EXPECT_EQ(describe(r), "SLEW:H@300+300 RESERVED:H@600+100 SLEW:H@1500+0 RESERVED:H@1500+100");
}

TEST(LockRunnerWalls, NightsWithoutBinsStillWriteEarlierWalls) {
  const TargetRef a = target("A", {plan("L", 3600, 60)});
  const TargetRef host = target("H", {});
  const std::int64_t day = 86400;
  auto s = sessionWith({a}, {{T0, T0 + 3600}, {T0 + day, T0 + day + 1200}, {T0 + 2 * day, T0 + 2 * day + 1200}},
                       {transit(host, T0 + 600, T0 + 900), transit(host, T0 + day + 10, T0 + day + 20)});
  ASSERT_EQ(s->reservationWalls().walls[1].nightIndex, 1);
  // The bins of every night but the second.
  std::vector<BinInfo> bins;
  const std::vector<std::int32_t> valid = {0};
  for (std::int32_t n : {0, 2}) {
    const TwilightRange& night = s->twilightRanges()[static_cast<std::size_t>(n)];
    for (std::int64_t t = night.first; t < night.last; t += s->effectiveBinSec()) bins.push_back(bin(*s, t, n, valid));
  }
  LockRunner r(*s, makeBinList(std::move(bins)));
  EXPECT_EQ(r.context().nightFirstBin(2), 12);

  EXPECT_FALSE(r.beginNight(1, {T0 + day, T0 + day + 1200}));
  EXPECT_EQ(describe(r), "SLEW:H@600+300 RESERVED:H@900+0");
  ASSERT_TRUE(r.beginNight(2, {T0 + 2 * day, T0 + 2 * day + 1200}));
  EXPECT_EQ(r.localBinIdx(T0), 0);
  EXPECT_EQ(r.localBinIdx(T0 + 2 * day + 999), 3);
  EXPECT_EQ(r.localBinIdx(T0 + 3 * day), 3);
  EXPECT_EQ(r.binAt(T0 + 3 * day).binIdx, 15);
  // The night-1 wall was never reached by a clock: the next night start wrote it.
  EXPECT_EQ(describe(r), "SLEW:H@600+300 RESERVED:H@900+0 SLEW:H@86410+10 RESERVED:H@86420+0");
}

TEST(LockRunnerWalls, BuildWithoutANightWritesOnlyTheWalls) {
  const TargetRef host = target("H", {});
  OneTarget f({transit(host, T0 + 600, T0 + 1200)});
  const Schedule schedule = f.runner->build();
  ASSERT_EQ(schedule.slots.size(), 2u);
  EXPECT_EQ(schedule.slots[0].type, SlotType::SLEW);
  EXPECT_EQ(schedule.slots[0].durationSeconds, 300);
  EXPECT_EQ(schedule.slots[1].type, SlotType::RESERVED);
  EXPECT_EQ(schedule.slots[1].target, host);
  OneTarget none({});
  EXPECT_TRUE(none.runner->build().slots.empty());
}

// A reservation the checks refuse is no wall: the runner images straight through it.
TEST(LockRunnerWalls, RefusedReservationsAreNoWalls) {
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
TEST(LockRunnerWalls, AVisitLeavesItsLastFilter) {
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
  const ImagingSession s(std::move(f), reservations::VisitTimeline::shared());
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
