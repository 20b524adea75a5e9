#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "forecast/ForecastSlot.h"
#include "support/codec/Codec.h"

namespace vesperline::forecast {

// One reading of the conditions measured at the site. Only the instant, the cloud
// cover and the seeing take part in planning; the rest is carried along.
struct LiveWeatherOverride {
  std::optional<std::int32_t> cloudCoverPct;
  std::int64_t asOfEpochSec = 0;  // the reading's instant, UTC epoch seconds
  std::optional<double> seeingFwhmArcsec;
  std::optional<std::int32_t> windSpeedKmh;
  std::optional<std::int32_t> windGustKmh;
  std::optional<std::int32_t> windDirectionDeg;
  std::optional<std::int32_t> humidityPct;
  std::optional<double> temperatureC;
  std::optional<double> dewPointC;
  std::optional<double> pressureHpa;
  std::optional<double> skyQualityMpsas;
  std::optional<double> skyTemperatureC;
  std::optional<double> rainRateMmHr;
  std::optional<bool> isSafe;

  // Doubles compare by bit pattern, every NaN equal to every other.
  friend bool operator==(const LiveWeatherOverride& a, const LiveWeatherOverride& b) {
    return codec().equal(a, b);
  }

  // "asOfEpochSec" is required; absent fields are left out when written (null when the
  // writer writes defaults). The text form is "LiveWeatherOverride(cloudCoverPct=…, …)".
  static const codec::RecordCodec<LiveWeatherOverride>& codec();
};

// How far from the reading its values are trusted over the forecast, either side
// (inclusive).
inline constexpr std::int64_t kLiveWindowSec = 7200;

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

template <>
struct std::hash<vesperline::forecast::LiveWeatherOverride> {
  std::size_t operator()(const vesperline::forecast::LiveWeatherOverride& r) const noexcept {
    return vesperline::forecast::LiveWeatherOverride::codec().hash(r);
  }
};
