#include "app/loader/LoaderSeams.h"

#include <algorithm>
#include <stdexcept>

#include "app/loader/SiteResolver.h"
#include "model/UnicodeText.h"

namespace vesperline::loader {

std::optional<DeepSkyObject> NoSkyCatalog::resolve(const std::string& identifier) const {
  throw std::runtime_error("Target '" + identifier +
                           "' has no stored raDeg and decDeg, and catalog lookups are not available in this build: "
                           "add its coordinates to the config.");
}

std::int64_t ForecastStore::fetchedAtOf(const Location& location, const std::string& cacheTag,
                                        const std::vector<forecast::ForecastSlot>& slots,
                                        std::int64_t fallback) const {
  const auto entry = get(location.latitude, location.longitude, cacheTag);
  if (entry && entry->slots == slots) return entry->fetchedAtEpochSec;
  return fallback;
}

std::function<bool(const TargetConfig&)> StandInReservationRules::configTest(const SessionConfig& config) const {
  std::set<std::string> hostIds;
  if (config.reservations) {
    for (const ReservationConfig& r : *config.reservations) {
      if (r.targetId) hostIds.insert(*r.targetId);
    }
  }
  return [hostIds](const TargetConfig& t) {
    if (t.motion) return true;
    if (t.timeBound && *t.timeBound == "transit") return true;
    return t.targetId.has_value() && hostIds.contains(*t.targetId);
  };
}

std::vector<Reservation> StandInReservationRules::buildReservations(
    const SessionConfig& config, const std::vector<std::pair<std::string, TargetRef>>&,
    const std::vector<std::pair<std::string, std::string>>&, const std::optional<std::string>&,
    const Warn& warn) const {
  if (!config.reservations) return {};
  for (const ReservationConfig& r : *config.reservations) {
    warn("Reservation " + (r.id ? "'" + *r.id + "'" : std::string("without an id")) + " (" + r.kind + " of '" +
         r.targetId.value_or("") +
         "') is not applied: reserved windows are not planned around by this build, so its host is left out "
         "and the rest of the night is planned as though the window were free.");
  }
  return {};
}

std::vector<MotionEntry> MovingPlan::motionsFor(const std::vector<std::string>& ids) const {
  std::vector<MotionEntry> out;
  for (const MotionEntry& m : motions) {
    if (std::find(ids.begin(), ids.end(), m.targetId) != ids.end()) out.push_back(m);
  }
  return out;
}

std::vector<TargetWindow> MovingPlan::windowsFor(const std::vector<std::string>& ids) const {
  std::vector<TargetWindow> out;
  for (const TargetWindow& w : windows) {
    if (std::find(ids.begin(), ids.end(), w.targetId) != ids.end()) out.push_back(w);
  }
  return out;
}

std::vector<std::string> Admission::notesExcluding(const std::set<std::string>& quiet) const {
  std::vector<std::string> out;
  for (const auto& [id, note] : notes) {
    if (!quiet.contains(id)) out.push_back(note);
  }
  return out;
}

std::vector<std::string> Admission::notesNotIn(const Admission& earlier, const std::set<std::string>& quiet) const {
  std::vector<std::string> out;
  for (const auto& n : notes) {
    if (quiet.contains(n.first)) continue;
    if (std::find(earlier.notes.begin(), earlier.notes.end(), n) != earlier.notes.end()) continue;
    out.push_back(n.second);
  }
  return out;
}

DeepSkyObject MovingTargetPlanner::dso(const TargetConfig& target, const OrbitalTrack& track,
                                       std::int64_t referenceEpochSec) const {
  const SkyPosition p = track.positionAt(referenceEpochSec);
  DeepSkyObject d;
  d.catalog = target.catalog.value_or("SBDB");
  d.id = target.id.value_or(0);
  d.name = target.name ? *target.name
                       : (target.motion && target.motion->designation ? *target.motion->designation : "Moving target");
  d.raDeg = p.raDeg;
  d.decDeg = p.decDeg;
  d.type = "Moving target";
  d.magnitude = target.magnitude;
  d.sizeArcmin = target.sizeArcmin;
  return d;
}

MovingPlan StandInMovingTargetPlanner::plan(const std::vector<MovingSpec>& specs, const Location&) const {
  MovingPlan plan;
  for (const MovingSpec& s : specs) {
    std::optional<std::string> refusal;
    if (s.motion) {
      refusal = "'" + s.label + "' is a comet or asteroid, and moving targets are not planned by this build.";
    } else if (s.windowStartUtc || s.windowEndUtc) {
      refusal = "'" + s.label + "' has a date window, and date-windowed targets are not planned by this build.";
    }
    plan.refusals.push_back(std::move(refusal));
    plan.tracks.emplace_back();
  }
  return plan;
}

Admission StandInMovingTargetPlanner::admit(const ImagingSession& session, std::optional<double>,
                                            const std::optional<NinaFraming::Optics>&) const {
  return Admission{session, {}, {}};
}

std::optional<std::string> StandInTransitSettings::transitDefaultFilterOf(const SessionConfig& config) const {
  for (const FilterDefinitionConfig& f : config.filterDefinitions) {
    if (f.role == FilterRole::PHOTOMETRIC) return f.name;
  }
  return std::nullopt;
}

TransitExport StandInTransitSettings::transitExportOf(const SessionConfig& config) const {
  TransitExport e;
  e.pluginRunsTransits = config.pluginRunsTransits;
  e.pluginHoldsTransitAutofocusSpan = config.pluginHoldsTransitAutofocusSpan;
  e.transitMaxExposureSec = config.transitMaxExposureSec;
  e.transitBinning = config.transitBinning;
  e.transitExposureFinder = config.transitExposureFinder;
  e.defaultFilter = transitDefaultFilterOf(config);
  return e;
}

MovingExport StandInTransitSettings::movingExportOf(const SessionConfig& config) const {
  return MovingExport{config.orbitalsInstalled.value_or(false), config.movingRecenterMinutes};
}

LoaderServices LoaderServices::standIns() {
  LoaderServices s;
  s.catalog = std::make_shared<NoSkyCatalog>();
  s.forecastStore = std::make_shared<NoForecastStore>();
  s.reservations = std::make_shared<StandInReservationRules>();
  s.moving = std::make_shared<StandInMovingTargetPlanner>();
  s.transit = std::make_shared<StandInTransitSettings>();
  s.systemZone = systemZoneId();
  return s;
}

}  // namespace vesperline::loader
