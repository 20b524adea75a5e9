/*
 * Captures the rig's transit settings as one set of resolved values and copies them onto a
 * reservation entry. The dark set decides whether there is a stamp at all; the remaining settings
 * pass through the export's rules or fall back to a default, so they never prevent one.
 */
#include "app/rules/timebound/TransitStamp.h"

#include <memory>

#include "app/rules/transitrig/TransitRigSettings.h"

namespace vesperline::timebound {

std::optional<TransitStamp> TransitStamp::of(const SessionConfig& config) {
  return of(config.transitDarkSet, config.transitPeakCeilingFraction, config.transitExposureFinder,
            config.transitMaxExposureSec, config.transitBinning, CameraControls::of(config.cameraLacks));
}

std::optional<TransitStamp> TransitStamp::of(const std::optional<TransitDarkSetConfig>& darkSet,
                                             std::optional<double> peakCeilingFraction,
                                             const std::optional<std::string>& exposureFinder,
                                             std::optional<std::int32_t> maxExposureSec,
                                             std::optional<std::int32_t> binning, const CameraControls& camera) {
  const auto planning = transitrig::transitDarkSetOf(darkSet);
  if (!planning) return std::nullopt;
  // Judged as the camera shoots it, but stored as written: the export adjusts it again.
  const auto shot = camera.applyTo(std::make_shared<const TransitDarkSet>(*planning));
  if (shot->incompleteReason()) return std::nullopt;
  TransitStamp stamp;
  // The dereference relies on transitDarkSetOf having given none for an absent dark set.
  stamp.darkSet = *darkSet;
  // The export's own rules say which values stand and what replaces the others.
  exporter::TransitExport rule;
  rule.peakCeilingFraction = peakCeilingFraction;
  rule.maxExposureSec = maxExposureSec;
  rule.binning = binning;
  stamp.peakCeilingFraction = rule.ceiling();
  if (exposureFinder) stamp.exposureFinder = *exposureFinder;
  // A missing maximum is stored as 0, so the reservation states that there is none instead of
  // leaving the key absent.
  stamp.maxExposureSec = rule.maxExposure().value_or(0);
  stamp.binning = rule.resolvedBinning();
  return stamp;
}

// Stamped values the entry already has are overwritten, in a copy, so the caller's entry keeps its
// own.
ReservationConfig TransitStamp::on(const ReservationConfig& entry) const {
  ReservationConfig stamped = entry;
  stamped.darkSet = darkSet;
  stamped.peakCeilingFraction = peakCeilingFraction;
  stamped.exposureFinder = exposureFinder;
  stamped.maxExposureSec = maxExposureSec;
  stamped.binning = binning;
  return stamped;
}

}  // namespace vesperline::timebound
