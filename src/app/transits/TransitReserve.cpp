/*
 * Ties a predicted transit to a target of the config and builds what its reservation needs.
 * findHost picks an existing target, or newHostConfig makes one; hostRefusal and atHost both judge
 * the candidate there through the trial that trialAt builds; reservationConfig then turns the
 * candidate into the stored entry, reading the filters that atHost may have replaced. The other
 * functions work on whole target lists, where a mosaic counts as one host, and word what changed
 * between two such lists. Results are returned as new values, and the lists passed in stay
 * unchanged.
 */
#include "app/transits/TransitReserve.h"

#include <cmath>

#include "app/config/FilterRowFrames.h"
#include "app/config/TargetNaming.h"
#include "app/configedit/EditText.h"
#include "astronomy/MosaicGeometry.h"
#include "base/Saturate.h"
#include "catalog/IdentifierKey.h"
#include "support/text/Iso8601.h"
#include "support/text/UnicodeText.h"
#include "support/uuid/Uuid.h"

namespace vesperline::transits {

using timebound::TransitStamp;

namespace {

bool asciiAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
// The white space of the star-name pattern: blank, tab, line feed, vertical tab, form
// feed and carriage return.
bool patternSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Whether `t` belongs to the host's group: the host itself (by identity) or a panel of
// the host's mosaic.
bool inGroup(const TargetConfig& t, const TargetConfig& host) {
  // The host is recognized by its address, so it has to be an element of the list that `t` comes
  // from; a copy without a mosaic id would match nothing.
  return &t == &host || (host.mosaicId && t.mosaicId && *t.mosaicId == *host.mosaicId);
}

std::optional<double> separationOf(const TransitHostView& v, const transit::PlanetElements& planet) {
  if (!v.raDeg || !v.decDeg) return std::nullopt;
  return angularSeparationDeg(*v.raDeg, *v.decDeg, planet.raDeg, planet.decDeg);
}

// The new entry before the filter default, the site and the stamp are applied.
ReservationConfig reservationConfigUnstamped(const transit::TransitCandidate& candidate, const std::string& hostTargetId,
                                           const std::optional<std::string>& filter,
                                           std::optional<std::int32_t> exposureSeconds,
                                           const std::string& reservationId) {
  ReservationConfig e;
  e.id = reservationId;
  e.kind = std::string(ReservationKinds::TRANSIT);
  e.targetId = hostTargetId;
  e.windowStartUtc = text::formatInstant(candidate.windowStartEpochSec);
  e.windowEndUtc = text::formatInstant(candidate.windowEndEpochSec);
  e.planetName = candidate.planet.elements.planetName;
  e.predictedIngressUtc = text::formatInstant(candidate.ingressEpochSec);
  e.predictedMidUtc = text::formatInstant(candidate.midEpochSec);
  e.predictedEgressUtc = text::formatInstant(candidate.egressEpochSec);
  e.ephemerisSource = candidate.planet.source;
  e.ephemerisDate = candidate.planet.fetchedDate();
  e.ephemerisUncertaintySec = TransitReserve::recordedUncertaintySec(candidate.uncertaintySec);
  // Whole minutes are stored and the rest is cut off: 5400 s gives 90, and so does 5430 s.
  e.baselineMinutes = static_cast<std::int32_t>(candidate.baselineSec / 60);
  e.filter = filter;
  e.exposureSeconds = exposureSeconds;
  // The entry lifts a wall explicitly when the candidate's filter for it is off. With the filter
  // on, the field stays as ReservationConfig creates it.
  if (!candidate.filters.airmass) e.maxAirmass = ReservationWalls::NO_AIRMASS_LIMIT;
  if (!candidate.filters.meridian) e.allowsMeridianFlip = true;
  return e;
}

}  // namespace

namespace TransitHost {

// A non-blank host name wins; otherwise the star's name is cut out of the planet's. "WASP-12 b"
// ends in a planet letter, the blank before it is skipped, and "WASP-12" remains; "HD 189733b"
// gives "HD 189733". Where the pattern does not fit, the trimmed planet name is returned whole.
std::string nameOf(const transit::PlanetElements& planet) {
  if (planet.hostName) {
    const std::string host(text::trimSpaceAndControls(*planet.hostName));
    if (!host.empty()) return host;
  }
  const std::string name(text::trimSpaceAndControls(planet.planetName));
  if (name.empty() || name.back() < 'b' || name.back() > 'j') return name;
  std::size_t end = name.size() - 1;  // the star's name ends before the letter and its blanks
  while (end > 0 && patternSpace(name[end - 1])) --end;
  // A name that is only the letter has nothing in front of it and stays whole. Passing this line
  // also means at least two characters, which the index size() - 2 below relies on.
  if (end == 0 || !asciiAlnum(name[end - 1])) return name;
  // The letter belongs to the planet only after a digit or a blank: "Wolf" keeps its f.
  const char before = name[name.size() - 2];
  if (name.size() < 3 || !((before >= '0' && before <= '9') || before == ' ')) return name;
  return name.substr(0, end);
}

}  // namespace TransitHost

// Searches twice: first by position alone, skipping moving targets and mosaic panels, then by name
// with the NAME_MATCH_DEG limit, where panels may match too. A position match therefore beats a
// name match even when it stands later in the list. Within a pass the first hit wins, not the
// nearest, so the order of `views` matters.
TransitHostMatch TransitReserve::findHost(const std::vector<TransitHostView>& views, const transit::PlanetElements& planet) {
  const std::string key = catalog::normalizeIdentifier(TransitHost::nameOf(planet));
  for (std::size_t i = 0; i < views.size(); ++i) {
    const TransitHostView& v = views[i];
    if (v.moving || v.mosaicId) continue;
    const auto sep = separationOf(v, planet);
    if (sep && *sep < POSITION_MATCH_DEG) return TransitHostMatch{static_cast<std::int32_t>(i), *sep, false};
  }
  bool namesake = false;
  for (std::size_t i = 0; i < views.size(); ++i) {
    const TransitHostView& v = views[i];
    if (catalog::normalizeIdentifier(v.label) != key) continue;
    // Set before the position is checked, so a target of the same name that moves, has no
    // coordinates or lies too far away is still reported when nothing matches.
    namesake = true;
    if (v.moving) continue;
    const auto sep = separationOf(v, planet);
    if (sep && *sep < NAME_MATCH_DEG) return TransitHostMatch{static_cast<std::int32_t>(i), *sep, false};
  }
  return TransitHostMatch{std::nullopt, 0.0, namesake};
}

DeepSkyObject TransitReserve::newHostDso(const transit::PlanetElements& planet) {
  DeepSkyObject dso;
  dso.catalog = "USER";
  dso.id = 0;
  dso.name = TransitHost::nameOf(planet);
  dso.raDeg = planet.raDeg;
  dso.decDeg = planet.decDeg;
  dso.type = "*";
  dso.magnitude = planet.hostVMag;
  dso.vMag = planet.hostVMag;
  return dso;
}

TargetConfig TransitReserve::newHostConfig(const transit::PlanetElements& planet, const std::optional<std::string>& targetId) {
  const DeepSkyObject dso = newHostDso(planet);
  TargetConfig t;
  t.name = dso.name;
  t.raDeg = dso.raDeg;
  t.decDeg = dso.decDeg;
  if (!text::isBlank(dso.type)) t.objectType = dso.type;
  t.magnitude = dso.magnitude;
  t.sizeArcmin = dso.sizeArcmin;
  t.minimumImagingTimeMinutes = TargetConfig::DEFAULT_MINIMUM_IMAGING_MINUTES;
  t.rotationAngleDeg = 0.0;
  t.enabled = true;
  t.category = NEW_HOST_CATEGORY;
  t.targetId = targetId;
  return t;
}

// Makes the night's session and a throwaway reservation over the candidate's window, so that the
// predictor can judge it like a stored one. The walls come from rigFilters, not from the
// candidate's current filters. A host without an id gets TRIAL_HOST_ID, and hostDisabled is false,
// so a disabled host has to be refused separately.
std::pair<ImagingSession, Reservation> TransitReserve::trialAt(const text::LocalDate& nightDate, const Location& location,
                                               const OptimizationCriteria& criteria, const TwilightRange& darkWindow,
                                               const TargetRef& host, const transit::TransitCandidate& candidate) {
  Reservation trial;
  trial.id = TRIAL_ID;
  trial.kind = std::string(ReservationKinds::TRANSIT);
  trial.targetId = host && host->targetId ? *host->targetId : TRIAL_HOST_ID;
  trial.host = host;
  trial.startEpochSec = candidate.windowStartEpochSec;
  trial.endEpochSec = candidate.windowEndEpochSec;
  trial.planetName = candidate.planet.elements.planetName;
  trial.maxAirmass = candidate.rigFilters.recordedMaxAirmass();
  trial.allowsMeridianFlip = !candidate.rigFilters.meridian;
  trial.baselineSec = TRIAL_BASELINE_SEC;
  trial.hostDisabled = false;
  trial.visitStartPhase = 0;
  return {transit::TransitPredictor::nightSession(nightDate, location, criteria, darkWindow), std::move(trial)};
}

std::optional<std::string> TransitReserve::hostRefusal(const text::LocalDate& nightDate, const Location& location,
                                       const OptimizationCriteria& criteria, const TwilightRange& darkWindow,
                                       const TargetRef& host, const transit::TransitCandidate& candidate) {
  const auto [session, trial] = trialAt(nightDate, location, criteria, darkWindow, host, candidate);
  const auto reason = transit::TransitPredictor::wallReasonOf(session, trial);
  if (!reason) return std::nullopt;
  // An empty result means that the window is honored, so a reason without a sentence still needs
  // some text.
  return reason->sentence.empty() ? std::string("its window is not honored") : reason->sentence;
}

transit::TransitCandidate TransitReserve::atHost(const text::LocalDate& nightDate, const Location& location,
                                 const OptimizationCriteria& criteria, const TwilightRange& darkWindow,
                                 const TargetRef& host, const transit::TransitCandidate& candidate) {
  const auto [session, trial] = trialAt(nightDate, location, criteria, darkWindow, host, candidate);
  // A candidate that the host's walls refuse comes back unchanged, and hostRefusal gives the
  // reason. Otherwise its filters become those needed at this host, which later decide the walls
  // stored in the entry.
  if (transit::TransitPredictor::wallReasonOf(session, trial)) return candidate;
  return candidate.withFilters(transit::TransitPredictor::neededFilters(session, trial, candidate.rigFilters));
}

bool TransitReserve::groupCompleted(const std::vector<TargetConfig>& targets, const TargetConfig& host) {
  for (const TargetConfig& t : targets) {
    // One completed panel is enough to make the whole mosaic count as completed.
    if (inGroup(t, host) && t.completedAtUtc) return true;
  }
  return false;
}

bool TransitReserve::hasFramesLeft(const std::vector<TargetConfig>& targets, const TargetConfig& host,
                   const std::vector<ExposureTemplateConfig>& templates) {
  for (const TargetConfig& t : targets) {
    if (!inGroup(t, host)) continue;
    // A target that names a template is judged by the template's rows and its own filters are
    // ignored. A name that no template has adds no frames.
    if (!t.templateName) {
      for (const FilterConfig& row : t.filters) {
        if (collectedCapacityOf(row) >= 1) return true;
      }
      continue;
    }
    for (const ExposureTemplateConfig& tpl : templates) {
      if (tpl.name != *t.templateName) continue;
      for (const TemplateFilterConfig& row : tpl.filters) {
        if (collectedCapacityOf(row) >= 1) return true;
      }
      break;  // only the first template of that name counts
    }
  }
  return false;
}

std::vector<TargetConfig> TransitReserve::bringBack(const std::vector<TargetConfig>& targets, const TargetConfig& host) {
  std::vector<TargetConfig> out = targets;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    // The test reads `targets`, not the copy, because `host` is recognized by its address there.
    // Length and order are kept, so the two lists can be compared index by index.
    if (inGroup(targets[i], host)) out[i].completedAtUtc.reset();
  }
  return out;
}

std::string TransitReserve::movedTo(const std::string& hostName, TargetCategory category) {
  return hostName + " moved to " + TargetNaming::categoryLabel(category);
}

std::string TransitReserve::broughtBack(const std::string& hostName, TargetCategory category) {
  return hostName + " brought back to " + TargetNaming::categoryLabel(category);
}

std::string TransitReserve::tickedFor(const std::string& hostName) { return hostName + " ticked for this transit"; }

std::string TransitReserve::disabledHostRefusal(const std::string& name) {
  return name + " is disabled, so its transit would not be run. Enable it, then reserve again.";
}

std::vector<std::string> TransitReserve::otherHostsMoved(const std::vector<TargetConfig>& before, const std::vector<TargetConfig>& after,
                                         const std::optional<std::string>& hostTargetId, TargetCategory to) {
  std::vector<std::string> names;
  const TargetConfig* host = nullptr;
  // Without an id, or with one that `before` does not hold, `host` stays null and no target is
  // left out of the names.
  if (hostTargetId) {
    for (const TargetConfig& t : before) {
      if (t.targetId && *t.targetId == *hostTargetId) {
        host = &t;
        break;
      }
    }
  }
  // The lists are paired by index, so a host appended to `after` has no earlier category and is
  // not reported as moved.
  for (std::size_t i = 0; i < after.size() && i < before.size(); ++i) {
    const TargetConfig& was = before[i];
    if (was.category == after[i].category || after[i].category != to) continue;
    if (host != nullptr) {
      if (was.targetId && *was.targetId == *host->targetId) continue;
      if (was.mosaicId && host->mosaicId && *was.mosaicId == *host->mosaicId) continue;
    }
    // A panel is reported under its mosaic's name, so three moved panels of one mosaic end up as a
    // single entry after `distinct`.
    std::optional<std::string> name =
        was.mosaicId && was.mosaicName ? was.mosaicName : TargetNaming::displayName(was);
    if (name) names.push_back(*name);
  }
  return configedit::distinct(names);
}

std::string TransitReserve::alsoMovedNote(const std::vector<std::string>& names, TargetCategory to) {
  // The empty text lets alsoMovedNotes join both categories without checking either.
  if (names.empty()) return "";
  return "; also moved to " + TargetNaming::categoryLabel(to) + ": " + configedit::join(names, ", ");
}

std::string TransitReserve::alsoMovedNotes(const std::vector<TargetConfig>& before, const std::vector<TargetConfig>& after,
                           const std::optional<std::string>& hostTargetId) {
  return alsoMovedNote(otherHostsMoved(before, after, hostTargetId, TargetCategory::ACTIVE), TargetCategory::ACTIVE) +
         alsoMovedNote(otherHostsMoved(before, after, hostTargetId, TargetCategory::PLANNED), TargetCategory::PLANNED);
}

std::int64_t TransitReserve::recordedUncertaintySec(const std::optional<double>& uncertaintySec) {
  // A missing, NaN, infinite, zero or negative uncertainty is recorded as 0. Others are rounded
  // up, so 12.2 becomes 13 and 0.4 becomes 1, never 0.
  if (!uncertaintySec || !std::isfinite(*uncertaintySec) || !(*uncertaintySec > 0.0)) return 0;
  return truncToInt64(std::ceil(*uncertaintySec));
}

ReservationConfig TransitReserve::reservationConfig(const transit::TransitCandidate& candidate, const std::string& hostTargetId,
                                    const std::optional<std::string>& filter,
                                    std::optional<std::int32_t> exposureSeconds,
                                    const std::optional<std::string>& defaultFilter,
                                    const std::optional<TransitStamp>& stamp,
                                    const std::optional<std::string>& reservationId,
                                    const std::optional<std::string>& siteId,
                                    std::optional<std::int32_t> maxExposureSec) {
  const std::optional<std::string> chosen = filter ? filter : defaultFilter;
  ReservationConfig entry = reservationConfigUnstamped(candidate, hostTargetId, chosen, exposureSeconds,
                                                       reservationId ? *reservationId : uuid::randomV4());
  entry.siteId = siteId;
  if (stamp) entry = stamp->on(entry);
  // Applied after the stamp so that the caller's maximum replaces a stamped one. With a stamp, 0
  // or a negative value is stored as 0; without one, only a maximum of 1 or more is stored, so 300
  // is kept and 0 leaves the field alone.
  if (maxExposureSec && (*maxExposureSec >= 1 || stamp)) entry.maxExposureSec = *maxExposureSec < 0 ? 0 : *maxExposureSec;
  return entry;
}

}  // namespace vesperline::transits
