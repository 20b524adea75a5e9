/*
 * Checks the dispatch strategy with its rules working on a live simulation state. Contest bundles
 * a session, its bins, a LockRunner and a DispatchContext; beginContest() points the context at a
 * bin, after which rules score targets by index and the registry adds up the weighted scores. The
 * tests go from the weights over single rules to DispatchPolicy, which ranks candidates and
 * decides in reconsider() whether a lock goes on. The runner has to have a night begun before a
 * lock is tried, and a contest has to be begun again after the runner moves on.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "optimizer/TimeBins.h"
#include "optimizer/plan/PlanTesting.h"
#include "optimizer/plan/dispatch/DispatchRule.h"
#include "optimizer/plan/dispatch/DispatchScores.h"
#include "optimizer/plan/dispatch/DispatchStrategy.h"

namespace vesperline::optimizer {
namespace {

using namespace testing;

// A runner over a session and bins, a plan context and a dispatch context, the first
// night begun.
struct Contest {
  std::shared_ptr<const ImagingSession> s;
  BinList bins;
  std::unique_ptr<PlanGenerationContext> plan;
  std::unique_ptr<LockRunner> runner;
  DispatchScoringConfig config;
  // Built from the runner, the plan and the config, and therefore declared after them: members are
  // destroyed in reverse order, so the context goes first.
  std::unique_ptr<DispatchContext> ctx;

  Contest(std::shared_ptr<const ImagingSession> session, BinList b, DispatchScoringConfig c = {})
      : s(std::move(session)), bins(std::move(b)), config(std::move(c)) {
    // Made in the body, when the session and the bins have reached their final place in the
    // members; the moved-from parameters must not be used here.
    plan = std::make_unique<PlanGenerationContext>(PlanGenerationContext::of(*s, bins));
    runner = std::make_unique<LockRunner>(*s, bins);
    ctx = std::make_unique<DispatchContext>(*runner, *plan, config);
    runner->beginNight(0, sortedNights(*s)[0]);
    // Opens a contest on the first bin so that score() works right after construction; the context
    // refuses to give out its bin before that.
    ctx->beginContest(0, *(*bins)[0]);
  }
  // Raw score of one rule, found by id and without its weight, so a rule switched off by weight 0
  // can still be tested.
  double score(const std::string& ruleId, std::int32_t target) {
    for (const DispatchRule* r : DispatchRuleRegistry::rules()) {
      if (r->id() == ruleId) return r->score(target, *ctx);
    }
    // The non-fatal form is needed because the fatal gtest macros return without a value. The NaN
    // then fails the caller's comparison too, as it equals nothing.
    ADD_FAILURE() << "no rule " << ruleId;
    return NAN;
  }
};

std::shared_ptr<const ImagingSession> withOrder(std::vector<TargetRef> targets, std::vector<std::string> order,
                                                OptimizationCriteria crit = criteria()) {
  // One night of 3600 s, or 12 bins of 300 s. The order is set on a copy of the fields, since the
  // finished session is const.
  ImagingSession::Fields f = session(std::move(targets), {{T0, T0 + 3600}}, crit)->fields();
  f.targetPriorityOrder = std::move(order);
  auto s = std::make_shared<const ImagingSession>(f);
  s->prepare();
  return s;
}

TEST(DispatchRuleRegistry, ElevenRulesInOrderWithDefaultWeightsAndConfiguredOverrides) {
  const std::vector<std::pair<std::string, std::int32_t>> expected = {
      {"percent-complete", 50},     {"project-priority", 50}, {"setting-soonest", 50},     {"target-switch-penalty", 67},
      {"meridian-flip-penalty", 0}, {"mosaic-completion", 0}, {"cloud-urgency", 0},        {"seeing-urgency", 0},
      {"transparency-urgency", 0},  {"altitude", 0},          {"moon-margin", 0}};
  const auto rules = DispatchRuleRegistry::rules();
  // Fatal on a mismatch, because the loop below indexes both lists by the same position.
  ASSERT_EQ(rules.size(), expected.size());
  for (std::size_t i = 0; i < rules.size(); ++i) {
    EXPECT_EQ(rules[i]->id(), expected[i].first);
    EXPECT_EQ(rules[i]->defaultWeight(), expected[i].second);
  }

  const auto s = withOrder({target("A", {plan("L", 3600, 300)})}, {});
  DispatchScoringConfig config;
  // Covers the override rules: 0 switches a default rule off, the first of two entries for one id
  // wins (100, not 5), and an unknown id is ignored.
  config.ruleWeights = {{"target-switch-penalty", 0}, {"moon-margin", 100}, {"moon-margin", 5}, {"no-such-rule", 30}};
  Contest c(s, allValidBins(*s), config);
  // Weights are read by rule position: index 3 is the switch penalty, now 0, and index 10 the moon
  // margin, now 100. The others keep their defaults.
  const std::vector<std::int32_t> weights = {50, 50, 50, 0, 0, 0, 0, 0, 0, 0, 100};
  for (std::size_t i = 0; i < weights.size(); ++i) EXPECT_EQ(c.ctx->weightOf(i), weights[i]) << i;
}

TEST(DispatchRuleRegistry, DefaultTotalWeighsCompletionPrioritySettingAndStaying) {
  // Location "UTC": the night T0..T0+3600 ends 2023-11-14T23:13:20Z, 40400 s after noon.
  const auto s = withOrder({target("M31", {plan("L", 3600, 300)}), target("M42", {plan("L", 3600, 300)})},
                           {"M31", "M42", "M51"});
  Contest c(s, allValidBins(*s));
  // M51 is in the order but not in the session and still counts, so n is 3. With a setting score
  // of about 0.532, M31 totals 0.5 + 0.266 = 0.766 and M42 0.333 + 0.266 = 0.599; neither has any
  // completion yet.
  const double setting = 1.0 - 40400.0 / 86400.0;
  EXPECT_DOUBLE_EQ(c.score("setting-soonest", 0), setting);
  // A weight is a percentage: 50 multiplies the raw score by 0.5. Rules with weight 0 add nothing.
  EXPECT_DOUBLE_EQ(DispatchRuleRegistry::totalScore(0, *c.ctx), 0.5 * 1.0 + 0.5 * setting);
  EXPECT_DOUBLE_EQ(DispatchRuleRegistry::totalScore(1, *c.ctx), 0.5 * (1.0 - 1.0 / 3.0) + 0.5 * setting);

  // Once M42 has been imaged tonight it is the previous target and scores 0.67 more.
  KeepLock keep{c.runner.get()};
  // The lock takes one 300 s frame of the 3600 s goal, which gives the completion of 1/12 checked
  // below.
  ASSERT_TRUE(c.runner->tryLock(1, {}, keep));
  c.runner->releaseLock();
  // A new contest is begun so that the context takes in what the runner has done since the first
  // one.
  c.ctx->beginContest(2, *(*c.bins)[2]);
  EXPECT_EQ(c.ctx->previousTarget(), 1);
  const double done = c.ctx->completionOf(1);
  EXPECT_DOUBLE_EQ(done, 1.0 / 12.0);  // one of twelve frames
  // Completion counts in favour of a started target here: 0.042 + 0.333 + 0.266 + 0.67 gives about
  // 1.311, well above the 0.766 that M31 had at the start.
  EXPECT_NEAR(DispatchRuleRegistry::totalScore(1, *c.ctx),
              0.5 * done + 0.5 * (1.0 - 1.0 / 3.0) + 0.5 * c.score("setting-soonest", 1) + 0.67, 1e-12);
}

TEST(DispatchRules, ProjectPriorityByMosaicIdOrName) {
  const auto s = withOrder({target("M31", {plan("L", 3600, 300)}), target("M42", {plan("L", 3600, 300)}),
                            target("M51", {plan("L", 3600, 300)}), target("NGC 1", {plan("L", 3600, 300)}),
                            target("Panel 3", {plan("L", 3600, 300)}, 0, "M42")},
                           {"M31", "M42", "M31", "M51"});
  Contest c(s, allValidBins(*s));
  // The second M31 is dropped before counting, so n is 3 and M51 sits at position 2, scoring 1/3.
  // NGC 1 is unlisted and gets 0, and Panel 3 takes the position of its mosaic M42.
  const std::vector<double> expected = {1.0, 2.0 / 3.0, 1.0 / 3.0, 0.0, 2.0 / 3.0};
  for (std::int32_t t = 0; t < 5; ++t) EXPECT_DOUBLE_EQ(c.score("project-priority", t), expected[static_cast<std::size_t>(t)]) << t;
}

TEST(DispatchRules, MeridianFlipWithinTheTurnFromTheBinsHourAngle) {
  const auto s = withOrder({target("A", {plan("L", 3600, 300)})}, {});
  // Hour angles that put the transit half a second past whole seconds from T0.
  const std::vector<std::pair<double, double>> cases = {{600.5, 0.0}, {900.5, 0.0}, {901.5, 1.0}, {-9.5, 1.0}};
  for (const auto& [secondsToTransit, expected] : cases) {
    SCOPED_TRACE(secondsToTransit);
    std::vector<BinInfo> bins;
    for (std::int32_t i = 0; i < 12; ++i) {
      // The hour angle is negative before the transit, hence the minus sign; the sidereal rate
      // turns seconds into degrees.
      bins.push_back(bin(*s, T0 + 300LL * i, 0, {0}, std::nullopt, -secondsToTransit * SIDEREAL_DEG_PER_SEC));
    }
    Contest c(s, makeBinList(std::move(bins)));
    EXPECT_EQ(c.score("meridian-flip-penalty", 0), expected);
  }
}

TEST(DispatchRules, ForecastUrgencyOverTheFeasibleRunAhead) {
  const auto s = withOrder({target("A", {plan("L", 7200, 300)})}, {});
  // A feasible in bins 0-9, not in 10-11. Cloud forecast in 4 of them, 1 above the ceiling;
  // seeing everywhere, 1 below the floor; transparency nowhere.
  std::vector<BinInfo> bins;
  for (std::int32_t i = 0; i < 12; ++i) {
    // Bins 0-3 carry a cloud forecast. 30 is still within the ceiling, and the 31 in bin 1 is the
    // one bad value.
    const std::optional<std::int32_t> cloud =
        i == 1 ? std::optional<std::int32_t>(31) : (i < 4 ? std::optional<std::int32_t>(30) : std::nullopt);
    BinInfo b = bin(*s, T0 + 300LL * i, 0, i < 10 ? std::vector<std::int32_t>{0} : std::vector<std::int32_t>{}, cloud);
    // A value of 5 meets the seeing floor, and the 4 in bin 5 falls below it.
    b.seeingForecast = i == 5 ? 4 : 5;
    b.transparencyForecast.reset();
    bins.push_back(std::move(b));
  }
  DispatchScoringConfig config;
  config.ruleWeights = {{"cloud-urgency", 100}};
  Contest c(s, makeBinList(std::move(bins)), config);
  // The share is taken over the ten feasible bins, not over the four that have a forecast.
  EXPECT_DOUBLE_EQ(c.score("cloud-urgency", 0), 0.1);          // (4 - 3) / 10
  EXPECT_DOUBLE_EQ(c.score("seeing-urgency", 0), 1.0 - 0.9);   // all forecast, 1 bad
  EXPECT_EQ(c.score("transparency-urgency", 0), 0.0);          // no forecast
  // The run is counted from the contest's bin and stops at bin 10, the first where A is not
  // feasible.
  EXPECT_EQ(c.ctx->feasibleBinsAhead(0).count, 10);
}

TEST(DispatchRules, MoonMarginAltitudeFloorAndMosaicLag) {
  // Completion is the accepted frames out of ten, so 2 frames give 0.2; the other arguments stay
  // the same for each plan.
  auto accepted = [](const std::string& filter, std::int32_t frames) {
    return FilterPlan(FilterType(filter), 3600, 300, 100, 10, 0, 10, frames);
  };
  OptimizationCriteria crit = criteria();
  crit.minAltitudeDeg = 90.0;  // a floor at the zenith scores 0
  const auto s = withOrder({target("A", {accepted("L", 2), accepted("R", 0)}, 0, "Veil"),
                            target("B", {accepted("L", 5)}, 0, "Veil"), target("C", {accepted("L", 7)}, 0, "Veil"),
                            target("D", {accepted("L", 9)}, 0, "Veil")},
                           {}, crit);
  std::vector<BinInfo> bins;
  for (std::int32_t i = 0; i < 12; ++i) {
    BinInfo b = bin(*s, T0 + 300LL * i, 0, {0, 1, 2, 3, 4});
    // One separation per block, in block order: A owns the first two, then come B, C and D with
    // one each.
    b.moonSeparationDeg = {50.0, 80.0, 35.0, 25.0, 90.0};  // required: the criteria's 30 degrees
    bins.push_back(std::move(b));
  }
  Contest c(s, makeBinList(std::move(bins)));
  // A has margins of 20 and 50 degrees and scores by the smaller one.
  EXPECT_NEAR(c.score("moon-margin", 0), 20.0 / 180.0, 1e-12);
  EXPECT_NEAR(c.score("moon-margin", 1), 5.0 / 180.0, 1e-12);
  // A separation of 25 degrees misses the required 30, and the negative margin is clamped to 0.
  EXPECT_EQ(c.score("moon-margin", 2), 0.0);  // 5 degrees short
  EXPECT_EQ(c.score("altitude", 0), 0.0);

  // Completions: A (0.2 + 0.0) / 2 = 0.1, B 0.5, C 0.7, D 0.9.
  EXPECT_NEAR(c.ctx->completionOf(0), 0.1, 1e-12);
  // The siblings average 0.7, so A lags by 0.6. A's own completion is the mean over its two
  // filters, not that of the better one.
  EXPECT_NEAR(c.score("mosaic-completion", 0), (0.5 + 0.7 + 0.9) / 3 - 0.1, 1e-12);
  EXPECT_EQ(c.score("mosaic-completion", 3), 0.0);  // ahead of its siblings
  // A panel is not its own sibling: three of the four remain.
  EXPECT_EQ(c.ctx->mosaicSiblings(1).size(), 3u);
}

TEST(DispatchContext, PreviousTargetIgnoresEarlierNights) {
  const TargetRef a = target("A", {plan("L", 7200, 300)});
  const TargetRef b = target("B", {plan("L", 7200, 300)});
  const auto s = session({a, b}, {{T0, T0 + 3600}, {T0 + 86400, T0 + 90000}});
  Contest c(s, allValidBins(*s));
  KeepLock keep{c.runner.get()};
  // A lock is what makes A the previous target of this night; releasing it does not erase that.
  ASSERT_TRUE(c.runner->tryLock(0, {}, keep));
  c.runner->releaseLock();
  c.ctx->beginContest(1, *(*c.bins)[1]);
  EXPECT_EQ(c.ctx->previousTarget(), 0);
  ASSERT_TRUE(c.runner->beginNight(1, {T0 + 86400, T0 + 90000}));
  // Each night has 12 bins, so bin 12 is the first of the second night.
  c.ctx->beginContest(12, *(*c.bins)[12]);
  EXPECT_EQ(c.ctx->previousTarget(), NO_TARGET);
  // With no previous target in the night, nobody earns the score for staying, not even A.
  EXPECT_EQ(c.score("target-switch-penalty", 0), 0.0);
}

TEST(DispatchPolicy, TiesGoToPriorityThenTheLessCompleteThenSessionOrder) {
  auto accepted = [](std::int32_t frames) { return FilterPlan(FilterType("L"), 3600, 300, 100, 10, 0, 10, frames); };
  const auto s = withOrder({target("A", {accepted(5)}), target("B", {accepted(0)}), target("C", {accepted(0)}),
                            target("D", {accepted(0)})},
                           {"D"});
  DispatchScoringConfig silent;  // every rule off: every total is 0
  // A weight of 0 has to be given for each rule, because a rule without an entry keeps its
  // default.
  for (const auto* r : DispatchRuleRegistry::rules()) silent.ruleWeights.push_back({r->id(), 0});
  Contest c(s, allValidBins(*s), silent);
  // The policy takes ownership of a context of its own, apart from the one inside the Contest.
  DispatchPolicy policy(*c.runner, *c.plan, std::make_unique<DispatchContext>(*c.runner, *c.plan, silent));
  std::vector<std::int32_t> ranking;
  policy.rankInto(0, *(*c.bins)[0], std::vector<std::int32_t>{0, 1, 2, 3}, ranking);
  // D wins by its listing. B and C have no frames and keep session order, and A with 5 of 10
  // frames comes last.
  EXPECT_EQ(ranking, (std::vector<std::int32_t>{3, 1, 2, 0}));
}

TEST(DispatchPolicy, KeepsALockForItsTurnAndToTheEndOfAShortRun) {
  const TargetRef a = target("A", {plan("L", 7200, 300)}, 5);  // turn 900 s
  const TargetRef b = target("B", {plan("L", 7200, 300)});
  const auto s = withOrder({a, b}, {"B"});
  struct Case {
    std::int32_t aBins;      // A feasible in bins 0 .. aBins-1
    std::int64_t at;         // cursor, from T0
    std::int32_t expected;   // 0 A, 1 B
  };
  // The lock starts at T0 + 300 (after the slew).
  for (const Case k : {Case{12, 900, 0},     // within the turn, B is preferred but A stays
                       Case{12, 1200, 1},    // turn over, plenty ahead: re-ranked, B first
                       Case{6, 1200, 0},     // turn over, 600 s ahead < 900: A keeps its run
                       Case{4, 1200, 1}}) {  // turn over, nothing ahead: re-ranked
    SCOPED_TRACE(k.aBins);
    const std::int32_t aBins = k.aBins;
    DispatchScoringConfig noStayBonus;
    // The bonus of 0.67 for staying would outweigh the 0.5 that B gains from its listing, and A
    // could win the re-ranking as well.
    noStayBonus.ruleWeights = {{"target-switch-penalty", 0}};
    Contest c(s,
              binsWhere(*s, 12,
                        [aBins](std::int32_t i) {
                          return i < aBins ? std::vector<std::int32_t>{0, 1} : std::vector<std::int32_t>{1};
                        }),
              noStayBonus);
    DispatchPolicy policy(*c.runner, *c.plan, std::make_unique<DispatchContext>(*c.runner, *c.plan, c.config));
    KeepLock keep{c.runner.get()};
    ASSERT_TRUE(c.runner->tryLock(0, {}, keep));
    c.runner->skipTo(T0 + k.at);
    // The bin is derived from the moved cursor, so the time and the bin given to the policy cannot
    // disagree.
    const BinAt here = c.runner->binAt(c.runner->t());
    EXPECT_EQ(policy.reconsider(here.binIdx, *here.bin), k.expected);
  }
}

TEST(DispatchPolicy, ReconsiderWithoutCandidatesEndsTheLock) {
  const auto s = withOrder({target("A", {plan("L", 7200, 300)})}, {});
  // A is feasible in bins 0 and 1, just enough to get a lock and then run out.
  Contest c(s, binsWhere(*s, 12, [](std::int32_t i) { return i < 2 ? std::vector<std::int32_t>{0} : std::vector<std::int32_t>{}; }));
  DispatchPolicy policy(*c.runner, *c.plan, std::make_unique<DispatchContext>(*c.runner, *c.plan, c.config));
  KeepLock keep{c.runner.get()};
  ASSERT_TRUE(c.runner->tryLock(0, {}, keep));
  c.runner->skipTo(T0 + 1800);
  // Bin 6 has no candidate left, so the answer is NO_TARGET instead of holding on to A.
  EXPECT_EQ(policy.reconsider(6, *(*c.bins)[6]), NO_TARGET);
}

TEST(DispatchContext, ReadingTheBinBeforeTheFirstContestFails) {
  const auto s = withOrder({target("A", {plan("L", 3600, 300)})}, {});
  const BinList bins = allValidBins(*s);
  const PlanGenerationContext plan = PlanGenerationContext::of(*s, bins);
  LockRunner runner(*s, bins);
  // Built by hand, because the constructor of Contest would already begin a contest.
  DispatchContext ctx(runner, plan, DispatchScoringConfig::defaults());
  // Asking too early is a programming error and has to throw instead of reading a bin that was
  // never set.
  EXPECT_THROW(ctx.bin(), std::logic_error);
}

}  // namespace
}  // namespace vesperline::optimizer
