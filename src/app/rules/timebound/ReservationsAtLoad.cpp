/*
 * Turns the reservation entries of the config into a sorted list of Reservation objects, telling
 * the user through notes what could not be read. buildReservations() drops an entry only when a
 * required field is absent or its window is unreadable; other findings, such as a refused or
 * disabled host, another site or unusable exposures, are recorded on the reservation, which stays
 * in the list. Hosts, refusals, the site check and the note sink all reach it through the lookups
 * argument. The smaller functions build the parts it needs or answer questions about a host's
 * on/off switch.
 */
#include "app/rules/timebound/ReservationsAtLoad.h"

#include <algorithm>
#include <map>
#include <utility>

#include "app/config/SiteMirror.h"
#include "app/configedit/EditText.h"
#include "app/rules/transitrig/TransitRigSettings.h"
#include "support/text/Iso8601.h"
#include "support/text/UnicodeText.h"
#include "transit/TransitPredictor.h"

namespace vesperline::timebound {

namespace {

constexpr char QUOTE = '"';

std::string quoted(const std::string& s) { return QUOTE + s + QUOTE; }

// The fault of one visit exposure, or none when it reads as a cycle unit.
std::optional<std::string> exposureFault(const VisitExposureConfig& e) {
  // A filter made only of spaces or control characters counts as no filter.
  if (!e.filter || text::trimSpaceAndControls(*e.filter).empty()) return "no filter";
  if (!e.exposureSeconds || *e.exposureSeconds < 1) return "no exposure of at least 1 s";
  // An absent count reads as 1 and passes, so the dereference in the message is reached only when
  // a count is present.
  if (e.count.value_or(1) < 1) return "a count per cycle below 1 (" + std::to_string(*e.count) + ")";
  return std::nullopt;
}

}  // namespace

std::optional<std::int64_t> parseReservationInstant(std::string_view text) {
  // Surrounding spaces and control characters are tolerated here. The parameter does not hide the
  // namespace of the same name, because a name before :: is looked up only among namespaces and
  // types.
  const auto instant = text::parseInstant(text::trimSpaceAndControls(text));
  if (!instant) return std::nullopt;
  return instant->epochSecond;  // the fraction is never negative: this is the floor
}

std::optional<std::int64_t> parseReservationInstant(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  // The explicit string_view selects the other overload; a plain std::string converts equally well
  // to both parameter types, and the call would be ambiguous.
  return parseReservationInstant(std::string_view(*text));
}

// Reading is all or nothing: the first faulty exposure ends it with one note, since a cycle with a
// unit left out would not be the one that was asked for. If the second of three exposures has no
// filter, the note names exposure 2, counted from one, and no cycle is returned.
std::optional<ExposureCycle> visitCycleOf(const std::optional<std::vector<VisitExposureConfig>>& exposures,
                                          const Note& note) {
  if (!exposures || exposures->empty()) {
    note("it states no exposures, so nothing is reserved for it; it is kept in the config.");
    return std::nullopt;
  }
  std::vector<CycleUnit> units;
  for (std::size_t i = 0; i < exposures->size(); ++i) {
    const VisitExposureConfig& e = (*exposures)[i];
    if (const auto fault = exposureFault(e)) {
      note("its exposure " + std::to_string(i + 1) + " has " + *fault +
           ", so none of its exposures are read and nothing is reserved for it; it is kept in the config.");
      return std::nullopt;
    }
    units.emplace_back(FilterType(std::string(text::trimSpaceAndControls(*e.filter))), *e.exposureSeconds,
                       e.gain.value_or(0), e.offset.value_or(0), e.readoutMode, e.count.value_or(1));
  }
  return ExposureCycle(std::move(units));
}

Target reservationHost(const DeepSkyObject& dso, const std::string& displayName,
                       const std::optional<std::string>& targetId, double rotationAngleDeg) {
  Target t;
  t.dso = dso;
  t.displayName = displayName;
  t.minimumImagingTimeMinutes = TargetConfig::DEFAULT_MINIMUM_IMAGING_MINUTES;
  t.rotationAngleDeg = rotationAngleDeg;
  t.targetId = targetId;
  return t;
}

// The switch matters only in the ACTIVE category; a target of another category is not treated as
// disabled even when its switch is off.
bool ReservationHostSwitch::disables(TargetCategory category, bool enabled) {
  return !enabled && category == TargetCategory::ACTIVE;
}

std::function<bool(const std::string&)> ReservationHostSwitch::disabledIn(const std::vector<TargetConfig>& targets) {
  // The first target carrying an id decides for it; the rest of each target is not kept.
  std::map<std::string, bool> byId;
  for (const TargetConfig& t : targets) {
    // try_emplace leaves an existing entry alone, so an enabled target followed by a disabled one
    // with the same id counts as enabled.
    if (t.targetId) byId.try_emplace(*t.targetId, disables(t.category, t.enabled));
  }
  // The map is moved into the returned function, which therefore stays usable after the targets
  // are gone. An id that is not in the map counts as not disabled.
  return [byId = std::move(byId)](const std::string& targetId) {
    const auto it = byId.find(targetId);
    return it != byId.end() && it->second;
  };
}

std::optional<std::vector<TargetConfig>> ReservationHostSwitch::tickHost(const std::vector<TargetConfig>& targets,
                                                                         std::size_t index) {
  // The range check must come first, as it guards the indexing after it. A target that is not
  // disabled gives none, so a returned list always contains a change; the caller's own list stays
  // as it was.
  if (index >= targets.size() || !disables(targets[index].category, targets[index].enabled)) return std::nullopt;
  std::vector<TargetConfig> out = targets;
  out[index].enabled = true;
  return out;
}

ReservationSite ReservationSite::of(const std::optional<std::vector<SiteEntryConfig>>& sites,
                                    const std::optional<std::string>& homeSiteId,
                                    const std::optional<std::string>& planSiteId) {
  ReservationSite s;
  s.planSiteId_ = planSiteId;
  if (sites) s.sites_ = *sites;
  // The home id is taken from the entry that was found, not from the homeSiteId argument, so it
  // stays empty when no home entry is found.
  if (const SiteEntryConfig* home = SiteMirror::homeOf(sites, homeSiteId)) s.homeSiteId_ = home->id;
  return s;
}

std::optional<std::string> ReservationSite::otherSiteReason(const std::optional<std::string>& siteId) const {
  // With fewer than two sites there is no other site to tell apart, so even an unknown siteId
  // gives no reason.
  if (sites_.size() < 2) return std::nullopt;
  // A reservation without a siteId belongs to the home site. With home A and a plan for site B,
  // such a reservation compares A with B and is reported as reserved for A. Two absent ids compare
  // equal and give no reason.
  const std::optional<std::string>& site = siteId ? siteId : homeSiteId_;
  if (site == planSiteId_) return std::nullopt;
  if (!site) return "it was reserved for the home site, and this config names none";
  const auto entry =
      std::find_if(sites_.begin(), sites_.end(), [&](const SiteEntryConfig& e) { return e.id && *e.id == *site; });
  if (entry == sites_.end()) return "it was reserved for a site that is no longer in this config";
  return "it was reserved for site " + SiteMirror::labelOf(*entry) + ", not the site this plan is for";
}

std::vector<Reservation> buildReservations(const std::optional<std::vector<ReservationConfig>>& entries,
                                           const ReservationLookups& lookups) {
  std::vector<Reservation> out;
  if (!entries || entries->empty()) return out;
  for (const ReservationConfig& e : *entries) {
    const std::string label = e.id ? "Reservation " + *e.id : "A reservation with no id";
    // All absent fields are collected so that one note names them together. The dereferences of
    // id, targetId and both window bounds below depend on the skip that follows.
    std::vector<std::string> missing;
    if (!e.id) missing.emplace_back("id");
    if (!e.targetId) missing.emplace_back("targetId");
    if (!e.windowStartUtc) missing.emplace_back("windowStartUtc");
    if (!e.windowEndUtc) missing.emplace_back("windowEndUtc");
    if (!missing.empty()) {
      lookups.note(label + " (kind " + quoted(e.kind) + "): it has no " + configedit::join(missing, ", ") +
                   ", so it is ignored and kept in the config as written. Nothing else in the config is affected.");
      continue;
    }
    const auto start = parseReservationInstant(e.windowStartUtc);
    const auto end = parseReservationInstant(e.windowEndUtc);
    if (!start || !end) {
      lookups.note(label + ": its window (" + quoted(*e.windowStartUtc) + " to " + quoted(*e.windowEndUtc) +
                   ") is not two ISO-8601 UTC instants such as 2026-10-21T01:12:00Z, so it is ignored. Nothing else "
                   "in the config is affected.");
      continue;
    }
    // There is no skip here: after the note, a reservation of an unknown kind is still built and
    // joins the result with its kind as written.
    if (!ReservationKinds::isKnown(e.kind)) {
      lookups.note(label + ": its kind " + quoted(e.kind) +
                   " is not one this Vesperline plans, so it is kept in the config and ignored — nothing is reserved "
                   "for it.");
    }
    const bool transit = e.kind == ReservationKinds::TRANSIT;
    const bool visit = e.kind == ReservationKinds::VISIT;
    Reservation r;
    r.id = *e.id;
    r.kind = e.kind;
    r.targetId = *e.targetId;
    r.host = lookups.hostOf(r.targetId);
    // A refusal is looked up only when no host was found. If there is none either, host and
    // hostRefusal both stay empty.
    if (!r.host) {
      if (const auto refusal = lookups.refusalFor(r.targetId)) {
        r.hostRefusal = refusal->reason;
        r.hostName = refusal->hostName;
      }
    }
    if (e.predictedIngressUtc) {
      r.predictedIngressEpochSec = parseReservationInstant(e.predictedIngressUtc);
      // An unreadable prediction costs only this field, which stays empty; the reservation itself
      // is kept. The egress below is handled the same way.
      if (!r.predictedIngressEpochSec) {
        lookups.note(label + ": its predicted ingress (" + quoted(*e.predictedIngressUtc) +
                     ") is not an ISO-8601 UTC instant, so a replan once its window has started drops it as before. "
                     "Nothing else is affected.");
      }
    }
    if (e.predictedEgressUtc) {
      r.predictedEgressEpochSec = parseReservationInstant(e.predictedEgressUtc);
      if (!r.predictedEgressEpochSec) {
        lookups.note(label + ": its predicted egress (" + quoted(*e.predictedEgressUtc) +
                     ") is not an ISO-8601 UTC instant, so the plugin keeps its autofocus triggers paused for the "
                     "whole window. Nothing else is affected.");
      }
    }
    if (visit) {
      // When the exposures cannot be used, visitCycle stays empty and the visit remains in the
      // list. The callback puts the reservation's label before the reason.
      r.visitCycle = visitCycleOf(e.exposures, [&](const std::string& text) {
        lookups.note(label + " (a visit): " + text);
      });
    }
    r.startEpochSec = *start;
    r.endEpochSec = *end;
    // A visit takes its filters and exposure times from its cycle, so the single filter and
    // exposure stay unset for it, even if the config states them.
    if (!visit) {
      r.filterName = e.filter;
      r.exposureSeconds = e.exposureSeconds;
    }
    r.planetName = e.planetName;
    r.maxAirmass = e.maxAirmass;
    r.defocusSteps = e.defocusSteps;
    r.allowsMeridianFlip = e.allowsMeridianFlip.value_or(false);
    if (transit) r.defaultFilterName = lookups.defaultFilterName;
    // A negative uncertainty is passed over silently, as if none had been stated.
    if (e.ephemerisUncertaintySec && *e.ephemerisUncertaintySec >= 0) {
      r.ephemerisUncertaintySec = e.ephemerisUncertaintySec;
    }
    r.baselineSec = transit::TransitPredictor::baselineSecOf(e.baselineMinutes);
    r.darkSet = transitrig::transitDarkSetOf(e.darkSet);
    r.peakCeilingFraction = e.peakCeilingFraction;
    r.exposureFinder = e.exposureFinder;
    r.maxExposureSec = e.maxExposureSec;
    r.binning = e.binning;
    // Both findings are stored, not acted on: a reservation for another site or with a disabled
    // host is still returned.
    r.otherSite = lookups.site.otherSiteReason(e.siteId);
    r.hostDisabled = lookups.isHostDisabled(r.targetId);
    // A cycle exists only when the exposures were present and each of them was read, so the
    // dereference holds and entry i of the dither list belongs to unit i of the cycle.
    if (r.visitCycle) {
      std::vector<std::optional<std::int32_t>> dithers;
      for (const VisitExposureConfig& x : *e.exposures) dithers.push_back(x.ditherFrequency);
      r.visitDitherFrequencies = std::move(dithers);
    }
    r.visitStartPhase = 0;
    out.push_back(std::move(r));
  }
  // The sort is stable, so reservations that compare as equal keep their order from the config.
  std::stable_sort(out.begin(), out.end(),
                   [](const Reservation& a, const Reservation& b) { return compareReservations(a, b) < 0; });
  return out;
}

}  // namespace vesperline::timebound
