#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "support/codec/Codec.h"
#include "support/time/Zone.h"

namespace vesperline {

// The observing site.
struct Location {
  double latitudeDeg = 0.0;      // geodetic, degrees, north positive
  double longitudeDeg = 0.0;     // degrees, east positive
  double elevationMeters = 0.0;  // above the WGS84 ellipsoid
  std::optional<std::string> timezoneId;

  friend bool operator==(const Location& a, const Location& b) {
    return sameDouble(a.latitudeDeg, b.latitudeDeg) && sameDouble(a.longitudeDeg, b.longitudeDeg) &&
           sameDouble(a.elevationMeters, b.elevationMeters) && a.timezoneId == b.timezoneId;
  }
};

// A longitude folded into [-180, 180) degrees (400 and -320 give 40, 180 gives -180);
// one already in range comes back bit for bit. Throws std::invalid_argument for NaN or
// an infinity.
double foldLongitudeDeg(double longitudeDeg);

// The site as the planning model holds it: the location with its longitude folded
// (foldLongitudeDeg); a longitude that is not finite is refused with
// std::invalid_argument.
Location siteOf(Location location);

// The site's time zone: the zone `timezoneId` names when the tz database knows it (a
// region or a fixed offset), else the whole-hour offset round(longitude / 15) (halves
// up), clamped to -12..+14. A non-finite longitude without a usable id gives UTC.
Zone zoneId(const Location& location);

// A right ascension and declination, degrees.
struct SkyPosition {
  double raDeg = 0.0;
  double decDeg = 0.0;

  friend bool operator==(const SkyPosition& a, const SkyPosition& b) {
    return sameDouble(a.raDeg, b.raDeg) && sameDouble(a.decDeg, b.decDeg);
  }
};

// The twilight that bounds a night (the Sun altitudes belong to the Sun code).
enum class TwilightType { CIVIL, NAUTICAL, ASTRONOMICAL };

}  // namespace vesperline

template <>
struct std::hash<vesperline::Location> {
  std::size_t operator()(const vesperline::Location& l) const noexcept {
    std::size_t h = vesperline::hashDouble(l.latitudeDeg);
    h = vesperline::hashCombine(h, vesperline::hashDouble(l.longitudeDeg));
    h = vesperline::hashCombine(h, vesperline::hashDouble(l.elevationMeters));
    return vesperline::hashCombine(h, l.timezoneId ? std::hash<std::string>{}(*l.timezoneId) : 0);
  }
};

template <>
struct std::hash<vesperline::SkyPosition> {
  std::size_t operator()(const vesperline::SkyPosition& p) const noexcept {
    return vesperline::hashCombine(vesperline::hashDouble(p.raDeg), vesperline::hashDouble(p.decDeg));
  }
};

template <>
struct vesperline::codec::EnumNames<vesperline::TwilightType> {
  static const std::vector<std::pair<vesperline::TwilightType, std::string>>& values();
};
