/*
 * Turns the optional transit parts of a session config into the values that the exporter and the
 * reports work with. transitExportOf gathers them in one record: the dark set is converted field
 * by field, the scalar settings are passed on as they stand, and the comparison stars are built by
 * walking the reservations. For those, the host position comes from the target list and the reach
 * from the rig's framing, and StoredComparisons drops a record whose stored host lies elsewhere
 * before its stars are looked at. Incomplete data is left out rather than reported.
 */
#include "app/rules/transitrig/TransitRigSettings.h"

#include <cmath>

#include "model/CameraControls.h"
#include "model/TransitDefaultFilter.h"
#include "support/text/UnicodeText.h"

namespace vesperline::transitrig {

namespace {

constexpr double ONE_ARCMINUTE_DEG = 1.0 / 60.0;
constexpr const char* DEFAULT_STAR_NAME = "comparison";

// An absent value, a NaN and an infinity all count as unknown, so a caller may dereference the
// value once this holds.
bool finite(const std::optional<double>& v) { return v && std::isfinite(*v); }

bool blank(const std::string& s) { return text::isBlank(s); }

}  // namespace

std::optional<TransitDarkSet> transitDarkSetOf(const std::optional<TransitDarkSetConfig>& config) {
  if (!config) return std::nullopt;
  const TransitDarkSetConfig& d = *config;
  TransitDarkSet set;
  set.gain = d.gain;
  set.offset = d.offset;
  set.readoutMode = d.readoutMode;
  set.temperatureC = d.temperatureC;
  set.exposures = d.exposures.value_or(std::vector<std::int32_t>{});
  if (d.readoutModeName) {
    const std::string trimmed(text::trimSpaceAndControls(*d.readoutModeName));
    if (!trimmed.empty()) set.readoutModeName = trimmed;
  }
  for (const std::string& n : d.toType.value_or(std::vector<std::string>{})) set.toType.add(n);
  for (const std::string& n : d.none.value_or(std::vector<std::string>{})) set.none.add(n);
  set.binning = d.binning;
  return set;
}

std::optional<std::string> transitDefaultFilterOf(const SessionConfig& config) {
  // The registry's ranked photometric choice: the planning export and the report both
  // read it here, so the report names the filter the export will use.
  return TransitDefaultFilter::resolve(filterDefinitionsOf(config)).filter;
}

std::map<std::string, TransitComparisonStars> transitComparisonsOf(const SessionConfig& config) {
  std::map<std::string, TransitComparisonStars> out;
  if (!config.reservations) return out;
  // The framing comes from the config as a whole, not from a reservation, so it is worked out once
  // and gives every reservation below the same reach.
  const auto framing = frameOpticsOf(config);
  for (const ReservationConfig& r : *config.reservations) {
    if (!r.id) continue;
    std::optional<double> hostRa, hostDec;
    if (r.targetId) {
      // The first target with the reservation's target id gives the host position. When none
      // matches, or the reservation names no target, both coordinates stay empty, belongsToHost
      // answers false and the reservation gets no entry.
      for (const TargetConfig& t : config.targets) {
        if (t.targetId == r.targetId) {
          hostRa = t.raDeg;
          hostDec = t.decDeg;
          break;
        }
      }
    }
    const auto stored = StoredComparisons::of(r, hostRa, hostDec, framing);
    if (!stored) continue;
    TransitComparisonStars stars;
    for (const ComparisonStarConfig& s : stored->stars.value_or(std::vector<ComparisonStarConfig>{})) {
      // Tested before the dereferences below, so one incomplete star is skipped while the others
      // stay. A reservation can therefore end with an empty star list and still have an entry.
      if (!s.complete()) continue;
      const std::string name = s.designation && !blank(*s.designation) ? *s.designation : DEFAULT_STAR_NAME;
      stars.stars.push_back({name, *s.raDeg, *s.decDeg, *s.vMag});
    }
    if (finite(stored->hostRaDeg) && finite(stored->hostDecDeg)) {
      stars.hostRaDeg = stored->hostRaDeg;
      stars.hostDecDeg = stored->hostDecDeg;
    }
    if (finite(stored->hostVMag)) stars.hostVMag = stored->hostVMag;
    stars.hostMotion = StellarMotion::of(stored->hostPmRaMasYr, stored->hostPmDecMasYr, stored->hostPositionEpochYear);
    // A later duplicate replaces the entry only if it gets this far: one whose comparisons were
    // refused above leaves the earlier entry standing.
    out.insert_or_assign(*r.id, std::move(stars));  // a later reservation of the same id wins
  }
  return out;
}

exporter::TransitExport transitExportOf(const SessionConfig& config) {
  // One record for every command, so the transits command reads the dark set and
  // binning exactly as the planning commands export them.
  exporter::TransitExport e;
  e.darkSet = transitDarkSetOf(config.transitDarkSet);
  e.peakCeilingFraction = config.transitPeakCeilingFraction;
  e.exposureFinder = config.transitExposureFinder;
  e.maxExposureSec = config.transitMaxExposureSec;
  e.binning = config.transitBinning;
  e.camera = CameraControls::of(config.cameraLacks);
  // Comparison stars a reservation stored, kept only where they belong to its host.
  e.comparisons = transitComparisonsOf(config);
  return e;
}

namespace StoredComparisons {

std::optional<TransitComparisonsConfig> of(const ReservationConfig& reservation, std::optional<double> hostRaDeg,
                                           std::optional<double> hostDecDeg,
                                           const std::optional<NinaFraming::Optics>& framing) {
  if (!reservation.comparisons || !belongsToHost(*reservation.comparisons, hostRaDeg, hostDecDeg, framing)) {
    return std::nullopt;
  }
  return reservation.comparisons;
}

bool belongsToHost(const TransitComparisonsConfig& stored, std::optional<double> hostRaDeg,
                   std::optional<double> hostDecDeg, const std::optional<NinaFraming::Optics>& framing) {
  // Without both positions there is no separation to measure, so the stored stars are refused
  // rather than assumed to fit.
  if (!finite(stored.hostRaDeg) || !finite(stored.hostDecDeg) || !finite(hostRaDeg) || !finite(hostDecDeg)) {
    return false;
  }
  return angularSeparationDeg(*stored.hostRaDeg, *stored.hostDecDeg, *hostRaDeg, *hostDecDeg) <= reachDeg(framing);
}

double reachDeg(const std::optional<NinaFraming::Optics>& framing) {
  if (!framing || !framing->usable()) return ONE_ARCMINUTE_DEG;
  // For a field of 2.0 by 1.5 degrees the quarters are 0.5 and 0.375, their hypotenuse is 0.625,
  // and the added arcminute makes the reach about 0.642 degrees.
  return std::hypot(0.25 * framing->fieldWidthDeg(), 0.25 * framing->fieldHeightDeg()) + ONE_ARCMINUTE_DEG;
}

}  // namespace StoredComparisons

}  // namespace vesperline::transitrig
