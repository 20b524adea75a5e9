/*
 * Supplies the numeric helpers behind the filter score and keeps the rotation debts: a lock start
 * clears them, each scored win updates them, and the penalty turns them into 1 - 0.5^debt through
 * halfPower.
 */
#include "optimizer/filter/FilterScoringTerm.h"

#include <array>
#include <cmath>

namespace vesperline::optimizer {

namespace {

// 0.5^n for n = 0..63, each exact (a power of two well inside the double range).
constexpr std::array<double, 64> HALF_POWERS = [] {
  std::array<double, 64> p{};
  double v = 1.0;
  for (double& x : p) {
    x = v;
    v *= 0.5;
  }
  return p;
}();

}  // namespace

double FilterContest::workFractionOf(std::int32_t block, double frames) const {
  return filterWorkFraction(planOf(block), frames);
}

double filterWorkFraction(const FilterPlan& plan, double frames) {
  const double desiredFrames =
      static_cast<double>(plan.desiredIntegrationSeconds) / static_cast<double>(plan.exposureSeconds);
  if (desiredFrames <= 0.0) return 0.0;
  double share = 1.0 - plan.completionFraction();
  // The negated test also sends NaN to 1, along with plans at or past completion.
  if (!(share > 0.0)) share = 1.0;
  // For 3600 s desired in 300 s exposures, a quarter complete, 4 frames give 4 / 12 * 0.75 = 0.25.
  return frames / desiredFrames * share;
}

double halfPower(double d) {
  // NaN fails this range test too, so the cast only sees values it can hold.
  if (d >= 0.0 && d < static_cast<double>(HALF_POWERS.size())) {
    const auto n = static_cast<std::size_t>(d);
    if (static_cast<double>(n) == d) return HALF_POWERS[n];
  }
  return std::pow(0.5, d);
}

const std::string& WorkRemainingTerm::id() const {
  static const std::string id = "work-remaining";
  return id;
}

const std::string& MoonRestrictivenessTerm::id() const {
  static const std::string id = "moon-restrictiveness";
  return id;
}

const std::string& PreferenceTerm::id() const {
  static const std::string id = "preference";
  return id;
}

const std::string& RotationDebtTerm::id() const {
  static const std::string id = "rotation-debt";
  return id;
}

void RotationDebtTerm::onLockStart(std::int32_t filterCount) {
  // A negative count would turn into a huge size, hence the floor of 0.
  rotationDebt_.assign(static_cast<std::size_t>(std::max(0, filterCount)), 0.0);
}

// From debt 0, two wins in a row give 2, a penalty of 0.75 before any dither share; one loss then
// halves the debt to 1.
void RotationDebtTerm::onScoredWin(std::int32_t winnerIdx) {
  for (std::size_t i = 0; i < rotationDebt_.size(); ++i) {
    if (static_cast<std::int32_t>(i) == winnerIdx) {
      rotationDebt_[i] += 1.0;
    } else {
      rotationDebt_[i] *= 0.5;
    }
  }
}

const std::string& SwitchCostTerm::id() const {
  static const std::string id = "switch-cost";
  return id;
}

}  // namespace vesperline::optimizer
