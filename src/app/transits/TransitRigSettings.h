#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/config/SessionConfig.h"
#include "astronomy/MosaicGeometry.h"
#include "astronomy/SkyMotion.h"
#include "model/CameraControls.h"
#include "model/Filter.h"
#include "model/TransitDarkSet.h"

// The settings a transit is shot with, taken from the session config: the rig's filter
// registry, its transit dark-frame set, the default photometric filter, the comparison
// stars stored with each transit reservation, and the transit-export settings. Pure
// functions of the config; each call builds its answer afresh.
namespace vesperline::transits {

// One comparison star as the export hands it on.
struct ExportedComparisonStar {
  std::string name;
  double raDeg = 0.0;
  double decDeg = 0.0;
  double vMag = 0.0;

  friend bool operator==(const ExportedComparisonStar&, const ExportedComparisonStar&) = default;
};

// The comparison stars of one reservation with the host's stored values.
struct TransitComparisonStars {
  std::optional<double> hostRaDeg;  // both or neither
  std::optional<double> hostDecDeg;
  std::optional<double> hostVMag;
  std::vector<ExportedComparisonStar> stars;
  std::optional<StellarMotion> hostMotion;

  friend bool operator==(const TransitComparisonStars&, const TransitComparisonStars&) = default;
};

// The rig's transit-export settings.
struct TransitExportSettings {
  std::optional<TransitDarkSet> darkSet;
  std::optional<double> peakCeilingFraction;
  std::optional<std::string> exposureFinder;
  std::map<std::string, TransitComparisonStars> comparisons;  // by reservation id
  std::optional<std::int32_t> maxExposureSec;
  std::optional<std::int32_t> binning;
  CameraControls cameraControls;

  // The dark set's exposure ladder; empty without a dark set.
  std::vector<std::int32_t> ladder() const;
  // None without a dark set or when its binning equals the rig's (each 1 when absent or
  // below 1); otherwise the sentence that tells the user to pick matching darks.
  std::optional<std::string> binningMismatch() const;
};

// One filter per config filter definition, in config order (name, role, colour).
std::vector<FilterDefinition> filterRegistryOf(const SessionConfig& config);
// The filter chosen by default for transit photometry, or none.
std::optional<std::string> transitDefaultFilterOf(const SessionConfig& config);
// The dark set of a dark-set config (the rig's, or a reservation's), or none.
std::optional<TransitDarkSet> transitDarkSetOf(const std::optional<TransitDarkSetConfig>& config);
// The stored comparison stars of every reservation that keeps a usable set for its host.
std::map<std::string, TransitComparisonStars> transitComparisonsOf(const SessionConfig& config);
TransitExportSettings transitExportOf(const SessionConfig& config);

namespace StoredComparisons {
// The reservation's stored comparisons when they belong to the host at this position.
std::optional<TransitComparisonsConfig> of(const ReservationConfig& reservation, std::optional<double> hostRaDeg,
                                           std::optional<double> hostDecDeg,
                                           const std::optional<NinaFraming::Optics>& framing);
// Whether the stored host position lies within `reachDeg` of the host's (both known
// and finite).
bool belongsToHost(const TransitComparisonsConfig& stored, std::optional<double> hostRaDeg,
                   std::optional<double> hostDecDeg, const std::optional<NinaFraming::Optics>& framing);
// A quarter of the field's diagonal plus one arcminute; one arcminute without a usable
// framing.
double reachDeg(const std::optional<NinaFraming::Optics>& framing);
}  // namespace StoredComparisons

}  // namespace vesperline::transits
