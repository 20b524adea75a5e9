#include "app/loader/ConfigLoader.h"

#include <algorithm>
#include <cmath>
#include <ostream>

#include "app/config/ConfigJson.h"
#include "app/loader/LoaderLog.h"
#include "app/outputs/ReplicationProperties.h"
#include "app/outputs/RunDiagnostics.h"
#include "app/reservations/ReservationsAtLoad.h"
#include "export/NinaSequenceExporter.h"
#include "optimizer/VisitTimeline.h"
#include "astronomy/NightCalculator.h"
#include "optimizer/EffortPreset.h"
#include "optimizer/FilterAvailability.h"
#include "optimizer/GaSearch.h"
#include "support/files/Files.h"
#include "support/text/NumberText.h"
#include "support/time/Clock.h"
#include "support/time/Zone.h"

namespace vesperline::loader {

// ---- config checks ------------------------------------------------------------------------

namespace {

std::string bound(double v) { return text::formatDouble(v); }

void requireFinite(double v, const std::string& key) {
  if (!std::isfinite(v)) throw std::invalid_argument(key + " must be a finite number");
}

void requireFinite(const std::optional<double>& v, const std::string& key) {
  if (v) requireFinite(*v, key);
}

void requireRange(double v, double lo, double hi, const std::string& key) {
  if (!(std::isfinite(v) && v >= lo && v <= hi)) {
    throw std::invalid_argument(key + " must be a number from " + bound(lo) + " to " + bound(hi));
  }
}

void requireCount(const std::optional<std::int32_t>& v, const std::string& key) {
  if (v && *v > MAX_CYCLE_FRAMES) {
    throw std::invalid_argument(key + " is " + std::to_string(*v) + " frames, more than the " +
                                std::to_string(MAX_CYCLE_FRAMES) + " one cycle may hold");
  }
}

void requireWhole(std::int32_t v, std::int32_t lo, std::int32_t hi, const std::string& key) {
  if (v < lo || v > hi) {
    throw std::invalid_argument(key + " must be a whole number from " + std::to_string(lo) + " to " +
                                std::to_string(hi));
  }
}

void checkLocation(const LocationConfig& l, const std::string& key) {
  requireRange(l.latitudeDeg, -90.0, 90.0, key + ".latitude");
  requireRange(l.longitudeDeg, -180.0, 180.0, key + ".longitude");
  requireRange(l.elevationMeters, MIN_ELEVATION_METERS, MAX_ELEVATION_METERS, key + ".elevationMeters");
  // An id that is no zone falls back to the longitude's offset with a warning; one that is
  // not even the form of a zone name (a path, say) is no site's.
  if (l.timezoneId && !Zone::of(*l.timezoneId) && !Zone::isRegionName(*l.timezoneId)) {
    throw std::invalid_argument(key + ".timezoneId is not a time zone name (such as Europe/Berlin or +01:00)");
  }
}

// A filter row's frame counts and exposure: what a config may ask of one row.
template <class Row>
void checkFilterRow(const Row& r, const std::string& row) {
  requireWhole(r.exposureSeconds, 0, MAX_EXPOSURE_SECONDS, row + ".exposureSeconds");
  requireWhole(r.subframes, 0, MAX_CYCLE_FRAMES, row + ".subframes");
  if (r.planned) requireWhole(*r.planned, 0, MAX_CYCLE_FRAMES, row + ".planned");
}

void checkHorizon(const std::optional<HorizonProfile>& h, const std::string& key) {
  if (!h) return;
  for (std::size_t i = 0; i < h->points().size(); ++i) {
    const std::string at = key + ".points[" + std::to_string(i) + "]";
    requireFinite(h->points()[i].azimuthDeg, at + ".azimuthDeg");
    requireRange(h->points()[i].altitudeDeg, -90.0, 90.0, at + ".altitudeDeg");
  }
}

std::string targetKey(const TargetConfig& t, std::size_t i) {
  return "targets[" + std::to_string(i) + "]" + (t.name ? " ('" + *t.name + "')" : std::string());
}

}  // namespace

void checkConfigValues(const SessionConfig& c) {
  checkLocation(c.location, "location");
  const CriteriaConfig& k = c.criteria;
  requireRange(k.minAltitudeDeg, -90.0, 90.0, "criteria.minAltitudeDeg");
  requireRange(k.minMoonSeparationDeg, 0.0, 180.0, "criteria.minMoonSeparationDeg");
  if (k.timeBinMinutes < 1 || k.timeBinMinutes > 1440) {
    throw std::invalid_argument("criteria.timeBinMinutes must be a whole number from 1 to 1440");
  }
  for (const auto& [value, key] : std::vector<std::pair<double, const char*>>{
           {k.consistencyExponent, "consistencyExponent"},
           {k.slewCenterRotateMinutes, "slewCenterRotateMinutes"},
           {k.meridianFlipMinutes, "meridianFlipMinutes"},
           {k.ditherMinutes, "ditherMinutes"},
           {k.filterCoverageFloor, "filterCoverageFloor"},
           {k.autofocusMinutes, "autofocusMinutes"},
           {k.autofocusIntervalHours, "autofocusIntervalHours"},
           {k.filterWorkRemainingWeight, "filterWorkRemainingWeight"},
           {k.filterMoonRestrictivenessWeight, "filterMoonRestrictivenessWeight"},
           {k.filterRotationWeight, "filterRotationWeight"},
           {k.utilizationGlobalWeight, "utilizationGlobalWeight"},
           {k.completionInfluenceWeight, "completionInfluenceWeight"}}) {
    requireFinite(value, std::string("criteria.") + key);
  }
  requireFinite(k.mosaicPanelHandoffHours, "criteria.mosaicPanelHandoffHours");
  checkHorizon(k.horizon, "criteria.horizon");
  if (c.sites) {
    for (std::size_t i = 0; i < c.sites->size(); ++i) {
      const SiteEntryConfig& s = (*c.sites)[i];
      const std::string key = "sites[" + std::to_string(i) + "]";
      if (s.location) checkLocation(*s.location, key + ".location");
      if (s.minAltitudeDeg) requireRange(*s.minAltitudeDeg, -90.0, 90.0, key + ".minAltitudeDeg");
      checkHorizon(s.horizon, key + ".horizon");
    }
  }
  for (std::size_t i = 0; i < c.targets.size(); ++i) {
    const TargetConfig& t = c.targets[i];
    const std::string key = targetKey(t, i);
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
      if (!r.exposures) continue;
      for (std::size_t j = 0; j < r.exposures->size(); ++j) {
        requireCount((*r.exposures)[j].count, key + ".exposures[" + std::to_string(j) + "].count");
      }
    }
  }
  for (std::size_t i = 0; i < c.moonProfiles.size(); ++i) {
    const MoonProfileConfig& m = c.moonProfiles[i];
    const std::string key = "moonProfiles[" + std::to_string(i) + "]";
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
    static constexpr const char* KEYS[] = {"gaGenerations", "gaPopulationSize", "gaMutationProbability",
                                           "gaCrossoverProbability"};
    throw std::invalid_argument(std::string(KEYS[static_cast<int>(problem->setting)]) + ": " + problem->message);
  }
}

// ---- side inputs ------------------------------------------------------------------------

std::optional<HorizonProfile> readHorizonFileOrNull(const std::optional<std::filesystem::path>& file) {
  if (!file) return std::nullopt;
  try {
    HorizonProfile profile = HorizonProfile::parse(files::readFile(*file), file->string());
    checkHorizon(profile, "horizon");
    return profile;
  } catch (const std::exception& e) {
    loaderWarn("Could not read the horizon file '" + file->string() + "' (" + e.what() +
               ") — falling back to the config's own horizon, or to its minimum altitude if it states none.");
    return std::nullopt;
  }
}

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

SessionConfig readConfig(const std::filesystem::path& file) {
  const std::string name = file.string();
  std::string text;
  try {
    text = files::readFile(file);
  } catch (const files::FileError& e) {
    throw ConfigLoadError("Session config '" + name + "' could not be read (" + e.what() + ")");
  }
  SessionConfig config;
  try {
    config = config::readJson<SessionConfig>(text);
  } catch (const json::ParseError& e) {
    throw ConfigLoadError("Session config '" + name + "' is not valid JSON (" + e.what() + ")");
  } catch (const codec::DecodeError& e) {
    throw ConfigLoadError("Session config '" + name + "' is not a session config (" + e.what() + ")");
  }
  try {
    checkConfigValues(config);
  } catch (const std::invalid_argument& e) {
    throw ConfigLoadError("Session config '" + name + "': " + e.what());
  }
  return config;
}

std::string canonicalPathOf(const std::filesystem::path& file) {
  std::error_code ec;
  const auto canonical = std::filesystem::weakly_canonical(file, ec);
  return ec ? std::filesystem::absolute(file).string() : canonical.string();
}

// Warns each exposure row below 1 s once per load: it is planned as 1 s frames.
void warnShortExposures(const SessionConfig& config, const std::map<std::string, ExposureTemplateConfig>& templates,
                        const VariantMap& variant) {
  const auto overridden = [&](const std::string& filter) {
    return std::any_of(variant.begin(), variant.end(), [&](const auto& v) { return v.first == filter; });
  };
  const auto warnRow = [&](const std::string& target, const std::string& filter, std::int32_t seconds) {
    if (seconds >= 1 || overridden(filter)) return;
    loaderWarn("Target '" + target + "' filter '" + filter + "' has exposureSeconds " + std::to_string(seconds) +
               ", below 1 s; it is planned as 1 s frames.");
  };
  for (const TargetConfig& t : config.targets) {
    if (!t.enabled || t.category != TargetCategory::ACTIVE || t.completedAtUtc) continue;
    const std::string name = t.name.value_or(t.simbadId.value_or(""));
    if (t.templateName) {
      const auto it = templates.find(*t.templateName);
      if (it == templates.end()) continue;
      for (const TemplateFilterConfig& r : it->second.filters) warnRow(name, r.type.name(), r.exposureSeconds);
    } else {
      for (const FilterConfig& r : t.filters) warnRow(name, r.type.name(), r.exposureSeconds);
    }
  }
}

}  // namespace

LoadedSession loadSession(const LoadRequest& request, const LoaderServices& services) {
  std::vector<std::string> warnings;
  // Lines for the result file go to the run diagnostics as they arise (kept here too),
  // the warnings among them.
  std::vector<std::string> diagnostics;
  WarningScope scope(warnings, &diagnostics);
  const auto diagnose = [&](const std::string& line) {
    outputs::RunDiagnostics::instance().add(line);
    diagnostics.push_back(line);
  };
  const Warn warn = [](const std::string& text) { loaderWarn(text); };

  if (request.nights && (*request.nights < 1 || *request.nights > 366)) {
    throw std::invalid_argument("--nights=" + std::to_string(*request.nights) + " is outside 1..366.");
  }
  if (request.horizon) {
    try {
      checkHorizon(request.horizon, "--horizon");
    } catch (const std::invalid_argument& e) {
      throw std::invalid_argument(std::string(e.what()) + " (" + request.horizon->sourcePath().value_or("") + ")");
    }
  }
  // 1. The config.
  const SessionConfig config = readConfig(request.configFile);
  // 2. The site.
  const ResolvedSite site = resolveSite(config, request.siteNear, request.horizon, services.systemZone);
  // The planning commands show the site's notes themselves.
  for (const std::string& note : site.notes) loaderNote(note);
  const Location& location = site.location;
  if (const std::optional<std::string> note = exporter::clockZoneNote(location)) loaderWarn(*note);
  const TwilightType twilight = config.criteria.twilightType;
  // 3. The night date.
  text::LocalDate nightDate;
  if (std::holds_alternative<NightDateSource::FromConfig>(request.nightDateSource.kind)) {
    const auto parsed = text::parseLocalDate(config.nightDate);
    if (!parsed) {
      throw ConfigLoadError("Session config '" + request.configFile.string() +
                            "': nightDate is not a calendar date written YYYY-MM-DD");
    }
    nightDate = *parsed;
  } else if (std::holds_alternative<NightDateSource::FromClock>(request.nightDateSource.kind)) {
    nightDate = upcomingNightDate(location, twilight, outputs::ReplicationProperties::nowEpochSec());
  } else {
    nightDate = std::get<NightDateSource::Explicit>(request.nightDateSource.kind).date;
    requireNightDateNearTonight(nightDate, location, outputs::ReplicationProperties::nowEpochSec());
  }
  // 4-6. Moon profiles, filter roles, templates.
  const auto siteKey = MoonAvoidanceTables::siteKeyOf(config, site.source, site.siteId);
  TargetBuildInputs in;
  in.config = &config;
  in.catalog = services.catalog.get();
  in.profileMap = MoonAvoidanceTables::profileMapAt(config.moonProfiles, siteKey, warn);
  for (const FilterDefinitionConfig& f : config.filterDefinitions) in.filterRoles[f.name] = f.role;
  for (const ExposureTemplateConfig& t : config.exposureTemplates) in.templates[t.name] = t;
  // 7-8. The ledger.
  const LedgerVerdict usable = usableOrEmpty(request.ledger);
  const LedgerVerdict matched = matchesConfig(usable.ledger, canonicalPathOf(request.configFile));
  const CollectedLedger previous = applicableBefore(matched.ledger, nightDate);
  const CollectedLedger tonight = tonightOwned(matched.ledger, nightDate);
  const std::optional<std::string> dropReason = outputs::RunDiagnostics::ledgerDropReason(
      request.ledger.version, request.ledger.configIdentity, !usable.dropped && !matched.dropped);
  diagnose(outputs::RunDiagnostics::tonightOwnerLine(matched.ledger.nightInProgress, nightDate.text(),
                                                     static_cast<std::int64_t>(tonight.entries.size()), dropReason));
  // 9. The exposure variant.
  in.variantMap = resolveExposureVariant(config, request.exposureVariant);
  warnShortExposures(config, in.templates, in.variantMap);
  // 10. Moving targets.
  const ConfigMovingTargets moving(config, location, MovingTargets::referenceEpochSec(nightDate, location, twilight),
                                   *services.moving);
  in.moving = &moving;
  in.timeBound = services.reservations->configTest(config);
  // 11. Targets.
  const auto tonightAppliesTo = [&](const TargetConfig& t) {
    return !reviewedDuringNight(t.reviewedAtUtc, nightDate, location, twilight);
  };
  const BuiltTargets built = buildTargetsResolved(in, previous, false, tonight, tonightAppliesTo);
  for (const std::string& line : built.diagnostics) diagnose(line);
  // 12. Ledger report over the entries that were credited.
  std::vector<CollectedEntry> creditedEntries = previous.entries;
  creditedEntries.insert(creditedEntries.end(), tonight.entries.begin(), tonight.entries.end());
  const CollectedLedger credited = previous.withEntries(std::move(creditedEntries));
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
  // 13-15. Criteria and forecast.
  const OptimizationCriteria criteria = site.criteria();
  const forecast::ForecastSources sources(services.forecastStore->cacheWrapper());
  const forecast::ForecastSourceBinding binding =
      sources.resolve(site.config.forecastProviderId, config.astrosphericApiKey);
  const FetchedForecast fetched = fetchForecast(binding, location, nightDate, request.allowStaleCache,
                                                *services.forecastStore, nowEpochSec());
  // 16. Nights.
  std::int32_t nights = 1;
  if (request.nights) {
    nights = *request.nights;
  } else if (config.planNights) {
    nights = std::clamp(*config.planNights, 1, 7);
    if (nights != *config.planNights) {
      loaderWarn("Config planNights=" + std::to_string(*config.planNights) + " is outside 1..7; planning " +
                 std::to_string(nights) + " night(s).");
    }
  }
  // 17-19. Twilight ranges, quiet ids, moving-target refusals.
  const std::vector<TwilightRange> ranges =
      buildTwilightRanges(nights, nightDate, location, twilight, fetched.slots, binding.plansWithoutWeather());
  const std::set<std::string> quiet = services.reservations->quietIds(
      config, ranges.empty() ? std::numeric_limits<std::int64_t>::min() : ranges.front().first);
  std::vector<std::string> refusals;
  for (const TargetConfig& t : config.targets) {
    if (!t.enabled || t.category != TargetCategory::ACTIVE || t.completedAtUtc) continue;
    if (t.targetId && quiet.contains(*t.targetId)) continue;
    if (auto r = moving.refusalOf(t)) {
      loaderWarn(*r);
      refusals.push_back(*r);
    }
  }
  // 20. Forecast history and the no-weather marker.
  std::optional<Weatherless> weatherless;
  if (binding.plansWithoutWeather()) weatherless = Weatherless{};
  const auto history = services.forecastStore->recordLoadResult(
      ForecastLoadRecord{request.configFile.string(), fetched.sourceId, fetched.staleCacheTag, binding.id, location,
                         fetched.fetchedAtEpochSec, fetched.slots, ranges});
  if (history && history->message) {
    loaderNote(*history->message);
    CommandStreams::err() << "WARN: " << *history->message << "\n";
  }
  diagnose(outputs::RunDiagnostics::forecastHistoryLine(history, request.configFile.filename().string(),
                                                        fetched.sourceId));
  // 21. Reservation hosts.
  std::vector<std::pair<std::string, TargetRef>> hosts;
  std::vector<std::pair<std::string, reservations::HostRefusal>> hostRefusals;
  std::vector<std::string> hostRefusalNotes;
  if (config.reservations) {
    std::vector<std::string> hostIds;
    for (const ReservationConfig& r : *config.reservations) {
      if (r.targetId && std::find(hostIds.begin(), hostIds.end(), *r.targetId) == hostIds.end()) {
        hostIds.push_back(*r.targetId);
      }
    }
    for (const std::string& id : hostIds) {
      const auto host = std::find_if(config.targets.begin(), config.targets.end(),
                                     [&](const TargetConfig& t) { return t.targetId && *t.targetId == id; });
      if (host == config.targets.end()) continue;
      if (const auto refusal = moving.refusalOf(*host)) {
        std::string reason = *refusal;
        if (!reason.empty() && reason.back() == '.') reason.pop_back();
        hostRefusals.emplace_back(id, reservations::HostRefusal{reason, host->name});
        if (!quiet.contains(id)) {
          const std::string note = "Reservation host: " + *refusal + " Its reservation is reported and walls nothing.";
          loaderWarn(note);
          hostRefusalNotes.push_back(note);
        }
        continue;
      }
      try {
        const DeepSkyObject dso = dsoFor(*host, *services.catalog, moving);
        hosts.emplace_back(id, std::make_shared<const Target>(reservations::reservationHost(
                                   dso, displayNameFor(*host, dso), host->targetId, host->rotationAngleDeg)));
      } catch (const std::exception& e) {
        loaderWarn("Reservation host '" + host->name.value_or("") + "' could not be resolved (" + e.what() +
                   "); its reservation is reported and walls nothing.");
      }
    }
  }
  // 22-24. Reservations, switched-off filters, rig values.
  const std::optional<std::string> transitDefaultFilter =
      config.reservations && !config.reservations->empty() ? services.transit->transitDefaultFilterOf(config)
                                                           : std::nullopt;
  std::vector<Reservation> reservations =
      services.reservations->buildReservations(config, hosts, hostRefusals, transitDefaultFilter, site.siteId, warn);
  std::vector<std::string> known;
  for (const FilterDefinitionConfig& f : config.filterDefinitions) known.push_back(f.name);
  const std::set<std::string> unavailable = unavailableFilterSet(config.unavailableFilters, known, warn);
  const std::optional<double> field = fieldShortSideDegOf(config);
  const std::optional<NinaFraming::Optics> optics = frameOpticsOf(config);

  // 25. Session assembly, ledger fallbacks, notes, overfill.
  const auto sessionOver = [&](const std::vector<TargetRef>& targets) {
    std::vector<std::optional<std::string>> ids;
    for (const TargetRef& t : targets) ids.push_back(t->targetId);
    for (const auto& h : hosts) ids.push_back(h.first);
    ImagingSession::Fields f;
    f.nightDate = nightDate;
    f.location = location;
    f.targets = targets;
    f.criteria = criteria;
    f.forecastSlots = fetched.slots;
    f.twilightRanges = ranges;
    f.targetPriorityOrder = config.targetPriorityOrder.value_or(std::vector<std::string>{});
    f.dispatchScoring = config.dispatchScoring;
    f.motions = moving.plan().motionsFor(ids);
    f.windows = moving.plan().windowsFor(ids);
    f.reservations = reservations;
    f.weatherless = weatherless;
    f.movingRecenterMinutes = config.movingRecenterMinutes;
    f.unavailableFilters = unavailable;
    return ImagingSession(std::move(f), optimizer::VisitTimeline::shared());
  };
  const auto admit = [&](const std::vector<TargetRef>& targets) {
    return services.moving->admit(sessionOver(targets), field, optics, moving.plan());
  };
  Admission current = admit(built.targets);
  std::set<std::string> tonightLedgerTargets(built.tonightCredited.begin(), built.tonightCredited.end());
  if (current.session.targets().empty() && !built.tonightCredited.empty()) {
    Admission candidate = admit(buildTargets(in, previous));
    if (!candidate.session.targets().empty()) {
      loaderWarn("Every target came out fully complete once tonight's collected frames were applied — planning with "
                 "previous nights' frames only, tonight's progress then read from NINA's progress file.");
      diagnose("Tonight's frames: every target came out complete with them subtracted, so they were NOT "
                            "subtracted after all — planned with previous nights' frames, tonight's read from NINA's "
                            "progress.");
      current = std::move(candidate);
      tonightLedgerTargets.clear();
    }
  }
  if (current.session.targets().empty() && !previous.entries.empty()) {
    Admission candidate = admit(buildTargets(in, CollectedLedger{}));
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
      tonightLedgerTargets.clear();
    }
  }
  for (const std::string& note : current.notesExcluding(quiet)) loaderWarn(note);
  std::vector<std::string> movingNotes = MovingTargets::planningNotes(refusals, hostRefusalNotes, current, quiet);
  for (const ReservationVerdict& v : current.session.reservationWalls().verdicts) {
    if (v.problemId && v.problem) {
      if (const auto line = v.line()) loaderWarn(*line);
    }
  }
  for (const std::string& note : optimizer::FilterAvailability::switchedOffReservationNotes(current.session)) {
    loaderWarn(note);
  }
  std::optional<std::vector<TargetRef>> overfillTargets;
  std::vector<MotionEntry> overfillMotions;
  std::vector<TargetWindow> overfillWindows;
  std::vector<std::string> overfillMovingNotes;
  if (request.overfill) {
    std::vector<std::string> leftOutNotes;
    const std::vector<std::string> leftOut = current.leftOutIds();
    for (const TargetConfig& t : config.targets) {
      if (!t.enabled || t.category != TargetCategory::ACTIVE || t.completedAtUtc || !t.motion) continue;
      if (t.targetId && quiet.contains(*t.targetId)) continue;
      if (moving.refusalOf(t)) continue;
      if (t.targetId && std::find(leftOut.begin(), leftOut.end(), *t.targetId) != leftOut.end()) continue;
      leftOutNotes.push_back(displayNameFor(t, ConfigMovingTargets::nameOnlyMovingDso(t)) +
                             " is left out of the overfill: comets and asteroids are never refilled past Requested.");
    }
    const BuiltTargets overfillBuilt = buildTargetsResolved(in, CollectedLedger{}, true);
    const Admission overfill = admit(overfillBuilt.targets);
    overfillTargets = overfill.session.targets();
    overfillMotions = overfill.session.motions();
    overfillWindows = overfill.session.windows();
    overfillMovingNotes = overfill.notesNotIn(current, quiet);
    overfillMovingNotes.insert(overfillMovingNotes.end(), leftOutNotes.begin(), leftOutNotes.end());
  }
  // 26. Transit exposure finder.
  if (config.transitExposureFinder && *config.transitExposureFinder != "pick" &&
      *config.transitExposureFinder != "exoplanets") {
    loaderWarn("Unrecognized transitExposureFinder '" + *config.transitExposureFinder +
               "' — transits use Pick transit exposure. Known: pick, exoplanets.");
  }
  // 27. Genetic-algorithm settings.
  const optimizer::GaEffort effort = optimizer::EffortPreset::migrated(config.gaPopulationSize, config.gaGenerations);
  // 28. The loaded session.
  return LoadedSession{
      .session = std::move(current.session),
      .forecastProvider = binding.provider,
      .gaGenerations = effort.generations,
      .gaPopulationSize = effort.population,
      .forecastSource = fetched.sourceId,
      .site = site,
      .planning =
          PlanningInputs{
              .filterDefinitions = filterDefinitionsOf(config),
              .tonightLedgerTargets = std::move(tonightLedgerTargets),
              .movingTargetNotes = std::move(movingNotes),
              .transitExport = services.transit->transitExportOf(config),
              .movingExport = services.transit->movingExportOf(config),
              .cameraControls = CameraControls::of(config.cameraLacks),
              .horizonSource = site.horizonSource,
              .nightsRequested = nights,
              .gaMutationProbability = config.gaMutationProbability,
              .gaCrossoverProbability = config.gaCrossoverProbability,
              .overfillTargets = std::move(overfillTargets),
              .overfillMotions = std::move(overfillMotions),
              .overfillWindows = std::move(overfillWindows),
              .overfillMovingNotes = std::move(overfillMovingNotes),
          },
      .forecastBinding = binding,
      .warnings = std::move(warnings),
      .diagnostics = std::move(diagnostics),
  };
}

}  // namespace vesperline::loader
