#include "optimizer/OverheadState.h"

#include <algorithm>

#include "base/Saturate.h"
#include "support/text/Iso8601.h"

namespace vesperline::optimizer {

namespace {

// Whole seconds of a duration from the criteria. The criteria are not checked, and a
// negative overhead would run the clock backwards: a run whose clock never advances
// never ends. No overhead takes less than nothing.
std::int64_t durationSec(double amount, double secondsPerUnit) {
  return std::max<std::int64_t>(0, truncToInt64(amount * secondsPerUnit));
}

}  // namespace

OverheadState::OverheadState(const OptimizationCriteria& criteria, std::int64_t recenterEverySec_)
    : recenterEverySec(recenterEverySec_),
      flipSec(durationSec(criteria.meridianFlipMinutes, 60.0)),
      ditherSec(durationSec(criteria.ditherMinutes, 60.0)),
      autofocusSec(durationSec(criteria.autofocusMinutes, 60.0)),
      autofocusIntervalSec(truncToInt64(criteria.autofocusIntervalHours * text::SECONDS_PER_HOUR)),
      recenterSec(durationSec(criteria.slewCenterRotateMinutes, 60.0) / 4),
      autofocusOnFilterChange(criteria.autofocusOnFilterChange),
      // Periodic autofocus needs a positive interval: at zero or below it falls due again
      // right after every autofocus, and with a zero-length autofocus the clock stands still.
      autofocusPeriodic(criteria.autofocusPeriodicEnabled && autofocusIntervalSec > 0) {}

}  // namespace vesperline::optimizer
