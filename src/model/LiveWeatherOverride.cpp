/*
 * Binds the fields of a weather reading to their keys in one shared codec, which also supplies the
 * record's equality and hash.
 */
#include "model/LiveWeatherOverride.h"

namespace vesperline {

const codec::RecordCodec<LiveWeatherOverride>& LiveWeatherOverride::codec() {
  using L = LiveWeatherOverride;
  // Built once, on the first call; concurrent first callers wait for that one initialisation.
  static const codec::RecordCodec<L> c = [] {
    codec::RecordCodec<L> r("LiveWeatherOverride");
    // A new field must be bound here too, or equality and hash would not see it.
    r.optional("cloudCoverPct", &L::cloudCoverPct)
        .required("asOfEpochSec", &L::asOfEpochSec)
        .optional("seeingFwhmArcsec", &L::seeingFwhmArcsec)
        .optional("windSpeedKmh", &L::windSpeedKmh)
        .optional("windGustKmh", &L::windGustKmh)
        .optional("windDirectionDeg", &L::windDirectionDeg)
        .optional("humidityPct", &L::humidityPct)
        .optional("temperatureC", &L::temperatureC)
        .optional("dewPointC", &L::dewPointC)
        .optional("pressureHpa", &L::pressureHpa)
        .optional("skyQualityMpsas", &L::skyQualityMpsas)
        .optional("skyTemperatureC", &L::skyTemperatureC)
        .optional("rainRateMmHr", &L::rainRateMmHr)
        .optional("isSafe", &L::isSafe);
    return r;
  }();
  return c;
}

}  // namespace vesperline
