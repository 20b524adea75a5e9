/*
 * Gives a target's altitude at a moment, from the session's position track where it has one and
 * otherwise from fixed coordinates.
 */
#include "optimizer/TargetAltitudes.h"

#include "model/ImagingSession.h"

namespace vesperline::optimizer {

// Keeps only a pointer to the session, which must outlive this object.
TargetAltitudes::TargetAltitudes(const ImagingSession& session, std::span<const TargetRef> targets)
    : session_(&session) {
  const TargetPositions& positions = session.positions();
  track_.reserve(targets.size());
  fixed_.reserve(targets.size());
  for (const TargetRef& target : targets) {
    const auto k = positions.trackIndexOf(*target);
    // Both vectors get an entry per target so that one index serves both; -1 sends altitudeDeg to
    // the fixed entry.
    track_.push_back(k ? static_cast<std::int32_t>(*k) : -1);
    fixed_.push_back(k ? FixedAltitude() : FixedAltitude(target->dso.raDeg, target->dso.decDeg, session.location()));
  }
}

double TargetAltitudes::altitudeDeg(std::int32_t t, std::int64_t epochSec) const {
  const std::int32_t k = track(t);
  if (k < 0) return fixed_[static_cast<std::size_t>(t)].altitudeDeg(epochSec);
  const TargetPositions& positions = session_->positions();
  const auto& track = positions.track(static_cast<std::size_t>(k));
  const std::size_t i = positions.binIndexAt(epochSec);
  // The coordinates are those tabulated for the epoch's bin, but the altitude is computed for the
  // exact second, so it still changes within a bin.
  return AltAzCalculator::altitudeDeg(track.raDeg[i], track.decDeg[i], session_->location(), epochSec);
}

}  // namespace vesperline::optimizer
