#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/config/MoonAvoidanceTables.h"
#include "app/config/NightDateSource.h"
#include "app/config/SessionConfig.h"
#include "app/loader/CollectedFrames.h"
#include "app/loader/LoadFlags.h"
#include "app/loader/LoaderSeams.h"
#include "app/loader/NowReadings.h"
#include "app/loader/PlanningInputs.h"
#include "app/loader/SiteResolver.h"
#include "forecast/ForecastSources.h"
#include "model/CameraControls.h"
#include "model/Filter.h"
#include "model/ImagingSession.h"
#include "support/text/Iso8601.h"

// The session loader: from a session config and the command's flags to the planning
// session every planner reads. Every planning command calls `loadSession` once, and it
// goes through these stages in order: the flags that need no config (the nights, the
// horizon file); the session config (app/config, decoded by the field tables of
// support/codec) and its range checks (checkConfigValues); the site (config, a site
// entry, --site-near, the horizon); the night date; the targets and filter plans
// (exposure templates and variants, names without coordinates through
// catalog/SimbadRepository, the collected-frames ledger credited); comets and asteroids
// (app/rules/moving); the forecast, chosen by forecast/ForecastSources through the
// per-user cache, and the nights it covers (astronomy/NightCalculator); the forecast
// recorded in the history; the reservations' hosts and the session's parts (app/rules/
// timebound); the admission of moving and time-bound targets, its notes and the overfill
// session's parts. It ends with the immutable ImagingSession and, beside it, the
// PlanningInputs (filters, the exporters' settings, notes, the genetic search's rates)
// that the pipeline holds as they came. The session derives its imaging blocks, target
// positions, window gate, reservation walls and visit timelines once, on first use, each
// under its own lock.
namespace vesperline::loader {

// The one error a refused input travels as, from where the loader finds it to the
// command's front end, which prints its message as the user's to mend: a config that
// cannot be loaded (unreadable, not a session config, a value out of its range, a
// target with nothing to look it up by) or a flag's value the load refuses (--nights,
// --horizon, --night-date). The message names the file or the flag and, where it
// applies, the key and the target. A std::logic_error (std::invalid_argument among
// them) out of a load is a broken internal check, never a refusal.
class ConfigLoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ---- the entry point ---------------------------------------------------------------

// The command's flags as the loader reads them. Defaults are those of the older
// one-config mode: the config's night date, no stale forecast, the empty ledger. The
// flags used unchanged (`--nights`, 1..366, and the others of `LoadFlags`) come with it.
struct LoadRequest : LoadFlags {
  std::filesystem::path configFile;
  NightDateSource nightDateSource = NightDateSource::fromConfig();
  bool allowStaleCache = false;                    // plan, replan and feasibility: true
  CollectedLedger ledger;                          // decoded --collected (readLedgerFile)
  std::optional<HorizonProfile> horizon;           // --horizon (readHorizonFileOrNull)
  // "Now" as the command's front end read it once: the run's instant (a reproducible
  // run's pinned second, else the clock's) for the night by the clock and --night-date's
  // test, and the computer's clock, which dates the forecast (its fetch, a stale cache's
  // age, its history row) whatever a reproducible run pins.
  RunInstant runInstant;
  ClockReading clockReading;
};

// What loadSession hands a planning command.
struct LoadedSession {
  ImagingSession session;
  std::shared_ptr<const forecast::ForecastProvider> forecastProvider;
  // The config's genetic-search effort, migrated; the rates are in `planning`.
  std::int32_t gaGenerations = 0;
  std::int32_t gaPopulationSize = 0;
  std::string forecastSource;  // the binding's id, or "stale-cache"
  ResolvedSite site;           // site.stamp() goes into the plan file
  PlanningInputs planning;
  // Also: the forecast binding, every warning logged while loading (in order), and the
  // lines the load added to the run diagnostics (in order; already added there).
  forecast::ForecastSourceBinding forecastBinding;
  std::vector<std::string> warnings;
  std::vector<std::string> diagnostics;
};

// Loads the session: reads and checks the config, resolves the site, settles the night
// date, Moon profiles, ledger, exposure variant, targets, forecast, nights, twilight
// ranges, reservations and unavailable filters, and assembles the session (with the
// ledger fallbacks and, on request, the overfill session). Warnings go to the
// "Vesperline" logger as they arise and are also returned in order.
// Throws ConfigLoadError (config unreadable, not a config, a value out of range, a
// night date that is not a date, a target with no identifier, --nights outside 1..366,
// a --horizon out of range, --night-date too far from the site's night),
// std::runtime_error (a target whose sky object cannot be found, a missing exposure
// template) and the forecast failures, among them
// forecast::ForecastUnavailableException (the plan road turns it into NO_FORECAST).
// Nothing is written to disk.
LoadedSession loadSession(const LoadRequest& request, const LoaderServices& services = LoaderServices::standIns());

// ---- config checks -------------------------------------------------------------------

// The largest frame count of one row of an exposure cycle or visit: counts feed lists
// built per frame, so a larger one is refused before anything is allocated.
inline constexpr std::int32_t MAX_CYCLE_FRAMES = 100000;
// A site's elevation: from below the Dead Sea's shore to above any mountain.
inline constexpr double MIN_ELEVATION_METERS = -1000.0;
inline constexpr double MAX_ELEVATION_METERS = 10000.0;
// The longest exposure of one frame: a day.
inline constexpr std::int32_t MAX_EXPOSURE_SECONDS = text::SECONDS_PER_DAY;
// The most generations a config may ask of the genetic search.
inline constexpr std::int32_t MAX_CONFIG_GENERATIONS = 1'000'000;

// Refuses, with std::invalid_argument naming the key path (and the target's name), a
// number the planner cannot use: a latitude outside -90..90, a longitude outside
// -180..180, an elevation outside MIN_ELEVATION_METERS..MAX_ELEVATION_METERS, a time zone
// id shaped like a path (Zone::isPathShaped; any other id that names no zone is planned
// with the longitude's offset), a non-finite angle, hour count
// or probability, a right ascension outside -360..360, a declination outside -90..90, a
// filter row's exposure outside 0..MAX_EXPOSURE_SECONDS or its subframes or planned
// frames outside 0..MAX_CYCLE_FRAMES, a per-cycle or visit frame count above
// MAX_CYCLE_FRAMES, a GA population or generation count below 1, a generation count
// above MAX_CONFIG_GENERATIONS.
void checkConfigValues(const SessionConfig& config);

// ---- filter plans --------------------------------------------------------------------

// Filter name to exposure seconds of the chosen variant, in the variant's row order.
using VariantMap = std::vector<std::pair<std::string, std::int32_t>>;
using ProfileMap = MoonAvoidanceTables::ProfileMap;
using FilterRoles = std::map<std::string, FilterRole>;

// The variant's seconds for the filter (at least 1), else `defaultExposureSeconds`.
std::int32_t exposureSecondsFor(const std::string& filterType, std::int32_t defaultExposureSeconds,
                                const VariantMap& overrides);
// Shares each filter's collected pool among its rows, first row first, each up to its
// capacity.
std::vector<std::int32_t> apportionCollectedSeconds(const std::vector<std::string>& types,
                                                    const std::vector<std::int32_t>& capacities,
                                                    const std::function<std::int32_t(const std::string&)>& poolFor);
// The plan of one row, credited with `collectedSeconds`. The plan's exposure is at
// least 1 s (a shorter configured exposure is raised; the loader warns once per row).
FilterPlan buildFilterPlan(const FilterConfig& row, const ProfileMap& profileMap, std::int32_t collectedSeconds,
                           const VariantMap& overrides, bool freshDemand);
FilterPlan buildFilterPlan(const TemplateFilterConfig& row, const ProfileMap& profileMap,
                           std::int32_t collectedSeconds, const VariantMap& overrides);
// Sets the plan's Moon profile from the map; an unknown name prints a WARN line on
// standard output and leaves none.
FilterPlan& applyMoonProfile(FilterPlan& plan, const std::optional<std::string>& moonProfileName,
                             const std::string& filterType, const ProfileMap& profileMap);
FilterPlan& applyFilterRole(FilterPlan& plan, const FilterRoles& filterRoles);

// ---- exposure variants -----------------------------------------------------------------

// The variant named (ignoring case) by `name`, as a map; empty with a warning when the
// config has no such variant, empty without one when no name is given.
VariantMap resolveExposureVariant(const SessionConfig& config, const std::optional<std::string>& name);
// Plans that a variant made identical (filter, exposure, gain, offset, dither, readout)
// merged into one, with one warning per merge.
std::vector<FilterPlan> mergeVariantCollisions(const std::vector<FilterPlan>& plans, const std::string& targetName,
                                               bool variantApplied);

// ---- sky objects, rig ------------------------------------------------------------------

// The config's comets, asteroids and date-windowed targets as the planner judged them,
// looked up by the very record of the config's target list.
class ConfigMovingTargets {
 public:
  // Plans the config's targets (MovingTargets::plan) at the site.
  ConfigMovingTargets(const SessionConfig& config, const Location& location, std::int64_t referenceEpochSec);
  // Takes a plan made beforehand for the config's targets, one spec per target record.
  ConfigMovingTargets(const SessionConfig& config, std::int64_t referenceEpochSec, MovingPlan plan);
  std::optional<std::string> refusalOf(const TargetConfig& target) const;
  std::shared_ptr<const OrbitalTrack> trackOf(const TargetConfig& target) const;
  const MovingPlan& plan() const { return plan_; }
  std::int64_t referenceEpochSec() const { return referenceEpochSec_; }

  static MovingSpec movingSpec(const TargetConfig& target);
  static DeepSkyObject nameOnlyMovingDso(const TargetConfig& target);

 private:
  std::optional<std::size_t> positionOf(const TargetConfig& target) const;

  const std::vector<TargetConfig>* targets_;
  std::int64_t referenceEpochSec_;
  MovingPlan plan_;
};

std::optional<DeepSkyObject> storedDso(const TargetConfig& target);
DeepSkyObject dsoFor(const TargetConfig& target, const SkyCatalog& catalog, const ConfigMovingTargets& moving);
// A moving target's sky object as its track placed it; a placement that is not finite is
// no orbit to plan by (std::runtime_error naming the target).
DeepSkyObject placedDso(const TargetConfig& target, DeepSkyObject placed);
std::string displayNameFor(const TargetConfig& target, const DeepSkyObject& dso);
std::optional<double> fieldShortSideDegOf(const SessionConfig& config);

// ---- target building --------------------------------------------------------------------

// The inputs every pass of target building shares within one load.
struct TargetBuildInputs {
  const SessionConfig* config = nullptr;
  const SkyCatalog* catalog = nullptr;
  ProfileMap profileMap;
  FilterRoles filterRoles;
  std::map<std::string, ExposureTemplateConfig> templates;
  VariantMap variantMap;
  const ConfigMovingTargets* moving = nullptr;
  std::function<bool(const TargetConfig&)> timeBound;  // left out when true
};

struct BuiltTargets {
  std::vector<TargetRef> targets;
  LedgerTargetIndex ledgerIndex;
  std::vector<std::string> tonightCredited;  // insertion order, distinct
  std::vector<std::string> diagnostics;      // lines for the run diagnostics
};

BuiltTargets buildTargetsResolved(const TargetBuildInputs& in, const CollectedLedger& collected, bool freshDemand = false,
                                  const CollectedLedger& tonightCollected = CollectedLedger{},
                                  const std::function<bool(const TargetConfig&)>& tonightAppliesTo = nullptr);
std::vector<TargetRef> buildTargets(const TargetBuildInputs& in, const CollectedLedger& collected);

// ---- forecast ---------------------------------------------------------------------------

inline constexpr std::int64_t MAX_STALE_FORECAST_AGE_SEC = 172800;

struct FetchedForecast {
  std::vector<ForecastSlot> slots;
  std::string sourceId;
  std::optional<std::int64_t> fetchedAtEpochSec;
  std::optional<std::string> staleCacheTag;
};

// The session's forecast, dated by `clock`; a failed live fetch may fall back to a cached
// forecast at most 48 h old by `clock` when `allowStaleCache`.
FetchedForecast fetchForecast(const forecast::ForecastSourceBinding& binding, const Location& location,
                              const text::LocalDate& nightDate, bool allowStaleCache, const ForecastStore& store,
                              ClockReading clock);

// ---- night date and twilight ------------------------------------------------------------------

// The night date not yet over at the site (from dawn on, the next date).
text::LocalDate upcomingNightDate(const Location& location, TwilightType twilightType, std::int64_t nowEpochSec);
// Refuses (ConfigLoadError) a --night-date more than one day from the site's upcoming
// night (upcomingNightDate, the night a run without the flag plans), naming that night.
void requireNightDateNearTonight(const text::LocalDate& supplied, const Location& location, TwilightType twilightType,
                                 RunInstant runInstant);
// Tonight's whole range, then up to planNights - 1 later nights (from the calendar
// without weather, else the nights the forecast covers).
std::vector<TwilightRange> buildTwilightRanges(std::int32_t planNights, const text::LocalDate& nightDate,
                                               const Location& location, TwilightType twilightType,
                                               const std::vector<ForecastSlot>& forecastSlots,
                                               bool plansWithoutWeather);

// ---- side inputs ------------------------------------------------------------------------

// The --horizon file's profile, or none (with a warning) when it cannot be read or
// parsed. Never fails.
std::optional<HorizonProfile> readHorizonFileOrNull(const std::optional<std::filesystem::path>& file);
// The config's unavailableFilters that name one of `known`, distinct, in order; one
// warning per other name.
std::set<std::string> unavailableFilterSet(const std::optional<std::vector<std::string>>& names,
                                           const std::vector<std::string>& known, const Warn& warn = nullptr);

}  // namespace vesperline::loader
