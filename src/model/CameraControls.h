#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/TransitDarkSet.h"

namespace vesperline {

// Which controls the camera has.
struct CameraControls {
  bool hasOffset = true;
  bool hasReadoutMode = true;

  // A camera that lacks nothing.
  static const CameraControls ALL;

  // From the names of the controls the camera lacks (the config's `cameraLacks`):
  // "offset" and "readout" after trimming, exactly; other names are ignored.
  static CameraControls of(const std::optional<std::vector<std::string>>& lacks);

  // The dark set as this camera can shoot it: without offset (and "offset" added to
  // `none`) when there is no offset control, without readout mode and its name when there
  // is no readout-mode control. The very same set when nothing is lacking.
  std::shared_ptr<const TransitDarkSet> applyTo(const std::shared_ptr<const TransitDarkSet>& darkSet) const;

  friend bool operator==(const CameraControls&, const CameraControls&) = default;
};

}  // namespace vesperline
