#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/config/ReservationConfig.h"
#include "app/config/SessionConfig.h"
#include "app/config/TransitConfig.h"
#include "export/TransitExport.h"
#include "model/CameraControls.h"

namespace vesperline::timebound {

// The rig's transit settings as they stand when a transit is reserved, written onto the
// reservation so that a later change of the rig does not change a transit already
// reserved. There is a stamp only when the rig's dark set is complete for its camera.
struct TransitStamp {
  static constexpr double PEAK_CEILING_DEFAULT = exporter::TransitExport::PEAK_CEILING_DEFAULT;
  static constexpr const char* EXPOSURE_FINDER_DEFAULT = exporter::TransitExposureFinders::PICK;

  TransitDarkSetConfig darkSet;  // as the config holds it, not adjusted to the camera
  double peakCeilingFraction = PEAK_CEILING_DEFAULT;  // in (0, 1]
  std::string exposureFinder = EXPOSURE_FINDER_DEFAULT;
  std::int32_t maxExposureSec = 0;  // 0: the rig sets no maximum
  std::int32_t binning = 1;

  // The stamp of the config's transit settings and camera controls, or none.
  static std::optional<TransitStamp> of(const SessionConfig& config);
  // None without a dark set or with one the camera cannot shoot darks against; other
  // values out of range take their defaults.
  static std::optional<TransitStamp> of(const std::optional<TransitDarkSetConfig>& darkSet,
                                        std::optional<double> peakCeilingFraction,
                                        const std::optional<std::string>& exposureFinder,
                                        std::optional<std::int32_t> maxExposureSec,
                                        std::optional<std::int32_t> binning, const CameraControls& camera);

  // The entry with all five stamped keys set from this stamp, defaults included; every
  // other key as it was.
  ReservationConfig on(const ReservationConfig& entry) const;
};

}  // namespace vesperline::timebound
