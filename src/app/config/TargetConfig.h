#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/config/CountsPose.h"
#include "app/config/FilterConfig.h"
#include "app/config/MotionConfig.h"
#include "app/config/TailOffsets.h"
#include "model/TargetCategory.h"
#include "support/codec/Codec.h"

namespace vesperline {

// One entry of the config's `targets`: identity, optional stored sky position, filter
// rows or the template they come from, planning switches, state stamps, mosaic place,
// stable id, and the settings of moving and time-bound targets. Every key is optional.
// Keys `name` to `targetId` follow the write-defaults rule; the later ten are written
// only when present. Text keys are kept exactly as read (nothing trimmed or folded).
struct TargetConfig {
  std::optional<std::string> name;
  std::optional<std::string> simbadId;
  std::optional<double> raDeg;
  std::optional<double> decDeg;
  std::optional<std::string> catalog;
  std::optional<std::int32_t> id;
  std::optional<std::string> objectType;
  std::optional<double> magnitude;
  std::optional<double> sizeArcmin;
  std::vector<FilterConfig> filters;
  std::optional<std::string> templateName;
  // The minimum imaging time of a target that states none, and of the hosts the program
  // builds itself.
  static constexpr std::int32_t DEFAULT_MINIMUM_IMAGING_MINUTES = 60;

  std::int32_t minimumImagingTimeMinutes = DEFAULT_MINIMUM_IMAGING_MINUTES;
  double rotationAngleDeg = 0.0;  // only +0.0 is the default: -0.0 and NaN are written
  bool enabled = true;
  TargetCategory category = TargetCategory::ACTIVE;
  std::optional<std::string> completedAtUtc;  // present means complete
  std::optional<std::string> reviewedAtUtc;
  std::optional<std::string> mosaicId;
  std::optional<std::string> panelLabel;
  std::optional<std::string> mosaicName;
  std::optional<std::string> targetId;
  std::optional<std::string> layoutFlagDismissedAtUtc;
  std::optional<CountsPose> countsPose;
  std::optional<MotionConfig> motion;  // present means a moving target
  std::optional<std::string> windowStartUtc;
  std::optional<std::string> windowEndUtc;
  std::optional<TailOffsetConfig> tailOffset;
  std::optional<std::string> exposureMix;
  std::optional<double> cycleHoursPerNight;
  std::optional<std::string> timeBound;  // "transit" marks a transit host
  std::optional<std::string> visitStartedUtc;

  // The text the target is looked up by: `simbadId` when present, else `name` when
  // present (both exactly as stored, blank or not), else the catalogue upper-cased
  // (locale-independent), a blank and `id` in plain decimal. Throws
  // std::invalid_argument("TargetConfig requires 'simbadId', 'name', or 'catalog'+'id'")
  // when none applies.
  std::string simbadIdentifier() const;
  // The same text, none when none applies (the loader refuses such a target's config).
  std::optional<std::string> simbadIdentifierOrNull() const;
  static constexpr const char* NO_IDENTIFIER = "TargetConfig requires 'simbadId', 'name', or 'catalog'+'id'";

  static const codec::RecordCodec<TargetConfig>& codec();
  friend bool operator==(const TargetConfig& a, const TargetConfig& b) { return codec().equal(a, b); }
};

}  // namespace vesperline
