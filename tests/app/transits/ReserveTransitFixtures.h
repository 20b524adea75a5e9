#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "astronomy/orbits/MovingObjectEphemeris.h"
#include "transit/TransitElementsStore.h"

// A night at 52 N (2025-03-13, UTC site) and planets whose transits it holds, shared by
// the reserve-transit tests.
namespace vesperline::transits::fixtures {

inline constexpr std::int64_t MARCH_13 = 1741824000;  // 2025-03-13T00:00:00Z
inline constexpr std::int64_t NOON = MARCH_13 + 12 * 3600;

struct FixturePlanet {
  std::string name;
  double raDeg;
  double decDeg;
  double midHourUtc;  // on 2025-03-13; above 24 runs into the next day
};

// Polar-1 b, Polar-2 b and Polar-3 b: hosts near the pole, about 52 degrees up all night,
// transits centred at 22:00, 23:45 and 01:30 UTC, no meridian crossing.
inline std::vector<FixturePlanet> polarPlanets() {
  return {{"Polar-1 b", 352.0, 89.0, 22.0}, {"Polar-2 b", 352.0, 89.0, 23.75}, {"Polar-3 b", 352.0, 89.0, 25.5}};
}

inline std::string elementsJson(const std::vector<FixturePlanet>& planets) {
  transit::TransitElementsSection section;
  section.source = "ExoClock";
  section.fetchedAtUtc = "2025-03-01T20:15:07Z";
  for (const FixturePlanet& p : planets) {
    transit::PlanetElements e;
    e.planetName = p.name;
    e.raDeg = p.raDeg;
    e.decDeg = p.decDeg;
    e.t0BjdTdb = BarycentricTime::bjdTdbOf(static_cast<double>(MARCH_13) + p.midHourUtc * 3600, e.raDeg, e.decDeg);
    e.periodDays = 3.0;
    e.durationHours = 2.0;
    e.depthMmag = 10.0;
    section.planets.push_back(e);
  }
  transit::TransitElementsFile file;
  file.sections.push_back(section);
  return transit::TransitElementsStore::toJson(file);
}

// A dark set complete for a camera with every control, with 30, 60 and 120 s darks.
inline const char* const DARK_SET =
    R"({"gain": 100, "offset": 30, "readoutMode": 0, "temperatureC": -10, "exposures": [30, 60, 120]})";

// The session config: the site, a registry of R and Ha, `targets` (a JSON array text) and further root keys
// (text to put after a comma, may be empty), with a key this version does not know.
inline std::string configJson(const std::string& targets, const std::string& more = "", double latitude = 52.0,
                              const std::string& night = "2025-03-13") {
  return R"({"location": {"latitude": )" + std::to_string(latitude) +
         R"(, "longitude": 0.0, "elevationMeters": 10.0, "timezoneId": "UTC"}, "nightDate": ")" + night +
         R"(", "targets": )" + targets + R"(, "transitDarkSet": )" + DARK_SET +
         R"(, "filterDefinitions": [{"name": "R", "role": "BROADBAND"}, {"name": "Ha", "role": "NARROWBAND"}])"
         R"(, "someKeyOfTheFuture": {"x": 1})" + (more.empty() ? "" : ", " + more) + "}";
}

}  // namespace vesperline::transits::fixtures
