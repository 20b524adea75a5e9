/*
 * Turns each rule's question into a number and adds up the weighted answers for one target. A rule
 * gathers its inputs from the DispatchContext, and most hand them to a function of DispatchScores
 * for the arithmetic. totalScore walks the registry's array beside the weights built by
 * ruleWeights; only the shared position ties a rule to its weight. Rules keep nothing between
 * calls, so one static instance of each serves all simulations, while the memos live in the
 * context. A contest must be open before a target is scored.
 */
#include <cmath>
#include <limits>
#include <optional>

#include "astronomy/AltAzCalculator.h"
#include "model/ImagingSession.h"
#include "optimizer/TimeBins.h"
#include "optimizer/plan/dispatch/DispatchRule.h"
#include "optimizer/plan/dispatch/DispatchScores.h"

namespace vesperline::optimizer {

namespace {

// A rule with a fixed id and default weight.
class NamedRule : public DispatchRule {
 public:
  NamedRule(std::string id, std::int32_t defaultWeight) : id_(std::move(id)), defaultWeight_(defaultWeight) {}
  std::int32_t defaultWeight() const override { return defaultWeight_; }
  const std::string& id() const override { return id_; }

 private:
  std::string id_;
  std::int32_t defaultWeight_;
};

// The target's completion: leans towards finishing what is nearly done.
class PercentCompleteRule final : public NamedRule {
 public:
  PercentCompleteRule() : NamedRule("percent-complete", 50) {}
  double score(std::int32_t target, DispatchContext& ctx) const override { return ctx.completionOf(target); }
};

// The place of the target (its mosaic's, for a panel) in the session's priority order.
class ProjectPriorityRule final : public NamedRule {
 public:
  ProjectPriorityRule() : NamedRule("project-priority", 50) {}
  double score(std::int32_t target, DispatchContext& ctx) const override { return ctx.priorityScore(target); }
};

// Targets whose feasible run ends sooner after local noon come first.
class SettingSoonestRule final : public NamedRule {
 public:
  SettingSoonestRule() : NamedRule("setting-soonest", 50) {}
  // The end of the run is now plus the feasible seconds ahead. On an ordinary 24-hour day, a run
  // ending at 22:00 scores 1 - 10/24 = 0.58 and one ending at 04:00 scores 1 - 16/24 = 0.33, so
  // the earlier end wins.
  double score(std::int32_t target, DispatchContext& ctx) const override {
    return dispatch::settingSoonestScore(ctx.nowEpochSec() + ctx.feasibleAheadSec(target), ctx.zone());
  }
};

// Rewards staying on the target imaged (or reserved) last tonight.
class TargetSwitchPenaltyRule final : public NamedRule {
 public:
  // At the default weights staying adds 0.67, more than any single rule of weight 50 can add, but
  // less than two of them together at full score.
  TargetSwitchPenaltyRule() : NamedRule("target-switch-penalty", 67) {}
  double score(std::int32_t target, DispatchContext& ctx) const override {
    return ctx.run().isSameObject(ctx.previousTarget(), target) ? 1.0 : 0.0;
  }
};

// 0 when the target transits within the next turn, else 1.
class MeridianFlipPenaltyRule final : public NamedRule {
 public:
  // With a default weight of 0 the rule is not evaluated until the config gives it a weight; the
  // same holds for the rules below.
  MeridianFlipPenaltyRule() : NamedRule("meridian-flip-penalty", 0) {}
  double score(std::int32_t target, DispatchContext& ctx) const override {
    // A target without an hour angle slot has no transit to look up, and the missing transit
    // scores 1.0, that is, no penalty.
    const std::int32_t slot = ctx.run().hourAngleSlot(target);
    const std::optional<std::int64_t> transit =
        slot == NO_TARGET ? std::nullopt : computeTransitEpoch(slot, ctx.bin());
    return dispatch::meridianFlipScore(transit, ctx.nowEpochSec(), ctx.turnSecFor(target));
  }
};

// How far a panel lags behind the mean completion of its mosaic's other panels.
class MosaicCompletionRule final : public NamedRule {
 public:
  MosaicCompletionRule() : NamedRule("mosaic-completion", 0) {}
  double score(std::int32_t target, DispatchContext& ctx) const override {
    // A target with no siblings leaves here, which also avoids dividing by zero below. A panel at
    // 0.3 whose siblings stand at 0.5 and 0.7 lags their mean of 0.6 by 0.3. The completions are
    // memoised, so scoring the siblings in the same contest costs no second pass over their
    // blocks.
    const std::span<const std::int32_t> siblings = ctx.mosaicSiblings(target);
    if (siblings.empty()) return 0.0;
    double sum = 0.0;
    for (std::int32_t s : siblings) sum += ctx.completionOf(s);
    return dispatch::mosaicLagScore(ctx.completionOf(target), sum / static_cast<double>(siblings.size()));
  }
};

// The share of the target's feasible run ahead forecast bad on one forecast field.
template <class IsGood>
class UrgencyRule final : public NamedRule {
 public:
  UrgencyRule(std::string id, IsGood isGood) : NamedRule(std::move(id), 0), isGood_(isGood) {}
  // Bins without a forecast are counted apart from bad ones, because the score treats them
  // differently. A run of 10 bins with 6 forecast and 2 of those good scores (6 - 2) / 10 = 0.4.
  double score(std::int32_t target, DispatchContext& ctx) const override {
    const BinRun run = ctx.feasibleBinsAhead(target);
    std::int32_t forecast = 0;
    std::int32_t good = 0;
    for (std::int32_t g = run.first; g < run.first + run.count; ++g) {
      const std::optional<bool> verdict = isGood_(ctx.run().bin(g), ctx.config());
      if (!verdict) continue;
      ++forecast;
      if (*verdict) ++good;
    }
    return dispatch::urgencyScore(run.count, forecast, good);
  }

 private:
  IsGood isGood_;
};

// Deduces the predicate's type, since a lambda's type has no name that could be written as the
// template argument.
template <class IsGood>
UrgencyRule<IsGood> urgency(std::string id, IsGood isGood) {
  return UrgencyRule<IsGood>(std::move(id), isGood);
}

// The altitude now above the local floor, as a share of the way to the zenith.
class AltitudeRule final : public NamedRule {
 public:
  AltitudeRule() : NamedRule("altitude", 0) {}
  double score(std::int32_t target, DispatchContext& ctx) const override {
    const std::int64_t now = ctx.nowEpochSec();
    // Position, altitude and azimuth are all taken for the same instant. The floor depends on the
    // azimuth, so it can be looked up only after the conversion.
    const SkyPosition at = ctx.run().positionAt(target, now);
    const AltAz altAz = AltAzCalculator::compute(at.raDeg, at.decDeg, ctx.session().location(), now);
    return dispatch::altitudeScore(altAz.altitudeDeg, altitudeFloorAt(ctx.criteria(), altAz.azimuthDeg));
  }
};

// The tightest Moon margin over the target's blocks valid in the bin, per 180 degrees.
class MoonMarginRule final : public NamedRule {
 public:
  MoonMarginRule() : NamedRule("moon-margin", 0) {}
  double score(std::int32_t target, DispatchContext& ctx) const override {
    const RunContext& c = ctx.run();
    if (target < 0 || target >= c.sessionTargetCount()) return 0.0;
    const BinInfo& bin = ctx.bin();
    // Marks "no block measured yet"; no difference of angles comes near this value, so it cannot
    // be mistaken for a margin.
    constexpr double NONE = std::numeric_limits<double>::max();
    double smallest = NONE;
    for (std::int32_t b = c.planBegin(target); b < c.planEnd(target); ++b) {
      const std::optional<double> separation = bin.moonSeparationOf(b);
      if (!separation) continue;
      // The requirement is read per block, so the block nearest the Moon need not be the tightest.
      // Separations of 80 and 60 degrees against requirements of 70 and 45 leave margins of 10 and
      // 15; the score is 10 / 180, about 0.06. A negative margin is clamped to 0.
      const double margin = *separation - c.moonRequiredAt(ctx.binIdx(), b);
      if (margin < smallest) smallest = margin;
    }
    return smallest == NONE ? 0.0 : dispatch::moonMarginScore(smallest);
  }
};

// An empty result means no forecast and must stay distinct from false, which counts as a bad bin.
// The limits of all three predicates are inclusive; cloud is good at or below its ceiling, the
// other two at or above their floors.
const auto cloudGood = [](const BinInfo& b, const DispatchScoringConfig& cfg) -> std::optional<bool> {
  if (!b.cloudCoverPct) return std::nullopt;
  return *b.cloudCoverPct <= cfg.cloudCeilingPct;
};
const auto seeingGood = [](const BinInfo& b, const DispatchScoringConfig& cfg) -> std::optional<bool> {
  if (!b.seeingForecast) return std::nullopt;
  return *b.seeingForecast >= cfg.seeingFloor;
};
const auto transparencyGood = [](const BinInfo& b, const DispatchScoringConfig& cfg) -> std::optional<bool> {
  if (!b.transparencyForecast) return std::nullopt;
  return *b.transparencyForecast >= cfg.transparencyFloor;
};

}  // namespace

// The objects are built on the first call and live until the program ends, so the returned span
// stays valid. A rule moved in this array takes its weight along, because ruleWeights reads the
// same array.
std::span<const DispatchRule* const, DispatchContext::RULE_COUNT> DispatchRuleRegistry::rules() {
  static const PercentCompleteRule percentComplete;
  static const ProjectPriorityRule projectPriority;
  static const SettingSoonestRule settingSoonest;
  static const TargetSwitchPenaltyRule switchPenalty;
  static const MeridianFlipPenaltyRule meridian;
  static const MosaicCompletionRule mosaic;
  static const auto cloud = urgency("cloud-urgency", cloudGood);
  static const auto seeing = urgency("seeing-urgency", seeingGood);
  static const auto transparency = urgency("transparency-urgency", transparencyGood);
  static const AltitudeRule altitude;
  static const MoonMarginRule moonMargin;
  static const std::array<const DispatchRule*, DispatchContext::RULE_COUNT> all = {
      &percentComplete, &projectPriority, &settingSoonest, &switchPenalty, &meridian,  &mosaic,
      &cloud,           &seeing,          &transparency,   &altitude,      &moonMargin};
  return all;
}

// A score of 0.8 at weight 50 adds 0.4. The weights are not normalised, so totals may exceed 1:
// scores 0.4, 1, 0.5 and 1 at the default weights 50, 50, 50 and 67 give 0.2 + 0.5 + 0.25 + 0.67 =
// 1.62.
double DispatchRuleRegistry::totalScore(std::int32_t target, DispatchContext& ctx) {
  const auto all = rules();
  double sum = 0.0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const std::int32_t w = ctx.weightOf(i);
    if (w == 0) continue;
    double s = all[i]->score(target, ctx);
    // A single NaN would make the whole sum NaN and erase what the other rules said, so it counts
    // as 0 here.
    if (!std::isfinite(s)) s = 0.0;
    sum += s * (static_cast<double>(w) / 100.0);
  }
  return std::isfinite(sum) ? sum : 0.0;
}

std::array<std::int32_t, DispatchContext::RULE_COUNT> DispatchContext::ruleWeights(const DispatchScoringConfig& config) {
  std::array<std::int32_t, RULE_COUNT> weights{};
  const auto rules = DispatchRuleRegistry::rules();
  for (std::size_t i = 0; i < RULE_COUNT; ++i) weights[i] = config.weightFor(rules[i]->id(), rules[i]->defaultWeight());
  return weights;
}

}  // namespace vesperline::optimizer
