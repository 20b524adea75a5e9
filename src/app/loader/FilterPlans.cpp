// Filter plans from config rows, the sharing of collected seconds among rows, and the
// exposure variants. Every product of counts and seconds is taken in 64 bits and capped
// at 2147483647; sums saturate there instead of wrapping.
#include <algorithm>
#include <ostream>

#include "app/config/FilterRowFrames.h"
#include "app/loader/ConfigLoader.h"
#include "app/loader/LoaderLog.h"
#include "base/Saturate.h"
#include "support/text/UnicodeCase.h"
#include "support/text/UnicodeText.h"

namespace vesperline::loader {

namespace {

// The plan of a row once its planned and credited seconds are known.
FilterPlan planOf(const std::string& type, std::int32_t configuredExposure, std::int32_t gain, std::int32_t offset,
                  std::int32_t ditherFrequency, const std::optional<std::int32_t>& readoutMode,
                  std::int32_t plannedSeconds, std::int32_t creditedSeconds, const VariantMap& overrides,
                  const std::optional<std::string>& moonProfileName, const ProfileMap& profileMap) {
  // The subframe counts below are in frames of the configured exposure, while the remaining demand
  // follows the variant's exposure. With a unit of 300, 3600 planned seconds count as 12 subframes
  // even if a variant shoots 120 s frames. The unit is a divisor, so it must not be 0.
  const std::int32_t unit = exposureUnitOf(configuredExposure);
  // A configured exposure below 1 s would reach the plan file as a zero-length frame.
  const std::int32_t exposure = std::max(exposureSecondsFor(type, configuredExposure, overrides), 1);
  std::int32_t remaining = plannedSeconds - creditedSeconds;
  // A remainder shorter than one frame is raised to a whole frame: at 300 s, 3600 planned and 3500
  // credited leave 100, which becomes 300. A remainder of 0 stays 0, so a finished row asks for
  // nothing more.
  if (remaining >= 1 && remaining < exposure) remaining = exposure;
  FilterPlan plan(FilterType(type), remaining, exposure, gain, offset, ditherFrequency, plannedSeconds / unit,
                  creditedSeconds / unit, readoutMode);
  // The exact seconds are kept beside the counts, because the integer divisions above drop a
  // partial frame: 1000 credited seconds at a unit of 300 count as 3 subframes but stay 1000 here.
  plan.acceptedSeconds = creditedSeconds;
  plan.plannedSeconds = plannedSeconds;
  applyMoonProfile(plan, moonProfileName, type, profileMap);
  return plan;
}

}  // namespace

std::int32_t exposureSecondsFor(const std::string& filterType, std::int32_t defaultExposureSeconds,
                                const VariantMap& overrides) {
  for (const auto& [filter, seconds] : overrides) {
    // The first entry with exactly this name wins and is raised to at least 1 s. The default below
    // is returned unchanged, so a caller that needs a positive exposure must clamp it, as planOf
    // does.
    if (filter == filterType) return std::max(seconds, 1);
  }
  return defaultExposureSeconds;
}

// Hands out each filter type's collected seconds to its rows in order, first come first served. A
// pool of 500 with two rows of capacity 300 gives 300 and 200. Seconds beyond the combined
// capacity are dropped, and the result has one value per entry of types, in the same order.
std::vector<std::int32_t> apportionCollectedSeconds(const std::vector<std::string>& types,
                                                    const std::vector<std::int32_t>& capacities,
                                                    const std::function<std::int32_t(const std::string&)>& poolFor) {
  std::map<std::string, std::int32_t> unassigned;
  std::vector<std::int32_t> out;
  out.reserve(types.size());
  for (std::size_t i = 0; i < types.size(); ++i) {
    auto it = unassigned.find(types[i]);
    // The pool is asked for once per type and then drawn down, so rows of one type cannot be
    // credited with the same seconds twice. A negative pool counts as empty.
    if (it == unassigned.end()) it = unassigned.emplace(types[i], std::max(poolFor(types[i]), 0)).first;
    // A row without a matching capacity, or with a negative one, takes nothing and leaves the pool
    // to later rows.
    const std::int32_t capacity = i < capacities.size() ? std::max(capacities[i], 0) : 0;
    const std::int32_t taken = std::min(capacity, it->second);
    it->second -= taken;
    out.push_back(taken);
  }
  return out;
}

// Credits the row with its accepted plus its collected seconds, capped at what was planned: 3000
// planned, 1200 accepted and 2400 collected give a credit of 3000 and nothing left to shoot. With
// freshDemand the credit is 0, so the full planned time is asked for again.
FilterPlan buildFilterPlan(const FilterConfig& row, const ProfileMap& profileMap, std::int32_t collectedSeconds,
                           const VariantMap& overrides, bool freshDemand) {
  const std::int32_t planned = plannedSecondsOf(row);
  const std::int32_t credited =
      freshDemand ? 0 : std::clamp(addSaturating(acceptedSecondsOf(row), std::max(collectedSeconds, 0)), 0, planned);
  return planOf(row.type.name(), row.exposureSeconds, row.gain, row.offset, row.ditherFrequency, row.readoutMode,
                planned, credited, overrides, row.moonProfileName, profileMap);
}

// Here the credit is the collected seconds alone, held between 0 and the planned seconds; no
// accepted seconds are added.
FilterPlan buildFilterPlan(const TemplateFilterConfig& row, const ProfileMap& profileMap,
                           std::int32_t collectedSeconds, const VariantMap& overrides) {
  const std::int32_t planned = plannedSecondsOf(row);
  const std::int32_t credited = std::clamp(collectedSeconds, 0, planned);
  return planOf(row.type.name(), row.exposureSeconds, row.gain, row.offset, row.ditherFrequency, row.readoutMode,
                planned, credited, overrides, row.moonProfileName, profileMap);
}

// Without a name the plan's profile is left as it was. A name that is not found clears it and
// warns, so the load goes on without moon avoidance. A found profile is copied into shared
// ownership, so the plan does not depend on the lifetime of profileMap.
FilterPlan& applyMoonProfile(FilterPlan& plan, const std::optional<std::string>& moonProfileName,
                             const std::string& filterType, const ProfileMap& profileMap) {
  if (!moonProfileName) return plan;
  const auto profile = MoonAvoidanceTables::forFilter(profileMap, moonProfileName, filterType);
  if (!profile) {
    CommandStreams::out() << "WARN: moon profile '" << *moonProfileName << "' not found — moon avoidance disabled for "
              << filterType << "\n";
    plan.moonProfile = nullptr;
    return plan;
  }
  plan.moonProfile = std::make_shared<const MoonAvoidanceProfile>(*profile);
  return plan;
}

FilterPlan& applyFilterRole(FilterPlan& plan, const FilterRoles& filterRoles) {
  const auto it = filterRoles.find(plan.filter.name());
  // A filter without an entry keeps the role the plan already has.
  if (it != filterRoles.end()) plan.filterRole = it->second;
  return plan;
}

// Gives the exposure per filter that a named variant sets. An empty map means no overrides; it
// comes back for an absent or blank name and, after a warning, for an unknown one, so a mistyped
// name does not stop the load.
VariantMap resolveExposureVariant(const SessionConfig& config, const std::optional<std::string>& name) {
  if (!name || text::isBlank(*name)) return {};
  const ExposureVariantConfig* found = nullptr;
  for (const ExposureVariantConfig& v : config.exposureVariants) {
    // Names match regardless of case, so of two variants that differ only in case the earlier one
    // in the config is used.
    if (text::equalsIgnoreCase(v.name, *name)) {
      found = &v;
      break;
    }
  }
  if (!found) {
    std::string known;
    for (std::size_t i = 0; i < config.exposureVariants.size(); ++i) {
      known += (i ? ", " : "") + config.exposureVariants[i].name;
    }
    if (text::isBlank(known)) known = "none";
    loaderWarn("Exposure variant '" + *name + "' is not defined in this config (known: " + known +
               ") — planning at the configured default exposures instead.");
    return {};
  }
  VariantMap map;
  for (const VariantFilterConfig& row : found->filters) {
    const std::int32_t seconds = std::max(row.exposureSeconds, 1);
    auto it = std::find_if(map.begin(), map.end(), [&](const auto& e) { return e.first == row.type.name(); });
    // A filter listed twice keeps its first position but takes the later value: 300 followed by
    // 120 gives 120.
    if (it != map.end()) {
      it->second = seconds;
    } else {
      map.emplace_back(row.type.name(), seconds);
    }
  }
  std::string applied;
  for (std::size_t i = 0; i < map.size(); ++i) {
    applied += (i ? ", " : "") + map[i].first + "=" + std::to_string(map[i].second) + "s";
  }
  loaderInfo("Exposure variant '" + found->name + "' applied: " + applied);
  return map;
}

namespace {

// What must be equal before two plans may become one. Demand, moon profile and role are left out
// because the merge sums or picks them; a new setting that changes how frames are taken belongs
// here, or plans differing in it would be merged.
struct Identity {
  std::string filter;
  std::int32_t exposureSeconds;
  std::int32_t gain;
  std::int32_t offset;
  std::int32_t ditherFrequency;
  std::optional<std::int32_t> readoutMode;
  friend bool operator==(const Identity&, const Identity&) = default;
};

Identity identityOf(const FilterPlan& p) {
  return {p.filter.name(), p.exposureSeconds, p.gain, p.offset, p.ditherFrequency, p.readoutMode};
}

}  // namespace

std::vector<FilterPlan> mergeVariantCollisions(const std::vector<FilterPlan>& plans, const std::string& targetName,
                                               bool variantApplied) {
  // Without a variant, identical rows were configured that way and stay separate.
  if (!variantApplied || plans.size() < 2) return plans;
  std::vector<std::pair<Identity, std::vector<std::size_t>>> groups;
  for (std::size_t i = 0; i < plans.size(); ++i) {
    const Identity id = identityOf(plans[i]);
    // A linear search over a vector keeps the groups in order of first appearance, which becomes
    // the order of the merged plans.
    auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == id; });
    if (it == groups.end()) {
      groups.push_back({id, {i}});
    } else {
      it->second.push_back(i);
    }
  }
  if (groups.size() == plans.size()) return plans;
  std::vector<FilterPlan> out;
  for (const auto& [id, members] : groups) {
    if (members.size() == 1) {
      out.push_back(plans[members.front()]);
      continue;
    }
    loaderWarn("Exposure variant collapsed " + std::to_string(members.size()) + " '" + id.filter + "' rows on '" +
               targetName + "' onto " + std::to_string(id.exposureSeconds) +
               "s — merging their demand. They differed only by exposure before the variant was applied.");
    std::int32_t desired = 0;
    std::int32_t planned = 0;
    std::int32_t accepted = 0;
    std::int32_t acceptedSeconds = 0;
    std::int64_t plannedSeconds = 0;
    std::shared_ptr<const MoonAvoidanceProfile> profile;
    for (std::size_t i : members) {
      const FilterPlan& p = plans[i];
      // Counts and seconds are summed separately because planOf counts each row in its own
      // configured exposure. Rows of 3600 s at units of 300 and 120 give 12 + 30 = 42 subframes
      // and 7200 s, which cannot be derived from 42 and the merged exposure.
      desired = addSaturating(desired, p.desiredIntegrationSeconds);
      planned = addSaturating(planned, p.plannedSubframes);
      accepted = addSaturating(accepted, p.acceptedSubframes);
      acceptedSeconds = addSaturating(acceptedSeconds, p.acceptedSeconds);
      plannedSeconds = std::min<std::int64_t>(plannedSeconds + p.plannedSecondsOrDerived(), 2147483647);
      // The profile with the widest separation wins, so merging does not relax that limit for any
      // member; on a tie the earlier one stays, and members without a profile have no say.
      if (p.moonProfile && (!profile || p.moonProfile->separationDeg > profile->separationDeg)) profile = p.moonProfile;
    }
    FilterPlan merged(FilterType(id.filter), desired, id.exposureSeconds, id.gain, id.offset, id.ditherFrequency,
                      planned, accepted, id.readoutMode);
    merged.moonProfile = profile;
    merged.filterRole = plans[members.front()].filterRole;
    merged.acceptedSeconds = acceptedSeconds;
    merged.plannedSeconds = capToInt32(plannedSeconds);
    out.push_back(std::move(merged));
  }
  return out;
}

}  // namespace vesperline::loader
