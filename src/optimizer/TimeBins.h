#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "astronomy/AltAzCalculator.h"
#include "model/TwilightRange.h"
#include "model/MoonAvoidance.h"
#include "model/OptimizationCriteria.h"
#include "optimizer/BinInfo.h"

namespace vesperline {
class ImagingSession;
}

// The time grid every planner simulates on, and the per-bin values computed once per
// planning run.
namespace vesperline::optimizer {

// The bin length in seconds: the session's timeBinMinutes x 60 raised to its longest
// exposure. Throws std::invalid_argument naming timeBinMinutes when that is below one
// second (no bin loop would ever end).
std::int64_t effectiveBinSec(const ImagingSession& session);

// The nights of a session: its twilight ranges sorted by start, stably.
std::vector<TwilightRange> sortedNights(const ImagingSession& session);

// Every bin of the session: nights by ascending start (a night's index counts even when
// it yields no bin), bins of a night at first, first + binSec, ... while before its last
// second. See BinInfo for what a bin holds; only blocks whose plan still wants
// integration time are ever valid.
BinList precompute(const ImagingSession& session);

// The Moon separation in degrees a plan needs: `fallbackDeg` without a profile, else the
// profile's table at the Moon's age and altitude, else its Lorentzian. The fallback is
// never a lower bound. +infinity where a table says "avoid".
double moonRequired(const MoonAvoidanceProfile* profile, double moonAgeDays, double moonAltDeg, double fallbackDeg);
inline double moonRequired(const MoonAvoidanceProfile* profile, const OptimizationCriteria& criteria,
                           double moonAgeDays, double moonAltDeg) {
  return moonRequired(profile, moonAgeDays, moonAltDeg, criteria.minMoonSeparationDeg);
}

// The length in seconds of the whole night for the criteria's twilight type, taken for
// the observing-night date of the range's middle; never below the range's own length,
// and the range's length when the twilight computation fails.
std::int64_t fullDarkSecFor(const ImagingSession& session, const TwilightRange& night);

// The target's meridian transit nearest the bin: the bin's start minus its hour angle
// over the sidereal rate, truncated toward zero (NaN gives 0). None when the bin holds no
// hour angle for that target position.
std::optional<std::int64_t> computeTransitEpoch(std::int32_t target, const BinInfo& bin);

}  // namespace vesperline::optimizer
