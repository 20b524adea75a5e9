#include "optimizer/OverheadState.h"

#include "astronomy/Saturate.h"

namespace vesperline::optimizer {

OverheadState::OverheadState(const OptimizationCriteria& criteria, std::int64_t recenterEverySec_)
    : recenterEverySec(recenterEverySec_),
      flipSec(truncToInt64(criteria.meridianFlipMinutes * 60.0)),
      ditherSec(truncToInt64(criteria.ditherMinutes * 60.0)),
      autofocusSec(truncToInt64(criteria.autofocusMinutes * 60.0)),
      autofocusIntervalSec(truncToInt64(criteria.autofocusIntervalHours * 3600.0)),
      recenterSec(truncToInt64(criteria.slewCenterRotateMinutes * 60.0) / 4),
      autofocusOnFilterChange(criteria.autofocusOnFilterChange),
      autofocusPeriodic(criteria.autofocusPeriodicEnabled) {}

}  // namespace vesperline::optimizer
