#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "optimizer/LockRunner.h"
#include "support/text/Iso8601.h"

namespace vesperline::optimizer {

// Completion measures of a target in the running simulation, all seconds or fractions as
// doubles. "Accepted" seconds are those of frames accepted before this planning run,
// summed over the target's available plans.
double panelGoalSecOf(const LockRunner& runner, std::int32_t target);      // live desired + accepted
double panelLifetimeSecOf(const LockRunner& runner, std::int32_t target);  // accepted + imaged this run
// lifetime / goal, 1.0 for no goal: what was imaged.
double panelCompletionOf(const LockRunner& runner, std::int32_t target);
// 1 - remaining demand / (accepted + live desired), 1.0 for nothing: what is still owed.
double deliveredCompletionOf(const LockRunner& runner, std::int32_t target);
// Panel completion for the runner's balanced panels, delivered completion otherwise.
double completionKeyOf(const LockRunner& runner, std::int32_t target);

// The order of targets inside a mosaic group: ascending completion key (total order of
// doubles), then position in `targets` (the last listing of an object counts; a target
// not listed sorts last). Keys reflect the simulation at the moment of comparison; they
// are cached until the runner books the next frame, so a sort computes each key once.
// Holds the runner and its own buffers; make it once per policy and `rebind` it as the
// candidate list changes.
class PanelPreference {
 public:
  PanelPreference(const LockRunner& runner, std::span<const std::int32_t> targets);
  // Over the session's targets in session order (what every policy uses).
  explicit PanelPreference(const LockRunner& runner);
  // Positions from a new target list (buffers kept).
  void rebind(std::span<const std::int32_t> targets);

  // a before b.
  bool operator()(std::int32_t a, std::int32_t b) const;
  double keyOf(std::int32_t target) const;
  std::int32_t positionOf(std::int32_t target) const;

 private:
  const LockRunner* runner_;
  std::vector<std::int32_t> position_;  // by object
  mutable std::vector<double> key_;
  mutable std::vector<std::uint64_t> keyVersion_;  // demandVersion + 1 when key_ holds the key
};

// Whether the incumbent panel keeps the lock against `picked`: both panels (per
// `isPanel`) of one group, the incumbent among the candidates (identity), the hand-off
// rule on (marginHours > 0), and the picked panel not more than marginHours behind the
// incumbent's progress scaled to its own goal. NO_TARGET as incumbent: false.
template <class IsPanel, class GroupOf>
bool keepsIncumbentPanel(const LockRunner& runner, std::int32_t incumbent, std::int32_t picked,
                         std::span<const std::int32_t> candidates, IsPanel&& isPanel, GroupOf&& groupOf,
                         double marginHours) {
  const RunContext& c = runner.context();
  if (!(marginHours > 0.0)) return false;
  if (incumbent == NO_TARGET) return false;
  if (c.isSameObject(picked, incumbent)) return false;
  if (!isPanel(incumbent) || !isPanel(picked)) return false;
  if (groupOf(incumbent) != groupOf(picked)) return false;
  bool listed = false;
  for (std::int32_t cand : candidates) listed = listed || c.isSameObject(cand, incumbent);
  if (!listed) return false;
  const double goalIncumbent = panelGoalSecOf(runner, incumbent);
  const double goalPicked = panelGoalSecOf(runner, picked);
  const double scaled =
      goalIncumbent > 0.0 ? goalPicked / goalIncumbent * panelLifetimeSecOf(runner, incumbent) : goalPicked;
  const double lead = scaled - panelLifetimeSecOf(runner, picked);
  return marginHours * text::SECONDS_PER_HOUR >= lead;
}

}  // namespace vesperline::optimizer
