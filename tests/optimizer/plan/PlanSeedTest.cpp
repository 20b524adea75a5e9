/*
 * Checks how the choices of a scheduling policy become genes that the decoder replays.
 * GeneRecordingPolicy wraps an inner policy, passes its answers through and writes a gene per bin
 * into a SeedRecorder; finish() yields a PlanSeedRecord, and seedLoci() flattens that into pairs
 * of locus and value. The first tests drive the wrapper with a scripted policy and check single
 * genes. The last ones record real strategies and, for the greedy one, decode a seeded genome back
 * to the simulated schedule.
 */
#include <gtest/gtest.h>

#include "optimizer/ScheduleDecoder.h"
#include "optimizer/plan/PlanSeed.h"
#include "optimizer/plan/PlanTesting.h"
#include "optimizer/plan/PriorityGreedy.h"

namespace vesperline::optimizer {
namespace {

using namespace testing;

// Answers attempt i with candidate `pick + i`, and reconsiders with a fixed answer.
class ScriptedPolicy final : public SchedulingPolicy {
 public:
  // Added to the attempt index without a bounds check, so pick plus the highest attempt must stay
  // below the number of candidates.
  std::int32_t pick = 0;
  std::int32_t answer = NO_TARGET;
  std::int32_t candidateAt(std::int32_t index, std::int32_t, const BinInfo&,
                           std::span<const std::int32_t> candidates) override {
    return candidates[static_cast<std::size_t>(pick + index)];
  }
  std::int32_t reconsider(std::int32_t, const BinInfo&) override { return answer; }
};

// A session of five one-block targets, so block and target indices coincide, with the first night
// begun. The runner is declared last and is therefore destroyed before the session and the bins it
// was built from.
struct FiveTargets {
  std::shared_ptr<const ImagingSession> s;
  BinList bins;
  std::unique_ptr<LockRunner> runner;
  explicit FiveTargets(std::function<std::vector<std::int32_t>(std::int32_t)> validAt = [](std::int32_t) {
    return std::vector<std::int32_t>{0, 1, 2, 3, 4};
  }) {
    std::vector<TargetRef> targets;
    for (const char* name : {"A", "B", "C", "D", "E"}) targets.push_back(target(name, {plan("L", 7200, 300)}));
    s = session(targets, {{T0, T0 + 12000}});
    // 40 bins of 300 s fill the 12000 s night; the recorders in these tests are given the same
    // count.
    bins = binsWhere(*s, 40, validAt);
    runner = std::make_unique<LockRunner>(*s, bins);
    runner->beginNight(0, {T0, T0 + 12000});
  }
};

TEST(GeneRecordingPolicy, RecordsTheGeneOfTheAttemptThatLocks) {
  FiveTargets f;
  ScriptedPolicy inner;
  inner.pick = 2;
  SeedRecorder recorder(40);
  GeneRecordingPolicy policy(*f.runner, inner, recorder, 1.0);
  const std::vector<std::int32_t> five{0, 1, 2, 3, 4};
  // Candidate 2 of 5 in bin 7: 0.5, which the decoder maps back to 2.5 -> 2.
  EXPECT_EQ(policy.candidateAt(0, 7, *(*f.bins)[7], five), 2);
  // The gene is the middle of the candidate's share of [0, 1): (2 + 0.5) / 5 = 0.5. finish() may
  // be called while recording goes on, as the attempts after it show.
  EXPECT_EQ(recorder.finish().selection, (SeedLoci{{7, 0.5}}));
  // Attempts 1 and 2 in the same bin overwrite the gene; the bin is asked once.
  EXPECT_EQ(policy.candidateAt(1, 7, *(*f.bins)[7], five), 3);
  EXPECT_EQ(policy.candidateAt(2, 7, *(*f.bins)[7], five), 4);
  const PlanSeedRecord r = recorder.finish();
  // The last attempt chose candidate 4, so the gene is (4 + 0.5) / 5 = 0.9, and bin 7 still counts
  // as one lock start.
  EXPECT_EQ(r.selection, (SeedLoci{{7, 0.9}}));
  EXPECT_EQ(r.lockStartBins, std::vector<std::int32_t>{7});
  EXPECT_FALSE(r.firstUnfaithfulBin.has_value());
}

TEST(GeneRecordingPolicy, AReconsiderAnswerOutsideTheCandidatesRecordsNothing) {
  // E (4) is valid nowhere; the others everywhere.
  FiveTargets f([](std::int32_t) { return std::vector<std::int32_t>{0, 1, 2, 3}; });
  ScriptedPolicy inner;
  SeedRecorder recorder(40);
  GeneRecordingPolicy policy(*f.runner, inner, recorder, 1.0);
  inner.answer = 4;
  // The wrapper hands the inner answer through unchanged even when no gene can express it.
  EXPECT_EQ(policy.reconsider(3, *(*f.bins)[3]), 4);
  inner.answer = NO_TARGET;
  EXPECT_EQ(policy.reconsider(4, *(*f.bins)[4]), NO_TARGET);
  EXPECT_TRUE(recorder.finish().selection.empty());
  inner.answer = 1;  // B, second of four candidates
  EXPECT_EQ(policy.reconsider(5, *(*f.bins)[5]), 1);
  EXPECT_EQ(recorder.finish().selection, (SeedLoci{{5, 1.5 / 4}}));
  // Reconsidering writes selection genes but marks no lock start; those came from candidateAt() in
  // the test before.
  EXPECT_TRUE(recorder.finish().lockStartBins.empty());
}

TEST(GeneRecordingPolicy, UnderPanelBalancingGenesPickGroupsAndTheFirstUnfaithfulBinIsKept) {
  OptimizationCriteria crit = criteria();
  crit.balanceMosaicPanels = true;
  const auto s = session({target("P1", {plan("L", 7200, 300)}, 0, "M"), target("P2", {plan("L", 7200, 300)}, 0, "M"),
                          target("X", {plan("L", 7200, 300)})},
                         {{T0, T0 + 7200}}, crit);
  const BinList bins = allValidBins(*s);
  LockRunner runner(*s, bins);
  // 7200 s make 24 bins of 300 s, the count the recorder below is given.
  ASSERT_TRUE(runner.beginNight(0, {T0, T0 + 7200}));
  ScriptedPolicy inner;
  SeedRecorder recorder(24);
  GeneRecordingPolicy policy(runner, inner, recorder, 1.0);
  const std::vector<std::int32_t> all{0, 1, 2};
  // Two groups among the candidates: the mosaic (P1, P2) and X.
  EXPECT_EQ(policy.geneFor(all, 1), 0.25);
  // With balancing on, the genes divide [0, 1) among groups instead of targets: the mosaic comes
  // first with 0.5 / 2 = 0.25, X second with 1.5 / 2 = 0.75.
  EXPECT_EQ(policy.geneFor(all, 2), 0.75);
  // P2 itself must be a candidate; its mosaic being present through P1 is not enough to get a
  // gene.
  EXPECT_EQ(policy.geneFor(std::vector<std::int32_t>{0, 2}, 1), std::nullopt);
  // The decoder's re-pick of the mosaic's gene takes its first panel under the panel
  // preference (equal completion: P1), so a plan that wants P2 there is not reproduced.
  EXPECT_EQ(policy.decodeWouldPick(all, 0.25), 0);
  inner.answer = 1;
  // The gene 0.25 is recorded although it decodes to P1 and not to the wanted P2, which makes bin
  // 4 unfaithful. Bin 6 repeats the mismatch and bin 8 decodes as wanted, and neither may replace
  // the first mark.
  EXPECT_EQ(policy.reconsider(4, *(*bins)[4]), 1);
  EXPECT_EQ(policy.reconsider(6, *(*bins)[6]), 1);
  inner.answer = 0;
  EXPECT_EQ(policy.reconsider(8, *(*bins)[8]), 0);
  const PlanSeedRecord r = recorder.finish();
  EXPECT_EQ(r.selection, (SeedLoci{{4, 0.25}, {6, 0.25}, {8, 0.25}}));
  EXPECT_EQ(r.firstUnfaithfulBin, 4);
}

TEST(PlanSeedRecord, SeedLociWithAndWithoutDwellGenes) {
  // The fields are the selection genes, the lock start bins, the bin count and the first
  // unfaithful bin. The selection is deliberately out of bin order, since seedLoci() keeps the
  // recorded order.
  const PlanSeedRecord r{{{3, 0.25}, {10, 0.75}, {4, 0.5}}, {3, 10}, 40, std::nullopt};
  EXPECT_EQ(r.seedLoci(false), (SeedLoci{{3, 0.25}, {10, 0.75}, {4, 0.5}}));
  // Dwell genes sit behind the selection genes, at binCount + start bin: 40 + 3 = 43 and 40 + 10 =
  // 50, each 0.0. Bin 4 has a selection gene but started no lock, so locus 44 stays unseeded.
  EXPECT_EQ(r.seedLoci(true), (SeedLoci{{3, 0.25}, {10, 0.75}, {4, 0.5}, {43, 0.0}, {50, 0.0}}));
  EXPECT_EQ(r.text(),
            "PlanSeedRecord(selection={3=0.25, 10=0.75, 4=0.5}, lockStartBins=[3, 10], binCount=40, "
            "firstUnfaithfulBin=null)");
  EXPECT_EQ(r, (PlanSeedRecord{{{3, 0.25}, {10, 0.75}, {4, 0.5}}, {3, 10}, 40, std::nullopt}));
  EXPECT_NE(r, (PlanSeedRecord{{{3, 0.25}, {10, 0.75}, {4, 0.5}}, {3, 10}, 40, 7}));
}

TEST(GreedySeed, NoBinsRecordNothing) {
  FiveTargets f;
  // A null bin list and an empty one must both give an empty result instead of failing.
  const PlanSeedRecord r = GreedySeed::record(*f.s, nullptr);
  EXPECT_EQ(r, PlanSeedRecord{});
  EXPECT_TRUE(r.seedLoci(false).empty());
  EXPECT_TRUE(r.seedLoci(true).empty());
  EXPECT_TRUE(recordSeedLoci(PlanSeedSource::DISPATCH, *f.s, makeBinList({}), true).empty());
}

// Three targets with staggered windows over two nights, frames as long as a bin, no
// mosaics: every decision of the greedy plan falls in a bin of its own.
std::shared_ptr<const ImagingSession> staggered() {
  const TargetRef a = target("A", {plan("L", 5400, 300), plan("R", 3600, 300)}, 30);
  const TargetRef b = target("B", {plan("Ha", 7200, 300)}, 20);
  const TargetRef c = target("C", {plan("L", 3600, 300)}, 15);
  // The session is held as const, so the order is set on a copy of its fields and a new session is
  // built from them.
  ImagingSession::Fields f = session({a, b, c}, {{T0, T0 + 14400}, {T0 + 86400, T0 + 86400 + 14400}})->fields();
  // B is left out on purpose: an unlisted target ranks behind the listed ones.
  f.targetPriorityOrder = {"C", "A"};
  return std::make_shared<const ImagingSession>(f);
}

BinList staggeredBins(const ImagingSession& s) {
  std::vector<BinInfo> bins;
  for (std::int32_t n = 0; n < 2; ++n) {
    // 48 bins of 300 s fill each 14400 s night. A is feasible in bins 0-29, B from bin 6 and C in
    // bins 12-39.
    for (std::int32_t i = 0; i < 48; ++i) {
      std::vector<std::int32_t> valid;
      if (i < 30) valid.insert(valid.end(), {0, 1});
      if (i >= 6) valid.push_back(2);
      if (i >= 12 && i < 40) valid.push_back(3);
      bins.push_back(bin(s, T0 + 86400LL * n + 300LL * i, n, valid));
    }
  }
  return makeBinList(std::move(bins));
}

TEST(GreedySeed, TheSeededGenomeDecodesToTheGreedySimulation) {
  const auto s = staggered();
  const BinList bins = staggeredBins(*s);
  const Schedule greedy = PriorityGreedyStrategy::simulate(PlanGenerationContext::of(*s, bins));
  const PlanSeedRecord record = GreedySeed::record(*s, bins);
  // Two nights of 48 bins.
  EXPECT_EQ(record.binCount, 96);
  // Needed for the comparison below: an unfaithful bin would mean that the decoder picks another
  // target there than the plan did.
  EXPECT_FALSE(record.firstUnfaithfulBin.has_value());
  ASSERT_FALSE(record.selection.empty());

  for (const bool dwelling : {false, true}) {
    SCOPED_TRACE(dwelling);
    // One selection gene per bin, and with dwelling a second gene per bin behind them: 2 * 96 =
    // 192.
    const std::size_t loci = dwelling ? 192 : 96;
    // The unseeded loci hold arbitrary values: the plan must not depend on them.
    for (const double filler : {0.0, 0.37, 0.99}) {
      std::vector<double> genes(loci, filler);
      for (const auto& [locus, value] : record.seedLoci(dwelling)) genes[static_cast<std::size_t>(locus)] = value;
      const ScheduleDecoder decoder(s, bins, 1.0);
      const Schedule decoded = decoder.buildSchedule(genes);
      EXPECT_EQ(imagingText(decoded), imagingText(greedy)) << filler;
      EXPECT_EQ(decoded, greedy) << filler;
    }
  }
}

TEST(GreedySeed, DispatchSeedsAreRecordedThroughTheSolvesSeam) {
  const auto s = staggered();
  const BinList bins = staggeredBins(*s);
  const SeedLoci dispatch = recordSeedLoci(PlanSeedSource::DISPATCH, *s, bins, false);
  // Both entry points must agree, so that a solve asking by source gets the same loci as a direct
  // recording.
  EXPECT_EQ(dispatch, GreedySeed::recordDispatch(*s, bins).seedLoci(false));
  EXPECT_FALSE(dispatch.empty());
  EXPECT_EQ(recordSeedLoci(PlanSeedSource::GREEDY, *s, bins, true), GreedySeed::record(*s, bins).seedLoci(true));
}

}  // namespace
}  // namespace vesperline::optimizer
