/*
 * Computes where a comet or asteroid stands at a UTC instant, and an aim point offset from it
 * relative to its tail. Each query converts the instant to JD(TT) and asks the orbital track's
 * ephemeris, which is built on first use and then kept. The offset track holds its own orbital
 * track and works through that one's ephemeris. Equality and hash use the given values alone, so a
 * track compares the same before and after its ephemeris is built.
 */
#include "model/MovingTrack.h"

#include <cmath>

#include "astronomy/Angles.h"
#include "base/Saturate.h"
#include "astronomy/SkyMotion.h"
#include "astronomy/TimeScales.h"

namespace vesperline {

namespace {

// The ephemeris takes JD(TT) for its TDB argument.
double jdTtOf(std::int64_t epochSec) { return TimeScales::jdTtFromUtcEpochSec(static_cast<double>(epochSec)); }

}  // namespace

OrbitalTrack::OrbitalTrack(OrbitalElements elements, Location site)
    : elements_(elements), site_(std::move(site)) {}

const MovingObjectEphemeris& OrbitalTrack::ephemeris() const {
  // The lambda runs only while nothing is stored.
  return ephemeris_.get([this] {
    return MovingObjectEphemeris(OsculatingElements(elements_), Vsop87Earth::instance());
  });
}

SkyPosition OrbitalTrack::positionAt(std::int64_t epochSec) const {
  const AstrometricPosition p = ephemeris().topocentric(jdTtOf(epochSec), site_);
  return SkyPosition{p.raDeg, p.decDeg};
}

double OrbitalTrack::distanceAuAt(std::int64_t epochSec) const {
  return ephemeris().topocentric(jdTtOf(epochSec), site_).distanceAu;
}

TailDirection OrbitalTrack::tailAt(std::int64_t epochSec) const {
  return ephemeris().tailPositionAngleDeg(jdTtOf(epochSec), &site_);
}

std::int64_t OrbitalTrack::epochUtcSec() const {
  return truncToInt64(TimeScales::utcEpochSecFromJdTt(elements_.epochJdTdb));
}

bool operator==(const OrbitalTrack& a, const OrbitalTrack& b) {
  return sameFields(a.fields(), b.fields());
}

bool OrbitalTrack::equals(const MotionModel& other) const {
  // A motion model of another kind gives null here and so compares unequal.
  const auto* o = dynamic_cast<const OrbitalTrack*>(&other);
  return o != nullptr && *this == *o;
}

std::size_t OrbitalTrack::hash() const { return hashFields(fields()); }

TailOffsetTrack::TailOffsetTrack(OrbitalTrack base, double separationArcsec, double angleFromTailDeg)
    : base_(std::move(base)), separationArcsec_(separationArcsec), angleFromTailDeg_(angleFromTailDeg) {}

double TailOffsetTrack::foldPositionAngle(double angleDeg) { return foldDegBelow360(angleDeg); }

SkyPosition TailOffsetTrack::positionAt(std::int64_t epochSec) const {
  const auto g = base_.ephemeris().astrometric(jdTtOf(epochSec), base_.site());
  // A tail at 300 degrees with an angle of 90 gives 390, which folds to 30.
  const double pa = foldPositionAngle(MovingObjectEphemeris::tailDirectionOf(g).positionAngleDeg + angleFromTailDeg_);
  return SkyOffset::applyOffset(g.position.raDeg, g.position.decDeg, separationArcsec_, pa);
}

bool operator==(const TailOffsetTrack& a, const TailOffsetTrack& b) {
  return a.base_ == b.base_ && sameDouble(a.separationArcsec_, b.separationArcsec_) &&
         sameDouble(a.angleFromTailDeg_, b.angleFromTailDeg_);
}

bool TailOffsetTrack::equals(const MotionModel& other) const {
  const auto* o = dynamic_cast<const TailOffsetTrack*>(&other);
  return o != nullptr && *this == *o;
}

std::size_t TailOffsetTrack::hash() const {
  // Mixes the same three values that equality compares.
  return hashCombine(hashCombine(base_.hash(), hashDouble(separationArcsec_)), hashDouble(angleFromTailDeg_));
}

}  // namespace vesperline
