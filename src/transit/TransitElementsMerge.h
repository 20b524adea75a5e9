#pragma once

#include <vector>

#include "transit/PlanetElements.h"
#include "transit/TransitElementsStore.h"

// One planet list out of the two cached catalogues: every ExoClock planet, its gaps
// filled from its archive twin, then every archive planet without an ExoClock twin,
// sorted by planet key.
namespace vesperline::transit {

inline constexpr const char* EXO_CLOCK_SOURCE = "ExoClock";
inline constexpr const char* NASA_ARCHIVE_SOURCE = "NASA Exoplanet Archive";

// One entry per key, sorted by key (UTF-16 order). Never fails.
std::vector<SourcedElements> merged(const TransitElementsFile& document);

// Whether an ExoClock planet `a` and an archive planet `b` are the same planet: periods
// within 3 sigma combined (clamped to 1e-4..1e-2 of the shorter period) and hosts at
// most 10 arcseconds apart.
bool sameStarAndPeriod(const PlanetElements& a, const PlanetElements& b);

// Great-circle separation of two positions (degrees) in arcseconds, by the haversine
// formula (accurate at small separations): haversineSeparationDeg in arcseconds.
double separationArcsec(double ra1Deg, double dec1Deg, double ra2Deg, double dec2Deg);

}  // namespace vesperline::transit
