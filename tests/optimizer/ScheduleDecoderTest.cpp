/*
 * Checks how genes become a schedule, first through DwellPolicy alone and then through
 * ScheduleDecoder as a whole. A selection gene picks a candidate for its bin, and an optional
 * dwell gene sets how long the resulting lock is held before the policy picks again. The policy
 * keeps state: candidateAt records the target and dwell that reconsider later consults, so the
 * tests call them in that order. The decoder tests cover the genome's length and layout, the
 * length of a night, and equal results when several threads share one decoder.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "OptimizerTesting.h"
#include "geneloom/Geneloom.h"
#include "optimizer/DwellPolicy.h"
#include "optimizer/ScheduleDecoder.h"

namespace vesperline::optimizer {
namespace {

using namespace testing;

// As a gene it must still decode to something definite: the first candidate, or the minimum dwell.
const double NaN = std::numeric_limits<double>::quiet_NaN();

// Four targets, one night T0..T0+8h of 300 s bins, every block valid everywhere.
struct FourTargets {
  // Members are destroyed in reverse order, so the runner goes before the bins and the session it
  // was built from.
  std::shared_ptr<const ImagingSession> s;
  BinList bins;
  std::unique_ptr<LockRunner> runner;

  // Passing a mosaic puts all four targets in one group. The minimum imaging time is a parameter
  // because it is the lower bound of a dwell, and tests of the dwell gene itself set it to 0.
  explicit FourTargets(OptimizationCriteria crit = criteria(), std::int32_t minMinutes = 20,
                       std::optional<std::string> mosaic = std::nullopt) {
    std::vector<TargetRef> targets;
    for (const char* name : {"A", "B", "C", "D"}) {
      targets.push_back(target(name, {plan("L", 36000, 300)}, minMinutes, mosaic));
    }
    s = session(targets, {{T0, T0 + 8 * 3600}}, crit);
    bins = allValidBins(*s);
    runner = std::make_unique<LockRunner>(*s, bins);
  }
};

TEST(DwellPolicyTest, SelectionGeneWalksTheCandidatesCyclicallyFromItsPick) {
  FourTargets f;
  const std::vector<std::int32_t> candidates{0, 1, 2, 3};
  struct Case {
    double gene;
    std::vector<std::int32_t> attempts;
  };
  // The pick is the gene times the candidate count, truncated: 0.6 x 4 = 2.4 gives index 2, 0.249
  // x 4 = 0.996 gives 0 and 0.25 x 4 gives 1. A gene of 1.0 would give 4, one past the end, and is
  // held at 3.
  const Case cases[] = {
      {0.6, {2, 3, 0, 1}},
      {0.0, {0, 1, 2, 3}},
      {1.0, {3, 0, 1, 2}},
      {NaN, {0, 1, 2, 3}},
      {0.249, {0, 1, 2, 3}},
      {0.25, {1, 2, 3, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gene);
    std::vector<double> sel(f.bins->size(), c.gene);
    DwellPolicy policy(*f.runner, sel, {}, {}, 1.0, 1.0);
    // Attempt i takes the candidate i places after the pick and wraps around, so four attempts
    // offer each candidate once. Index 2 yields 2, 3, 0, 1.
    for (std::int32_t i = 0; i < 4; ++i) {
      EXPECT_EQ(policy.candidateAt(i, 0, *(*f.bins)[0], candidates), c.attempts[static_cast<std::size_t>(i)]);
    }
  }
  std::vector<double> ones(f.bins->size(), 1.0);
  DwellPolicy three(*f.runner, ones, {}, {}, 1.0, 1.0);
  // The result is the target stored in the list, not its position, which the earlier list 0..3
  // could not tell apart.
  EXPECT_EQ(three.candidateAt(0, 0, *(*f.bins)[0], std::vector<std::int32_t>{1, 2, 3}), 3);  // index 2 of 3
}

TEST(DwellPolicyTest, DwellSecondsFromTheDwellGeneAndTheMinimumImagingTime) {
  struct Case {
    const char* what;
    std::int32_t minMinutes;
    std::optional<double> dwellGene;  // none: no dwell genes
    double scale;
    std::int64_t nightSec;
    std::int64_t dwell;
  };
  // The dwell is gene x scale x night seconds, truncated, but no less than the minimum imaging
  // time. 0.5 x 1.0 x 28800 = 14400 s stands against 20 minutes (1200 s) but is raised by 300
  // minutes to 18000 s.
  const Case cases[] = {
      {"no dwell genes: the minimum imaging time", 20, std::nullopt, 1.0, 28800, 1200},
      {"gene 0.5 x scale 1.0 x 28800 s", 20, 0.5, 1.0, 28800, 14400},
      {"gene 0.5 x scale 0.5", 20, 0.5, 0.5, 28800, 7200},
      {"raised to the minimum imaging time", 300, 0.5, 1.0, 28800, 18000},
      {"gene 0 gives the minimum", 20, 0.0, 1.0, 28800, 1200},
      {"NaN gives the minimum", 20, NaN, 1.0, 28800, 1200},
      {"truncated toward zero", 0, 0.3333, 1.0, 1000, 333},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FourTargets f(criteria(), c.minMinutes);
    const std::vector<double> sel(f.bins->size(), 0.1);
    const std::vector<double> dur = c.dwellGene ? std::vector<double>(f.bins->size(), *c.dwellGene) : std::vector<double>{};
    const std::vector<std::int64_t> nightSec{c.nightSec};
    DwellPolicy policy(*f.runner, sel, dur, nightSec, c.scale, 1.0);
    // This call has to come first: it stores the dwell that the next lines read. The dwell gene is
    // the one of the bin passed in, here bin 3.
    EXPECT_EQ(policy.candidateAt(0, 3, *(*f.bins)[3], std::vector<std::int32_t>{0, 1}), 0);
    EXPECT_EQ(policy.dwellTarget(), 0);
    EXPECT_EQ(policy.dwellSec(), c.dwell);
    EXPECT_EQ(policy.capFromSec(), DwellPolicy::NEVER);  // not a balanced panel
  }
}

TEST(DwellPolicyTest, BalancedPanelsGetTheFloorAndAHandOffCap) {
  OptimizationCriteria crit = criteria();
  crit.balanceMosaicPanels = true;
  crit.mosaicPanelHandoffHours = 1.0;
  FourTargets f(crit, 5, std::string("mosaic-1"));
  // Checked before anything else because without balancing the policy would have no panel groups
  // to look at.
  ASSERT_TRUE(f.runner->balancingPanels());
  const std::vector<double> sel(f.bins->size(), 0.1);
  DwellPolicy policy(*f.runner, sel, {}, {}, 1.0, 1.0);
  ASSERT_EQ(policy.panelsOfGroup().size(), 1u);
  EXPECT_EQ(policy.panelsOfGroup()[0], (std::vector<std::int32_t>{0, 1, 2, 3}));
  const std::int32_t chosen = policy.candidateAt(0, 0, *(*f.bins)[0], std::vector<std::int32_t>{0, 1, 2, 3});
  EXPECT_EQ(chosen, 0);  // one group; panels by completion, then session order
  // The minimum of 5 minutes would be 300 s; a balanced panel is raised to 900 s, and its hand-off
  // cap starts at that same moment.
  EXPECT_EQ(policy.dwellSec(), 900);
  EXPECT_EQ(policy.capFromSec(), 900);
}

TEST(DwellPolicyTest, HandOffThresholds) {
  OptimizationCriteria crit = criteria();
  crit.balanceMosaicPanels = true;
  FourTargets f(crit, 5, std::string("mosaic-1"));
  const std::vector<double> sel(f.bins->size(), 0.1);
  // No margin: the threshold is -infinity.
  EXPECT_EQ(DwellPolicy(*f.runner, sel, {}, {}, 1.0, 0.0).capQuietBelow(0), -std::numeric_limits<double>::infinity());
  // A negative value switches the threshold off just as zero does, instead of producing a negative
  // margin.
  EXPECT_EQ(DwellPolicy(*f.runner, sel, {}, {}, 1.0, -1.0).capQuietBelow(0), -std::numeric_limits<double>::infinity());
  // Nothing imaged yet, every panel's goal 36000 s: (3600 + 0) x 1 - (0 - 0) - 1.
  EXPECT_EQ(DwellPolicy(*f.runner, sel, {}, {}, 1.0, 1.0).capQuietBelow(0), 3599.0);

  // A panel alone in its group (no sibling with a goal): never handed over.
  OptimizationCriteria lone = criteria();
  lone.balanceMosaicPanels = true;
  const auto p1 = target("P1", {plan("L", 36000, 300)}, 5, std::string("m"));
  // P2 shares the mosaic but has a goal of 0 s, so it does not count as a sibling that could take
  // over from P1.
  const auto p2 = target("P2", {plan("L", 0, 300)}, 5, std::string("m"));
  const auto s = session({p1, p2}, {{T0, T0 + 3600}}, lone);
  LockRunner runner(*s, allValidBins(*s));
  const std::vector<double> few(12, 0.1);
  EXPECT_EQ(DwellPolicy(runner, few, {}, {}, 1.0, 1.0).capQuietBelow(0), std::numeric_limits<double>::infinity());
}

TEST(DwellPolicyTest, ReconsiderKeepsTheLockWithinItsDwellAndRepicksAfter) {
  // With a minimum of 0 the dwell comes from the gene alone, so a gene of 0 lets the lock expire
  // at once.
  FourTargets f(criteria(), 0);
  std::vector<double> sel(f.bins->size(), 0.0);
  std::vector<double> dur(f.bins->size(), 0.0);
  dur[0] = 1.0;  // the lock started in bin 0 dwells the whole night
  const std::vector<std::int64_t> nightSec{8 * 3600};
  DwellPolicy policy(*f.runner, sel, dur, nightSec, 1.0, 1.0);
  ASSERT_TRUE(f.runner->beginNight(0, {T0, T0 + 8 * 3600}));
  const std::vector<std::int32_t> candidates{0, 1, 2, 3};
  ASSERT_EQ(policy.candidateAt(0, 0, *(*f.bins)[0], candidates), 0);
  // The pick before this recorded a dwell of 1.0 x 28800 s for target 0, which covers the whole
  // night and so also bin 5.
  ASSERT_TRUE(f.runner->tryLock(0, {}, policy.reconsiderCallable()));
  // Within the dwell: the running lock stays even where the gene would pick another.
  sel[5] = 0.9;
  // The gene of bin 5 was changed after the policy was built, and the last expectation below sees
  // the new value. The policy therefore reads the caller's vector, which must stay alive and keep
  // its size while the policy is in use.
  EXPECT_EQ(policy.reconsider(5, *(*f.bins)[5]), 0);
  // After the dwell (another target's lock state): the gene's pick, without an offset.
  ASSERT_EQ(policy.candidateAt(0, 1, *(*f.bins)[1], candidates), 0);  // dwell of bin 1: 0 s
  // The second pick replaced the recorded dwell with bin 1's 0 s, so the lock no longer holds and
  // 0.9 x 4 = 3.6 gives target 3.
  EXPECT_EQ(policy.reconsider(5, *(*f.bins)[5]), 3);
}

TEST(DwellPolicyTest, RepickWithoutCandidatesEndsTheLock) {
  FourTargets f(criteria(), 0);
  // A bin in which nothing is valid.
  std::vector<BinInfo> bins;
  bins.push_back(bin(*f.s, T0, 0, {0, 1, 2, 3}));
  bins.push_back(bin(*f.s, T0 + 300, 0, {}));
  const BinList list = makeBinList(std::move(bins));
  // The fixture's runner was built over its own full bins, so this list needs a runner of its own.
  LockRunner runner(*f.s, list);
  const std::vector<double> sel(2, 0.0);
  DwellPolicy policy(runner, sel, {}, {}, 1.0, 1.0);
  ASSERT_TRUE(runner.beginNight(0, {T0, T0 + 600}));
  // An empty candidate list has no index to pick, not even 0; NO_TARGET reports that instead.
  EXPECT_EQ(policy.reconsider(1, *(*list)[1]), NO_TARGET);
}

TEST(ScheduleDecoderTest, LocusCountMustBeOneOrTwoPerBin) {
  FourTargets f;
  const ScheduleDecoder decoder(f.s, testing::allValidBins(*f.s), 1.0);
  const std::size_t n = decoder.bins()->size();
  // One gene per bin is selection alone, two per bin adds the dwell genes; both lengths must be
  // accepted.
  EXPECT_NO_THROW(decoder.buildSchedule(std::vector<double>(n, 0.5)));
  EXPECT_NO_THROW(decoder.buildSchedule(std::vector<double>(2 * n, 0.5)));
  // Caught by hand because the message is checked too. FAIL covers the case in which nothing is
  // thrown, which would otherwise pass unnoticed.
  try {
    ScheduleDecoder::checkLocusCount(5, 4);
    FAIL() << "5 loci over 4 bins accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "genome has 5 loci; this decoder's 4 bins admit only 4 (selection only) or 8 (selection + dwell)");
  }
  EXPECT_THROW(decoder.buildSchedule(std::vector<double>(n + 1, 0.5)), std::invalid_argument);
  // No bins and no genes: an empty schedule.
  const ScheduleDecoder empty(f.s, makeBinList({}), 1.0);
  // Zero genes over zero bins satisfy the length rule, so this must not throw.
  EXPECT_TRUE(empty.buildSchedule({}).slots.empty());
}

TEST(ScheduleDecoderTest, DwellGenesChangeTheScheduleOnlyWithTwoLociPerBin) {
  FourTargets f(criteria(), 0);
  const std::size_t n = f.bins->size();
  const ScheduleDecoder decoder(f.s, f.bins, 0.25);
  std::vector<double> selection(n);
  // Gives 0.1, 0.35, 0.6, 0.85 in turn, which select indices 0 to 3 of four candidates.
  // Neighbouring bins thus ask for different targets, and holding a lock longer has a visible
  // effect.
  for (std::size_t k = 0; k < n; ++k) selection[k] = static_cast<double>(k % 4) / 4.0 + 0.1;
  std::vector<double> shortDwell = selection;
  // The genome holds all selection genes first and all dwell genes after them, so appending n
  // values leaves the selection as it was.
  shortDwell.resize(2 * n, 0.0);
  std::vector<double> longDwell = selection;
  longDwell.resize(2 * n, 1.0);
  const Schedule plain = decoder.buildSchedule(selection);
  EXPECT_EQ(plain, decoder.buildSchedule(shortDwell));  // dwell 0 = the minimum, as without dwell genes
  const Schedule held = decoder.buildSchedule(longDwell);
  EXPECT_NE(plain, held);
  // A quarter of the night (dwell scale 0.25): the first lock runs 2 hours.
  ASSERT_FALSE(held.slots.empty());
  const TargetRef first = held.slots.front().target;
  std::int64_t end = 0;
  // Walks the leading slots of the first target and keeps the end of the last one; a later return
  // to that target must not count.
  for (const ScheduleSlot& s : held.slots) {
    if (s.target != first) break;
    end = s.endEpochSec();
  }
  // 1.0 x 0.25 x 28800 s = 7200 s. This is a lower bound, not an exact end.
  EXPECT_GE(end - T0, 2 * 3600);
}

TEST(ScheduleDecoderTest, NightSecondsAreTheLargerOfFullDarkAndTheBins) {
  FourTargets f;
  std::vector<BinInfo> bins;
  for (int i = 0; i < 4; ++i) {
    BinInfo b = bin(*f.s, T0 + i * 300, 0, {0});
    b.nightFullDarkSec = 0;  // night 0 reports no full-dark length
    bins.push_back(b);
  }
  for (int i = 0; i < 2; ++i) {
    BinInfo b = bin(*f.s, T0 + 86400 + i * 300, 2, {0});
    b.nightFullDarkSec = 5000;
    bins.push_back(b);
  }
  const ScheduleDecoder decoder(f.s, makeBinList(std::move(bins)), 1.0);
  // Pairs of night and count. Night 1 has no bins and is left out here.
  EXPECT_EQ(decoder.binCountByNight(), (std::vector<std::pair<std::int32_t, std::int32_t>>{{0, 4}, {2, 2}}));
  EXPECT_EQ(decoder.fullDarkSecByNight(), (std::vector<std::pair<std::int32_t, std::int64_t>>{{2, 5000}}));
  // Indexed by night, so the absent night 1 holds a 0. Night 0 falls back on its bins, 4 x 300 =
  // 1200 s, and night 2 takes 5000 s over its 2 x 300 = 600 s.
  EXPECT_EQ(decoder.nightSeconds(), (std::vector<std::int64_t>{1200, 0, 5000}));
}

TEST(ScheduleDecoderTest, DecodingIsTheSameOnEveryThread) {
  OptimizationCriteria crit = criteria();
  crit.balanceMosaicPanels = true;
  std::vector<TargetRef> targets;
  for (int i = 0; i < 6; ++i) {
    // Three of the six targets form a balanced mosaic and three stand alone, so both ways of
    // choosing are decoded.
    targets.push_back(target("T" + std::to_string(i), {plan("L", 7200, 300), plan("R", 3600, 120)}, 15,
                             i < 3 ? std::optional<std::string>("m") : std::nullopt));
  }
  const auto s = session(targets, {{T0, T0 + 6 * 3600}, {T0 + 86400, T0 + 86400 + 6 * 3600}}, crit);
  const ScheduleDecoder decoder(s, allValidBins(*s), 0.5);
  const std::size_t n = decoder.bins()->size();
  // The fixed seed makes the genomes the same in each run, so a mismatch can be reproduced.
  dicewell::MersenneTwisterFast rng(17);
  std::vector<std::vector<double>> genomes;
  for (int g = 0; g < 8; ++g) {
    std::vector<double> genes(2 * n);
    for (double& x : genes) x = rng.nextDouble();
    genomes.push_back(genes);
  }
  std::vector<Schedule> expected;
  // The reference schedules are decoded one after another before a thread starts; the threads then
  // just read them.
  for (const auto& g : genomes) expected.push_back(decoder.buildSchedule(g));
  EXPECT_EQ(expected[0], decoder.buildSchedule(genomes[0]));  // again on this thread

  std::vector<std::thread> threads;
  // One counter per thread: the threads write to different elements, so no lock is needed, and the
  // expectations stay on the main thread.
  std::vector<int> mismatches(16, 0);
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        for (std::size_t g = 0; g < genomes.size(); ++g) {
          // Thread t starts at genome t mod 8, so neighbouring threads work on different genomes
          // at the same time and state shared between decodes would show up as a wrong schedule.
          if (!(decoder.buildSchedule(genomes[(g + static_cast<std::size_t>(t)) % genomes.size()]) ==
                expected[(g + static_cast<std::size_t>(t)) % genomes.size()])) {
            ++mismatches[static_cast<std::size_t>(t)];
          }
        }
      }
    });
  }
  // Joining must precede the reads below: it makes the counters' final values visible and ends the
  // use of the locals captured by reference.
  for (auto& th : threads) th.join();
  for (int t = 0; t < 16; ++t) EXPECT_EQ(mismatches[static_cast<std::size_t>(t)], 0) << "thread " << t;
}

TEST(ScheduleDecoderTest, DecodesAnIndividualsLinearGenome) {
  FourTargets f;
  const ScheduleDecoder decoder(f.s, f.bins, 1.0);
  const std::size_t n = f.bins->size();
  auto gene = std::make_shared<geneloom::DoubleGene>(0.0, 1.0, 0.1, std::make_shared<dicewell::MersenneTwisterFast>(1));
  // The genome shares one gene object across all n loci, and the numbers live in this separate
  // list, one per bin, so there are no dwell genes.
  std::vector<geneloom::Allele::D> values(n, geneloom::Allele::D{0.3});
  geneloom::Individual x(2);
  x.genome = std::make_shared<geneloom::LinearGenome>(
      std::make_shared<const geneloom::LinearGenome::GeneList>(n, gene), values);
  // Decoding the individual must give the same schedule as passing its values as a plain vector.
  EXPECT_EQ(decoder.decode(x), decoder.buildSchedule(std::vector<double>(n, 0.3)));
}

}  // namespace
}  // namespace vesperline::optimizer
