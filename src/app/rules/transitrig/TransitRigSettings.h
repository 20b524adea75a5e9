#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/config/SessionConfig.h"
#include "astronomy/MosaicGeometry.h"
#include "astronomy/SkyMotion.h"
#include "export/NinaSequenceModel.h"
#include "export/TransitExport.h"
#include "model/Filter.h"
#include "model/TransitDarkSet.h"

// The settings a transit is shot with, taken from the session config: the rig's
// transit dark-frame set, the default photometric filter, the comparison
// stars stored with each transit reservation, and the transit-export settings. Pure
// functions of the config; each call builds its answer afresh.
namespace vesperline::transitrig {

using exporter::ExportedComparisonStar;
using exporter::TransitComparisonStars;

// The planning dark set of a stored one: the same settings, no exposures for none, the
// readout-mode name trimmed (a blank one dropped); none for none.
std::optional<TransitDarkSet> transitDarkSetOf(const std::optional<TransitDarkSetConfig>& config);
// The filter chosen by default for transit photometry, or none.
std::optional<std::string> transitDefaultFilterOf(const SessionConfig& config);
// The stored comparison stars of every reservation that keeps a usable set for its host.
std::map<std::string, TransitComparisonStars> transitComparisonsOf(const SessionConfig& config);
// The rig's transit-export settings as the planning commands load them.
exporter::TransitExport transitExportOf(const SessionConfig& config);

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

}  // namespace vesperline::transitrig
