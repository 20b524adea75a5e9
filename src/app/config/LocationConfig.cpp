/*
 * Maps the site, its climate profile and the optics to JSON keys. Each codec is built once, at its
 * first use, and returned by reference.
 */
#include "app/config/LocationConfig.h"

namespace vesperline {

using codec::RecordCodec;
using codec::Rule;

const RecordCodec<SiteClimateProfileConfig>& SiteClimateProfileConfig::codec() {
  static const RecordCodec<SiteClimateProfileConfig> c = [] {
    using S = SiteClimateProfileConfig;
    RecordCodec<S> r("SiteClimateProfileConfig");
    // A climate profile without its monthly fractions or its fetch time is refused, while source
    // and userOverrides fall back to defaults.
    r.required("monthlyClearFraction", &S::monthlyClearFraction)
        .withDefault("source", &S::source)
        .required("fetchedAtEpochSec", &S::fetchedAtEpochSec)
        .withDefault("userOverrides", &S::userOverrides);
    return r;
  }();
  return c;
}

const RecordCodec<LocationConfig>& LocationConfig::codec() {
  static const RecordCodec<LocationConfig> c = [] {
    using L = LocationConfig;
    RecordCodec<L> r("LocationConfig");
    // The keys latitude and longitude differ from the member names, so renaming a member leaves
    // the file format alone. Both are required; a site without a time zone or climate profile
    // still decodes.
    r.required("latitude", &L::latitudeDeg)
        .required("longitude", &L::longitudeDeg)
        .withDefault("elevationMeters", &L::elevationMeters)
        .optional("timezoneId", &L::timezoneId)
        .withDefault("siteName", &L::siteName)
        .optional("climateProfile", &L::climateProfile);
    return r;
  }();
  return c;
}

const RecordCodec<OpticsConfig>& OpticsConfig::codec() {
  static const RecordCodec<OpticsConfig> c = [] {
    using O = OpticsConfig;
    RecordCodec<O> r("OpticsConfig");
    // All six optics keys are optional, so an empty object decodes and code that uses a value must
    // first check that it is present.
    r.optional("focalLengthMm", &O::focalLengthMm)
        .optional("sensorWidthPx", &O::sensorWidthPx)
        .optional("sensorHeightPx", &O::sensorHeightPx)
        .optional("pixelSizeUm", &O::pixelSizeUm)
        .optional("reducerFactor", &O::reducerFactor)
        .optional("apertureMm", &O::apertureMm);
    return r;
  }();
  return c;
}

}  // namespace vesperline
