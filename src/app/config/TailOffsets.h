#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/config/MotionConfig.h"
#include "astronomy/MosaicGeometry.h"
#include "support/codec/Codec.h"

namespace vesperline {

// The aim point of a comet target off its nucleus: `separationArcsec` from the head, in
// the direction of the tail's position angle plus `angleFromTailDeg`. Any numbers are
// kept; a key is written only when it holds a value.
struct TailOffsetConfig {
  std::optional<double> separationArcsec;
  std::optional<double> angleFromTailDeg;

  static const codec::RecordCodec<TailOffsetConfig>& codec();
  friend bool operator==(const TailOffsetConfig& a, const TailOffsetConfig& b) { return codec().equal(a, b); }
};

// The rules around a stored tail offset. An offset is in force only on a comet (a
// motion whose `kind` is exactly "comet") and only with a finite separation above 0;
// on any other target it is kept in the config and ignored in planning.
namespace TailOffsets {

// The offset in force, or none.
std::optional<TailOffsetConfig> activeOf(const std::optional<MotionConfig>& motion,
                                                const std::optional<TailOffsetConfig>& offset);
// True for a comet that stores an offset which is not in force.
bool isStoredInactive(const std::optional<MotionConfig>& motion,
                             const std::optional<TailOffsetConfig>& offset);
// Half the diagonal of the frame in arcseconds, for a sensor of `widthPx` x
// `heightPx` pixels of `pixelSizeUm` behind an effective focal length of
// `focalLengthMm`: scale = pixelSizeUm / focalLengthMm x 206.26480624709635 "/px,
// sides = scale x pixels / 3600 degrees, cap = hypot(sides) x 0.5 x 3600. None for a
// sensor side below 1 px, a pixel size or focal length not finite and above 0, or a
// cap that is not finite and above 0.
std::optional<double> capArcsec(std::int32_t widthPx, std::int32_t heightPx, double pixelSizeUm,
                                       double focalLengthMm);
// The cap of the rig's framing optics (focal length already multiplied by the
// reducer); none without optics.
std::optional<double> capArcsec(const std::optional<NinaFraming::Optics>& optics);
// True when the offset's separation (finite, above 0) is strictly greater than `cap`;
// false without an offset, a separation or a cap.
bool overCap(const std::optional<TailOffsetConfig>& offset, const std::optional<double>& cap);
// The same against the cap of the framing optics.
bool overCap(const std::optional<TailOffsetConfig>& offset, const std::optional<NinaFraming::Optics>& optics);
// "<label> carries a tailOffset but is not a comet, ..." for an offset on a target
// that is not a comet; none otherwise. The label is inserted as given.
std::optional<std::string> nonCometWarning(const std::string& label,
                                                  const std::optional<MotionConfig>& motion,
                                                  const std::optional<TailOffsetConfig>& offset);

}  // namespace TailOffsets

}  // namespace vesperline
