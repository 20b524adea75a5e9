/*
 * Turns the session config into the values a transit export works with. transitExportOf gathers
 * the dark set, the stored comparison stars and a few plain settings into one struct, whose own
 * methods then compare the dark set with the rig. For the comparison stars, each reservation is
 * first paired with its host target, and StoredComparisons then decides by angular distance
 * whether the saved stars still suit that host. The distance allowed grows with the camera field,
 * so the optics in the config affect which stars come through.
 */
#include "app/transits/TransitRigSettings.h"

#include <cmath>

#include "app/loader/LoaderSeams.h"
#include "support/text/UnicodeText.h"

namespace vesperline::transits {

namespace {

constexpr double ONE_ARCMINUTE_DEG = 1.0 / 60.0;
constexpr const char* DEFAULT_STAR_NAME = "comparison";

// True promises a value that is neither NaN nor infinite, so callers may dereference after it.
bool finite(const std::optional<double>& v) { return v && std::isfinite(*v); }

bool blank(const std::string& s) { return text::isBlank(s); }

// None when the config has no optics or they convert to nothing; reachDeg then falls back to its
// smallest reach.
std::optional<NinaFraming::Optics> framingOf(const SessionConfig& config) {
  if (!config.optics) return std::nullopt;
  const auto optics = config.optics->toImagingOptics();
  if (!optics) return std::nullopt;
  return NinaFraming::Optics{optics->sensorWidthPx, optics->sensorHeightPx, optics->pixelSizeUm,
                             optics->effectiveFocalLengthMm()};
}

}  // namespace

std::vector<std::int32_t> TransitExportSettings::ladder() const {
  return darkSet ? darkSet->ladder() : std::vector<std::int32_t>{};
}

std::optional<std::string> TransitExportSettings::binningMismatch() const {
  if (!darkSet) return std::nullopt;
  // Both sides are resolved before the comparison, so an absent binning equals a stored 1. Darks
  // at 2 with no rig binning compare as 2 against 1 and give the sentence.
  const std::int32_t shot = TransitBinning::resolve(darkSet->binning);
  const std::int32_t set = TransitBinning::resolve(binning);
  if (shot == set) return std::nullopt;
  return "the dark set's darks are " + TransitBinning::label(shot) + " but this rig shoots transits at " +
         TransitBinning::label(set) + ": choose " + TransitBinning::label(set) + " darks on the System page";
}

std::vector<FilterDefinition> filterRegistryOf(const SessionConfig& config) {
  std::vector<FilterDefinition> out;
  out.reserve(config.filterDefinitions.size());
  for (const FilterDefinitionConfig& f : config.filterDefinitions) out.push_back({f.name, f.role, f.colorHex});
  return out;
}

std::optional<std::string> transitDefaultFilterOf(const SessionConfig& config) {
  // The ranked choice among red photometric, other photometric, clear and red broadband
  // filters belongs to the transit export; until it lands, the loader's rule serves.
  return loader::StandInTransitSettings().transitDefaultFilterOf(config);
}

std::optional<TransitDarkSet> transitDarkSetOf(const std::optional<TransitDarkSetConfig>& config) {
  if (!config) return std::nullopt;
  TransitDarkSet d;
  d.gain = config->gain;
  d.offset = config->offset;
  d.readoutMode = config->readoutMode;
  d.temperatureC = config->temperatureC;
  d.exposures = config->exposures.value_or(std::vector<std::int32_t>{});
  // A blank name leaves the field unset.
  if (config->readoutModeName && !blank(*config->readoutModeName)) d.readoutModeName = std::string(text::trimSpaceAndControls(*config->readoutModeName));
  for (const auto& n : config->toType.value_or(std::vector<std::string>{})) d.toType.add(n);
  for (const auto& n : config->none.value_or(std::vector<std::string>{})) d.none.add(n);
  d.binning = config->binning;
  return d;
}

std::map<std::string, TransitComparisonStars> transitComparisonsOf(const SessionConfig& config) {
  std::map<std::string, TransitComparisonStars> out;
  if (!config.reservations) return out;
  const auto framing = framingOf(config);
  for (const ReservationConfig& r : *config.reservations) {
    // The id is the map key, so a reservation without one cannot be stored.
    if (!r.id) continue;
    std::optional<double> hostRa, hostDec;
    if (r.targetId) {
      for (const TargetConfig& t : config.targets) {
        // The first target with this id decides. When none has it, the host position stays empty
        // and belongsToHost turns the stored set down.
        if (t.targetId == r.targetId) {
          hostRa = t.raDeg;
          hostDec = t.decDeg;
          break;
        }
      }
    }
    const auto stored = StoredComparisons::of(r, hostRa, hostDec, framing);
    if (!stored) continue;
    // An entry is made even when every star below is skipped, so a reservation in the map may have
    // an empty star list.
    TransitComparisonStars stars;
    for (const ComparisonStarConfig& s : stored->stars.value_or(std::vector<ComparisonStarConfig>{})) {
      // The dereferences of position and magnitude below rely on this check.
      if (!s.complete()) continue;
      const std::string name = s.designation && !blank(*s.designation) ? *s.designation : DEFAULT_STAR_NAME;
      stars.stars.push_back({name, *s.raDeg, *s.decDeg, *s.vMag});
    }
    // Copied as a pair, so that one coordinate never appears without the other.
    if (finite(stored->hostRaDeg) && finite(stored->hostDecDeg)) {
      stars.hostRaDeg = stored->hostRaDeg;
      stars.hostDecDeg = stored->hostDecDeg;
    }
    if (finite(stored->hostVMag)) stars.hostVMag = stored->hostVMag;
    stars.hostMotion = StellarMotion::of(stored->hostPmRaMasYr, stored->hostPmDecMasYr, stored->hostPositionEpochYear);
    out.insert_or_assign(*r.id, std::move(stars));  // a later reservation of the same id wins
  }
  return out;
}

TransitExportSettings transitExportOf(const SessionConfig& config) {
  TransitExportSettings e;
  e.darkSet = transitDarkSetOf(config.transitDarkSet);
  e.peakCeilingFraction = config.transitPeakCeilingFraction;
  e.exposureFinder = config.transitExposureFinder;
  e.comparisons = transitComparisonsOf(config);
  e.maxExposureSec = config.transitMaxExposureSec;
  e.binning = config.transitBinning;
  e.cameraControls = CameraControls::of(config.cameraLacks);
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
  // An unknown position on either side counts as not belonging, and NaN is stopped here before it
  // reaches the distance.
  if (!finite(stored.hostRaDeg) || !finite(stored.hostDecDeg) || !finite(hostRaDeg) || !finite(hostDecDeg)) {
    return false;
  }
  return angularSeparationDeg(*stored.hostRaDeg, *stored.hostDecDeg, *hostRaDeg, *hostDecDeg) <= reachDeg(framing);
}

double reachDeg(const std::optional<NinaFraming::Optics>& framing) {
  if (!framing || !framing->usable()) return ONE_ARCMINUTE_DEG;
  // The hypotenuse of a quarter width and a quarter height is a quarter of the diagonal. A field
  // of 2.0 by 1.5 degrees gives hypot(0.5, 0.375) = 0.625, plus 0.0167, so about 0.642 degrees.
  return std::hypot(0.25 * framing->fieldWidthDeg(), 0.25 * framing->fieldHeightDeg()) + ONE_ARCMINUTE_DEG;
}

}  // namespace StoredComparisons

}  // namespace vesperline::transits
