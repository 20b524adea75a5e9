/*
 * Decides when a stored tail offset counts in planning and whether it exceeds half the frame
 * diagonal. Two private tests, one for a comet and one for a usable separation, split a comet's
 * offsets between `activeOf` and `isStoredInactive`, so exactly one of them applies to each.
 * `overCap` looks at the separation alone, so a caller that cares about comets passes it the
 * result of `activeOf`.
 */
#include "app/config/TailOffsets.h"
#include "astronomy/Constants.h"

#include <cmath>

namespace vesperline {

using codec::RecordCodec;
using codec::Rule;

const RecordCodec<TailOffsetConfig>& TailOffsetConfig::codec() {
  static const RecordCodec<TailOffsetConfig> c = [] {
    using T = TailOffsetConfig;
    RecordCodec<T> r("TailOffsetConfig");
    r.optional("separationArcsec", &T::separationArcsec, Rule::PRESENT_ONLY)
        .optional("angleFromTailDeg", &T::angleFromTailDeg, Rule::PRESENT_ONLY);
    return r;
  }();
  return c;
}

namespace {

// Also establishes that an offset is present: both callers dereference it only after this returned
// true.
bool onComet(const std::optional<MotionConfig>& motion, const std::optional<TailOffsetConfig>& offset) {
  return offset.has_value() && motion.has_value() && motion->isComet();
}

// The angle plays no part, so an offset with a separation but no angle is in force. NaN, infinity,
// zero and negative separations are not.
bool separationInForce(const TailOffsetConfig& offset) {
  return offset.separationArcsec && std::isfinite(*offset.separationArcsec) && *offset.separationArcsec > 0.0;
}

}  // namespace

std::optional<TailOffsetConfig> TailOffsets::activeOf(const std::optional<MotionConfig>& motion,
                                                      const std::optional<TailOffsetConfig>& offset) {
  if (!onComet(motion, offset) || !separationInForce(*offset)) return std::nullopt;
  return offset;
}

bool TailOffsets::isStoredInactive(const std::optional<MotionConfig>& motion,
                                   const std::optional<TailOffsetConfig>& offset) {
  return onComet(motion, offset) && !separationInForce(*offset);
}

std::optional<double> TailOffsets::capArcsec(std::int32_t widthPx, std::int32_t heightPx, double pixelSizeUm,
                                             double focalLengthMm) {
  if (widthPx < 1 || heightPx < 1) return std::nullopt;
  // NaN fails the comparison and infinity fails the finiteness test, so neither reaches the
  // division.
  if (!(pixelSizeUm > 0.0) || !std::isfinite(pixelSizeUm)) return std::nullopt;
  if (!(focalLengthMm > 0.0) || !std::isfinite(focalLengthMm)) return std::nullopt;
  // Arcseconds per pixel. For 5 µm pixels at 1000 mm it is about 1.0313, so a 4000 x 3000 sensor
  // with its 5000 px diagonal gets a cap of about 2578 arcseconds.
  const double scale = pixelSizeUm / focalLengthMm * ARCSEC_PER_RADIAN_PER_1000;
  const double widthDeg = scale * widthPx / ARCSEC_PER_DEG;
  const double heightDeg = scale * heightPx / ARCSEC_PER_DEG;
  const double cap = std::hypot(widthDeg, heightDeg) * 0.5 * ARCSEC_PER_DEG;
  // Valid inputs of extreme size can still overflow to infinity or underflow to zero, so the
  // result is tested too.
  if (!std::isfinite(cap) || !(cap > 0.0)) return std::nullopt;
  return cap;
}

std::optional<double> TailOffsets::capArcsec(const std::optional<NinaFraming::Optics>& optics) {
  if (!optics) return std::nullopt;
  return capArcsec(optics->widthPx, optics->heightPx, optics->pixelSizeUm, optics->focalLengthMm);
}

bool TailOffsets::overCap(const std::optional<TailOffsetConfig>& offset,
                          const std::optional<NinaFraming::Optics>& optics) {
  return overCap(offset, capArcsec(optics));
}

bool TailOffsets::overCap(const std::optional<TailOffsetConfig>& offset, const std::optional<double>& cap) {
  // An unknown cap counts as not exceeded, so without usable optics no offset is over.
  if (!offset || !separationInForce(*offset) || !cap) return false;
  // A separation exactly at the cap still passes.
  return *offset->separationArcsec > *cap;
}

std::optional<std::string> TailOffsets::nonCometWarning(const std::string& label,
                                                        const std::optional<MotionConfig>& motion,
                                                        const std::optional<TailOffsetConfig>& offset) {
  if (!offset) return std::nullopt;
  // A target without any motion is not a comet either, so its offset gets the warning, whatever
  // numbers it holds.
  if (motion && motion->isComet()) return std::nullopt;
  return label + " carries a tailOffset but is not a comet, so it is ignored in planning; it is kept in the config.";
}

}  // namespace vesperline
