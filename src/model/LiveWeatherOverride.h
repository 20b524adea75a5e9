#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "support/codec/Codec.h"

// The reading record lives with the planning session, whose weatherless marker holds one;
// what the forecast code does with readings stays there.
namespace vesperline {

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

}  // namespace vesperline

template <>
struct std::hash<vesperline::LiveWeatherOverride> {
  std::size_t operator()(const vesperline::LiveWeatherOverride& r) const noexcept {
    return vesperline::LiveWeatherOverride::codec().hash(r);
  }
};
