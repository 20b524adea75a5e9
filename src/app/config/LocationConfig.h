#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/ImagingSession.h"
#include "support/codec/Codec.h"

namespace vesperline {

// A site's clear-sky climate by month, as the desktop app fetched it. Planning never
// reads it: it is decoded with the location, kept through every copy, compared and
// written back. Nothing checks the lengths or ranges of the lists.
struct SiteClimateProfileConfig {
  std::vector<double> monthlyClearFraction;
  std::string source = "NASA POWER";
  std::int64_t fetchedAtEpochSec = 0;
  // The user's correction per month; null means none for that month.
  std::vector<std::optional<double>> userOverrides = std::vector<std::optional<double>>(12);

  static const codec::RecordCodec<SiteClimateProfileConfig>& codec();
  friend bool operator==(const SiteClimateProfileConfig& a, const SiteClimateProfileConfig& b) {
    return codec().equal(a, b);
  }
};

// An observing site of the config: the root's `location` and each site entry's. No
// range is checked; the planning model derives the zone from the longitude when
// `timezoneId` names none.
struct LocationConfig {
  double latitudeDeg = 0.0;   // degrees, north positive
  double longitudeDeg = 0.0;  // degrees, east positive
  double elevationMeters = 0.0;
  std::optional<std::string> timezoneId;
  std::string siteName;
  std::optional<SiteClimateProfileConfig> climateProfile;

  static const codec::RecordCodec<LocationConfig>& codec();
  friend bool operator==(const LocationConfig& a, const LocationConfig& b) { return codec().equal(a, b); }
};

// The rig's optics as the config states them; every value may be absent.
struct OpticsConfig {
  std::optional<double> focalLengthMm;  // without reducer or extender
  std::optional<std::int32_t> sensorWidthPx;
  std::optional<std::int32_t> sensorHeightPx;
  std::optional<double> pixelSizeUm;
  std::optional<double> reducerFactor;  // absent means 1
  std::optional<double> apertureMm;

  // The rig's optics for planning, or none when these values describe no usable rig (a
  // focal length, sensor side or pixel size missing or not positive, or a reducer given
  // and not positive); users treat none like a config without optics.
  std::optional<ImagingOptics> toImagingOptics() const {
    return ImagingOptics::createOrNull(focalLengthMm, sensorWidthPx, sensorHeightPx, pixelSizeUm, reducerFactor,
                                       apertureMm);
  }

  static const codec::RecordCodec<OpticsConfig>& codec();
  friend bool operator==(const OpticsConfig& a, const OpticsConfig& b) { return codec().equal(a, b); }
};

}  // namespace vesperline
