#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/config/TransitConfig.h"
#include "support/codec/Codec.h"

namespace vesperline {

// One exposure of a visit's cycle, exactly as the file holds it: every key optional and
// written only when present. The readers substitute 1 for a missing `count` and
// `ditherFrequency` and 0 for `gain` and `offset`; decoding never does.
struct VisitExposureConfig {
  std::optional<std::string> filter;  // read trimmed, written as stored
  std::optional<std::int32_t> exposureSeconds;
  std::optional<std::int32_t> count;  // frames per round of the cycle
  std::optional<std::int32_t> gain;
  std::optional<std::int32_t> offset;
  std::optional<std::int32_t> readoutMode;
  std::optional<std::int32_t> ditherFrequency;

  static const codec::RecordCodec<VisitExposureConfig>& codec();
  friend bool operator==(const VisitExposureConfig& a, const VisitExposureConfig& b) {
    return codec().equal(a, b);
  }
};

// One reserved window of the config: a predicted exoplanet transit ("transit") or a visit
// to a comet or asteroid ("visit"). The codec checks only JSON types; the load step
// judges the values. Every key but `kind` is written only when present; `kind` is
// written unless it is "transit" and defaults are not written.
struct ReservationConfig {
  std::optional<std::string> id;
  std::string kind = "transit";
  std::optional<std::string> targetId;
  std::optional<std::string> windowStartUtc;
  std::optional<std::string> windowEndUtc;
  std::optional<std::string> planetName;
  std::optional<std::string> predictedIngressUtc;
  std::optional<std::string> predictedMidUtc;
  std::optional<std::string> predictedEgressUtc;
  std::optional<std::string> ephemerisSource;
  std::optional<std::string> ephemerisDate;
  std::optional<std::int64_t> ephemerisUncertaintySec;
  std::optional<std::int32_t> baselineMinutes;
  std::optional<std::string> filter;
  std::optional<std::int32_t> exposureSeconds;
  std::optional<double> maxAirmass;
  std::optional<bool> allowsMeridianFlip;
  std::optional<std::string> note;
  std::optional<std::int32_t> defocusSteps;
  std::optional<TransitComparisonsConfig> comparisons;
  std::optional<TransitDarkSetConfig> darkSet;
  std::optional<double> peakCeilingFraction;
  std::optional<std::string> exposureFinder;
  std::optional<std::int32_t> maxExposureSec;
  std::optional<std::int32_t> binning;
  std::optional<std::string> siteId;
  std::optional<std::vector<VisitExposureConfig>> exposures;

  static const codec::RecordCodec<ReservationConfig>& codec();
  friend bool operator==(const ReservationConfig& a, const ReservationConfig& b) { return codec().equal(a, b); }
};

}  // namespace vesperline
