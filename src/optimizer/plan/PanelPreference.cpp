/*
 * Measures how complete targets are and orders them by it, least complete first. The free
 * functions read the runner's current figures; PanelPreference caches the resulting keys per
 * target and breaks ties by list position. Since it keeps a pointer to the runner, the runner must
 * outlive it.
 */
#include "optimizer/plan/PanelPreference.h"

#include <limits>

#include "base/Doubles.h"

namespace vesperline::optimizer {

double panelGoalSecOf(const LockRunner& runner, std::int32_t target) {
  return runner.liveDesiredSec(target) + runner.acceptedSec(target);
}

double panelLifetimeSecOf(const LockRunner& runner, std::int32_t target) {
  return runner.acceptedSec(target) + runner.imagedSecOf(target);
}

double panelCompletionOf(const LockRunner& runner, std::int32_t target) {
  const double goal = panelGoalSecOf(runner, target);
  // With 600 s accepted, 300 s imaged and 1800 s live desired, this is 900 / 2400 = 0.375.
  return goal > 0.0 ? panelLifetimeSecOf(runner, target) / goal : 1.0;
}

double deliveredCompletionOf(const LockRunner& runner, std::int32_t target) {
  const double total = runner.acceptedSec(target) + runner.liveDesiredSec(target);
  // With 600 s accepted, 1800 s live desired and 1200 s remaining, this is 1 - 1200 / 2400 = 0.5.
  return total > 0.0 ? 1.0 - runner.remainingDemandSec(target) / total : 1.0;
}

double completionKeyOf(const LockRunner& runner, std::int32_t target) {
  return runner.isBalancedPanel(target) ? panelCompletionOf(runner, target) : deliveredCompletionOf(runner, target);
}

PanelPreference::PanelPreference(const LockRunner& runner, std::span<const std::int32_t> targets) : runner_(&runner) {
  const auto n = static_cast<std::size_t>(runner.context().targetCount());
  position_.reserve(n);
  key_.assign(n, 0.0);
  keyVersion_.assign(n, 0);
  rebind(targets);
}

PanelPreference::PanelPreference(const LockRunner& runner) : PanelPreference(runner, {}) {
  const RunContext& c = runner.context();
  // Written after the delegated constructor has marked all positions as unlisted; running it
  // earlier would lose them.
  for (std::int32_t t = 0; t < c.sessionTargetCount(); ++t) position_[static_cast<std::size_t>(c.sameObject(t))] = t;
}

void PanelPreference::rebind(std::span<const std::int32_t> targets) {
  const RunContext& c = runner_->context();
  position_.assign(static_cast<std::size_t>(c.targetCount()), std::numeric_limits<std::int32_t>::max());
  for (std::size_t i = 0; i < targets.size(); ++i) {
    position_[static_cast<std::size_t>(c.sameObject(targets[i]))] = static_cast<std::int32_t>(i);
  }
}

std::int32_t PanelPreference::positionOf(std::int32_t target) const {
  return position_[static_cast<std::size_t>(runner_->context().sameObject(target))];
}

double PanelPreference::keyOf(std::int32_t target) const {
  const auto t = static_cast<std::size_t>(target);
  // The + 1 keeps 0 free to mean "never computed", so a fresh entry cannot pass for a cached key
  // at demand version 0.
  const std::uint64_t version = runner_->demandVersion() + 1;
  if (keyVersion_[t] != version) {
    key_[t] = completionKeyOf(*runner_, target);
    keyVersion_[t] = version;
  }
  return key_[t];
}

bool PanelPreference::operator()(std::int32_t a, std::int32_t b) const {
  const int byKey = compareTotal(keyOf(a), keyOf(b));
  if (byKey != 0) return byKey < 0;
  return positionOf(a) < positionOf(b);
}

}  // namespace vesperline::optimizer
