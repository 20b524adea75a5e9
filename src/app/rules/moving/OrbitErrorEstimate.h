#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/MovingTrack.h"

namespace vesperline {

// How far a position computed from osculating elements by two-body motion may be from
// the body's real place: a conservative bound in arcseconds, fitted once against JPL
// Horizons ephemerides, growing linearly with the days from the elements' epoch and
// scaled up for bodies nearer than the nearest measured one. Beyond 180 days from the
// epoch no bound is given. Pure functions.
namespace OrbitErrorEstimate {

inline constexpr double FLOOR_ARCSEC = 5.0;               // at the epoch itself
inline constexpr double NON_GRAVITATIONAL_RATE = 1.0;     // "/day, wide orbits
inline constexpr double GRAVITY_ONLY_RATE = 0.15;         // "/day, orbits fitted without non-gravitational terms
inline constexpr double NEAREST_MEASURED_AU_WIDE = 0.3;
inline constexpr double NEAREST_MEASURED_AU_GRAVITY_ONLY = 0.47;
inline constexpr double MAX_BOUNDED_DAYS = 180.0;

constexpr double nearestMeasuredAu(bool isWide) {
  return isWide ? NEAREST_MEASURED_AU_WIDE : NEAREST_MEASURED_AU_GRAVITY_ONLY;
}

// factor x (5" + rate x |days|) with factor = max(1, nearest measured AU / deltaAu) for a
// finite positive distance, else 1; none beyond 180 days (180 itself is bounded) or for
// NaN days.
std::optional<double> arcsec(double days, bool isWide, std::optional<double> deltaAu);

// The bound against the field's short side: OFF_FRAME above half of it, OFF_CENTER above
// a tenth (both strict), else NONE; NONE without a finite positive short side.
PositionErrorLevel level(double arcsec, std::optional<double> fieldShortSideDeg);

// "±~7″", "±~1.0′", "±~11′", "±~1.1°".
std::string text(double arcsec);

}  // namespace OrbitErrorEstimate

namespace MovingTargets {

// The error bound of one track at one instant.
struct PositionError {
  std::optional<double> arcsec;  // none: more than 180 days from the epoch
  double days = 0.0;             // from the epoch to the instant, positive after it
};

// Days from the track's epoch (as UTC) to the instant. The difference of the two second
// counts is taken without overflow, so an absurd epoch gives an absurd number of days
// rather than undefined behaviour.
double daysFromEpoch(const OrbitalTrack& track, std::int64_t epochSec);

// The bound at one UTC instant, with the body's distance from the site (a distance that
// cannot be computed counts as absent).
PositionError positionErrorAt(const OrbitalTrack& track, std::int64_t epochSec, bool isWide);

// The worst bound over the instants: an unbounded one with the largest |days| when there
// is one, else the largest bound; the first of equals. None for no instants.
std::optional<PositionError> worstPositionError(const OrbitalTrack& track, const std::vector<std::int64_t>& instants,
                                                bool isWide);

// "1.0°" from one degree up, "30.0′" from one arcminute up, else "36″".
std::string formatAngle(double deg);
// Arcseconds printed in arcminutes with one decimal: 90 -> "1.5′".
std::string arcminText(double arcsec);
// The calendar day of a Julian date, "YYYY-MM-DD" (the time scale is ignored); a date
// outside the years 0000..9999 is clamped to the nearest end of that span.
std::string epochDateOf(double epochJdTdb);

}  // namespace MovingTargets

}  // namespace vesperline
