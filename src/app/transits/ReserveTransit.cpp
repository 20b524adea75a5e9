/*
 * Turns a picked planet transit into a reservation in the session config plus a NINA sequence for
 * it, or into a message saying why not. `decide` settles the site and elements, predicts the
 * transit again and then either keeps an entry that already covers it or makes a new one; it
 * writes no file itself. `run` holds the config's lock around that decision, commits it through
 * ConfigRewrite, where a config changed in between is decided on afresh, and hands out the
 * sequence only after finding the reservation in the saved config. `build` serves both branches,
 * so an entry that yields no sequence is refused before anything is written.
 */
#include "app/transits/ReserveTransit.h"

#include <algorithm>
#include <ostream>
#include <memory>
#include <new>
#include <sstream>
#include <stdexcept>

#include "app/config/ConfigJson.h"
#include "app/config/SchemaFeatures.h"
#include "app/config/SessionConfigReader.h"
#include "app/configedit/ConfigRewrite.h"
#include "app/loader/ConfigLoader.h"
#include "app/loader/LoaderSeams.h"
#include "app/rules/timebound/TimeBound.h"
#include "app/rules/transitrig/TransitRigSettings.h"
#include "app/transits/TransitsCommand.h"
#include "export/NinaSequenceExporter.h"
#include "export/TransitExport.h"
#include "support/codec/Codec.h"
#include "support/failures/Failures.h"
#include "support/files/Files.h"
#include "support/text/NumberText.h"
#include "support/text/UnicodeCase.h"
#include "support/text/UnicodeText.h"
#include "support/uuid/Uuid.h"
#include "transit/TransitElementsMerge.h"

namespace vesperline::transits {

using timebound::buildReservations;
using timebound::parseReservationInstant;
using timebound::ReservationHostSwitch;
using timebound::reservationHost;
using timebound::ReservationLookups;
using timebound::ReservationSite;
using timebound::TimeBound;
using timebound::TransitStamp;

namespace {

using transit::TransitCandidate;

// Stands in when the session gives a reservation no wall and names no problem for it.
const char* const NOT_HONORED = "its window is not honored";
// Compared with a candidate's `reasonId` in pickedTransit. A match is refused even when the
// transit is already reserved, while other infeasible candidates are refused only on the way to a
// new entry.
const char* const WINDOW_OVER = "window-over";
const char* const INFEASIBLE_WITHOUT_REASON = "its whole window cannot be observed";
const char* const UNKNOWN_TARGET = "an unknown target";
const char* const RIG_DEFAULT_SUFFIX = " (the rig's default)";
// Compared with the site's `source`, where the other value is "config".
const char* const SITE_FROM_COMMAND_LINE = "cli";

// CLOSING is glued on directly, so each text passed here ends with a space. The host refusals
// further down already carry CLOSING and are wrapped in `Refuse` without this helper; sending them
// through it would print the closing twice.
ReserveTransit::Refuse refuse(const std::string& text) { return ReserveTransit::Refuse{text + ReserveTransit::CLOSING}; }

// Baseline minutes a stored entry runs with: 30 or 60 as stored, else 30.
std::int32_t recordedBaselineMinutes(const ReservationConfig& entry) {
  // Seconds back to minutes: a stored 60 gives 3600 s and so 60 again, and an entry without a
  // baseline gives 1800 s and so 30.
  return static_cast<std::int32_t>(transit::TransitPredictor::baselineSecOf(entry.baselineMinutes) / 60);
}

// The config target a planning host comes from, as the host the reservation records.
TargetRef hostTargetOf(const TargetConfig& t, const DeepSkyObject& dso) {
  // The target id travels along because a reservation names its host by it; newReservation
  // dereferences it when it builds the entry.
  return std::make_shared<const Target>(reservationHost(dso, loader::displayNameFor(t, dso), t.targetId,
                                                        t.rotationAngleDeg));
}

// The first target carrying `targetId`, or none.
const TargetConfig* targetWithId(const std::vector<TargetConfig>& targets, const std::optional<std::string>& targetId) {
  // Needed because both sides are optional: two empty ids compare equal, so a missing id would
  // otherwise pick the first target that has none.
  if (!targetId) return nullptr;
  for (const TargetConfig& t : targets) {
    if (t.targetId == targetId) return &t;
  }
  return nullptr;
}

// The entries, in order, without the one at `left` (an element of them, or null).
std::vector<ReservationConfig> entriesWithout(const std::vector<ReservationConfig>& entries,
                                              const ReservationConfig* left) {
  std::vector<ReservationConfig> kept;
  for (const ReservationConfig& e : entries) {
    // Compared by address, not by id, so entries that share an id or have none are kept. `left`
    // therefore has to point into this very vector; a pointer into a copy would remove nothing.
    if (&e != left) kept.push_back(e);
  }
  return kept;
}

// An exact match, with no rounding to the nearest step: with 30 and 60 in the ladder, 45 does not
// pass.
bool ladderHolds(const std::vector<std::int32_t>& ladder, std::int32_t seconds) {
  return std::ranges::find(ladder, seconds) != ladder.end();
}

}  // namespace

// ---- the steps of the decision ----------------------------------------------------------

TransitHostView ReserveTransit::hostView(const TargetConfig& target) {
  // What findHost gets to see of a target. The label falls back from the stored object's display
  // name to the target's own name, then to its SIMBAD id and identifier. The views are built in
  // the order of the config's targets, which lets a match index point back into that list.
  TransitHostView v;
  if (const auto dso = loader::storedDso(target)) {
    v.label = loader::displayNameFor(target, *dso);
  } else if (target.name) {
    v.label = *target.name;
  } else if (target.simbadId) {
    v.label = *target.simbadId;
  } else {
    v.label = target.simbadIdentifierOrNull().value_or("");  // none: matched by position alone
  }
  // A moving target has no fixed place to compare with the star, so its coordinates stay empty and
  // it cannot match by position.
  if (!target.motion) {
    v.raDeg = target.raDeg;
    v.decDeg = target.decDeg;
  }
  v.mosaicId = target.mosaicId;
  v.moving = target.motion.has_value();
  return v;
}

std::optional<std::int64_t> ReserveTransit::parse(const std::optional<std::string>& text) {
  // The loader's reader, so a window the plan walls off is the window judged here.
  return parseReservationInstant(text);
}

// Both spans are half open, so windows that only touch do not overlap: for a reservation from 1000
// to 2000 and a span from 2000 to 3000, 2000 > 2000 fails. A reservation with a missing or
// unreadable bound overlaps nothing, which also keeps it from counting as a clash or as the
// existing entry.
bool ReserveTransit::overlaps(const ReservationConfig& reservation, std::int64_t startEpochSec,
                              std::int64_t endEpochSec) {
  const auto s = parse(reservation.windowStartUtc);
  const auto e = parse(reservation.windowEndUtc);
  if (!s || !e) return false;
  return *e > startEpochSec && endEpochSec > *s;
}

// For messages. When either bound cannot be parsed, both are shown as stored, so the user sees the
// text that is in the config; a missing one prints as "null".
std::string ReserveTransit::windowOf(const ReservationConfig& reservation) {
  const auto s = parse(reservation.windowStartUtc);
  const auto e = parse(reservation.windowEndUtc);
  if (s && e) return ReservationWalls::windowText(*s, *e);
  return "(" + reservation.windowStartUtc.value_or("null") + "\u2013" + reservation.windowEndUtc.value_or("null") +
         ")";
}

// The baseline to store in the config after a new reservation. Asking for what already applies
// leaves the field as it was, even unset: if the config has none and its effective baseline is
// 1800 s, asking for 30 compares 30 with 1800 / 60 and writes nothing new, while asking for 60
// stores 60.
std::optional<std::int32_t> ReserveTransit::rememberedBaseline(const SessionConfig& config,
                                                               std::optional<std::int32_t> askedMinutes) {
  if (!askedMinutes) return config.transitBaselineMinutes;
  const auto effective = static_cast<std::int32_t>(TransitsCommand::baselineSecOf(config, std::nullopt) / 60);
  if (*askedMinutes == effective) return config.transitBaselineMinutes;
  return askedMinutes;
}

// Says what the write did to the host, by comparing the same position in both lists. `host` must
// be an element of `before`, since it is found by address, and `after` must keep the order of
// `before`; new targets may only come after the old ones. If the position cannot be found, the
// plain name is returned.
std::string ReserveTransit::hostNote(const std::string& hostName, const std::vector<TargetConfig>& before,
                                     const std::vector<TargetConfig>& after, const TargetConfig& host) {
  std::size_t at = before.size();
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (&before[i] == &host) at = i;
  }
  if (at >= before.size() || at >= after.size()) return hostName;
  const TargetConfig& now = after[at];
  // Asked before the category comparison, because bringing back a completed project can change its
  // category too and would then be reported as a mere move.
  if (TransitReserve::groupCompleted(before, host)) return TransitReserve::broughtBack(hostName, now.category);
  if (host.category != now.category) return TransitReserve::movedTo(hostName, now.category);
  if (ReservationHostSwitch::disables(host.category, host.enabled) && now.enabled) {
    return TransitReserve::tickedFor(hostName);
  }
  return hostName;
}

// Only a completed project that still has frames left is refused. One with nothing left passes,
// and the callers then restore it through `bringBack`. The text already ends with CLOSING.
std::optional<std::string> ReserveTransit::completedHostRefusal(const SessionConfig& config, const TargetConfig& host,
                                                                const std::string& hostName) {
  if (!TransitReserve::groupCompleted(config.targets, host)) return std::nullopt;
  if (!TransitReserve::hasFramesLeft(config.targets, host, config.exposureTemplates)) return std::nullopt;
  return hostName + " is a completed project with frames left \u2014 restore it in Vesperline first. " + CLOSING;
}

// Applies to entries that are already reserved. For a new reservation a listed host that is
// switched off is ticked by targetsAfter instead of being refused.
std::optional<std::string> ReserveTransit::disabledHostRefusal(const TargetConfig& host, const std::string& hostName) {
  if (!ReservationHostSwitch::disables(host.category, host.enabled)) return std::nullopt;
  return TransitReserve::disabledHostRefusal(hostName) + " " + CLOSING;
}

// Puts this one entry through the session's own reservation handling and then the exporter, so it
// is judged as a plan would judge it, but without the config's other reservations. On failure
// `sequence` is empty and `reason` says why; callers test `sequence` first. Clashes with other
// entries are not seen here and must be ruled out by the caller.
ReserveTransit::Built ReserveTransit::build(const SessionConfig& config, const ReservationConfig& entry,
                                            const TargetRef& host, const TransitsCommand::NightInputs& inputs,
                                            const TwilightRange& darkWindow, const ReservationSite& site) {
  ReservationLookups lookups;
  const std::optional<std::string> hostId = entry.targetId;
  // Answers for the entry's own host id and nothing else; an entry without one finds no host. The
  // lambda holds copies of the id and the host, so it does not depend on the arguments' lifetime.
  lookups.hostOf = [hostId, host](const std::string& id) { return hostId && id == *hostId ? host : TargetRef{}; };
  // Read from the targets of the config passed in. For a new reservation that has to be the
  // changed config, or a host about to be ticked would still count as disabled.
  lookups.isHostDisabled = ReservationHostSwitch::disabledIn(config.targets);
  lookups.defaultFilterName = transitrig::transitDefaultFilterOf(config);
  lookups.site = site;
  const std::vector<Reservation> records = buildReservations(std::vector<ReservationConfig>{entry}, lookups);

  const std::vector<FilterDefinition> registry = filterDefinitionsOf(config);
  std::vector<std::string> names;
  for (const FilterDefinition& f : registry) names.push_back(f.name);
  // A session for the one night with the dark window already worked out by the prediction. It
  // carries no targets to plan, just what is needed to judge the reservation and export it.
  const ImagingSession session([&] {
    ImagingSession::Fields f;
    f.nightDate = inputs.night;
    f.location = inputs.location;
    f.criteria = inputs.criteria;
    f.twilightRanges = {darkWindow};
    f.reservations = records;
    f.unavailableFilters = loader::unavailableFilterSet(config.unavailableFilters, names);
    return f;
  }());

  // The wall is found again by this id. existingReservation refuses an entry without one before it
  // gets here, and a new entry is made with a fresh id.
  const std::string id = entry.id.value_or("");
  const ReservationWalls& walls = session.reservationWalls();
  const ReservationWall* wall = nullptr;
  for (const ReservationWall& w : walls.walls) {
    if (w.reservation.id == id) {
      wall = &w;
      break;
    }
  }
  // No wall means the reservation was not honored. Its verdict may name the problem; a verdict
  // without one, or no verdict at all, falls back to the general wording.
  if (wall == nullptr) {
    for (const ReservationVerdict& v : walls.verdicts) {
      if (v.reservation.id == id) return Built{std::nullopt, v.problem ? *v.problem : NOT_HONORED, std::nullopt};
    }
    return Built{std::nullopt, std::string(NOT_HONORED), std::nullopt};
  }
  // The effective filter is tested, not just the one stored on the entry, so a rig default that is
  // switched off is caught as well.
  if (const auto filter = wall->reservation.effectiveFilterName(); filter && session.unavailableFilters().count(*filter)) {
    return Built{std::nullopt, "its filter " + *filter + " is switched off for planning", std::nullopt};
  }
  // The window handed over is the wall's, in epoch seconds, rather than the texts stored on the
  // entry.
  const exporter::TransitWindow decided = exporter::transitDecision(
      TwilightRange{wall->startEpochSec, wall->endEpochSec}, wall->reservation.hostLabel(), &wall->reservation, session,
      transitrig::transitExportOf(config).withImporterHoldsAutofocusSpan(true), registry);
  // Both conditions are needed: the next line dereferences `detail`, and a decision without it has
  // nothing to build a sequence from.
  if (!decided.exported || !decided.detail) return Built{std::nullopt, decided.reason, std::nullopt};
  Built built{exporter::buildTransitSequence(*decided.detail, session), std::nullopt, decided.detail->filterName, {}};
  // Judged in the time zone of the session's location. The note goes with a successful result and
  // does not stop the export.
  if (auto early = exporter::repeatedHourNote(*built.sequence, zoneId(session.location()))) {
    built.notes.push_back(std::move(*early));
  }
  return built;
}

// ---- the decision ----------------------------------------------------------------------

namespace {

using Pick = ReserveTransit::Pick;
using Decision = ReserveTransit::Decision;
using NightInputs = TransitsCommand::NightInputs;

// The night at the site the pick was made for, and the elements it is predicted from.
struct PickSite {
  NightInputs inputs;
  std::optional<std::string> planSiteId;  // recorded on a new entry when the config has several sites
  ReservationSite facts;
  // Holds at least one element once pickSite has succeeded; an empty list is refused there.
  std::vector<transit::SourcedElements> elements;
};

// Settles where and from which data the transit is predicted. The site checks come before the
// cache is read, so a wrong location is reported even when there are no elements.
std::variant<PickSite, ReserveTransit::Refuse> pickSite(const SessionConfig& config, const Pick& pick,
                                                        std::int64_t nowSec) {
  const std::size_t siteCount = config.sites ? config.sites->size() : 0;
  NightInputs inputs = TransitsCommand::nightInputs(config, pick.siteNear, pick.horizon, pick.night, nowSec);
  // With several sites a reservation records which one it belongs to, and a location given on the
  // command line has no entry to name. With no site or one site the same location is accepted,
  // because nothing has to be told apart.
  if (siteCount >= 2 && inputs.site.source == SITE_FROM_COMMAND_LINE) {
    return refuse(
        "NINA's profile location is not one of this config's sites, so a transit reserved here would be honored "
        "nowhere. Add this site to the config in Vesperline, then pick again. ");
  }
  // Left empty for a config with fewer than two sites, even if the site has an id. The facts on
  // the next line do use that id, so `build` still learns the site.
  std::optional<std::string> planSiteId = siteCount >= 2 ? inputs.site.siteId : std::nullopt;
  ReservationSite facts = ReservationSite::of(config.sites, config.homeSiteId, inputs.site.siteId);
  const transit::TransitElementsStore store =
      pick.elements ? *pick.elements : transit::TransitElementsStore::defaultStore();
  // A file that is there but cannot be read is named with its reason; only an absent one
  // (or one without planets) is no cache.
  const transit::ReadResult cache = store.read();
  if (const auto* unreadable = std::get_if<transit::Unreadable>(&cache)) {
    // "the transit elements cache ...": a sentence of its own here.
    return refuse(text::capitalised(unreadable->message) + ". ");
  }
  const auto* found = std::get_if<transit::Found>(&cache);
  // An absent cache is merged as an empty file, and the test that follows looks at the merged
  // result rather than at whether a file was found.
  std::vector<transit::SourcedElements> elements = transit::merged(found ? found->file : transit::TransitElementsFile{});
  if (elements.empty()) {
    return refuse("No transit elements are cached (" + store.path().string() + "); press Refresh with a network first. ");
  }
  return PickSite{std::move(inputs), std::move(planSiteId), std::move(facts), std::move(elements)};
}

// The picked transit predicted again: the candidate to reserve (with --to-floor, its part
// above the floor) and the night's dark window.
struct PickedTransit {
  TransitCandidate candidate;
  TwilightRange darkWindow;
  std::string windowText;  // the candidate's window as the messages show it
};

// Predicts the night again from the current config and elements instead of relying on the list the
// user picked from. The pick supplies just the planet and the start of the window; the rest of the
// candidate comes from the new prediction.
std::variant<PickedTransit, ReserveTransit::Refuse> pickedTransit(const SessionConfig& config, const Pick& pick,
                                                                  const PickSite& site, std::int64_t nowSec) {
  const std::string& planet = pick.planet;
  const NightInputs& inputs = site.inputs;
  const std::int64_t baselineSec = TransitsCommand::baselineSecOf(config, pick.baselineMinutes);
  // A filter the config does not mention counts as switched on.
  const transit::TransitFilters rig{config.transitAirmassFilter.value_or(true), config.transitMeridianFilter.value_or(true)};
  std::ostringstream skipped;  // planets that cannot be predicted are simply not candidates here
  const transit::TransitNight night =
      transit::TransitPredictor::predict(site.elements, inputs.night, inputs.location, inputs.criteria,
                                         config.shallowestTransitMmag, nowSec, baselineSec, rig, skipped);
  // Has to come before the search: the dark range is dereferenced at the end of this function and
  // used by each later step that judges the window.
  if (!night.darkRange) {
    return refuse("There is no " + text::toLowerCase(codec::Traits<TwilightType>::text(inputs.criteria.twilightType)) +
                  " darkness on the night of " + pick.night.text() + " at this site. ");
  }
  const std::string key = transit::planetKey(planet);
  const std::string startHhmm = ReservationWalls::hhmm(pick.windowStart.epochSecond);
  const TransitCandidate* found = nullptr;
  for (const TransitCandidate& c : night.candidates) {
    // The start must agree to the second. If refreshed elements or another baseline move it by
    // even one second, the pick no longer names a candidate and the user is told to refresh, so a
    // window they did not see is not reserved.
    if (transit::planetKey(c.planet.elements.planetName) == key && c.windowStartEpochSec == pick.windowStart.epochSecond) {
      found = &c;
      break;
    }
  }
  if (found == nullptr) {
    return refuse(planet + " starting " + startHhmm + " UTC is not a candidate on the night of " + pick.night.text() +
                  " any more (the transit elements or the config changed since the list was read). Refresh the list "
                  "and pick again. ");
  }
  TransitCandidate candidate = *found;
  // Done after the match, because the pick carries the start of the whole window and not that of
  // the part above the floor. From here on the shortened candidate replaces the full one, in the
  // overlap checks as well as in the new entry.
  if (pick.toFloor) {
    const auto floor = found->floorCandidate();
    if (!floor) {
      const std::string reasonPart = found->reason ? " (" + *found->reason + ")" : "";
      return refuse(planet + " starting " + startHhmm + " UTC has no part of its window above the floor to reserve" +
                    reasonPart + ". ");
    }
    candidate = *floor;
  }
  // Formatted after the possible switch to the part above the floor, so the messages name the
  // window that is really reserved.
  std::string windowText = ReservationWalls::windowText(candidate.windowStartEpochSec, candidate.windowEndEpochSec);
  if (candidate.reasonId == WINDOW_OVER) {
    return refuse(planet + " " + windowText + " cannot be reserved: " + candidate.reason.value_or("null") + ". ");
  }
  return PickedTransit{std::move(candidate), *night.darkRange, std::move(windowText)};
}

std::int32_t baselineMinutesOf(const TransitCandidate& candidate) {
  return static_cast<std::int32_t>(candidate.baselineSec / 60);
}

// The transit entry --replace names, if any.
const ReservationConfig* replacedEntry(const std::vector<ReservationConfig>& entries,
                                       const std::optional<std::string>& replaceId) {
  // An id that matches no transit entry is ignored: nothing is removed and the pick goes on as an
  // ordinary one. Entries of another kind cannot be replaced this way, even with the right id.
  if (!replaceId) return nullptr;
  for (const ReservationConfig& e : entries) {
    if (e.id == replaceId && e.kind == ReservationKinds::TRANSIT) return &e;
  }
  return nullptr;
}

// The entry that already reserves this transit: the planet's, with a window overlapping
// the candidate's; the replaced entry only while it keeps the candidate's baseline.
const ReservationConfig* existingEntry(const std::vector<ReservationConfig>& entries, const std::string& planet,
                                       const TransitCandidate& candidate, const ReservationConfig* replaced) {
  // Planets are compared by key on both sides, so spellings that share a key count as the same
  // planet. The first fitting entry in list order wins.
  const std::string key = transit::planetKey(planet);
  for (const ReservationConfig& e : entries) {
    if (e.kind != ReservationKinds::TRANSIT || !e.planetName || transit::planetKey(*e.planetName) != key) continue;
    if (!ReserveTransit::overlaps(e, candidate.windowStartEpochSec, candidate.windowEndEpochSec)) continue;
    // Lets a pick replace its own entry to change the baseline. If the replaced entry runs with 30
    // minutes and the candidate with 60, it is skipped here and a new entry takes its place; if
    // both are 30, it is returned and simply kept.
    if (&e == replaced && recordedBaselineMinutes(e) != baselineMinutesOf(candidate)) continue;
    return &e;
  }
  return nullptr;
}

// What the later steps read: the pick on this config, its night and transit, and the
// config's reservations with the one --replace names.
struct Judged {
  // Mostly references to locals and arguments of `decide`, so a Judged must not outlive that call.
  // `replaced` points into `entries`, and the later steps compare it by address; copying the
  // entries would break those comparisons.
  const SessionConfig& config;
  const Pick& pick;
  std::int64_t nowSec;
  const PickSite& site;
  const PickedTransit& transit;
  const std::vector<ReservationConfig>& entries;
  const ReservationConfig* replaced;
};

// The notes the command prints for a container: the site's, then its own.
std::vector<std::string> notesOf(const Judged& j, const ReserveTransit::Built& built) {
  std::vector<std::string> notes = j.site.inputs.site.notes;
  notes.insert(notes.end(), built.notes.begin(), built.notes.end());
  return notes;
}

// The targets with the hosts of started reservations marked, then every time-bound group
// moved to the category `reservations` give it; the marked list is kept for the notes,
// which name what the move changed.
struct Settled {
  std::vector<TargetConfig> marked;
  std::vector<TargetConfig> moved;
};

// Marking uses the entries as they were, so a started reservation that is about to be removed
// still marks its host. The categories are then derived from the marked list and the new
// reservations, which is why the order matters. If either step returns nothing, its input list
// stands.
Settled settled(const std::vector<TargetConfig>& targets, const Judged& j, const TimeBound::Reservations& reservations) {
  Settled out{TimeBound::markStartedHosts(targets, j.entries, j.nowSec).value_or(targets), {}};
  out.moved = TimeBound::deriveCategories(out.marked, reservations, j.nowSec).value_or(out.marked);
  return out;
}

// The entry that already reserves the transit, as it is kept: its host on the list and
// its container.
struct Existing {
  // Points into the config's targets, so it is valid as long as that config is.
  const TargetConfig* host = nullptr;
  TargetRef hostTarget;
  ReserveTransit::Built built;
};

// Tests whether an entry that already covers the transit can still be used. The checks run from
// the entry's id over its host to the container, because each needs what the one before
// established: `build` needs the host target, and that needs a stored position.
std::variant<Existing, ReserveTransit::Refuse> existingReservation(const Judged& j, const ReservationConfig& existing,
                                                                   const std::string& storedWindow) {
  const SessionConfig& config = j.config;
  const std::string& planet = j.pick.planet;
  if (!existing.id) {
    // Without an id the entry can be neither kept nor replaced by its id.
    return refuse(planet + " " + storedWindow +
                  " is already reserved, but its entry has no id; open the config in Vesperline once, then pick "
                  "again. ");
  }
  const TargetConfig* host = targetWithId(config.targets, existing.targetId);
  // An unknown host and a host without a stored position both end up empty here and share one
  // refusal.
  const std::optional<DeepSkyObject> hostDso = host ? loader::storedDso(*host) : std::nullopt;
  if (!hostDso) {
    return refuse(planet + " " + storedWindow +
                  " is already reserved, but its host target is not a fixed target with a stored position in this "
                  "config. ");
  }
  const TargetRef hostTarget = hostTargetOf(*host, *hostDso);
  const std::string& hostName = hostTarget->displayName;
  if (auto r = ReserveTransit::completedHostRefusal(config, *host, hostName)) return ReserveTransit::Refuse{*r};
  if (auto r = ReserveTransit::disabledHostRefusal(*host, hostName)) return ReserveTransit::Refuse{*r};
  ReserveTransit::Built built =
      ReserveTransit::build(config, existing, hostTarget, j.site.inputs, j.transit.darkWindow, j.site.facts);
  if (!built.sequence) {
    return refuse(planet + " " + storedWindow + " is already reserved, but it cannot be run in NINA: " +
                  built.reason.value_or("null") + ". Change it in the Vesperline app. ");
  }
  return Existing{host, hostTarget, std::move(built)};
}

// A transit already reserved: kept as it is, or written again with its host brought back
// and the replaced pick removed.
Decision alreadyReserved(const Judged& j, const ReservationConfig& existing) {
  // Ends in Keep when nothing has to change, and in Write when the host's project must be brought
  // back or an earlier pick must go. In both cases the entry and its id stay, and the pick's own
  // filter, exposures and baseline are not applied to it.
  const SessionConfig& config = j.config;
  const std::string& planet = j.pick.planet;
  const std::string storedWindow = ReserveTransit::windowOf(existing);
  const auto keptOrRefusal = existingReservation(j, existing, storedWindow);
  if (const auto* r = std::get_if<ReserveTransit::Refuse>(&keptOrRefusal)) return *r;
  const Existing& kept = std::get<Existing>(keptOrRefusal);
  const TargetConfig* host = kept.host;
  const std::string& hostName = kept.hostTarget->displayName;
  const json::Value& sequence = *kept.built.sequence;

  // When the replaced entry is the very one that covers the transit, there is nothing to remove;
  // dropping it would delete the reservation being reported.
  const ReservationConfig* dropped = j.replaced != nullptr && j.replaced != &existing ? j.replaced : nullptr;
  std::optional<std::vector<ReservationConfig>> newReservations = config.reservations;
  if (dropped != nullptr) {
    std::vector<ReservationConfig> left = entriesWithout(j.entries, dropped);
    newReservations = left.empty() ? std::nullopt : std::optional(std::move(left));
  }
  // A completed host that got this far has no frames left, since existingReservation refused the
  // other case. It still needs a write, because its project has to be active again for the
  // reservation.
  const bool completed = TransitReserve::groupCompleted(config.targets, *host);
  if (dropped == nullptr && !completed) {
    const std::int32_t stored = recordedBaselineMinutes(existing);
    // Tells the user that a different baseline was not taken over: with 60 stored and 30 picked,
    // the summary adds that it keeps its 60-minute baseline.
    const std::string baselineNote = stored == baselineMinutesOf(j.transit.candidate)
                                         ? ""
                                         : "; it keeps its " + std::to_string(stored) + "-minute baseline";
    return ReserveTransit::Keep{*existing.id, sequence,
                                "Already reserved: " + planet + " " + storedWindow + " (host " + hostName + ")" +
                                    baselineNote + "; nothing was written.",
                                notesOf(j, kept.built)};
  }
  // The host is restored first, so the categories are derived with its project back on the list.
  // The host's own note compares with the original targets, while the notes on other targets
  // compare with the marked list and so leave out changes that are only marks.
  Settled after = settled(TransitReserve::bringBack(config.targets, *host), j, newReservations);
  const std::string hostPhrase = ReserveTransit::hostNote(hostName, config.targets, after.moved, *host) +
                                 TransitReserve::alsoMovedNotes(after.marked, after.moved, host->targetId);
  SessionConfig next = config;
  next.targets = std::move(after.moved);
  if (dropped == nullptr) {
    return ReserveTransit::Write{std::move(next), *existing.id, sequence,
                                 "Already reserved: " + planet + " " + storedWindow + " (host " + hostPhrase + ").",
                                 notesOf(j, kept.built)};
  }
  next.reservations = newReservations;
  return ReserveTransit::Write{std::move(next), *existing.id, sequence,
                               "Already reserved: " + planet + " " + storedWindow + " (host " + hostPhrase +
                                   "); the earlier pick " + ReserveTransit::windowOf(*dropped) + " was removed.",
                               notesOf(j, kept.built)};
}

// The maximum exposure a new entry records, or why the pick's exposures cannot be shot.
std::variant<std::optional<std::int32_t>, ReserveTransit::Refuse> entryMaxExposure(const SessionConfig& config,
                                                                                   const Pick& pick) {
  // The value returned is what the entry records: empty when neither the pick nor an unusable
  // configured maximum sets one, 0 or the pick's own number otherwise.
  const std::vector<std::int32_t> ladder = transitrig::transitExportOf(config).ladder();
  if (pick.exposureSeconds && !ladderHolds(ladder, *pick.exposureSeconds)) {
    return refuse(std::to_string(*pick.exposureSeconds) + " s is not an exposure in this rig's dark set. ");
  }
  // A maximum below 1 sets no limit, so it is not looked up in the dark set and is recorded as
  // given.
  if (pick.maxExposureSec && *pick.maxExposureSec >= 1 && !ladderHolds(ladder, *pick.maxExposureSec)) {
    return refuse(std::to_string(*pick.maxExposureSec) + " s is not an exposure in this rig's dark set. ");
  }
  std::optional<std::int32_t> entryMax = pick.maxExposureSec;
  if (!pick.maxExposureSec && config.transitMaxExposureSec && *config.transitMaxExposureSec >= 1) {
    // A configured maximum the dark set holds travels on the stamp; one it does not hold
    // cannot be shot, so the entry records none.
    if (!ladderHolds(ladder, *config.transitMaxExposureSec)) entryMax = 0;
  }
  // With 60 s picked as the start and 30 s as the maximum, both in the dark set, 30 < 60 refuses
  // the pick. A maximum of 0 is no limit and passes.
  if (pick.exposureSeconds && entryMax && *entryMax >= 1 && *entryMax < *pick.exposureSeconds) {
    return refuse("The start exposure (" + std::to_string(*pick.exposureSeconds) + " s) is longer than the max exposure (" +
                  std::to_string(*entryMax) + " s). ");
  }
  return entryMax;
}

// The refusal of a window that overlaps another reservation, naming its host.
std::optional<ReserveTransit::Refuse> clashRefusal(const SessionConfig& config,
                                                   const std::vector<ReservationConfig>& others,
                                                   const TransitCandidate& candidate) {
  // Entries of each kind count here, not just transits, and the first overlap in list order is the
  // one named. The replaced entry must already be taken out of `others`, or a changed pick would
  // clash with the one it replaces.
  for (const ReservationConfig& clash : others) {
    if (!ReserveTransit::overlaps(clash, candidate.windowStartEpochSec, candidate.windowEndEpochSec)) continue;
    const TargetConfig* clashTarget = targetWithId(config.targets, clash.targetId);
    // "null" means that the target exists but has no name; the other wording means that no target
    // carries the entry's id.
    const std::string clashHost = clashTarget != nullptr ? clashTarget->name.value_or("null") : UNKNOWN_TARGET;
    return refuse("That overlaps the reservation for " + clashHost + " " + ReserveTransit::windowOf(clash) + ". ");
  }
  return std::nullopt;
}

// The host of a new reservation: the target on the list at the star (brought back when
// its project was completed), else a new target added for it.
struct NewHost {
  const TargetConfig* listed = nullptr;  // the config's target at the star; none: `added`
  // Meaningful only with `listed`. targetsAfter uses it on the list after the moves, so the steps
  // in between must neither reorder nor remove targets; an added host goes to the end and shifts
  // nothing.
  std::size_t index = 0;                 // the listed target's position
  TargetRef target;
  TransitCandidate toReserve;       // the candidate as judged at the host
  std::vector<TargetConfig> base;   // the config's targets, a listed host brought back
  std::optional<TargetConfig> added;
};

// A host found on the list is checked and judged at its own stored position, which may lie
// slightly off the star. Without a match a new target is made from the planet's elements, and only
// then is `newHostId` called.
std::variant<NewHost, ReserveTransit::Refuse> newHost(const Judged& j, const std::function<std::string()>& newHostId) {
  const SessionConfig& config = j.config;
  const NightInputs& inputs = j.site.inputs;
  const TransitCandidate& candidate = j.transit.candidate;
  const std::string starName = TransitHost::nameOf(candidate.planet.elements);
  std::vector<TransitHostView> views;
  views.reserve(config.targets.size());
  for (const TargetConfig& t : config.targets) views.push_back(ReserveTransit::hostView(t));
  const TransitHostMatch match = TransitReserve::findHost(views, candidate.planet.elements);
  const TargetConfig* host = match.index ? &config.targets[static_cast<std::size_t>(*match.index)] : nullptr;
  // Refused rather than added, since a second target with the star's name at another position
  // would leave the two hard to tell apart.
  if (host == nullptr && match.namesakeElsewhere) {
    return refuse("A target named \"" + starName +
                  "\" is already on your list, but not at this star. Rename it in Vesperline, then pick again. ");
  }
  // The reservation stores its host by id, so a host without one could not be found again when the
  // config is loaded.
  if (host != nullptr && !host->targetId) {
    return refuse("The target \"" + host->name.value_or("null") +
                  "\" at this star has no target id. Open the config in Vesperline once (it adds one), then pick "
                  "again. ");
  }

  NewHost out;
  out.toReserve = candidate;
  if (host != nullptr) {
    // findHost matches fixed targets with stored coordinates only, so the object exists.
    const std::optional<DeepSkyObject> dso = loader::storedDso(*host);
    if (!dso) throw std::logic_error("a host found among the targets has no stored position");
    out.target = hostTargetOf(*host, *dso);
    if (auto r = ReserveTransit::completedHostRefusal(config, *host, out.target->displayName)) {
      return ReserveTransit::Refuse{*r};
    }
    // The prediction was made for the star, but the reservation will be judged at the host's
    // coordinates. If the window fails there, the user learns how far apart the two are.
    if (auto reason = TransitReserve::hostRefusal(inputs.night, inputs.location, inputs.criteria,
                                                  j.transit.darkWindow, out.target, candidate)) {
      return refuse("\"" + out.target->displayName + "\" is on your list " + text::formatFixed(match.separationDeg, 2) +
                    "\u00B0 from the star, and the window is not honored there: " + *reason + ". ");
    }
    out.listed = host;
    out.index = static_cast<std::size_t>(*match.index);
    // The entry is made from these values, so what it records fits the host's position and not the
    // star's.
    out.toReserve = TransitReserve::atHost(inputs.night, inputs.location, inputs.criteria, j.transit.darkWindow,
                                           out.target, candidate);
    out.base = TransitReserve::bringBack(config.targets, *host);
  } else {
    out.added = TransitReserve::newHostConfig(candidate.planet.elements, newHostId());
    const std::optional<DeepSkyObject> dso = loader::storedDso(*out.added);
    out.target = hostTargetOf(*out.added, *dso);
    out.base = config.targets;
  }
  return out;
}

// The targets after a new reservation: started hosts marked, the categories the
// reservations give, and a listed host ticked for planning.
std::vector<TargetConfig> targetsAfter(const Judged& j, const NewHost& host,
                                       const std::vector<TargetConfig>& withNewHost,
                                       const std::vector<ReservationConfig>& all) {
  // Ticking comes last and works on the moved list, since whether a target counts as switched off
  // depends on its category as well as its tick. If tickHost returns nothing, the list is used as
  // it is.
  Settled after = settled(withNewHost, j, all);
  if (host.listed != nullptr) {
    if (auto ticked = ReservationHostSwitch::tickHost(after.moved, host.index)) return std::move(*ticked);
  }
  return std::move(after.moved);
}

// The refusal of a filter the config's filter list does not hold.
std::optional<ReserveTransit::Refuse> unknownFilterRefusal(const SessionConfig& config,
                                                           const std::optional<std::string>& filter) {
  // No filter means the rig's default and passes. A named one must match a definition exactly,
  // including upper and lower case.
  if (!filter) return std::nullopt;
  bool known = false;
  for (const FilterDefinitionConfig& f : config.filterDefinitions) known = known || f.name == *filter;
  if (!known) return refuse("The filter \"" + *filter + "\" is not in this config's filter list. ");
  return std::nullopt;
}

// "Reserved <planet> <window> through <filter> (<host>[; the earlier pick … was removed])."
std::string reservedSummary(const Judged& j, const NewHost& host, const std::vector<TargetConfig>& withNewHost,
                            const std::vector<TargetConfig>& finalTargets,
                            const std::optional<std::string>& builtFilterName) {
  const Pick& pick = j.pick;
  const std::string& hostName = host.target->displayName;
  // A filter the user chose is shown as it is. Otherwise the one `build` really used is named and
  // marked as the default, as in "through R (the rig's default)".
  const std::string filterText = pick.filter ? *pick.filter : builtFilterName.value_or("null") + RIG_DEFAULT_SUFFIX;
  std::string hostPhrase = host.listed != nullptr
                               ? "host " + ReserveTransit::hostNote(hostName, j.config.targets, finalTargets, *host.listed)
                               : "added " + hostName + " as an Active target";
  hostPhrase += TransitReserve::alsoMovedNotes(withNewHost, finalTargets, host.target->targetId);
  const std::string removal =
      j.replaced != nullptr ? "; the earlier pick " + ReserveTransit::windowOf(*j.replaced) + " was removed" : "";
  return "Reserved " + pick.planet + " " + j.transit.windowText + " through " + filterText + " (" + hostPhrase +
         removal + ").";
}

// A new reservation for the transit: written with its host, or refused.
Decision newReservation(const Judged& j, const std::function<std::string()>& newId,
                        const std::function<std::string()>& newHostId) {
  const SessionConfig& config = j.config;
  const Pick& pick = j.pick;
  const std::string& planet = pick.planet;
  const TransitCandidate& candidate = j.transit.candidate;
  const std::string& windowText = j.transit.windowText;
  // Tested here and not in pickedTransit, so a transit that is already reserved is looked up first
  // and judged by `build` instead.
  if (!candidate.feasible) {
    return refuse(planet + " " + windowText + " cannot be reserved: " +
                  candidate.reason.value_or(INFEASIBLE_WITHOUT_REASON) + ". ");
  }
  if (auto r = unknownFilterRefusal(config, pick.filter)) return *r;
  // Filter, exposures and clashes are settled before the host is looked for, so a pick that fails
  // on its own values gives that reason first and uses up no new ids.
  const auto maxOrRefusal = entryMaxExposure(config, pick);
  if (const auto* r = std::get_if<ReserveTransit::Refuse>(&maxOrRefusal)) return *r;
  const std::optional<std::int32_t> entryMax = std::get<std::optional<std::int32_t>>(maxOrRefusal);
  const std::vector<ReservationConfig> others = entriesWithout(j.entries, j.replaced);
  if (auto r = clashRefusal(config, others, candidate)) return *r;

  const auto hostOrRefusal = newHost(j, newHostId);
  if (const auto* r = std::get_if<ReserveTransit::Refuse>(&hostOrRefusal)) return *r;
  const NewHost& host = std::get<NewHost>(hostOrRefusal);

  const std::optional<std::string> defaultFilter = transitrig::transitDefaultFilterOf(config);
  const std::optional<TransitStamp> stamp = TransitStamp::of(config);
  const std::string reservationId = newId();
  // Made from the candidate as judged at the host. Dereferencing the id relies on newHost, which
  // refuses a listed host without one and gives an added host a fresh one.
  const ReservationConfig entry =
      TransitReserve::reservationConfig(host.toReserve, *host.target->targetId, pick.filter, pick.exposureSeconds,
                                        defaultFilter, stamp, reservationId, j.site.planSiteId, entryMax);

  // Kept apart from the final targets, because the summary compares the two lists to say which
  // other targets moved.
  std::vector<TargetConfig> withNewHost = host.base;
  if (host.added) withNewHost.push_back(*host.added);
  // The replaced entry is already missing from `others`, so adding the new one completes the swap
  // in a single write.
  std::vector<ReservationConfig> all = others;
  all.push_back(entry);
  const std::vector<TargetConfig> finalTargets = targetsAfter(j, host, withNewHost, all);

  SessionConfig next = config;
  next.targets = finalTargets;
  next.reservations = all;
  next.transitBaselineMinutes = ReserveTransit::rememberedBaseline(config, pick.baselineMinutes);

  // Tried on the changed config, where the host is ticked and in its new category. If no sequence
  // comes out, `next` is thrown away and the file is not touched.
  const ReserveTransit::Built built =
      ReserveTransit::build(next, entry, host.target, j.site.inputs, j.transit.darkWindow, j.site.facts);
  if (!built.sequence) {
    return refuse(planet + " " + windowText + " cannot be run in NINA: " + built.reason.value_or("null") + ". ");
  }
  // `next` is moved from before the summary is made, which is fine as long as the summary reads
  // the separate target lists and the original config and not `next`.
  return ReserveTransit::Write{std::move(next), reservationId, *built.sequence,
                               reservedSummary(j, host, withNewHost, finalTargets, built.filterName),
                               notesOf(j, built)};
}

}  // namespace

ReserveTransit::Decision ReserveTransit::decide(const SessionConfig& config, const Pick& pick,
                                                const text::Instant& now, const std::function<std::string()>& newId,
                                                const std::function<std::string()>& newHostId) {
  // Each step needs the results of the one before and returns its own refusal at once. The
  // variants and `entries` stay alive to the end of the function because the later steps hold
  // references and pointers into them.
  const std::int64_t nowSec = now.epochSecond;

  // Site and elements.
  const auto siteOrRefusal = pickSite(config, pick, nowSec);
  if (const auto* r = std::get_if<Refuse>(&siteOrRefusal)) return *r;
  const PickSite& site = std::get<PickSite>(siteOrRefusal);

  // The candidate.
  const auto transitOrRefusal = pickedTransit(config, pick, site, nowSec);
  if (const auto* r = std::get_if<Refuse>(&transitOrRefusal)) return *r;
  const PickedTransit& picked = std::get<PickedTransit>(transitOrRefusal);

  // Earlier reservations.
  const std::vector<ReservationConfig> entries = config.reservations.value_or(std::vector<ReservationConfig>{});
  const ReservationConfig* replaced = replacedEntry(entries, pick.replaceId);
  const Judged judged{config, pick, nowSec, site, picked, entries, replaced};
  // Looked for before a new reservation is tried; otherwise picking the same transit twice would
  // be refused as an overlap with itself.
  if (const ReservationConfig* existing = existingEntry(entries, pick.planet, picked.candidate, replaced)) {
    return alreadyReserved(judged, *existing);
  }
  return newReservation(judged, newId, newHostId);
}

// ---- the command -----------------------------------------------------------------------

namespace {

// Whether the config now at `configFile` holds the reservation `id`; a config that cannot
// be read or decoded does not.
bool configHolds(const std::string& configFile, const std::string& id) {
  // Read from disk again and not taken from what was just written, because the point is to see
  // what other programs left there.
  const Result<SessionConfig> read = config::readSessionConfig(configFile, TransitsCommand::configReadTexts());
  const SessionConfig* now = read.valueIf();
  if (now == nullptr) return false;
  for (const ReservationConfig& e : now->reservations.value_or(std::vector<ReservationConfig>{})) {
    if (e.id == id) return true;
  }
  return false;
}

std::string gone(const std::string& configFile) {
  return "Another program saved " + configFile + " right after the reservation was written, and the config it " +
         "saved does not hold it; no container was written. Pick again.";
}

}  // namespace

std::set<std::string> ReserveTransit::defaultKnownFeatures() { return SchemaFeatures::knownSet(); }

std::string ReserveTransit::randomId() { return uuid::randomV4(); }

std::string ReserveTransit::Reserved::sequenceJson() const { return exporter::planFileText(sequence); }

// Chooses the wording by what has already happened to the config, so the user knows whether a
// reservation stands without its container. A kept entry wrote nothing, a rewritten one may have
// changed its host or removed a pick, and the remaining case added a new entry.
std::string ReserveTransit::Reserved::containerFailure(const std::string& path,
                                                       const std::optional<std::string>& message) const {
  const char* leadIn = !configWritten ? "Its"
                       : reservationExisted
                           ? "The config was updated (the host brought back or the earlier pick removed), but its"
                           : "The reservation was written, but its";
  return std::string(leadIn) + " container could not be written to " + path + ": " + message.value_or("null") +
         ". Pick again.";
}

ReserveTransit::Outcome ReserveTransit::run(const std::string& configFile, const Pick& pick, const text::Instant& now,
                                            std::ostream& warnings) {
  return run(configFile, pick, now, warnings, Hooks{});
}

ReserveTransit::Outcome ReserveTransit::run(const std::string& configFile, const Pick& pick, const text::Instant& now,
                                            std::ostream& warnings, const Hooks& hooks) {
  // Checked before locking so that a missing config gets its own message. The file can still
  // vanish after this, which is why the same message is returned from the catch below.
  if (!files::present(configFile)) return Failed{config::notFoundMessage(configFile)};
  // The config's rewrite lock is held from this read to the rename of the commit, so the
  // decision written is made on the config as it then stands, and no other command that
  // rewrites the config can land between them.
  const config::ConfigReadTexts texts = TransitsCommand::configReadTexts();
  std::optional<files::FileLock> held;
  std::string configText;
  try {
    // An empty result means that somebody else holds the lock. The text is then read through the
    // held lock, so the content decided on is that of the locked file.
    held = configedit::ConfigRewrite::lock(configFile);
    if (!held) return Failed{configedit::ConfigRewrite::busyMessage(configFile)};
    configText = held->read();
  } catch (const files::NoSuchFileError&) {
    return Failed{config::notFoundMessage(configFile)};
  } catch (const files::FileError& e) {
    return Failed{texts.unreadable(configFile, e)};
  }
  const Result<SessionConfig> decoded = config::decodeSessionConfig(configText, configFile, texts);
  if (const Refusal* refused = decoded.refusalIf()) return *refused;
  // Points into `decoded`. It is used again after the decision, to detect a change and to see
  // whether the reservation was there before.
  const SessionConfig& read = *decoded.valueIf();
  Decision first = decide(read, pick, now, hooks.newId, hooks.newHostId);
  if (auto* refused = std::get_if<Refuse>(&first)) return Failed{refused->message};
  // Nothing needs writing, so the rewrite and the check afterwards are skipped and both flags are
  // false; the sequence is still handed out.
  if (auto* keep = std::get_if<Keep>(&first)) {
    return Reserved{keep->summary, keep->sequence, keep->reservationId, false, false, keep->siteNotes};
  }
  // Called once, between the decision and the rewrite, and only when there is something to write.
  // A config saved during this call is met by the comparison in `mutation`.
  hooks.afterDecision();
  // The decision that ends up in the file. `mutation` may replace it, and the summary, sequence
  // and id returned at the end are read from here, so they belong to what was written and not to
  // the first attempt.
  Write current = std::get<Write>(std::move(first));
  const auto mutation = [&](const SessionConfig& fresh) -> configedit::ConfigRewrite::Mutation {
    // A program that takes no lock may have saved the config since it was read: a
    // decision made on the old record must not overwrite it. Layout and unknown keys do
    // not count.
    if (fresh == read) return configedit::ConfigRewrite::Write{current.config, current.summary};
    // Decided from scratch with the same pick and time. It may draw new ids, so the result has to
    // replace `current` as a whole; mixing it with the old id or sequence would describe an entry
    // that is not in the file.
    Decision again = decide(fresh, pick, now, hooks.newId, hooks.newHostId);
    if (auto* w = std::get_if<Write>(&again)) {
      current = std::move(*w);
      return configedit::ConfigRewrite::Write{current.config, current.summary};
    }
    // The changed config already covers the transit and needs no write. Inside a rewrite this is
    // answered with a refusal, and the user picks again on the new state.
    if (std::holds_alternative<Keep>(again)) return configedit::ConfigRewrite::Refuse{CHANGED_MEANWHILE};
    return configedit::ConfigRewrite::Refuse{std::get<Refuse>(again).message};
  };
  const auto result = configedit::ConfigRewrite::rewrite(*held, hooks.knownFeatures, mutation, warnings);
  if (const auto* failed = std::get_if<configedit::ConfigRewrite::Failed>(&result)) return *failed;
  // The container is handed out only for a reservation the config on disk holds: where
  // locks do not keep other writers out, one may have saved over the config right after
  // the rename.
  if (!configHolds(configFile, current.reservationId)) return Failed{gone(configFile)};
  bool existed = false;
  for (const ReservationConfig& e : read.reservations.value_or(std::vector<ReservationConfig>{})) {
    // True when the id was already in the config read at the start, so the write touched the host
    // or an earlier pick but added no entry. containerFailure words its message by this flag.
    existed = existed || e.id == current.reservationId;
  }
  return Reserved{current.summary, current.sequence, current.reservationId, true, existed, current.siteNotes};
}

}  // namespace vesperline::transits
