/*
 * Lays a live weather reading over the forecast slots close to it in time. A star's FWHM is first
 * graded on the Astrospheric scale and then converted to the slot scale, so live and forecast
 * seeing can be compared.
 */
#include "forecast/LiveWeatherOverride.h"

#include <cmath>

#include "base/Saturate.h"
#include "forecast/AstrosphericProvider.h"

namespace vesperline::forecast {

bool withinWindow(const LiveWeatherOverride& reading, std::int64_t epochSec) {
  // A reading taken at 10000 covers 2800 to 17200, both ends included.
  return distanceBetween(epochSec, reading.asOfEpochSec) <= static_cast<std::uint64_t>(LIVE_WINDOW_SEC);
}

std::int32_t nativeSeeingLevelOfFwhm(double f) {
  if (f < 0.4) return 5;
  if (f < 1.0) return 4;
  if (f < 2.0) return 3;
  if (f < 4.0) return 2;
  return 1;  // 4.0 and above, and NaN (every comparison above is false)
}

std::int32_t liveSeeingOfFwhm(double fwhmArcsec) {
  // An FWHM of 1.5 grades as 3 and becomes 5.
  return static_cast<std::int32_t>(nativeSeeingLevelToInternalScale(nativeSeeingLevelOfFwhm(fwhmArcsec)));
}

std::optional<std::int32_t> seeingAt(const LiveWeatherOverride& reading, std::int64_t epochSec) {
  if (!reading.seeingFwhmArcsec || !withinWindow(reading, epochSec)) return std::nullopt;
  return liveSeeingOfFwhm(*reading.seeingFwhmArcsec);
}

std::vector<ForecastSlot> withLiveWeatherOverride(std::vector<ForecastSlot> slots,
                                                  const std::optional<LiveWeatherOverride>& reading) {
  if (!reading) return slots;
  std::optional<std::int32_t> liveSeeing;
  // Worked out once, as it does not depend on the slot.
  if (reading->seeingFwhmArcsec) liveSeeing = liveSeeingOfFwhm(*reading->seeingFwhmArcsec);
  for (ForecastSlot& slot : slots) {
    if (!withinWindow(*reading, slot.epochSec)) continue;
    // A value the reading lacks leaves the forecast's own in place.
    slot.cloudCoverPct = reading->cloudCoverPct.value_or(slot.cloudCoverPct);
    slot.seeing = liveSeeing.value_or(slot.seeing);
  }
  return slots;
}

}  // namespace vesperline::forecast
