#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <tuple>

#include "astronomy/orbits/MovingObjectEphemeris.h"
#include "model/Once.h"
#include "model/Site.h"
#include "model/TargetPositions.h"

namespace vesperline {

// A comet or asteroid on its osculating orbit, seen from a site with light time. The
// elements are checked, and the ephemeris built, on the first position-type call, under
// the track's own lock; a refusal keeps nothing, so every later call fails the same way.
class OrbitalTrack final : public MotionModel {
 public:
  OrbitalTrack(OrbitalElements elements, Location site);

  // As given: checked when the ephemeris is first built.
  const OrbitalElements& elements() const { return elements_; }
  const Location& site() const { return site_; }

  // Built once; throws the elements' std::invalid_argument while they are refused.
  const MovingObjectEphemeris& ephemeris() const;

  // Astrometric J2000 position seen from the site at the UTC instant, light time included.
  SkyPosition positionAt(std::int64_t epochSec) const override;
  double distanceAuAt(std::int64_t epochSec) const;
  TailDirection tailAt(std::int64_t epochSec) const;
  double tailPositionAngleDegAt(std::int64_t epochSec) const { return tailAt(epochSec).positionAngleDeg; }
  // The elements' epoch as UTC epoch seconds, truncated toward zero (0 for NaN, the
  // 64-bit limits for infinities).
  std::int64_t epochUtcSec() const;

  const OrbitalTrack& orbit() const override { return *this; }
  bool equals(const MotionModel& other) const override;
  std::size_t hash() const override;

  friend bool operator==(const OrbitalTrack& a, const OrbitalTrack& b);

 private:
  auto fields() const { return std::tie(elements_, site_); }

  OrbitalElements elements_;
  Location site_;
  Once<MovingObjectEphemeris> ephemeris_;
};

// A point at a fixed separation from a comet's computed position, in a direction fixed
// relative to its tail, so that the frame takes in the tail.
class TailOffsetTrack final : public MotionModel {
 public:
  TailOffsetTrack(OrbitalTrack base, double separationArcsec, double angleFromTailDeg);

  const OrbitalTrack& base() const { return base_; }
  double separationArcsec() const { return separationArcsec_; }
  double angleFromTailDeg() const { return angleFromTailDeg_; }

  // The aim point's position angle, degrees in [0, 360).
  double absolutePaAt(std::int64_t epochSec) const {
    return foldPositionAngle(base_.tailPositionAngleDegAt(epochSec) + angleFromTailDeg_);
  }
  // An angle folded into [0, 360) by the floored remainder; a remainder that rounds up to
  // 360 gives 0.
  static double foldPositionAngle(double angleDeg);
  // The comet's position offset toward the aim point; one light-time solution serves both
  // the position and the tail.
  SkyPosition positionAt(std::int64_t epochSec) const override;

  const OrbitalTrack& orbit() const override { return base_; }
  bool equals(const MotionModel& other) const override;
  std::size_t hash() const override;

  friend bool operator==(const TailOffsetTrack& a, const TailOffsetTrack& b);

 private:
  OrbitalTrack base_;
  double separationArcsec_;
  double angleFromTailDeg_;
};

// How far a track's computed position may be off, against the short side of the field.
enum class PositionErrorLevel { NONE, OFF_CENTER, OFF_FRAME };

}  // namespace vesperline
