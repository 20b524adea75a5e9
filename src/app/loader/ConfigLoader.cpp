/*
 * Builds a ready-to-plan session from a load request: a config read and range-checked, a site, a
 * night date, targets reduced by the collected-frames ledger, a forecast and reservations.
 * loadSession runs the stages in a fixed order because later ones consume earlier results: the
 * site gives the night date, the night date splits the ledger, and the split ledger shapes the
 * targets. Unusable config values are thrown, while doubtful but plannable input is warned about
 * and replaced. TargetBuildInputs and SessionParts keep addresses of loadSession's locals, so they
 * are valid only during that call. One SessionParts serves several session assemblies, each over a
 * different target list.
 */
#include "app/loader/ConfigLoader.h"

#include <algorithm>
#include <cmath>
#include <ostream>
#include <stdexcept>
#include <tuple>
#include <type_traits>

#include "app/config/ConfigJson.h"
#include "app/config/SessionConfigReader.h"
#include "app/loader/LoaderLog.h"
#include "app/rules/moving/MovingExportSettings.h"
#include "app/rules/timebound/ReservationsAtLoad.h"
#include "app/rules/timebound/TimeBound.h"
#include "app/rules/transitrig/TransitRigSettings.h"
#include "app/run/RunDiagnostics.h"
#include "astronomy/NightCalculator.h"
#include "export/NinaSequenceExporter.h"
#include "optimizer/EffortPreset.h"
#include "optimizer/FilterAvailability.h"
#include "optimizer/GaSearch.h"
#include "optimizer/VisitTimeline.h"
#include "support/files/Files.h"
#include "support/text/NumberText.h"
#include "support/time/Zone.h"

namespace vesperline::loader {

// ---- config checks ------------------------------------------------------------------------

namespace {

std::string bound(double v) { return text::formatDouble(v); }

// Refuses NaN and both infinities. The exception type matters: readConfig catches
// std::invalid_argument from these checks and rethrows it as ConfigLoadError with the file name in
// front, so a check throwing another type would escape without that name.
void requireFinite(double v, const std::string& key) {
  if (!std::isfinite(v)) throw std::invalid_argument(key + " must be a finite number");
}

// An absent value passes, since only a stated number can be wrong here.
void requireFinite(const std::optional<double>& v, const std::string& key) {
  if (v) requireFinite(*v, key);
}

// A shared criterion that is a number must be finite; the others are not checked here.
template <class M>
void requireFiniteCriterion(const CriteriaValues& k, const CriteriaField<M>& f) {
  // The test is for exactly double: a field of another type, an integer or an optional among them,
  // discards this branch at compile time, so its member never has to convert to a double.
  if constexpr (std::is_same_v<M, double>) requireFinite(k.*(f.member), std::string("criteria.") + f.key);
}

// Both ends are accepted: with limits -90 and 90, the value 90 passes and 90.1 throws. The
// condition negates the accepted case, so NaN, for which each ordered comparison is false, lands
// on the refusing side.
void requireRange(double v, double lo, double hi, const std::string& key) {
  if (!(std::isfinite(v) && v >= lo && v <= hi)) {
    throw std::invalid_argument(key + " must be a number from " + bound(lo) + " to " + bound(hi));
  }
}

// Checks the upper limit alone: an absent count passes, and so does one of exactly
// MAX_CYCLE_FRAMES.
void requireCount(const std::optional<std::int32_t>& v, const std::string& key) {
  if (v && *v > MAX_CYCLE_FRAMES) {
    throw std::invalid_argument(key + " is " + std::to_string(*v) + " frames, more than the " +
                                std::to_string(MAX_CYCLE_FRAMES) + " one cycle may hold");
  }
}

// The whole-number counterpart of requireRange, with both ends accepted. An int32 is finite by
// nature, so two plain comparisons are enough.
void requireWhole(std::int32_t v, std::int32_t lo, std::int32_t hi, const std::string& key) {
  if (v < lo || v > hi) {
    throw std::invalid_argument(key + " must be a whole number from " + std::to_string(lo) + " to " +
                                std::to_string(hi));
  }
}

// Serves the config's main location and the location of each site entry, so `key` carries the path
// that the message shows, for example "sites[2].location.latitude".
void checkLocation(const LocationConfig& l, const std::string& key) {
  requireRange(l.latitudeDeg, -90.0, 90.0, key + ".latitude");
  requireRange(l.longitudeDeg, -180.0, 180.0, key + ".longitude");
  requireRange(l.elevationMeters, MIN_ELEVATION_METERS, MAX_ELEVATION_METERS, key + ".elevationMeters");
  // An id that names no zone (a blank one, another system's name such as "Mountain
  // Standard Time", a stray blank or slash) falls back to the longitude's offset with a
  // warning, so a config written elsewhere still plans; only one that could reach the
  // file system as a path is no site's.
  if (l.timezoneId && Zone::isPathShaped(*l.timezoneId)) {
    throw std::invalid_argument(key + ".timezoneId is not a time zone name (such as Europe/Berlin or +01:00)");
  }
}

// A filter row's frame counts and exposure: what a config may ask of one row.
template <class Row>
void checkFilterRow(const Row& r, const std::string& row) {
  // Zero passes for the exposure and both counts, and a negative value is refused. An exposure of
  // 0 s is therefore not an error at this point; warnShortExposures reports it later, when the row
  // belongs to a target being planned.
  requireWhole(r.exposureSeconds, 0, MAX_EXPOSURE_SECONDS, row + ".exposureSeconds");
  requireWhole(r.subframes, 0, MAX_CYCLE_FRAMES, row + ".subframes");
  if (r.planned) requireWhole(*r.planned, 0, MAX_CYCLE_FRAMES, row + ".planned");
}

// An absent horizon has nothing to check. Azimuths need only be finite, while altitudes are held
// to -90..90. The config, each site entry, the horizon file and the request's own horizon all pass
// through here, and the key tells them apart, as in "criteria.horizon.points[3].altitudeDeg".
void checkHorizon(const std::optional<HorizonProfile>& h, const std::string& key) {
  if (!h) return;
  for (std::size_t i = 0; i < h->points().size(); ++i) {
    const std::string at = key + ".points[" + std::to_string(i) + "]";
    requireFinite(h->points()[i].azimuthDeg, at + ".azimuthDeg");
    requireRange(h->points()[i].altitudeDeg, -90.0, 90.0, at + ".altitudeDeg");
  }
}

// The index counts from 0 and the name is added when there is one: the third target gives
// "targets[2] ('M 31')", or plain "targets[2]" without a name.
std::string targetKey(const TargetConfig& t, std::size_t i) {
  return "targets[" + std::to_string(i) + "]" + (t.name ? " ('" + *t.name + "')" : std::string());
}

}  // namespace

// Stops at the first bad value, so a config with several problems reports one of them per load.
// The config is only read, never corrected: values that are to be clamped or warned about, such as
// planNights, are left to the stages of loadSession.
void checkConfigValues(const SessionConfig& c) {
  checkLocation(c.location, "location");
  const CriteriaConfig& k = c.criteria;
  requireRange(k.minAltitudeDeg, -90.0, 90.0, "criteria.minAltitudeDeg");
  requireRange(k.minMoonSeparationDeg, 0.0, 180.0, "criteria.minMoonSeparationDeg");
  // Both ends are allowed; the upper one, 1440 minutes, is one full day.
  if (k.timeBinMinutes < 1 || k.timeBinMinutes > 1440) {
    throw std::invalid_argument("criteria.timeBinMinutes must be a whole number from 1 to 1440");
  }
  // Every other number among the shared criteria (the two above are already finite).
  std::apply([&k](const auto&... f) { (requireFiniteCriterion(k, f), ...); }, CRITERIA_VALUE_FIELDS);
  requireFinite(k.mosaicPanelHandoffHours, "criteria.mosaicPanelHandoffHours");
  checkHorizon(k.horizon, "criteria.horizon");
  if (c.sites) {
    for (std::size_t i = 0; i < c.sites->size(); ++i) {
      const SiteEntryConfig& s = (*c.sites)[i];
      const std::string key = "sites[" + std::to_string(i) + "]";
      // A site entry may leave out its location, minimum altitude or horizon, and only what it
      // states is checked.
      if (s.location) checkLocation(*s.location, key + ".location");
      if (s.minAltitudeDeg) requireRange(*s.minAltitudeDeg, -90.0, 90.0, key + ".minAltitudeDeg");
      checkHorizon(s.horizon, key + ".horizon");
    }
  }
  for (std::size_t i = 0; i < c.targets.size(); ++i) {
    const TargetConfig& t = c.targets[i];
    const std::string key = targetKey(t, i);
    // Right ascension may be given as a negative angle: -10 passes and is the same direction as
    // 350. Both coordinates are optional, and leaving them out is no error here.
    if (t.raDeg) requireRange(*t.raDeg, -360.0, 360.0, key + ".raDeg");
    if (t.decDeg) requireRange(*t.decDeg, -90.0, 90.0, key + ".decDeg");
    requireFinite(t.magnitude, key + ".magnitude");
    requireFinite(t.sizeArcmin, key + ".sizeArcmin");
    requireFinite(t.rotationAngleDeg, key + ".rotationAngleDeg");
    requireFinite(t.cycleHoursPerNight, key + ".cycleHoursPerNight");
    for (std::size_t j = 0; j < t.filters.size(); ++j) {
      const std::string row = key + ".filters[" + std::to_string(j) + "]";
      requireFinite(t.filters[j].integrationHours, row + ".integrationHours");
      requireCount(t.filters[j].perCycle, row + ".perCycle");
      checkFilterRow(t.filters[j], row);
    }
  }
  for (std::size_t i = 0; i < c.exposureTemplates.size(); ++i) {
    const ExposureTemplateConfig& t = c.exposureTemplates[i];
    for (std::size_t j = 0; j < t.filters.size(); ++j) {
      checkFilterRow(t.filters[j], "exposureTemplates[" + std::to_string(i) + "] ('" + t.name + "').filters[" +
                                       std::to_string(j) + "]");
    }
  }
  if (c.reservations) {
    for (std::size_t i = 0; i < c.reservations->size(); ++i) {
      const ReservationConfig& r = (*c.reservations)[i];
      const std::string key = "reservations[" + std::to_string(i) + "]";
      requireFinite(r.maxAirmass, key + ".maxAirmass");
      // A reservation without an exposure list is complete at this point. Its airmass limit has to
      // be checked above this line, or such a reservation would skip that check.
      if (!r.exposures) continue;
      for (std::size_t j = 0; j < r.exposures->size(); ++j) {
        requireCount((*r.exposures)[j].count, key + ".exposures[" + std::to_string(j) + "].count");
      }
    }
  }
  for (std::size_t i = 0; i < c.moonProfiles.size(); ++i) {
    const MoonProfileConfig& m = c.moonProfiles[i];
    const std::string key = "moonProfiles[" + std::to_string(i) + "]";
    // These four numbers have to be finite and nothing more; no range is enforced on them here.
    requireFinite(m.separationDeg, key + ".separationDeg");
    requireFinite(m.widthDays, key + ".widthDays");
    requireFinite(m.minAltDeg, key + ".minAltDeg");
    requireFinite(m.maxAltDeg, key + ".maxAltDeg");
  }
  if (c.optics) {
    requireFinite(c.optics->focalLengthMm, "optics.focalLengthMm");
    requireFinite(c.optics->pixelSizeUm, "optics.pixelSizeUm");
    requireFinite(c.optics->reducerFactor, "optics.reducerFactor");
    requireFinite(c.optics->apertureMm, "optics.apertureMm");
  }
  if (c.gaPopulationSize < 1) throw std::invalid_argument("gaPopulationSize must be at least 1");
  // This test comes before the range check below, so a count of 0 gets the short "at least 1"
  // message, and requireWhole can then fail only at its upper end, MAX_CONFIG_GENERATIONS.
  if (c.gaGenerations < 1) throw std::invalid_argument("gaGenerations must be at least 1");
  // The search takes any count (a replication setting may ask for one), but a config's
  // count runs wherever the config is planned without a time limit of its own.
  requireWhole(c.gaGenerations, 1, MAX_CONFIG_GENERATIONS, "gaGenerations");
  requireRange(c.gaMutationProbability, 0.0, 1.0, "gaMutationProbability");
  requireRange(c.gaCrossoverProbability, 0.0, 1.0, "gaCrossoverProbability");
  // The search's own ranges, reported against the config's keys before any work.
  if (auto problem = optimizer::findGaSettingProblem({.generations = c.gaGenerations,
                                                      .populationSize = c.gaPopulationSize,
                                                      .mutationProb = c.gaMutationProbability,
                                                      .crossoverProb = c.gaCrossoverProbability})) {
    // Indexed by the numeric value of the reported setting, so the order here must follow the
    // enumerators of that type. Reordering either one alone would blame the wrong config key.
    static constexpr const char* KEYS[] = {"gaGenerations", "gaPopulationSize", "gaMutationProbability",
                                           "gaCrossoverProbability"};
    throw std::invalid_argument(std::string(KEYS[static_cast<int>(problem->setting)]) + ": " + problem->message);
  }
}

// ---- side inputs ------------------------------------------------------------------------

std::optional<HorizonProfile> readHorizonFileOrNull(const std::optional<std::filesystem::path>& file) {
  // No file asked for gives null silently. A file that cannot be read, parsed or passed by the
  // range check also gives null, but with a warning, so a bad horizon file does not stop the load.
  if (!file) return std::nullopt;
  // Shared by both handlers below. It returns std::nullopt itself, which converts to the
  // function's optional result, so each handler can warn and return in one statement.
  const auto fallBack = [&](const std::exception& e) {
    loaderWarn("Could not read the horizon file '" + file->string() + "' (" + e.what() +
               ") — falling back to the config's own horizon, or to its minimum altitude if it states none.");
    return std::nullopt;
  };
  try {
    HorizonProfile profile = HorizonProfile::parse(files::readInput(*file), file->string());
    // The check sits inside the try so that an out-of-range point is treated like an unparseable
    // file and falls back. The same fault in the request's own horizon is an error instead, thrown
    // by checkRequestFlags.
    checkHorizon(profile, "horizon");
    return profile;
  } catch (const files::FileError& e) {
    return fallBack(e);
  } catch (const std::invalid_argument& e) {  // the file's text refused, by the parser or the range check
    return fallBack(e);
  }
}

// Names are compared exactly, letter case included. Repeats are removed first, so an unknown name
// is warned once: names Ha, Ha, X, X with Ha known give the set {Ha} and one warning for X.
// Warnings follow the order of first appearance, and without a `warn` callback unknown names are
// dropped silently.
std::set<std::string> unavailableFilterSet(const std::optional<std::vector<std::string>>& names,
                                           const std::vector<std::string>& known, const Warn& warn) {
  std::set<std::string> out;
  if (!names || names->empty()) return out;
  std::vector<std::string> distinct;
  for (const std::string& n : *names) {
    if (std::find(distinct.begin(), distinct.end(), n) == distinct.end()) distinct.push_back(n);
  }
  for (const std::string& n : distinct) {
    if (std::find(known.begin(), known.end(), n) != known.end()) {
      out.insert(n);
    } else if (warn) {
      warn("unavailableFilters names \"" + n + "\", which is not one of this imaging system's filters; it is ignored.");
    }
  }
  return out;
}

// ---- loadSession ----------------------------------------------------------------------------

namespace {

// A refusal from the reader and a failed value check both leave as ConfigLoadError with the file's
// name in the message, so the later stages start from a config whose values have passed
// checkConfigValues.
SessionConfig readConfig(const std::filesystem::path& file) {
  const std::string name = file.string();
  // Makes one message builder per kind of failure. The returned callable keeps only the pointer
  // `what`, which stays valid because the callers below pass string literals.
  const auto saying = [](const char* what) {
    return [what](const std::string& path, const std::exception& failure) {
      return "Session config '" + path + "' " + what + " (" + failure.what() + ")";
    };
  };
  Result<SessionConfig> read = config::readSessionConfig(
      name, config::ConfigReadTexts{saying("could not be read"), saying("is not valid JSON"),
                                    saying("is not a session config")});
  if (const Refusal* refused = read.refusalIf()) throw ConfigLoadError(refused->message);
  SessionConfig config = std::get<0>(std::move(read));  // a value: the refusal left above
  try {
    // The checks know the key but not the file. Catching std::invalid_argument around this call
    // alone adds the name, giving "Session config 'a.json': location.latitude must be a number
    // from ...".
    checkConfigValues(config);
  } catch (const std::invalid_argument& e) {
    throw ConfigLoadError("Session config '" + name + "': " + e.what());
  }
  return config;
}

// The path handed to matchesConfig as this config's identity. weakly_canonical resolves links and
// dot segments as far as the path exists, so different spellings of one file give one text. The
// error_code overload reports failure without throwing, and the plain absolute path then stands
// in.
std::string canonicalPathOf(const std::filesystem::path& file) {
  std::error_code ec;
  const auto canonical = std::filesystem::weakly_canonical(file, ec);
  return ec ? std::filesystem::absolute(file).string() : canonical.string();
}

// Warns each exposure row below 1 s once per load: it is planned as 1 s frames.
void warnShortExposures(const SessionConfig& config, const std::map<std::string, ExposureTemplateConfig>& templates,
                        const VariantMap& variant) {
  // A filter named in the exposure variant gets no warning, since the row's own exposure is not
  // the one that counts for it. The variant is searched by exact filter name.
  const auto overridden = [&](const std::string& filter) {
    return std::any_of(variant.begin(), variant.end(), [&](const auto& v) { return v.first == filter; });
  };
  const auto warnRow = [&](const std::string& target, const std::string& filter, std::int32_t seconds) {
    // Negative exposures were refused by checkConfigValues when the config was read, so in
    // practice a row that gets past this test states 0.
    if (seconds >= 1 || overridden(filter)) return;
    loaderWarn("Target '" + target + "' filter '" + filter + "' has exposureSeconds " + std::to_string(seconds) +
               ", below 1 s; it is planned as 1 s frames.");
  };
  for (const TargetConfig& t : config.targets) {
    // Only targets up for planning matter: enabled, active and not completed. movingRefusalsOf and
    // overfillOf apply the same three conditions, so a change to what counts as planned has to
    // reach all of them.
    if (!t.enabled || t.category != TargetCategory::ACTIVE || t.completedAtUtc) continue;
    const std::string name = t.name.value_or(t.simbadId.value_or(""));
    // A template name takes precedence over the target's own filter rows, which are then not
    // looked at. A name that matches no template yields no exposure warning here.
    if (t.templateName) {
      const auto it = templates.find(*t.templateName);
      if (it == templates.end()) continue;
      for (const TemplateFilterConfig& r : it->second.filters) warnRow(name, r.type.name(), r.exposureSeconds);
    } else {
      for (const FilterConfig& r : t.filters) warnRow(name, r.type.name(), r.exposureSeconds);
    }
  }
}

// The config's reservations as session records, given the hosts the loader resolved and
// the hosts it refused (both by host id) and the id of the site planned. What is ignored
// goes to `warn`.
std::vector<Reservation> reservationsOf(const SessionConfig& config,
                                        const std::vector<std::pair<std::string, TargetRef>>& hosts,
                                        const std::vector<std::pair<std::string, timebound::HostRefusal>>& refusals,
                                        const std::optional<std::string>& transitDefaultFilter,
                                        const std::optional<std::string>& planSiteId, const Warn& warn) {
  // The two host lookups below hold references to `hosts` and `refusals`, so `lookups` must not be
  // kept beyond this call.
  timebound::ReservationLookups lookups;
  lookups.hostOf = [&hosts](const std::string& id) {
    for (const auto& [hostId, host] : hosts) {
      if (hostId == id) return host;
    }
    // An id outside the list yields a default TargetRef instead of an exception. Hosts that were
    // refused or could not be resolved take this path, because reservationHostsOf leaves them out
    // of `hosts`.
    return TargetRef{};
  };
  lookups.refusalFor = [&refusals](const std::string& id) -> std::optional<timebound::HostRefusal> {
    for (const auto& [hostId, refusal] : refusals) {
      if (hostId == id) return refusal;
    }
    return std::nullopt;
  };
  lookups.isHostDisabled = timebound::ReservationHostSwitch::disabledIn(config.targets);
  lookups.defaultFilterName = transitDefaultFilter;
  lookups.site = timebound::ReservationSite::of(config.sites, config.homeSiteId, planSiteId);
  lookups.note = warn;
  return timebound::buildReservations(config.reservations, lookups);
}

// ---- the stages of loadSession, in their order ---------------------------------------------

// A line for the result file's diagnostics.
using Diagnose = std::function<void(const std::string&)>;

// 0. The flags that need no config: the number of nights and the horizon file.
void checkRequestFlags(const LoadRequest& request) {
  // The flag is refused outside its range, while the config's planNights is clamped by nightsOf.
  // The ranges differ too: --nights=10 plans ten nights, but planNights of 10 plans seven.
  if (request.nights && (*request.nights < 1 || *request.nights > 366)) {
    throw ConfigLoadError("--nights=" + std::to_string(*request.nights) + " is outside 1..366.");
  }
  // This horizon arrives with the request and not with the config, so checkConfigValues never sees
  // it. The failure becomes a ConfigLoadError that names the horizon's source path.
  if (request.horizon) {
    try {
      checkHorizon(request.horizon, "--horizon");
    } catch (const std::invalid_argument& e) {
      throw ConfigLoadError(std::string(e.what()) + " (" + request.horizon->sourcePath().value_or("") + ")");
    }
  }
}

// 2. The site, its notes shown by the planning commands themselves.
ResolvedSite siteOf(const LoadRequest& request, const SessionConfig& config, const std::string& systemZone) {
  // The site has to be settled before the night date, because nightDateOf needs its location to
  // find the upcoming night and to judge a date that was asked for.
  ResolvedSite site = resolveSite(config, request.siteNear, request.horizon, systemZone);
  for (const std::string& note : site.notes) loaderNote(note);
  if (const std::optional<std::string> note = exporter::clockZoneNote(site.location)) loaderWarn(*note);
  return site;
}

// 3. The night date: the config's, the upcoming night by the clock, or the one asked for.
text::LocalDate nightDateOf(const LoadRequest& request, const SessionConfig& config, const Location& location,
                            TwilightType twilight) {
  // checkConfigValues leaves nightDate alone, so its form is tested here, and only when the
  // config's date is the one wanted. With the clock or an explicit date, the text in the config is
  // ignored.
  if (std::holds_alternative<NightDateSource::FromConfig>(request.nightDateSource.kind)) {
    const auto parsed = text::parseLocalDate(config.nightDate);
    if (!parsed) {
      throw ConfigLoadError("Session config '" + request.configFile.string() +
                            "': nightDate is not a calendar date written YYYY-MM-DD");
    }
    return *parsed;
  }
  if (std::holds_alternative<NightDateSource::FromClock>(request.nightDateSource.kind)) {
    return upcomingNightDate(location, twilight, request.runInstant.epochSec);
  }
  // The other two sources have returned by now, so std::get finds the explicit date. A further
  // kind of source without its own branch above would throw std::bad_variant_access here. Only
  // this date goes through requireNightDateNearTonight; the config's date is taken as parsed.
  const text::LocalDate nightDate = std::get<NightDateSource::Explicit>(request.nightDateSource.kind).date;
  requireNightDateNearTonight(nightDate, location, twilight, request.runInstant);
  return nightDate;
}

// 4-6. Moon profiles, filter roles, templates.
TargetBuildInputs targetInputsOf(const SessionConfig& config, const ResolvedSite& site, const SkyCatalog& catalog,
                                 const Warn& warn) {
  // The moon profiles depend on the site, so the key is derived from how the site was chosen and
  // its id, and the profile map is then built for that key.
  const auto siteKey = MoonAvoidanceTables::siteKeyOf(config, site.source, site.siteId);
  TargetBuildInputs in;
  // Config and catalog are kept by address, so the caller must keep both alive as long as the
  // inputs are used. The variant map, moving targets and time-bound test are not set here;
  // loadSession fills them in before the first target build.
  in.config = &config;
  in.catalog = &catalog;
  in.profileMap = MoonAvoidanceTables::profileMapAt(config.moonProfiles, siteKey, warn);
  // Plain assignment by name means that of two definitions with the same name the later one wins;
  // the templates on the next line behave the same way.
  for (const FilterDefinitionConfig& f : config.filterDefinitions) in.filterRoles[f.name] = f.role;
  for (const ExposureTemplateConfig& t : config.exposureTemplates) in.templates[t.name] = t;
  return in;
}

// The ledger's rows credited before tonight and tonight's own.
struct LedgerSplit {
  // Entries dated before the night. The two halves do not overlap, so a frame is not credited
  // twice, and entries dated after the night are in neither.
  CollectedLedger previous;
  // Empty unless the ledger marks this very night as complete.
  CollectedLedger tonight;
};

// 7-8. The ledger: kept when usable and made for this config, split at the night; the
// line saying who counts tonight's frames goes to `diagnose`.
LedgerSplit ledgerSplitOf(const LoadRequest& request, const text::LocalDate& nightDate, const Diagnose& diagnose) {
  // The verdicts are chained. A ledger set aside for its version goes on as the empty ledger,
  // which has no configIdentity and so belongs to any config; the second rule therefore does not
  // warn about it again.
  const LedgerVerdict usable = usableOrEmpty(request.ledger);
  const LedgerVerdict matched = matchesConfig(usable.ledger, canonicalPathOf(request.configFile));
  LedgerSplit split{applicableBefore(matched.ledger, nightDate), tonightOwned(matched.ledger, nightDate)};
  // The reason is worked out from the request's original version and identity, because
  // `matched.ledger` may already be the empty replacement and would no longer show why it was
  // dropped.
  const std::optional<std::string> dropReason = run::RunDiagnostics::ledgerDropReason(
      request.ledger.version, request.ledger.configIdentity, !usable.dropped && !matched.dropped);
  diagnose(run::RunDiagnostics::tonightOwnerLine(matched.ledger.nightInProgress, nightDate.text(),
                                                     static_cast<std::int64_t>(split.tonight.entries.size()),
                                                     dropReason));
  return split;
}

// 12. The ledger report over the entries that were credited.
void warnUncreditedLedgerEntries(const LedgerSplit& ledger, const BuiltTargets& built) {
  // Both halves are joined so that a name with entries before and during the night is reported
  // once. Entries that were never up for crediting, such as those dated after the night, are in
  // neither half and cause no warning.
  std::vector<CollectedEntry> creditedEntries = ledger.previous.entries;
  creditedEntries.insert(creditedEntries.end(), ledger.tonight.entries.begin(), ledger.tonight.entries.end());
  const CollectedLedger credited = ledger.previous.withEntries(std::move(creditedEntries));
  for (const std::string& name : unmatchedTargets(credited, built.ledgerIndex)) {
    loaderWarn("Collected-frames ledger has entries for '" + name +
               "', which matches no target in this config — those frames will not reduce any target's demand, so "
               "they may be re-shot. The usual cause is a target renamed in Vesperline after the plugin recorded it.");
  }
  for (const std::string& name : targetsOutOfTonightsPlan(credited, built.ledgerIndex)) {
    loaderWarn("Collected-frames ledger has entries for '" + name +
               "', whose target is in this config but is not being planned tonight (disabled, Planned, or already "
               "complete). Those frames stay with that target and reduce no other target's demand, which is "
               "correct — but if you meant them to count toward something you are shooting now, re-enable that "
               "target rather than creating a new one with the same name.");
  }
}

// The forecast source the config binds and what it gave.
struct LoadedForecast {
  forecast::ForecastSourceBinding binding;
  FetchedForecast fetched;
};

// 14-15. The forecast source and the forecast.
LoadedForecast forecastOf(const LoadRequest& request, const SessionConfig& config, const ResolvedSite& site,
                          const text::LocalDate& nightDate, const ForecastStore& store) {
  // The clock value is captured as a number, so the sources see one fixed time during the whole
  // load, however long a fetch takes. It comes from clockReading, whereas the night date is worked
  // out from runInstant.
  const forecast::ForecastSources sources(store.cacheWrapper(), [now = request.clockReading.epochSec] { return now; });
  // The provider comes from the resolved site's config, so a site can bring its own forecast
  // source, while the API key comes from the config file as read.
  forecast::ForecastSourceBinding binding = sources.resolve(site.config.forecastProviderId, config.astrosphericApiKey);
  // The fetch uses the binding, so it has to finish before the binding is moved into the result
  // below.
  FetchedForecast fetched =
      fetchForecast(binding, site.location, nightDate, request.allowStaleCache, store, request.clockReading);
  return LoadedForecast{std::move(binding), std::move(fetched)};
}

// 16. The number of nights: the flag's, else the config's held to 1..7, else one.
std::int32_t nightsOf(const LoadRequest& request, const SessionConfig& config) {
  if (request.nights) return *request.nights;
  if (!config.planNights) return 1;
  // For example, planNights of 0 becomes 1 and 10 becomes 7, each with a warning; 5 stays 5
  // silently.
  const std::int32_t nights = std::clamp(*config.planNights, 1, 7);
  if (nights != *config.planNights) {
    loaderWarn("Config planNights=" + std::to_string(*config.planNights) + " is outside 1..7; planning " +
               std::to_string(nights) + " night(s).");
  }
  return nights;
}

// 19. The refusals of the planned comets and asteroids whose notes are not quiet.
std::vector<std::string> movingRefusalsOf(const SessionConfig& config, const ConfigMovingTargets& moving,
                                          const std::set<std::string>& quiet) {
  std::vector<std::string> refusals;
  for (const TargetConfig& t : config.targets) {
    if (!t.enabled || t.category != TargetCategory::ACTIVE || t.completedAtUtc) continue;
    // Quiet targets are matched by id, so a target without an id cannot be quiet and its refusal
    // is reported.
    if (t.targetId && quiet.contains(*t.targetId)) continue;
    if (auto r = moving.refusalOf(t)) {
      loaderWarn(*r);
      refusals.push_back(*r);
    }
  }
  return refusals;
}

// 20. The loaded forecast offered to the forecast history; what that did goes to
// `diagnose`. The no-weather marker when the source plans without weather.
std::optional<Weatherless> recordForecast(const LoadRequest& request, const LoadedForecast& forecast,
                                          const Location& location, const std::vector<TwilightRange>& ranges,
                                          const ForecastStore& store, const Diagnose& diagnose) {
  std::optional<Weatherless> weatherless;
  // The marker follows from the kind of source, not from what was fetched: a weather source that
  // returned no slots does not set it.
  if (forecast.binding.plansWithoutWeather()) weatherless = Weatherless{};
  const FetchedForecast& fetched = forecast.fetched;
  const auto history = store.recordLoadResult(ForecastLoadRecord{request.configFile.string(), fetched.sourceId,
                                                                 fetched.staleCacheTag, forecast.binding.id, location,
                                                                 fetched.fetchedAtEpochSec, fetched.slots, ranges,
                                                                 request.clockReading.epochSec});
  // A missing history result or one without a message is silent here, but the diagnostics line
  // below is written in each case. The message goes to the loader's notes and also straight to the
  // command's error stream.
  if (history && history->message) {
    loaderNote(*history->message);
    CommandStreams::err() << "WARN: " << *history->message << "\n";
  }
  diagnose(run::RunDiagnostics::forecastHistoryLine(history, request.configFile.filename().string(),
                                                        fetched.sourceId));
  return weatherless;
}

// The reservation hosts the loader built and those it refused, by host id, and the
// refusal notes the user reads.
struct ReservationHosts {
  // An id is in at most one of the two lists. An id that no target carries, or whose target could
  // not be resolved, is in neither.
  std::vector<std::pair<std::string, TargetRef>> hosts;
  std::vector<std::pair<std::string, timebound::HostRefusal>> refusals;
  // Holds fewer notes than there are refusals when some hosts are quiet.
  std::vector<std::string> refusalNotes;
};

// 21. The host target of every reservation, once per host id.
ReservationHosts reservationHostsOf(const SessionConfig& config, const ConfigMovingTargets& moving,
                                    const std::set<std::string>& quiet, const SkyCatalog& catalog) {
  ReservationHosts out;
  if (!config.reservations) return out;
  std::vector<std::string> hostIds;
  for (const ReservationConfig& r : *config.reservations) {
    // Several reservations may share a host. Collecting the ids first, in order of first
    // appearance, resolves each host once and warns about it once.
    if (r.targetId && std::find(hostIds.begin(), hostIds.end(), *r.targetId) == hostIds.end()) {
      hostIds.push_back(*r.targetId);
    }
  }
  for (const std::string& id : hostIds) {
    // The first target with the id is taken, whether or not it is enabled, active or completed, so
    // a host need not be among the targets planned tonight.
    const auto host = std::find_if(config.targets.begin(), config.targets.end(),
                                   [&](const TargetConfig& t) { return t.targetId && *t.targetId == id; });
    if (host == config.targets.end()) continue;
    if (const auto refusal = moving.refusalOf(*host)) {
      std::string reason = *refusal;
      // The stored reason loses its final period, so "No orbit for X." is kept as "No orbit for
      // X"; the note below uses the full sentence because more text follows it.
      if (!reason.empty() && reason.back() == '.') reason.pop_back();
      out.refusals.emplace_back(id, timebound::HostRefusal{reason, host->name});
      // Quiet hosts still go into `refusals` above, so buildReservations can learn why the host is
      // missing. Only the warning and the user's note are held back.
      if (!quiet.contains(id)) {
        const std::string note = "Reservation host: " + *refusal + " Its reservation is reported and walls nothing.";
        loaderWarn(note);
        out.refusalNotes.push_back(note);
      }
      continue;
    }
    // A failure here costs one host, not the load: the id stays out of `hosts` and the loop moves
    // on to the next.
    try {
      const DeepSkyObject dso = dsoFor(*host, catalog, moving);
      out.hosts.emplace_back(id, std::make_shared<const Target>(timebound::reservationHost(
                                     dso, displayNameFor(*host, dso), host->targetId, host->rotationAngleDeg)));
    } catch (const std::runtime_error& e) {  // the loader's refusal of a target; a broken check passes on
      loaderWarn("Reservation host '" + host->name.value_or("") + "' could not be resolved (" + e.what() +
                 "); its reservation is reported and walls nothing.");
    }
  }
  return out;
}

// Everything a session is assembled from but its targets.
struct SessionParts {
  text::LocalDate nightDate;
  Location location;
  OptimizationCriteria criteria;
  std::vector<ForecastSlot> forecastSlots;
  std::vector<TwilightRange> ranges;
  // Borrowed, like `moving`: null until sessionPartsOf sets them, and sessionOver and admitOver
  // follow them without a test. Both objects must outlive the parts.
  const SessionConfig* config = nullptr;
  const ConfigMovingTargets* moving = nullptr;
  // Kept apart from the targets because a host need not be planned itself, yet its motion and
  // windows belong in each session built from these parts.
  std::vector<std::string> hostIds;
  std::vector<Reservation> reservations;
  std::optional<Weatherless> weatherless;
  std::set<std::string> unavailableFilters;
  std::optional<double> fieldShortSideDeg;
  std::optional<NinaFraming::Optics> optics;
};

// 22-24. Reservations, switched-off filters, rig values.
SessionParts sessionPartsOf(const SessionConfig& config, const ResolvedSite& site, const text::LocalDate& nightDate,
                            OptimizationCriteria criteria, const LoadedForecast& forecast,
                            std::vector<TwilightRange> ranges,
                            const ConfigMovingTargets& moving, const ReservationHosts& hosts,
                            std::optional<Weatherless> weatherless, const Warn& warn) {
  // The rig's default filter is looked up only when there is a reservation to use it; an empty
  // list counts the same as none.
  const std::optional<std::string> transitDefaultFilter =
      config.reservations && !config.reservations->empty() ? transitrig::transitDefaultFilterOf(config)
                                                           : std::nullopt;
  SessionParts parts;
  parts.reservations = reservationsOf(config, hosts.hosts, hosts.refusals, transitDefaultFilter, site.siteId, warn);
  std::vector<std::string> known;
  for (const FilterDefinitionConfig& f : config.filterDefinitions) known.push_back(f.name);
  parts.unavailableFilters = unavailableFilterSet(config.unavailableFilters, known, warn);
  parts.fieldShortSideDeg = fieldShortSideDegOf(config);
  parts.optics = frameOpticsOf(config);
  parts.nightDate = nightDate;
  parts.location = site.location;
  parts.criteria = std::move(criteria);
  // The slots are copied, since loadSession still reads the fetched forecast afterwards. The
  // criteria, ranges and weatherless marker are moved in, so the caller must be done with them.
  parts.forecastSlots = forecast.fetched.slots;
  parts.ranges = std::move(ranges);
  parts.config = &config;
  parts.moving = &moving;
  for (const auto& h : hosts.hosts) parts.hostIds.push_back(h.first);
  parts.weatherless = std::move(weatherless);
  return parts;
}

// The session of these targets (and the reservation hosts' motions and windows).
ImagingSession sessionOver(const SessionParts& parts, const std::vector<TargetRef>& targets) {
  const SessionConfig& config = *parts.config;
  // Ids decide which motions and windows the session receives. The hosts are added because a host
  // missing from `targets` would otherwise come without its motion.
  std::vector<std::optional<std::string>> ids;
  for (const TargetRef& t : targets) ids.push_back(t->targetId);
  for (const std::string& h : parts.hostIds) ids.push_back(h);
  ImagingSession::Fields f;
  f.nightDate = parts.nightDate;
  f.location = parts.location;
  f.targets = targets;
  // Shared values are copied from the parts, not moved, so the same parts can build another
  // session when a ledger fallback or the overfill needs one.
  f.criteria = parts.criteria;
  f.forecastSlots = parts.forecastSlots;
  f.twilightRanges = parts.ranges;
  f.targetPriorityOrder = config.targetPriorityOrder.value_or(std::vector<std::string>{});
  f.dispatchScoring = config.dispatchScoring;
  f.motions = parts.moving->plan().motionsFor(ids);
  f.windows = parts.moving->plan().windowsFor(ids);
  f.reservations = parts.reservations;
  f.weatherless = parts.weatherless;
  f.movingRecenterMinutes = config.movingRecenterMinutes;
  f.unavailableFilters = parts.unavailableFilters;
  return ImagingSession(std::move(f), optimizer::VisitTimeline::shared());
}

// The session of these targets with the moving targets that cannot be planned left out.
Admission admitOver(const SessionParts& parts, const std::vector<TargetRef>& targets) {
  // The first session, both ledger fallbacks and the overfill all go through here, so they follow
  // the same admission rules and differ only in their targets.
  const MovingPlan& plan = parts.moving->plan();
  return MovingTargets::admit(sessionOver(parts, targets), parts.fieldShortSideDeg, plan.gravityOnlyIds(),
                              plan.activeTailOffsets(), parts.optics, plan.inactiveTailOffsetIds());
}

// The admitted session and the targets whose tonight's frames the ledger credited.
struct AdmittedSession {
  Admission admission;
  // Must agree with the session that was finally chosen: when a fallback drops tonight's frames,
  // this set is emptied along with them.
  std::set<std::string> tonightLedgerTargets;
};

// 25a. The session assembled and admitted; when every target came out complete, again
// without tonight's frames, then without the ledger, before reporting nothing to plan.
AdmittedSession admittedSessionOf(const SessionParts& parts, const TargetBuildInputs& in, const BuiltTargets& built,
                                  const LedgerSplit& ledger, const Diagnose& diagnose) {
  // Suppose a target asks for 3600 s. With 1800 s from earlier nights and 1800 s from tonight it
  // is complete, and the first fallback plans it with 1800 s left. With 3600 s from earlier nights
  // the first fallback is empty as well, and the second plans the full 3600 s.
  AdmittedSession out{admitOver(parts, built.targets),
                      std::set<std::string>(built.tonightCredited.begin(), built.tonightCredited.end())};
  Admission& current = out.admission;
  // Without a credit from tonight, leaving tonight out would change nothing, so the rebuild is
  // skipped.
  if (current.session.targets().empty() && !built.tonightCredited.empty()) {
    Admission candidate = admitOver(parts, buildTargets(in, ledger.previous));
    // The candidate replaces the session only if it has something to plan. Otherwise the first
    // admission and its notes stay, and the next fallback is tried.
    if (!candidate.session.targets().empty()) {
      loaderWarn("Every target came out fully complete once tonight's collected frames were applied — planning with "
                 "previous nights' frames only, tonight's progress then read from NINA's progress file.");
      diagnose("Tonight's frames: every target came out complete with them subtracted, so they were NOT "
                            "subtracted after all — planned with previous nights' frames, tonight's read from NINA's "
                            "progress.");
      current = std::move(candidate);
      out.tonightLedgerTargets.clear();
    }
  }
  // Tested afresh, because the first fallback may already have put targets into `current`. With no
  // entries from earlier nights this step is skipped: the first fallback was then already a build
  // without any ledger frames.
  if (current.session.targets().empty() && !ledger.previous.entries.empty()) {
    // The empty ledger removes tonight's frames along with the earlier ones, so
    // tonightLedgerTargets is cleared here too.
    Admission candidate = admitOver(parts, buildTargets(in, CollectedLedger{}));
    if (!candidate.session.targets().empty()) {
      const std::string n = std::to_string(candidate.session.targets().size());
      loaderWarn("Every target came out fully complete (or was left out as a fast mover) once the collected-frames "
                 "ledger was applied, but " + n +
                 " target(s) still have demand without it. Planning WITHOUT the ledger rather than reporting nothing "
                 "to plan — the ledger's counts look wrong, and reporting nothing to plan would clear tonight's "
                 "imaging.");
      diagnose("Collected frames: every target came out complete with the ledger applied, so it was NOT "
                            "applied — planned without it (" + n + " target(s) still have demand).");
      current = std::move(candidate);
      out.tonightLedgerTargets.clear();
    }
  }
  return out;
}

// 25b. The admitted session's notes: its moving-target notes, walls with a problem and
// reservations on switched-off filters warned; the moving-target notes the plan carries.
std::vector<std::string> sessionNotesOf(const Admission& current, const std::vector<std::string>& refusals,
                                        const ReservationHosts& hosts, const std::set<std::string>& quiet) {
  // Called after the fallbacks, so the notes describe the session that will be planned.
  // Moving-target notes are both warned and returned, while reservation problems and switched-off
  // filters are only warned.
  for (const std::string& note : current.notesExcluding(quiet)) loaderWarn(note);
  std::vector<std::string> movingNotes = MovingTargets::planningNotes(refusals, hosts.refusalNotes, current, quiet);
  for (const ReservationVerdict& v : current.session.reservationWalls().verdicts) {
    if (v.problemId && v.problem) {
      if (const auto line = v.line()) loaderWarn(*line);
    }
  }
  for (const std::string& note : optimizer::FilterAvailability::switchedOffReservationNotes(current.session)) {
    loaderWarn(note);
  }
  return movingNotes;
}

// The overfill session's parts.
struct Overfill {
  // Absent when no overfill was asked for; an empty list means one was built and had no targets.
  std::optional<std::vector<TargetRef>> targets;
  std::vector<MotionEntry> motions;
  std::vector<TargetWindow> windows;
  std::vector<std::string> movingNotes;
};

// 25c. The overfill session: every target refilled past Requested without the ledger,
// comets and asteroids left out with a note.
Overfill overfillOf(const SessionParts& parts, const TargetBuildInputs& in, const Admission& current,
                    const std::set<std::string>& quiet) {
  const SessionConfig& config = *parts.config;
  std::vector<std::string> leftOutNotes;
  // The loop below notes moving targets that nothing else has mentioned. Quiet ones are passed
  // over, refused ones were warned about by movingRefusalsOf, and those in this list were already
  // left out by the main session's admission.
  const std::vector<std::string> leftOut = current.leftOutIds();
  for (const TargetConfig& t : config.targets) {
    if (!t.enabled || t.category != TargetCategory::ACTIVE || t.completedAtUtc || !t.motion) continue;
    if (t.targetId && quiet.contains(*t.targetId)) continue;
    if (parts.moving->refusalOf(t)) continue;
    if (t.targetId && std::find(leftOut.begin(), leftOut.end(), *t.targetId) != leftOut.end()) continue;
    leftOutNotes.push_back(displayNameFor(t, ConfigMovingTargets::nameOnlyMovingDso(t)) +
                           " is left out of the overfill: comets and asteroids are never refilled past Requested.");
  }
  // An empty ledger takes no collected frames off, and the last argument switches the build to
  // overfill; the main build in loadSession passes false there.
  const BuiltTargets overfillBuilt = buildTargetsResolved(in, CollectedLedger{}, true);
  const Admission overfill = admitOver(parts, overfillBuilt.targets);
  Overfill out;
  out.targets = overfill.session.targets();
  out.motions = overfill.session.motions();
  out.windows = overfill.session.windows();
  // Only notes that the main session did not already give are kept, so a reader of both lists does
  // not meet the same note twice. The left-out notes come last.
  out.movingNotes = overfill.notesNotIn(current, quiet);
  out.movingNotes.insert(out.movingNotes.end(), leftOutNotes.begin(), leftOutNotes.end());
  return out;
}

// 26. An exposure finder this version does not know.
void warnUnknownExposureFinder(const SessionConfig& config) {
  // An absent setting and the two known names are silent, compared exactly and with letter case.
  // An unknown value is a warning, not a refusal, so the load goes on.
  if (config.transitExposureFinder && *config.transitExposureFinder != "pick" &&
      *config.transitExposureFinder != "exoplanets") {
    loaderWarn("Unrecognized transitExposureFinder '" + *config.transitExposureFinder +
               "' — transits use Pick transit exposure. Known: pick, exoplanets.");
  }
}

}  // namespace

// Runs the numbered stages and gathers their results. A stage may throw, ending the load with no
// session; whatever can be worked around ends up as a warning or diagnostics line in the result.
// The objects that later stages borrow, such as `config`, `moving` and `in`, live in this function
// until the result is built.
LoadedSession loadSession(const LoadRequest& request, const LoaderServices& services) {
  std::vector<std::string> warnings;
  // Lines for the result file go to the run diagnostics as they arise (kept here too),
  // the warnings among them.
  std::vector<std::string> diagnostics;
  // Declared after the two vectors it writes to, so it is destroyed before them, and ahead of the
  // stages, so that their warnings are collected from the first one on.
  WarningScope scope(warnings, &diagnostics);
  const Diagnose diagnose = [&](const std::string& line) {
    run::RunDiagnostics::instance().add(line);
    diagnostics.push_back(line);
  };
  const Warn warn = [](const std::string& text) { loaderWarn(text); };

  // Comes first so that a bad flag is reported before the config file is opened.
  checkRequestFlags(request);
  // 1. The config.
  const SessionConfig config = readConfig(request.configFile);
  // 2-3. The site and the night date.
  const ResolvedSite site = siteOf(request, config, services.systemZone);
  const Location& location = site.location;
  const TwilightType twilight = config.criteria.twilightType;
  const text::LocalDate nightDate = nightDateOf(request, config, location, twilight);
  // 4-6. Moon profiles, filter roles, templates.
  TargetBuildInputs in = targetInputsOf(config, site, *services.catalog, warn);
  // 7-8. The ledger.
  const LedgerSplit ledger = ledgerSplitOf(request, nightDate, diagnose);
  // 9. The exposure variant.
  in.variantMap = resolveExposureVariant(config, request.exposureVariant);
  // Needs the variant map set just above; run earlier, it would warn about rows whose exposure the
  // variant replaces.
  warnShortExposures(config, in.templates, in.variantMap);
  // 10. Moving targets.
  const ConfigMovingTargets moving(config, location, MovingTargets::referenceEpochSec(nightDate, location, twilight));
  // The inputs keep only the address. `in` is used again by the ledger fallbacks and the overfill,
  // so whatever is set on it here applies to those builds as well.
  in.moving = &moving;
  in.timeBound = timebound::TimeBound::configTest(config.targets, config.reservations);
  // 11-12. Targets, and the ledger report over the entries that were credited.
  const auto tonightAppliesTo = [&](const TargetConfig& t) {
    // Tonight's ledger frames do not apply to a target reviewed since tonight's dusk. An absent or
    // unreadable review time counts as not reviewed, so for such a target they do apply.
    return !reviewedDuringNight(t.reviewedAtUtc, nightDate, location, twilight);
  };
  const BuiltTargets built = buildTargetsResolved(in, ledger.previous, false, ledger.tonight, tonightAppliesTo);
  for (const std::string& line : built.diagnostics) diagnose(line);
  warnUncreditedLedgerEntries(ledger, built);
  // 13-15. Criteria and forecast.
  OptimizationCriteria criteria = site.criteria();
  const LoadedForecast forecast = forecastOf(request, config, site, nightDate, *services.forecastStore);
  // 16. Nights.
  const std::int32_t nights = nightsOf(request, config);
  // 17-19. Twilight ranges, quiet ids, moving-target refusals.
  std::vector<TwilightRange> ranges = buildTwilightRanges(nights, nightDate, location, twilight, forecast.fetched.slots,
                                                          forecast.binding.plansWithoutWeather());
  // With no ranges there is no first night, and the smallest 64-bit value stands in: no time is
  // earlier than it. This has to be read before `ranges` is moved into the session parts.
  const std::int64_t firstNightStart = ranges.empty() ? std::numeric_limits<std::int64_t>::min() : ranges.front().first;
  // Ids whose notes are held back. The set is worked out once and handed to the refusals, the
  // reservation hosts, the session notes and the overfill, so a target is quiet in all of them or
  // in none.
  const std::set<std::string> quiet =
      timebound::TimeBound::quietIds(config.targets, config.reservations, firstNightStart);
  const std::vector<std::string> refusals = movingRefusalsOf(config, moving, quiet);
  // 20. Forecast history and the no-weather marker.
  std::optional<Weatherless> weatherless =
      recordForecast(request, forecast, location, ranges, *services.forecastStore, diagnose);
  // 21. Reservation hosts.
  const ReservationHosts hosts = reservationHostsOf(config, moving, quiet, *services.catalog);
  // 22-24. Reservations, switched-off filters, rig values.
  const SessionParts parts = sessionPartsOf(config, site, nightDate, std::move(criteria), forecast, std::move(ranges),
                                            moving, hosts, std::move(weatherless), warn);
  // 25. Session assembly, ledger fallbacks, notes, overfill.
  AdmittedSession admitted = admittedSessionOf(parts, in, built, ledger, diagnose);
  // Must come before the session is moved out of `admitted` in the return below, as must the
  // overfill, since both read the admission.
  std::vector<std::string> movingNotes = sessionNotesOf(admitted.admission, refusals, hosts, quiet);
  Overfill overfill = request.overfill ? overfillOf(parts, in, admitted.admission, quiet) : Overfill{};
  // 26. Transit exposure finder.
  warnUnknownExposureFinder(config);
  // 27. Genetic-algorithm settings.
  const optimizer::GaEffort effort = optimizer::EffortPreset::migrated(config.gaPopulationSize, config.gaGenerations);
  // 28. The loaded session.
  return LoadedSession{
      .session = std::move(admitted.admission.session),
      .forecastProvider = forecast.binding.provider,
      .gaGenerations = effort.generations,
      .gaPopulationSize = effort.population,
      .forecastSource = forecast.fetched.sourceId,
      .site = site,
      .planning =
          PlanningInputs{
              .filterDefinitions = filterDefinitionsOf(config),
              .tonightLedgerTargets = std::move(admitted.tonightLedgerTargets),
              .movingTargetNotes = std::move(movingNotes),
              .transitExport = transitrig::transitExportOf(config),
              .movingExport = MovingTargets::movingExportOf(config),
              .cameraControls = CameraControls::of(config.cameraLacks),
              .horizonSource = site.horizonSource,
              .nightsRequested = nights,
              .gaMutationProbability = config.gaMutationProbability,
              .gaCrossoverProbability = config.gaCrossoverProbability,
              .overfillTargets = std::move(overfill.targets),
              .overfillMotions = std::move(overfill.motions),
              .overfillWindows = std::move(overfill.windows),
              .overfillMovingNotes = std::move(overfill.movingNotes),
          },
      .forecastBinding = forecast.binding,
      .warnings = std::move(warnings),
      .diagnostics = std::move(diagnostics),
  };
}

}  // namespace vesperline::loader
