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

OrbitalTrack::OrbitalTrack(double epochJdTdb, double perihelionAu, double eccentricity, double inclinationDeg,
                           double ascendingNodeDeg, double argPerihelionDeg, double perihelionJdTdb, Location site)
    : epochJdTdb_(epochJdTdb),
      perihelionAu_(perihelionAu),
      eccentricity_(eccentricity),
      inclinationDeg_(inclinationDeg),
      ascendingNodeDeg_(ascendingNodeDeg),
      argPerihelionDeg_(argPerihelionDeg),
      perihelionJdTdb_(perihelionJdTdb),
      site_(std::move(site)) {}

const MovingObjectEphemeris& OrbitalTrack::ephemeris() const {
  return ephemeris_.get([this] {
    return MovingObjectEphemeris(OsculatingElements(epochJdTdb_, perihelionAu_, eccentricity_, inclinationDeg_,
                                                    ascendingNodeDeg_, argPerihelionDeg_, perihelionJdTdb_),
                                 Vsop87Earth::instance());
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
  return truncToInt64(TimeScales::utcEpochSecFromJdTt(epochJdTdb_));
}

bool operator==(const OrbitalTrack& a, const OrbitalTrack& b) {
  return sameDouble(a.epochJdTdb_, b.epochJdTdb_) && sameDouble(a.perihelionAu_, b.perihelionAu_) &&
         sameDouble(a.eccentricity_, b.eccentricity_) && sameDouble(a.inclinationDeg_, b.inclinationDeg_) &&
         sameDouble(a.ascendingNodeDeg_, b.ascendingNodeDeg_) && sameDouble(a.argPerihelionDeg_, b.argPerihelionDeg_) &&
         sameDouble(a.perihelionJdTdb_, b.perihelionJdTdb_) && a.site_ == b.site_;
}

bool OrbitalTrack::equals(const MotionModel& other) const {
  const auto* o = dynamic_cast<const OrbitalTrack*>(&other);
  return o != nullptr && *this == *o;
}

std::size_t OrbitalTrack::hash() const {
  std::size_t h = 0x0b17;
  for (double d : {epochJdTdb_, perihelionAu_, eccentricity_, inclinationDeg_, ascendingNodeDeg_, argPerihelionDeg_,
                   perihelionJdTdb_}) {
    h = hashCombine(h, hashDouble(d));
  }
  return hashCombine(h, std::hash<Location>{}(site_));
}

TailOffsetTrack::TailOffsetTrack(OrbitalTrack base, double separationArcsec, double angleFromTailDeg)
    : base_(std::move(base)), separationArcsec_(separationArcsec), angleFromTailDeg_(angleFromTailDeg) {}

double TailOffsetTrack::foldPositionAngle(double angleDeg) { return foldDegBelow360(angleDeg); }

SkyPosition TailOffsetTrack::positionAt(std::int64_t epochSec) const {
  const auto g = base_.ephemeris().astrometric(jdTtOf(epochSec), base_.site());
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
  return hashCombine(hashCombine(base_.hash(), hashDouble(separationArcsec_)), hashDouble(angleFromTailDeg_));
}

}  // namespace vesperline
