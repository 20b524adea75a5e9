/*
 * Checks how one filter is chosen among the plans competing for the next exposures. FakeContest
 * supplies hand-set values per block, Pick supplies the candidates, and a ScoredFilterSelector or
 * a single scoring term works on both. RotationDebtTerm is told of the lock's start and of wins
 * before it is asked for anything. Terms that depend on the whole contest are prepared first, and
 * prepared again before being asked about a changed contest. The half-power shortcuts are held to
 * the exact result of std::pow.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <vector>

#include "base/Doubles.h"
#include "optimizer/LockRunner.h"
#include "optimizer/OptimizerTesting.h"
#include "optimizer/filter/FilterScoringTerm.h"
#include "optimizer/filter/FilterSelector.h"

namespace vesperline::optimizer {
namespace {

using testing::plan;

// A contest of hand-set values, one entry per block.
struct FakeContest final : FilterContest {
  OptimizationCriteria crit = testing::criteria();
  std::vector<FilterPreferenceRule> rules;
  bool afOnChange = false;
  std::int64_t afSec = 120;
  bool windows = false;
  std::int32_t last = -1;
  std::vector<FilterPlan> plans;
  // Keyed by block, with a missing block read as 0, so a test sets just the figures its term looks
  // at.
  std::map<std::int32_t, double> remaining, ahead, required, strength;
  std::map<std::int32_t, bool> dithers;

  const OptimizationCriteria& criteria() const override { return crit; }
  const std::vector<FilterPreferenceRule>& qualityRules() const override { return rules; }
  bool autofocusOnFilterChange() const override { return afOnChange; }
  std::int64_t autofocusSec() const override { return afSec; }
  bool hasMoonWindows() const override { return windows; }
  std::int32_t lastExposedFilter() const override { return last; }
  double remainingFrames(std::int32_t, std::int32_t b) const override { return at(remaining, b); }
  double moonWindowFramesAhead(std::int32_t, std::int32_t b, std::int64_t) const override { return at(ahead, b); }
  bool wouldDither(std::int32_t b) const override { return dithers.contains(b) && dithers.at(b); }
  // Unlike the maps, this lookup has no default and no bounds check: plans needs an entry for
  // every block that gets asked about.
  const FilterPlan& planOf(std::int32_t b) const override { return plans[static_cast<std::size_t>(b)]; }
  std::int32_t filterIdOf(std::int32_t b) const override { return b; }
  double moonRequiredAt(std::int32_t, std::int32_t b) const override { return at(required, b); }
  double preferenceStrengthAt(std::int32_t, std::int32_t b) const override { return at(strength, b); }

  static double at(const std::map<std::int32_t, double>& m, std::int32_t b) {
    auto it = m.find(b);
    return it == m.end() ? 0.0 : it->second;
  }
};

struct Pick {
  std::vector<FilterCandidate> candidates;
  BinInfo bin;
  // The FilterPick holds the address of this object's bin, so the Pick has to outlive it; the
  // tests keep it in a local for that.
  FilterPick of() const { return FilterPick{candidates, 0, &bin, 0}; }
};

Pick twoPlans() { return Pick{{{0, 0}, {1, 1}}, BinInfo{}}; }

TEST(FilterChoice, TheDefaultTermsComeInTheirOrder) {
  EXPECT_EQ(ScoredFilterSelector().termIds(), (std::vector<std::string>{"work-remaining", "moon-restrictiveness",
                                                                        "preference", "rotation-debt", "switch-cost"}));
}

TEST(FilterChoice, EqualScoresGoToTheEarlierPlanAndASingleCandidateIsTakenWhateverItScores) {
  FakeContest c;
  c.plans = {plan("L", 3600, 60), plan("R", 3600, 60)};
  c.remaining = {{0, 60}, {1, 60}};
  c.required = {{0, 30}, {1, 30}};
  ScoredFilterSelector selector;
  // The lock is opened with its blocks before the pick. Both plans want 60 frames, have 60 left
  // and need 30 degrees, so nothing separates their scores.
  selector.onLockStart(std::vector<std::int32_t>{0, 1});
  const Pick p = twoPlans();
  EXPECT_EQ(selector.pick(p.of(), c).index, 0);

  // One candidate deep in debt and costly to switch to: still returned.
  c.afOnChange = true;
  c.last = 0;
  const Pick one{{{1, 1}}, BinInfo{}};
  EXPECT_LT(selector.scoreOf(one.candidates[0], c) - 0.0, 1.0);
  EXPECT_EQ(selector.pick(one.of(), c).index, 1);
}

TEST(FilterChoice, EveryTermIsPreparedAtEveryPickEvenWithOneCandidate) {
  struct Counting final : FilterScoringTerm {
    // The selector takes ownership of its terms, so the count lives outside them and is reached by
    // pointer.
    int* prepared;
    explicit Counting(int* p) : prepared(p) {}
    const std::string& id() const override {
      static const std::string id = "counting";
      return id;
    }
    double contribution(const FilterCandidate&, const FilterContest&) const override { return -5.0; }
    void prepare(const FilterPick&, const FilterContest&) override { ++*prepared; }
  };
  int prepared = 0;
  std::vector<std::unique_ptr<FilterScoringTerm>> terms;
  terms.push_back(std::make_unique<Counting>(&prepared));
  terms.push_back(std::make_unique<Counting>(&prepared));
  ScoredFilterSelector selector(std::move(terms));
  FakeContest c;
  c.plans = {plan("L", 3600, 60)};
  const Pick one{{{0, 0}}, BinInfo{}};
  EXPECT_EQ(selector.pick(one.of(), c).index, 0);
  EXPECT_EQ(prepared, 2);
}

TEST(FilterChoice, WorkFractionOfAPlan) {
  FilterPlan done = plan("L", 3600, 60);
  done.acceptedSubframes = 10;  // all 10 planned: completion 1.0, share counts as 1.0
  FilterPlan half = plan("L", 3600, 60);
  half.acceptedSubframes = 5;
  struct Case {
    FilterPlan plan;
    double frames;
    double fraction;
  };
  // 3600 s in 60 s exposures are 60 frames, so 30 left give 0.5. With 5 of 10 planned frames
  // accepted this is halved again, to 0.25. A plan at full completion is not driven to zero but
  // counts like an untouched one, and zero or negative demand gives 0.
  for (const Case& c : {Case{plan("L", 3600, 60), 30, 0.5}, Case{done, 30, 0.5}, Case{half, 30, 0.25},
                        Case{plan("L", 0, 60), 30, 0.0}, Case{plan("L", -60, 60), 30, 0.0}}) {
    EXPECT_DOUBLE_EQ(filterWorkFraction(c.plan, c.frames), c.fraction);
  }
  EXPECT_TRUE(std::isnan(filterWorkFraction(plan("L", 0, 0), 1.0)));  // 0 / 0 is not "no frames"

  // The runner answers from its run context, with the plan's part taken once: the same
  // value, bit for bit.
  const auto s = testing::session({testing::target("A", {plan("L", 3600, 60), done, half, plan("L", 0, 60),
                                                         plan("L", -60, 60), plan("L", 0, 0)})},
                                  {{testing::T0, testing::T0 + 3600}});
  const LockRunner runner(*s, testing::allValidBins(*s));
  for (std::int32_t b = 0; b < runner.context().blockCount(); ++b) {
    for (double frames : {30.0, 0.0, 7.3, -2.0}) {
      // An ordinary comparison would fail for the last plan, whose fraction is NaN and so does not
      // equal itself.
      EXPECT_TRUE(sameDouble(runner.workFractionOf(b, frames), filterWorkFraction(runner.planOf(b), frames)))
          << "block " << b << ", " << frames << " frames";
    }
  }
}

TEST(FilterChoice, WorkRemainingLeavesFramesALaterMoonWindowCanTake) {
  FakeContest c;
  c.plans = {plan("L", 6000, 60), plan("Ha", 6000, 60)};  // 100 desired frames each
  c.remaining = {{0, 50}, {1, 50}};
  c.ahead = {{1, 30}};
  const Pick p = twoPlans();
  WorkRemainingTerm term;
  term.prepare(p.of(), c);
  EXPECT_DOUBLE_EQ(term.contribution(p.candidates[0], c), 0.5);  // without windows: 0.5 / (0.5 + 0.5)
  c.windows = true;
  term.prepare(p.of(), c);
  // Ha can leave 30 of its 50 frames to the later window, so its share drops to (50 - 30) / 100 =
  // 0.2 and the sum of shares to 0.7. That raises L from 0.5 to about 0.71 although nothing about
  // L changed.
  EXPECT_DOUBLE_EQ(term.contribution(p.candidates[0], c), 0.5 / 0.7);
  EXPECT_DOUBLE_EQ(term.contribution(p.candidates[1], c), 0.2 / 0.7);
}

TEST(FilterChoice, MoonRestrictivenessFavoursTheFilterNeedingMoreSeparation) {
  FakeContest c;
  c.crit.filterMoonRestrictivenessWeight = 2.0;
  c.plans = {plan("L", 6000, 60), plan("Ha", 6000, 60)};
  c.remaining = {{0, 50}, {1, 50}};
  c.required = {{0, 30.0}, {1, std::numeric_limits<double>::infinity()}};
  const Pick p = twoPlans();
  MoonRestrictivenessTerm term;
  term.prepare(p.of(), c);
  // An infinite requirement counts as 180 degrees, the largest separation possible on the sky,
  // which keeps the sum finite: 30 + 180 = 210. Uncapped, Ha's ratio would be infinity over
  // infinity, a NaN.
  EXPECT_DOUBLE_EQ(term.contribution(p.candidates[0], c), 30.0 / 210.0 * 2.0);
  EXPECT_DOUBLE_EQ(term.contribution(p.candidates[1], c), 180.0 / 210.0 * 2.0);
  // A Moon window ahead for Ha: its reward shrinks with the frames the window can take;
  // the normaliser still sums the plain requirements.
  c.windows = true;
  c.ahead = {{1, 20}};
  term.prepare(p.of(), c);
  // The window can take 20 of Ha's 50 frames, so 30 / 50 of its reward stays: 0.6 x 180 / 210 x 2,
  // about 1.03.
  EXPECT_DOUBLE_EQ(term.contribution(p.candidates[1], c), 30.0 / 50.0 * 180.0 / 210.0 * 2.0);
  EXPECT_DOUBLE_EQ(term.contribution(p.candidates[0], c), 30.0 / 210.0 * 2.0);
}

TEST(FilterChoice, PreferenceIsCappedAtFullStrength) {
  FakeContest c;
  c.plans = {plan("L", 6000, 60), plan("Ha", 6000, 60)};
  c.strength = {{0, 2.0}, {1, 8.0}};
  const Pick p = twoPlans();
  PreferenceTerm term;
  term.prepare(p.of(), c);
  // Strength is not measured against the strongest rival: 2 beside an 8 gives 0.5, not 0.25.
  EXPECT_DOUBLE_EQ(term.contribution(p.candidates[0], c), 0.5);
  EXPECT_DOUBLE_EQ(term.contribution(p.candidates[1], c), 1.0);
}

TEST(FilterChoice, RotationDebtGrowsForTheWinnerAndHalvesForTheOthers) {
  FakeContest c;
  c.crit.filterRotationWeight = 2.0;
  c.plans = {plan("L", 6000, 60), plan("R", 6000, 60)};
  const Pick p = twoPlans();
  RotationDebtTerm term;
  term.onLockStart(2);
  // This win leaves plan 1 with a debt of 1, so the loop can show it halving while plan 0 gains 1
  // per win. The penalty is 1 - 0.5^debt, which nears 1 but does not grow past it.
  term.onScoredWin(1);
  const double expectedPenalty[] = {0.5, 0.75, 0.875};
  const double expectedLoserDebt[] = {0.5, 0.25, 0.125};
  for (int i = 0; i < 3; ++i) {
    term.onScoredWin(0);
    term.prepare(p.of(), c);
    EXPECT_DOUBLE_EQ(term.rotationDebt()[0], i + 1.0);
    EXPECT_DOUBLE_EQ(term.rotationDebt()[1], expectedLoserDebt[i]);
    EXPECT_DOUBLE_EQ(term.contribution(p.candidates[0], c), -expectedPenalty[i] * 2.0);
  }
  // In a contest of plans that would and would not dither, only the former pay, and they
  // pay a dither's share of one exposure on top.
  c.dithers = {{0, false}, {1, true}};
  term.prepare(p.of(), c);
  // Plan 0 pays nothing here despite its debt of 3. Plan 1 owes 0.125, which costs about 0.083,
  // plus 0.5 for the dither: about 0.583. penaltyOf gives the figure before the weight of 2 is
  // applied.
  EXPECT_DOUBLE_EQ(term.penaltyOf(p.candidates[0], c), 0.0);
  EXPECT_DOUBLE_EQ(term.penaltyOf(p.candidates[1], c), (1.0 - std::pow(0.5, 0.125)) + 60.0 / 120.0);
  EXPECT_THROW(term.penaltyOf(FilterCandidate{2, 1}, c), std::out_of_range);
}

// Winners of a lock's contested picks: in turn, in runs of three, or drawn (a fixed LCG).
class SyntheticWins {
 public:
  explicit SyntheticWins(std::uint32_t seed) : state_(seed) {}
  std::int32_t next(int pattern, int win, int plans) {
    if (pattern == 0) return win % plans;
    if (pattern == 1) return (win / 3) % plans;
    // Unsigned arithmetic wraps at 2^32, as the generator needs. The draw uses the upper 16 bits
    // because the lowest bits of such a generator repeat after short periods.
    state_ = state_ * 1664525u + 1013904223u;
    return static_cast<std::int32_t>((state_ >> 16) % static_cast<std::uint32_t>(plans));
  }

 private:
  std::uint32_t state_;
};

TEST(FilterChoice, TheHalfPowerTableGivesWhatPowGives) {
  // The table stands in for pow(0.5, d) only where that is exact: whole debts below 64.
  std::vector<double> debts;
  for (int n = 0; n <= 70; ++n) debts.push_back(n);
  // Such values cannot simply be turned into a table index: converting NaN, infinity or 1e300 to
  // an integer is undefined behaviour in C++.
  for (double d : {0.5, 1.5, 2.25, 63.5, 1e-300, 1e300, -1.0, -0.0, std::numeric_limits<double>::infinity(),
                   std::numeric_limits<double>::quiet_NaN()}) {
    debts.push_back(d);
  }
  for (double d : debts) EXPECT_TRUE(sameDouble(halfPower(d), std::pow(0.5, d))) << d;
  // Remembered answers are the ones asked for, however the entries collide.
  HalfPowerMemo memo;
  for (int round = 0; round < 3; ++round) {
    for (double d : debts) EXPECT_TRUE(sameDouble(memo(d), std::pow(0.5, d))) << d;
    for (int k = 1; k < 400; ++k) EXPECT_TRUE(sameDouble(memo(k / 64.0), std::pow(0.5, k / 64.0))) << k;
  }
  // The debts a lock's wins leave (two to four plans, winners in turn, in runs, and at
  // random), and the doubles beside each: more than the memo holds, asked for again and
  // again in the order the picks ask.
  std::vector<double> occurring;
  SyntheticWins wins(7);
  for (int lock = 0; lock < 300; ++lock) {
    RotationDebtTerm term;
    // Plan count and pattern both follow lock % 3: two plans win in turn, three in runs of three,
    // four at random.
    const int plans = 2 + lock % 3;
    term.onLockStart(plans);
    for (int win = 0; win < 60; ++win) {
      term.onScoredWin(wins.next(lock % 3, win, plans));
      for (double d : term.rotationDebt()) {
        // The adjacent doubles would expose a memo that rounds its key or accepts a near match.
        for (double x : {std::nextafter(d, 0.0), d, std::nextafter(d, 100.0)}) occurring.push_back(x);
      }
    }
  }
  // Mismatches are counted and asserted once because the list is long: 60 wins x 3 values x (2 + 3
  // + 4) debts x 100 locks of each kind make 162000 entries.
  std::size_t differing = 0;
  for (int round = 0; round < 2; ++round) {
    for (double d : occurring) differing += sameDouble(memo(d), std::pow(0.5, d)) ? 0 : 1;
  }
  EXPECT_EQ(differing, 0u);
  EXPECT_GT(occurring.size(), 2 * HalfPowerMemo::CAPACITY);
}

TEST(FilterChoice, WithAutofocusOnFilterChangeSwitchingCostsAndRotationIsSilent) {
  FakeContest c;
  c.plans = {plan("L", 6000, 60), plan("R", 6000, 300)};
  c.crit.minExposuresBeforeFilterChange = 2;
  const Pick p = twoPlans();
  RotationDebtTerm rotation;
  rotation.onLockStart(2);
  rotation.onScoredWin(0);
  SwitchCostTerm switching;
  c.last = 0;
  c.afOnChange = true;
  rotation.prepare(p.of(), c);
  // Plan 0 has a debt of 1, yet pays nothing while a filter change costs an autofocus. Once that
  // is off, the same debt gives -0.5 below.
  EXPECT_EQ(rotation.contribution(p.candidates[0], c), 0.0);
  EXPECT_EQ(switching.contribution(p.candidates[0], c), 0.0);
  // The 120 s autofocus is weighed against a run of 2 exposures at the longest length, 300 s: 120
  // / 720, a cost of about 0.17.
  EXPECT_DOUBLE_EQ(switching.contribution(p.candidates[1], c), -120.0 / (120.0 + 2 * 300.0));
  c.afOnChange = false;
  rotation.prepare(p.of(), c);
  EXPECT_EQ(switching.contribution(p.candidates[1], c), 0.0);
  EXPECT_DOUBLE_EQ(rotation.contribution(p.candidates[0], c), -0.5);
  c.afOnChange = true;
  c.last = -1;
  EXPECT_EQ(switching.contribution(p.candidates[1], c), 0.0);  // no filter known yet
}

TEST(FilterChoice, ContestRunSecIsTheLongestExposureTimesTheRunLength) {
  FakeContest c;
  c.plans = {plan("L", 6000, 60), plan("R", 6000, 300)};
  c.crit.minExposuresBeforeFilterChange = 3;
  const Pick p = twoPlans();
  EXPECT_EQ(contestRunSec(p.candidates, c), 900);
  // A run length of 0 counts as one exposure, so the result stays at 300.
  c.crit.minExposuresBeforeFilterChange = 0;
  EXPECT_EQ(contestRunSec(p.candidates, c), 300);
  EXPECT_THROW(contestRunSec({}, c), std::out_of_range);
}

TEST(FilterChoice, ScoresCompareInTheTotalOrderOfDoubles) {
  // A NaN score beats every number (and ties with another NaN); -0.0 sorts below +0.0.
  struct Fixed final : FilterScoringTerm {
    std::vector<double> scores;
    explicit Fixed(std::vector<double> s) : scores(std::move(s)) {}
    const std::string& id() const override {
      static const std::string id = "fixed";
      return id;
    }
    double contribution(const FilterCandidate& c, const FilterContest&) const override {
      return scores[static_cast<std::size_t>(c.index)];
    }
    void prepare(const FilterPick&, const FilterContest&) override {}
  };
  FakeContest c;
  c.plans = {plan("L", 6000, 60), plan("R", 6000, 60)};
  const Pick p = twoPlans();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double first, second;
    std::int32_t winner;
  };
  // With a plain greater-than, the NaN in the first case would not beat 1.0 and block 0 would win.
  // In the third case the two NaN tie, so the earlier candidate stays.
  for (const Case& k : {Case{1.0, nan, 1}, Case{nan, 1.0, 0}, Case{nan, nan, 0}, Case{-1.0, -0.5, 1}}) {
    std::vector<std::unique_ptr<FilterScoringTerm>> terms;
    terms.push_back(std::make_unique<Fixed>(std::vector<double>{k.first, k.second}));
    ScoredFilterSelector selector(std::move(terms));
    EXPECT_EQ(selector.pick(p.of(), c).index, k.winner) << k.first << " vs " << k.second;
  }
  EXPECT_LT(compareTotal(-0.0, 0.0), 0);
  EXPECT_GT(compareTotal(nan, std::numeric_limits<double>::infinity()), 0);
  EXPECT_EQ(compareTotal(nan, -nan), 0);
  EXPECT_EQ(compareTotal(2.0, 2.0), 0);
}

}  // namespace
}  // namespace vesperline::optimizer
