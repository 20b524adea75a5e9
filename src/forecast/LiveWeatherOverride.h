#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/ForecastSlot.h"
#include "model/LiveWeatherOverride.h"
#include "support/codec/Codec.h"

namespace vesperline::forecast {

// How far from the reading its values are trusted over the forecast, either side
// (inclusive).
inline constexpr std::int64_t LIVE_WINDOW_SEC = 7200;

// The instant lies within LIVE_WINDOW_SEC of the reading, either side.
bool withinWindow(const LiveWeatherOverride& reading, std::int64_t epochSec);

// The seeing level on the Astrospheric scale (0..5, 5 best) of a star's FWHM in
// arcseconds: 5 below 0.4, 4 below 1.0, 3 below 2.0, 2 below 4.0, else 1 (NaN too).
std::int32_t nativeSeeingLevelOfFwhm(double fwhmArcsec);
// The same FWHM on the slot scale 1..8: 8, 7, 5, 4, 2.
std::int32_t liveSeeingOfFwhm(double fwhmArcsec);

// The live seeing (1..8) at an instant within the reading's window; none when the
// reading has no FWHM or the instant lies outside.
std::optional<std::int32_t> seeingAt(const LiveWeatherOverride& reading, std::int64_t epochSec);

// The slots with the reading laid over those within its window: cloud cover and
// seeing replaced where the reading has them; everything else kept. Without a reading
// the given list comes back untouched (moved through).
std::vector<ForecastSlot> withLiveWeatherOverride(std::vector<ForecastSlot> slots,
                                                  const std::optional<LiveWeatherOverride>& reading);

}  // namespace vesperline::forecast
