// From the config's target records to the planning targets: which targets are planned,
// their sky objects, the collected frames credited against each filter row, and the
// comets, asteroids and date-windowed targets as the moving-target planner judged them.
#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "app/config/FilterRowFrames.h"
#include "app/config/TailOffsets.h"
#include "app/loader/ConfigLoader.h"
#include "app/loader/LoaderLog.h"

namespace vesperline::loader {

// ---- moving targets ---------------------------------------------------------------------

namespace {

// Makes one spec for every target, in config order and including disabled and fixed ones, because
// the plan's refusals and tracks are later read by the target's position in that list.
std::vector<MovingSpec> movingSpecsOf(const SessionConfig& config) {
  std::vector<MovingSpec> specs;
  specs.reserve(config.targets.size());
  for (const TargetConfig& t : config.targets) specs.push_back(ConfigMovingTargets::movingSpec(t));
  return specs;
}

}  // namespace

ConfigMovingTargets::ConfigMovingTargets(const SessionConfig& config, const Location& location,
                                         std::int64_t referenceEpochSec)
    : ConfigMovingTargets(config, referenceEpochSec, MovingTargets::plan(movingSpecsOf(config), location)) {}

// Keeps a pointer to the config's target list, not a copy. The config must outlive this object,
// and its list must not grow or be replaced meanwhile, or lookups by address would fail.
ConfigMovingTargets::ConfigMovingTargets(const SessionConfig& config, std::int64_t referenceEpochSec,
                                         MovingPlan plan)
    : targets_(&config.targets), referenceEpochSec_(referenceEpochSec), plan_(std::move(plan)) {
  // Brings both lists to one slot per target, so an index from positionOf is valid even for a
  // shorter plan; added slots hold no refusal and no track.
  plan_.refusals.resize(config.targets.size());
  plan_.tracks.resize(config.targets.size());
  for (const TargetConfig& t : config.targets) {
    const std::string label = t.name ? *t.name : (t.simbadId ? *t.simbadId : std::string("A target"));
    if (const auto warning = TailOffsets::nonCometWarning(label, t.motion, t.tailOffset)) loaderWarn(*warning);
  }
}

std::optional<std::size_t> ConfigMovingTargets::positionOf(const TargetConfig& target) const {
  // Lookups go by the record itself: an equal copy is not one of the config's records.
  const TargetConfig* first = targets_->data();
  const TargetConfig* p = &target;
  if (targets_->empty() || p < first || p >= first + targets_->size()) return std::nullopt;
  return static_cast<std::size_t>(p - first);
}

// A record from outside the config's list also yields none, which reads as "not refused". Callers
// must therefore pass the config's own records, by reference.
std::optional<std::string> ConfigMovingTargets::refusalOf(const TargetConfig& target) const {
  const auto i = positionOf(target);
  return i ? plan_.refusals[*i] : std::nullopt;
}

std::shared_ptr<const OrbitalTrack> ConfigMovingTargets::trackOf(const TargetConfig& target) const {
  const auto i = positionOf(target);
  return i ? plan_.tracks[*i] : nullptr;
}

MovingSpec ConfigMovingTargets::movingSpec(const TargetConfig& t) {
  std::string label = "An unnamed target";
  if (t.name) {
    label = *t.name;
  } else if (t.motion && t.motion->designation) {
    label = *t.motion->designation;
  } else if (t.simbadId) {
    label = *t.simbadId;
  }
  // The label is chosen for messages and does not identify the target; the target id travels
  // beside it.
  return MovingSpec{t.targetId, label, t.motion, t.windowStartUtc, t.windowEndUtc, t.tailOffset};
}

// Fills in names and leaves the coordinates at their defaults, so the result can name a moving
// target but not place it.
DeepSkyObject ConfigMovingTargets::nameOnlyMovingDso(const TargetConfig& t) {
  DeepSkyObject d;
  d.catalog = t.catalog.value_or("SBDB");
  d.id = t.id.value_or(0);
  d.name = t.name ? *t.name : (t.motion && t.motion->designation ? *t.motion->designation : "Moving target");
  return d;
}

// ---- sky objects and rig ------------------------------------------------------------------

namespace {

// The text a target is looked up by; a target with none is the user's config to mend.
std::string identifierOf(const TargetConfig& t) {
  if (auto identifier = t.simbadIdentifierOrNull()) return *identifier;
  throw ConfigLoadError(TargetConfig::NO_IDENTIFIER);
}

// A moving target without a track, or whose track cannot place it, named by its name or
// else its designation.
std::runtime_error noUsableOrbit(const TargetConfig& target) {
  const std::optional<std::string> designation = target.motion ? target.motion->designation : std::nullopt;
  const std::string name = target.name ? *target.name : designation.value_or("");
  return std::runtime_error("'" + name + "' has no usable orbit");
}

}  // namespace

std::optional<DeepSkyObject> storedDso(const TargetConfig& t) {
  // Stored coordinates are ignored for a target with a motion, since its position depends on the
  // instant. One coordinate without the other counts as no position.
  if (t.motion || !t.raDeg || !t.decDeg) return std::nullopt;
  DeepSkyObject d;
  d.catalog = t.catalog.value_or("SIMBAD");
  d.id = t.id.value_or(0);
  // A target with neither name nor identifier throws here, even though its coordinates are known.
  d.name = t.name ? *t.name : identifierOf(t);
  d.raDeg = *t.raDeg;
  d.decDeg = *t.decDeg;
  d.type = t.objectType.value_or("");
  d.magnitude = t.magnitude;
  d.sizeArcmin = t.sizeArcmin;
  d.simbadMainId = t.simbadId;
  return d;
}

// Tries the sources in order: the track for a moving target, the coordinates in the config, and
// last the catalog, which may block on a lookup. A failure in any of them throws instead of giving
// an object without a position.
DeepSkyObject dsoFor(const TargetConfig& target, const SkyCatalog& catalog, const ConfigMovingTargets& moving) {
  if (target.motion) {
    const auto track = moving.trackOf(target);
    if (!track) throw noUsableOrbit(target);
    return placedDso(target, MovingTargets::dso(target.name, target.catalog, target.id, target.objectType,
                                                target.magnitude, target.sizeArcmin, *target.motion, *track,
                                                moving.referenceEpochSec()));
  }
  if (auto stored = storedDso(target)) return *stored;
  const std::string identifier = identifierOf(target);
  auto found = catalog.resolve(identifier);
  if (!found) throw std::runtime_error("SIMBAD could not resolve target: '" + identifier + "'");
  // The declination test is negated so that NaN fails it too; the right ascension merely has to be
  // finite.
  if (!std::isfinite(found->raDeg) || !(found->decDeg >= -90.0 && found->decDeg <= 90.0)) {
    throw std::runtime_error("SIMBAD gave no usable position for target: '" + identifier + "'");
  }
  return *found;
}

DeepSkyObject placedDso(const TargetConfig& target, DeepSkyObject placed) {
  // A track that cannot place the body at the night's reference instant is no orbit to plan by.
  if (!std::isfinite(placed.raDeg) || !std::isfinite(placed.decDeg)) throw noUsableOrbit(target);
  return placed;
}

// This is also the name that collected frames are matched by once normalised, so changing the
// order of preference changes which ledger entries a target is credited with.
std::string displayNameFor(const TargetConfig& target, const DeepSkyObject& dso) {
  if (target.name) return *target.name;
  if (dso.simbadMainId) return *dso.simbadMainId;
  return dso.name;
}

std::optional<double> fieldShortSideDegOf(const SessionConfig& config) {
  if (!config.optics) return std::nullopt;
  const auto optics = config.optics->toImagingOptics();
  if (!optics) return std::nullopt;
  const double width = optics->fovWidthDeg();
  const double height = optics->fovHeightDeg();
  // NaN is passed on by hand because std::min depends on the order of its arguments: min(NaN, 2)
  // gives NaN but min(2, NaN) gives 2. None means there are no usable optics, which callers can
  // tell apart from NaN.
  if (std::isnan(width) || std::isnan(height)) return std::numeric_limits<double>::quiet_NaN();
  return std::min(width, height);
}

// ---- target building --------------------------------------------------------------------

namespace {

bool isCandidate(const TargetConfig& t) {
  return t.enabled && t.category == TargetCategory::ACTIVE && !t.completedAtUtc;
}

// Shared by a target's own rows and a template's rows, which may differ in type. Types, capacities
// and credits run parallel to the rows, so index i means the same row in all of them.
template <class Row>
std::vector<FilterPlan> plansOf(const std::vector<Row>& rows, const TargetBuildInputs& in,
                                const std::function<std::int32_t(const std::string&)>& pool, bool freshDemand) {
  std::vector<std::string> types;
  std::vector<std::int32_t> capacities;
  for (const Row& r : rows) {
    types.push_back(r.type.name());
    capacities.push_back(collectedCapacityOf(r));
  }
  // All rows are apportioned in one call because the pool holds one figure per filter name; asking
  // row by row would credit the same seconds again to a second row of that filter.
  const std::vector<std::int32_t> credited = apportionCollectedSeconds(types, capacities, pool);
  std::vector<FilterPlan> plans;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    FilterPlan plan = [&] {
      // The fresh-demand flag reaches FilterConfig rows alone; for another row type it has no
      // effect.
      if constexpr (std::is_same_v<Row, FilterConfig>) {
        return buildFilterPlan(rows[i], in.profileMap, credited[i], in.variantMap, freshDemand);
      } else {
        return buildFilterPlan(rows[i], in.profileMap, credited[i], in.variantMap);
      }
    }();
    applyFilterRole(plan, in.filterRoles);
    plans.push_back(std::move(plan));
  }
  return plans;
}

}  // namespace

// Works in three passes: pick the candidates and find their sky objects, index all targets as
// possible owners of ledger entries, then turn each candidate's credited rows into a planning
// target. The config, catalog and moving pointers in the inputs must be set, and moving must be
// built from this same config, since it looks targets up by address.
BuiltTargets buildTargetsResolved(const TargetBuildInputs& in, const CollectedLedger& collected, bool freshDemand,
                                  const CollectedLedger& tonightCollected,
                                  const std::function<bool(const TargetConfig&)>& tonightAppliesTo) {
  const SessionConfig& config = *in.config;
  BuiltTargets out;
  // Candidates, and their sky objects one after the other.
  std::vector<std::pair<const TargetConfig*, DeepSkyObject>> pairs;
  for (const TargetConfig& t : config.targets) {
    if (!isCandidate(t)) continue;
    // The cheap exclusions come before dsoFor, which may wait for the catalog or throw, so a
    // target left out here cannot delay or stop the run.
    if (in.timeBound && in.timeBound(t)) continue;
    if (in.moving->refusalOf(t)) continue;
    pairs.emplace_back(&t, dsoFor(t, *in.catalog, *in.moving));
  }
  std::vector<LedgerTarget> ledgerTargets;
  for (const auto& [t, dso] : pairs) {
    ledgerTargets.push_back({normalizeTargetName(displayNameFor(*t, dso)), t->targetId, true});
  }
  // Targets that are not planned are indexed too, so the index knows them as possible owners of
  // collected frames. They go in under their configured name, without a sky lookup, and are told
  // apart by address, so equal records stay separate.
  for (const TargetConfig& t : config.targets) {
    const bool paired = std::any_of(pairs.begin(), pairs.end(), [&](const auto& p) { return p.first == &t; });
    if (!paired) ledgerTargets.push_back({normalizeTargetName(t.name.value_or("")), t.targetId, false});
  }
  // Built from the complete list before the loop below, which asks it for the owner of each entry.
  out.ledgerIndex = LedgerTargetIndex::of(ledgerTargets);

  for (const auto& [t, dso] : pairs) {
    const std::string displayName = displayNameFor(*t, dso);
    // Must repeat the name, id and flag entered in the index above, because ownership is decided
    // by comparing the whole record.
    const LedgerTarget self{normalizeTargetName(displayName), t->targetId, true};
    // Without a predicate, tonight's frames are applied to no target.
    const bool tonightApplies = tonightAppliesTo ? tonightAppliesTo(*t) : false;
    const auto ownedBySelf = [&](const CollectedEntry& e) {
      const auto owner = out.ledgerIndex.ownerOf(e);
      return owner && *owner == self;
    };
    if (!tonightApplies && std::any_of(tonightCollected.entries.begin(), tonightCollected.entries.end(), ownedBySelf)) {
      const std::string reason = "it was reviewed during tonight";
      loaderInfo("'" + displayName + "': tonight's collected frames are left to NINA's progress file (" + reason + ").");
      out.diagnostics.push_back("'" + displayName +
                                "': tonight's frames left to NINA's progress, not subtracted from the ledger (" +
                                reason + ").");
    }
    std::vector<CollectedEntry> tonightRows;
    for (const CollectedEntry& e : tonightCollected.entries) {
      // An entry with no frames but some integration still counts: 0 frames with 120 s is kept, 0
      // frames without seconds is dropped. These rows serve the report; the credit itself is
      // worked out in the pool below.
      if (ownedBySelf(e) && (e.count >= 1 || e.integrationSeconds.value_or(0) >= 1)) tonightRows.push_back(e);
    }
    if (tonightApplies && !tonightRows.empty()) {
      // Two targets can share a normalised name, so the name is listed once while each target gets
      // its own diagnostic line. Both are recorded before the demand check further down, so a
      // target left out there is still reported.
      if (std::find(out.tonightCredited.begin(), out.tonightCredited.end(), self.normalizedName) ==
          out.tonightCredited.end()) {
        out.tonightCredited.push_back(self.normalizedName);
      }
      out.diagnostics.push_back(tonightSubtractedLine(displayName, tonightRows));
    }
    // Remembers the collected seconds per filter for this one target, so a filter used by several
    // rows is summed once. It must be created afresh for each target, as the figures belong to
    // self.
    std::map<std::string, std::int32_t> pools;
    const auto pool = [&](const std::string& filter) {
      auto it = pools.find(filter);
      if (it != pools.end()) return it->second;
      std::int32_t seconds = demandSecondsFor(collected, out.ledgerIndex, self, filter);
      if (tonightApplies) {
        // Adds tonight's seconds to the ledger's, for example 3600 + 1200 = 4800, with a
        // saturating sum so that a huge total cannot wrap to a negative credit.
        seconds = addSaturating(seconds, demandSecondsFor(tonightCollected, out.ledgerIndex, self, filter));
      }
      pools.emplace(filter, seconds);
      return seconds;
    };
    std::vector<FilterPlan> plans;
    // A named template replaces the target's own filter rows entirely, and fresh demand is not
    // asked of it.
    if (t->templateName) {
      const auto it = in.templates.find(*t->templateName);
      if (it == in.templates.end()) {
        // An unknown template name ends the whole build, not just this target.
        throw std::runtime_error("Exposure template '" + *t->templateName + "' not found in config");
      }
      plans = plansOf(it->second.filters, in, pool, false);
    } else {
      plans = plansOf(t->filters, in, pool, freshDemand);
    }
    plans = mergeVariantCollisions(plans, displayName, !in.variantMap.empty());
    // Summed in 64 bits, after collisions are merged, so that many large rows cannot overflow.
    std::int64_t desired = 0;
    for (const FilterPlan& p : plans) desired += p.desiredIntegrationSeconds;
    // A target with no rows or less than one second left to collect is not planned, yet it stays
    // in the ledger index and keeps its claim on its frames.
    if (plans.empty() || desired < 1) continue;
    auto target = std::make_shared<Target>();
    target->dso = dso;
    target->filters = std::move(plans);
    target->displayName = displayName;
    target->minimumImagingTimeMinutes = t->minimumImagingTimeMinutes;
    target->rotationAngleDeg = t->rotationAngleDeg;
    target->mosaicId = t->mosaicId;
    target->panelLabel = t->panelLabel;
    target->mosaicName = t->mosaicName;
    target->targetId = t->targetId;
    out.targets.push_back(std::move(target));
  }
  return out;
}

// Keeps the targets alone; the diagnostics, the ledger index and the names credited for tonight
// are dropped, so a caller that needs them must use buildTargetsResolved.
std::vector<TargetRef> buildTargets(const TargetBuildInputs& in, const CollectedLedger& collected) {
  return buildTargetsResolved(in, collected).targets;
}

}  // namespace vesperline::loader
