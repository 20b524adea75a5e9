/*
 * Describes the fields of two weather records, one codec each, which the header's hashes and the
 * live reading's equality run through. Each codec is built on the first call and shared by
 * reference afterwards.
 */
#include "model/Weather.h"

namespace vesperline {

using codec::RecordCodec;

const RecordCodec<ForecastSlot>& ForecastSlot::codec() {
  // A function-local static is initialised once even when several threads call at the same time,
  // and the returned reference stays valid until program exit.
  static const RecordCodec<ForecastSlot> c = [] {
    RecordCodec<ForecastSlot> r("ForecastSlot");
    r.required("epochSec", &ForecastSlot::epochSec)
        .required("cloudCoverPct", &ForecastSlot::cloudCoverPct)
        .required("transparency", &ForecastSlot::transparency)
        .required("seeing", &ForecastSlot::seeing)
        .required("windSpeedKmh", &ForecastSlot::windSpeedKmh)
        .withDefault("seeingAbsent", &ForecastSlot::seeingAbsent, false);
    return r;
  }();
  return c;
}

const RecordCodec<LiveWeatherOverride>& LiveWeatherOverride::codec() {
  static const RecordCodec<LiveWeatherOverride> c = [] {
    using L = LiveWeatherOverride;
    RecordCodec<L> r("LiveWeatherOverride");
    // Equality and hash of a live reading see only the fields listed here, so a new struct field
    // must be added to this chain or readings differing in it compare equal.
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
