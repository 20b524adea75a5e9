#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "support/codec/Codec.h"

// The weather records the session carries. The forecast code fills and reads them; they
// live here because the planning session holds them.
namespace vesperline {

// One forecast hour on the system's scales.
struct ForecastSlot {
  std::int64_t epochSec = 0;
  std::int32_t cloudCoverPct = 0;
  std::int32_t transparency = 0;  // 1..8, 8 best
  std::int32_t seeing = 0;        // 1..8, 8 best
  std::int32_t windSpeedKmh = 0;
  bool seeingAbsent = false;  // `seeing` is the source's fill-in value

  static const codec::RecordCodec<ForecastSlot>& codec();
  friend bool operator==(const ForecastSlot&, const ForecastSlot&) = default;
};

// One live-conditions reading; absent values are not given by the reading.
struct LiveWeatherOverride {
  std::optional<std::int32_t> cloudCoverPct;
  std::int64_t asOfEpochSec = 0;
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

  static const codec::RecordCodec<LiveWeatherOverride>& codec();
  friend bool operator==(const LiveWeatherOverride& a, const LiveWeatherOverride& b) { return codec().equal(a, b); }
};

// The marker of a session planned without weather data, with the live reading kept
// there instead of being laid over forecast slots.
struct Weatherless {
  std::optional<LiveWeatherOverride> liveReading;

  friend bool operator==(const Weatherless&, const Weatherless&) = default;
};

}  // namespace vesperline

template <>
struct std::hash<vesperline::ForecastSlot> {
  std::size_t operator()(const vesperline::ForecastSlot& s) const noexcept {
    return vesperline::ForecastSlot::codec().hash(s);
  }
};
template <>
struct std::hash<vesperline::LiveWeatherOverride> {
  std::size_t operator()(const vesperline::LiveWeatherOverride& r) const noexcept {
    return vesperline::LiveWeatherOverride::codec().hash(r);
  }
};
template <>
struct std::hash<vesperline::Weatherless> {
  std::size_t operator()(const vesperline::Weatherless& w) const noexcept {
    return w.liveReading ? std::hash<vesperline::LiveWeatherOverride>{}(*w.liveReading) : 0;
  }
};
