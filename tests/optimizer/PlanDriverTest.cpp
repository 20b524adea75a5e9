/*
 * Runs PolicyDriver over small sessions and compares the finished schedule, slot by slot, with a
 * text form. The driver gets a session, its bins and a factory that builds the policy around the
 * driver's own runner. It then asks the policy for candidates, and for whether to keep a lock,
 * while walls are placed whatever the policy answers. InOrderPolicy serves the plain cases, and
 * RecordingPolicy covers refusals, early releases and the size of the offered pool.
 */
#include <gtest/gtest.h>

#include "optimizer/OptimizerTesting.h"
#include "optimizer/PlanDriver.h"

namespace vesperline::optimizer {
namespace {

using namespace testing;

// Records what the driver offers; `release` makes reconsider end every lock once its
// minimum imaging time is reached; `refuse` answers every ask with NO_TARGET.
class RecordingPolicy final : public SchedulingPolicy {
 public:
  // Lives outside the policy because the factory gives the policy away as a unique_ptr; the test
  // reads the log after the run, so it must outlive the policy.
  struct Log {
    std::vector<std::size_t> poolSizes;
    int asks = 0;
  };
  RecordingPolicy(LockRunner& runner, Log& log, bool release = false, bool refuse = false)
      : runner_(runner), log_(log), release_(release), refuse_(refuse) {}
  std::int32_t candidateAt(std::int32_t index, std::int32_t, const BinInfo&,
                           std::span<const std::int32_t> candidates) override {
    ++log_.asks;
    // Index 0 opens a round of asking, so the pool size is noted once per round while asks counts
    // every call.
    if (index == 0) log_.poolSizes.push_back(candidates.size());
    return refuse_ ? NO_TARGET : candidates[static_cast<std::size_t>(index)];
  }
  std::int32_t reconsider(std::int32_t, const BinInfo&) override {
    return release_ ? NO_TARGET : runner_.lockedTarget();
  }

 private:
  LockRunner& runner_;
  Log& log_;
  bool release_, refuse_;
};

// Lists slots in schedule order with starts relative to T0. Reserved slots appear as OTHER, like
// any type besides imaging and slew.
std::string slotsOf(const ImagingSession& s, const Schedule& schedule) {
  std::string out;
  for (const auto& slot : schedule.slots) {
    if (!out.empty()) out += ' ';
    out += (slot.type == SlotType::IMAGING ? "IMAGING:"
            : slot.type == SlotType::SLEW  ? "SLEW:"
                                           : "OTHER:") +
           slot.target->displayName + "@" + std::to_string(slot.startEpochSec - T0) + "+" +
           std::to_string(slot.durationSeconds);
  }
  (void)s;
  return out;
}

TEST(PolicyDriverTest, NoBinsGiveAnEmptyScheduleWithoutAPolicy) {
  const TargetRef host = target("H", {});
  const auto s = session({target("A", {plan("L", 3600, 60)})}, {{T0, T0 + 600}}, criteria(), {},
                         {wall(host, T0 + 100, T0 + 200, 0, T0)});
  // Set by the factory, so it tells whether the driver ever asked for a policy. With no bins it
  // must not, and even the session's wall yields no slot.
  bool made = false;
  const Schedule schedule = PolicyDriver::run(*s, makeBinList({}), [&](LockRunner& r) {
    made = true;
    return std::make_unique<InOrderPolicy>(r);
  });
  EXPECT_TRUE(schedule.slots.empty());
  EXPECT_FALSE(made);
  EXPECT_FALSE(schedule.fitnessObjectives);
  EXPECT_EQ(schedule.fitnessScore, 0.0);
}

TEST(PolicyDriverTest, NightsAreSimulatedInStartOrder) {
  const std::int64_t day = 86400;
  // The later night is listed first. The plan needs just two 60 s frames, so the earlier night
  // completes it and the later one stays empty; following the listed order would put the slots a
  // day later.
  const auto s = session({target("A", {plan("L", 120, 60)})}, {{T0 + day, T0 + day + 600}, {T0, T0 + 600}});
  const Schedule schedule =
      PolicyDriver::run(*s, allValidBins(*s), [](LockRunner& r) { return std::make_unique<InOrderPolicy>(r); });
  EXPECT_EQ(slotsOf(*s, schedule), "SLEW:A@0+300 IMAGING:A@300+120");
}

TEST(PolicyDriverTest, ABinLimitOfZeroLeavesOnlyTheWalls) {
  const TargetRef host = target("H", {});
  const auto s = session({target("A", {plan("L", 3600, 60)})}, {{T0, T0 + 600}, {T0 + 86400, T0 + 86400 + 600}},
                         criteria(), {},
                         {wall(host, T0 + 100, T0 + 200, 0, T0),
                          wall(host, T0 + 86400 + 100, T0 + 86400 + 200, 1, T0 + 86400)});
  // The final argument, 0, is the bin limit: no imaging is planned, yet both nights are still
  // walked for their walls. The slew to the host is cut from 300 s to the wall's 100 s, which
  // leaves the reserved slot 0 s long.
  const Schedule schedule = PolicyDriver::run(
      *s, allValidBins(*s), [](LockRunner& r) { return std::make_unique<InOrderPolicy>(r); }, 0);
  EXPECT_EQ(slotsOf(*s, schedule), "SLEW:H@100+100 OTHER:H@200+0 SLEW:H@86500+100 OTHER:H@86600+0");
}

TEST(PolicyDriverTest, WhenNoCandidateHasEnoughOpportunityAllAreOffered) {
  // Both want more than their 60-minute minimum, which a 30-minute night never holds.
  const auto s =
      session({target("A", {plan("L", 7200, 60)}, 60), target("B", {plan("L", 7200, 60)}, 60)}, {{T0, T0 + 1800}});
  RecordingPolicy::Log log;
  PolicyDriver::run(*s, allValidBins(*s), [&](LockRunner& r) { return std::make_unique<RecordingPolicy>(r, log); });
  ASSERT_FALSE(log.poolSizes.empty());
  // Filtering by opportunity would leave nobody, so the driver falls back to both targets instead
  // of an empty pool.
  EXPECT_EQ(log.poolSizes.front(), 2u);
}

TEST(PolicyDriverTest, RefusedLocksMoveTheClockOnOneBin) {
  // The wall 200 s ahead refuses every lock (a slew takes 300 s); the bin after it is free.
  const TargetRef host = target("H", {});
  const auto s = session({target("A", {plan("L", 120, 60)})}, {{T0, T0 + 1800}}, criteria(), {},
                         {wall(host, T0 + 200, T0 + 400, 0, T0)});
  const Schedule schedule =
      PolicyDriver::run(*s, allValidBins(*s), [](LockRunner& r) { return std::make_unique<InOrderPolicy>(r); });
  // The wall ends at 400, inside the second bin, and A's slew starts right there rather than at
  // the next bin edge: 400 + 300 = 700 for the first frame.
  EXPECT_EQ(slotsOf(*s, schedule), "SLEW:H@200+200 OTHER:H@400+0 SLEW:A@400+300 IMAGING:A@700+120");
  // A policy that names no target fails every attempt the same way.
  RecordingPolicy::Log log;
  const Schedule none = PolicyDriver::run(
      *s, allValidBins(*s), [&](LockRunner& r) { return std::make_unique<RecordingPolicy>(r, log, false, true); });
  EXPECT_EQ(slotsOf(*s, none), "SLEW:H@200+200 OTHER:H@400+0");
  // More than one ask shows that the run went on after the first refusal, and its return shows
  // that refusals cannot hold it in place forever.
  EXPECT_GT(log.asks, 1);
}

TEST(PolicyDriverTest, AnEndedLockMayStartAgainOnTheSameTargetWithAFreeSlew) {
  // Three 60 s frames are wanted and the minimum is one minute, so the releasing policy ends the
  // lock after each frame. Every new lock on A still gets a slew slot, but of 0 s since the
  // telescope is already there.
  const auto s = session({target("A", {plan("L", 180, 60)}, 1)}, {{T0, T0 + 1800}});
  RecordingPolicy::Log log;
  const Schedule schedule = PolicyDriver::run(
      *s, allValidBins(*s), [&](LockRunner& r) { return std::make_unique<RecordingPolicy>(r, log, true); });
  EXPECT_EQ(slotsOf(*s, schedule),
            "SLEW:A@0+300 IMAGING:A@300+60 SLEW:A@360+0 IMAGING:A@360+60 SLEW:A@420+0 IMAGING:A@420+60");
}

}  // namespace
}  // namespace vesperline::optimizer
