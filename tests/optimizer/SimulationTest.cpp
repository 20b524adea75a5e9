#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <thread>

#include "optimizer/AllocationCount.h"
#include "optimizer/OptimizerTesting.h"
#include "optimizer/PlanDriver.h"
#include "optimizer/TimeBins.h"
#include "testing/SimulationFixtures.h"

using vesperline::testing::AllocationCount;

namespace vesperline::optimizer {
namespace {

using vesperline::testing::GenePolicy;
using vesperline::testing::syntheticGenomes;
using vesperline::testing::syntheticSession;

struct Synthetic {
  std::shared_ptr<const ImagingSession> session;
  std::shared_ptr<const RunContext> context;
  std::vector<std::vector<double>> genomes;

  explicit Synthetic(vesperline::testing::SyntheticOptions options = {}, std::size_t genomeCount = 4) {
    session = syntheticSession(options);
    context = RunContext::of(*session, precompute(*session));
    genomes = syntheticGenomes(genomeCount, static_cast<std::size_t>(context->binCount()), 7);
  }

  Schedule simulate(LockRunner& runner, const std::vector<double>& genome) const {
    runner.reset();
    GenePolicy policy(runner, genome);
    PolicyDriver::simulate(runner, policy);
    return runner.build();
  }
};

std::int64_t imagingSeconds(const Schedule& s) {
  std::int64_t sum = 0;
  for (const auto& slot : s.slots) {
    if (slot.type == SlotType::IMAGING) sum += slot.durationSeconds;
  }
  return sum;
}

TEST(Simulation, ASyntheticWeekIsImagedAndSlotsNeverOverlap) {
  Synthetic w;
  LockRunner runner(w.context);
  const Schedule schedule = w.simulate(runner, w.genomes[0]);
  EXPECT_GT(imagingSeconds(schedule), 7 * 3600);
  std::vector<ScheduleSlot> slots = schedule.slots;
  std::stable_sort(slots.begin(), slots.end(), [](auto& a, auto& b) { return a.startEpochSec < b.startEpochSec; });
  for (std::size_t i = 1; i < slots.size(); ++i) {
    ASSERT_LE(slots[i - 1].endEpochSec(), slots[i].startEpochSec) << i;
  }
  // Every frame started before its night's end.
  for (const auto& slot : schedule.slots) {
    if (slot.type != SlotType::IMAGING) continue;
    const auto& ranges = w.session->twilightRanges();
    EXPECT_TRUE(std::any_of(ranges.begin(), ranges.end(), [&](const TwilightRange& r) {
      return r.first <= slot.startEpochSec && slot.startEpochSec < r.last;
    }));
  }
}

TEST(Simulation, AReusedRunnerGivesWhatAFreshRunnerGives) {
  // Twice over: the second round finds every slot's sky kept from the first.
  Synthetic w;
  LockRunner reused(w.context);
  for (int round = 0; round < 2; ++round) {
    for (const auto& genome : w.genomes) {
      LockRunner fresh(w.context);
      const Schedule expected = w.simulate(fresh, genome);
      EXPECT_EQ(w.simulate(reused, genome), expected);
    }
  }
}

TEST(Simulation, TheRunnersDirectFilterScoringScoresAsTheVirtualOne) {
  // At every pick of a simulation, each candidate's score as the runner's terms take it
  // (every term and contest query called directly) against the sum of the terms' virtual
  // contributions through the contest interface: the same bits; and the runner's pick,
  // which works the candidates' values out together, chooses the candidate those scores
  // choose, from the runner's own list as from a copy of it.
  struct Checking final : FilterSelector {
    ScoredFilterSelector inner;
    std::size_t checked = 0;
    std::size_t differing = 0;
    void onLockStart(std::span<const std::int32_t> plans) override { inner.onLockStart(plans); }
    FilterCandidate pick(const FilterPick& pick, const FilterContest& contest) override {
      const auto& runner = dynamic_cast<const LockRunner&>(contest);
      const FilterCandidate chosen = inner.pickFrom(pick, runner);
      const std::vector<FilterCandidate> copy(pick.candidates.begin(), pick.candidates.end());
      if (!(inner.pickFrom(FilterPick{copy, pick.binIdx, pick.bin, pick.target}, runner) == chosen)) ++differing;
      inner.prepareFrom(pick, runner);
      FilterCandidate best = pick.candidates.front();
      for (const FilterCandidate& c : pick.candidates) {
        const double score = inner.scoreOf(c, contest);
        if (!sameDouble(inner.scoreFrom(c, runner), score)) ++differing;
        if (compareTotal(score, inner.scoreOf(best, contest)) > 0) best = c;
        ++checked;
      }
      if (pick.candidates.size() > 1 && !(best == chosen)) ++differing;
      return chosen;
    }
    void onScoredWin(std::int32_t winnerIdx) override { inner.onScoredWin(winnerIdx); }
  };
  Synthetic w;
  auto checking = std::make_unique<Checking>();
  const Checking& check = *checking;
  LockRunner runner(w.context, std::nullopt, std::move(checking));
  LockRunner plain(w.context);
  for (const auto& genome : w.genomes) EXPECT_EQ(w.simulate(runner, genome), w.simulate(plain, genome));
  EXPECT_GT(check.checked, 1000u);
  EXPECT_EQ(check.differing, 0u);
}

TEST(Simulation, FilterTermsOfWeightZeroLeaveThePicksAsScoringEveryTermDoes) {
  // The runner leaves a term of weight 0 out of its picks only while the term's share is
  // a number at every pick: its schedules equal those of a selector that prepares and
  // scores every term through the virtual interface. A dither time of -5 minutes makes
  // the rotation penalty of a dithering 5-minute frame infinite, so that term stays in.
  struct Case {
    const char* name;
    double work;
    double moon;
    double rotation;
    double ditherMinutes;
    IdleTerms idle;  // what the runner leaves out
  };
  const Case cases[] = {
      {"work", 0.0, 1.0, 1.0, 1.0, {.work = true}},
      {"moon", 1.0, 0.0, 1.0, 1.0, {.moon = true}},
      {"rotation", 1.0, 1.0, 0.0, 1.0, {.rotation = true}},
      {"all three", 0.0, 0.0, 0.0, 1.0, {.work = true, .moon = true, .rotation = true}},
      {"rotation with a negative dither time", 1.0, 1.0, 0.0, -5.0, {}},
  };
  for (const Case& k : cases) {
    vesperline::testing::SyntheticOptions options;
    options.adjustCriteria = [&](OptimizationCriteria& c) {
      c.filterWorkRemainingWeight = k.work;
      c.filterMoonRestrictivenessWeight = k.moon;
      c.filterRotationWeight = k.rotation;
      c.ditherMinutes = k.ditherMinutes;
    };
    Synthetic w(options);
    LockRunner runner(w.context);
    EXPECT_EQ(runner.idleTerms().work, k.idle.work) << k.name;
    EXPECT_EQ(runner.idleTerms().moon, k.idle.moon) << k.name;
    EXPECT_EQ(runner.idleTerms().rotation, k.idle.rotation) << k.name;
    LockRunner everyTerm(w.context, std::nullopt,
                         std::make_unique<ScoredFilterSelector>(ScoredFilterSelector::defaultTerms()));
    for (const auto& genome : w.genomes) EXPECT_EQ(w.simulate(runner, genome), w.simulate(everyTerm, genome)) << k.name;
  }
}

TEST(Simulation, OneGenomeGivesTheSameScheduleOnSixteenThreadsAtOnce) {
  Synthetic w;
  std::vector<Schedule> expected;
  {
    LockRunner runner(w.context);
    for (const auto& genome : w.genomes) expected.push_back(w.simulate(runner, genome));
  }
  constexpr int THREADS = 16;
  std::vector<std::vector<Schedule>> got(THREADS);
  std::barrier start(THREADS);
  std::vector<std::thread> threads;
  for (int i = 0; i < THREADS; ++i) {
    threads.emplace_back([&, i] {
      LockRunner runner(w.context);
      start.arrive_and_wait();
      // Each thread takes the genomes in its own order.
      for (std::size_t k = 0; k < w.genomes.size(); ++k) {
        const std::size_t g = (k + static_cast<std::size_t>(i)) % w.genomes.size();
        got[static_cast<std::size_t>(i)].resize(w.genomes.size());
        got[static_cast<std::size_t>(i)][g] = w.simulate(runner, w.genomes[g]);
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < THREADS; ++i) EXPECT_EQ(got[static_cast<std::size_t>(i)], expected) << "thread " << i;
}

TEST(Simulation, AWarmRunnerAllocatesNothingWhileItSimulates) {
  Synthetic w;
  LockRunner runner(w.context);
  for (const auto& genome : w.genomes) w.simulate(runner, genome);  // warm-up
  long total = 0;
  for (const auto& genome : w.genomes) {
    runner.reset();
    GenePolicy policy(runner, genome);
    AllocationCount count;
    PolicyDriver::simulate(runner, policy);
    total += count.allocations();
    EXPECT_GT(runner.slots().size(), 100u);
  }
  EXPECT_EQ(total, 0);
}

// hasEnoughOpportunity as defined: the remaining demand fits in the minimum imaging time,
// or the feasible seconds ahead (the full scan to the night's end) cover it.
bool enoughOpportunityByFullScan(const LockRunner& r, std::int32_t target) {
  const std::int64_t minSec = r.context().minImagingSec(target);
  if (r.remainingDemandSec(target) <= static_cast<double>(minSec)) return true;
  return minSec <= r.feasibleAheadSec(target, r.localBinIdx(r.t()));
}

// Checks, at every lock search, that the bounded look-ahead answers as the full scan does.
struct Checks {
  long checked = 0, mismatches = 0, enough = 0;
};

class CheckingPolicy final : public SchedulingPolicy {
 public:
  CheckingPolicy(LockRunner& runner, std::span<const double> genes, Checks& checks)
      : runner_(runner), inner_(runner, genes), checks_(checks) {}
  std::int32_t candidateAt(std::int32_t index, std::int32_t binIdx, const BinInfo& bin,
                           std::span<const std::int32_t> candidates) override {
    if (index == 0) {
      for (std::int32_t t = 0; t < runner_.context().sessionTargetCount(); ++t) {
        ++checks_.checked;
        if (runner_.hasEnoughOpportunity(t) != enoughOpportunityByFullScan(runner_, t)) ++checks_.mismatches;
        if (runner_.hasEnoughOpportunity(t)) ++checks_.enough;
      }
    }
    return inner_.candidateAt(index, binIdx, bin, candidates);
  }
  std::int32_t reconsider(std::int32_t binIdx, const BinInfo& bin) override { return inner_.reconsider(binIdx, bin); }

 private:
  LockRunner& runner_;
  vesperline::testing::GenePolicy inner_;
  Checks& checks_;
};

TEST(Simulation, TheBoundedOpportunityLookAheadAgreesWithTheFullScan) {
  for (bool walls : {false, true}) {
    SCOPED_TRACE(walls);
    vesperline::testing::SyntheticOptions options;
    options.nights = 3;
    if (walls) {
      const auto probe = syntheticSession(options);
      // A host high over the site through the walls' hours, crossing the meridian between
      // each night's two walls, far enough from both.
      const auto host = testing::target("Host", {}, 0, std::nullopt, std::nullopt, 165.0, 40.0);
      for (std::int32_t n = 0; n < 3; ++n) {
        const TwilightRange night = probe->twilightRanges()[static_cast<std::size_t>(n)];
        options.walls.push_back(testing::wall(host, night.first + 5000, night.first + 7000, n, night.first));
        options.walls.push_back(testing::wall(host, night.first + 14000, night.first + 15000, n, night.first));
      }
    }
    Synthetic w(options, 6);
    for (const auto& genome : w.genomes) {
      Checks checks;
      PolicyDriver::run(*w.session, w.context->bins(),
                        [&](LockRunner& r) { return std::make_unique<CheckingPolicy>(r, genome, checks); });
      EXPECT_EQ(checks.mismatches, 0);
      EXPECT_GT(checks.checked, 100);
      EXPECT_GT(checks.enough, 0);
      EXPECT_LT(checks.enough, checks.checked);
    }
  }
}

}  // namespace
}  // namespace vesperline::optimizer
