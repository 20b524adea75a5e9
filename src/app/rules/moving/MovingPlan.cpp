/*
 * Decides which comets, asteroids and date-windowed targets can be planned and prepares what
 * planning needs for them. plan() takes each spec through the same steps: check the target id,
 * build the orbital track, parse the date window, then store either the results or one refusal
 * sentence. Its four result lists grow together by one entry per spec, refused or not, and the
 * MovingPlan queries rely on that when they use one index for specs, refusals, models and windows.
 * The queries only read the finished plan, so they can be called in any order and repeatedly.
 */
#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>

#include "app/rules/moving/MovingTargets.h"
#include "astronomy/orbits/TwoBody.h"

namespace vesperline::MovingTargets {

namespace {

// Absent ids are dropped here, so an empty entry from a caller matches no spec, and repeated ids
// collapse into one.
std::set<std::string> presentIds(const std::vector<std::optional<std::string>>& ids) {
  std::set<std::string> out;
  for (const auto& id : ids) {
    if (id) out.insert(*id);
  }
  return out;
}

// The reason a MovingSpec's date window cannot be planned, or its window (none without bounds).
struct WindowVerdict {
  std::optional<std::string> reason;
  std::optional<TargetWindow> window;
};

// The spec must already have a targetId, because the last line dereferences it; plan() checks that
// before calling.
WindowVerdict windowOf(const MovingSpec& spec) {
  if (!spec.windowStartUtc && !spec.windowEndUtc) return {};
  const auto start = spec.windowStartUtc ? parseUtc(*spec.windowStartUtc) : std::nullopt;
  const auto end = spec.windowEndUtc ? parseUtc(*spec.windowEndUtc) : std::nullopt;
  if ((spec.windowStartUtc && !start) || (spec.windowEndUtc && !end)) {
    // The bounds as written, an absent one as null.
    const auto bound = [](const std::optional<std::string>& b) { return b ? *b : std::string("null"); };
    return {"its date window (" + bound(spec.windowStartUtc) + " to " + bound(spec.windowEndUtc) +
                ") is not ISO-8601 UTC instants such as 2026-10-21T00:00:00Z",
            std::nullopt};
  }
  // An absent bound becomes the extreme of the integer range: a spec with only a start at second
  // 1000 gets the window from 1000 to the largest int64, open from then on.
  const std::int64_t s = start.value_or(std::numeric_limits<std::int64_t>::min());
  const std::int64_t e = end.value_or(std::numeric_limits<std::int64_t>::max());
  // Equal bounds are refused too, since such a window has no length.
  if (e <= s) return {"its date window ends before it starts", std::nullopt};
  return {std::nullopt, TargetWindow{*spec.targetId, s, e}};
}

}  // namespace

std::optional<std::int64_t> parseUtc(std::string_view text) {
  const auto instant = text::parseInstant(text);
  if (!instant) return std::nullopt;
  // Half a second before 1970 is second -1 plus 500,000,000 ns, so the result is -1, not 0.
  return instant->epochSecond;  // the nanoseconds are never negative: this is the floor
}

TrackOrReason trackOf(const MotionConfig& motion, const Location& site) {
  if (!motion.elements) return {nullptr, "its motion has no orbital elements"};
  const OrbitalElementsConfig& el = *motion.elements;
  std::string missing;
  // The loop gathers every absent key before refusing, so elements without e and om are reported
  // in one sentence as "no e, om". Passing this check is what allows the plain dereferences of
  // these five values further down.
  const std::pair<const char*, const std::optional<double>*> needed[] = {
      {"epochJdTdb", &el.epochJdTdb}, {"e", &el.e}, {"i", &el.i}, {"om", &el.om}, {"w", &el.w}};
  for (const auto& [key, value] : needed) {
    if (value->has_value()) continue;
    if (!missing.empty()) missing += ", ";
    missing += key;
  }
  if (!missing.empty()) return {nullptr, "its orbital elements have no " + missing};

  // Mean anomaly with a describes a closed ellipse, hence the limit e < 1. An asteroid with a, ma
  // and e = 0.1 takes this form; one with e = 1.2, or a comet at any e, needs q and tp even when a
  // and ma are given.
  const bool meanAnomalyForm = !motion.isComet() && el.a && el.ma && *el.e < 1;
  if (!meanAnomalyForm && (!el.q || !el.tp)) return {nullptr, "its orbital elements have neither q and tp nor a and ma"};
  std::optional<OsculatingElements> elements;
  try {
    elements = meanAnomalyForm
                   ? OsculatingElements::fromMeanAnomaly(*el.epochJdTdb, *el.a, *el.e, *el.i, *el.om, *el.w, *el.ma)
                   : OsculatingElements(*el.epochJdTdb, *el.q, *el.e, *el.i, *el.om, *el.w, *el.tp);
  } catch (const std::invalid_argument& refused) {  // the elements' own refusal
    return {nullptr, "its orbital elements are not usable (" + std::string(refused.what()) + ")"};
  }
  if (!std::isfinite(elements->inclinationDeg()) || !std::isfinite(elements->ascendingNodeDeg()) ||
      !std::isfinite(elements->argPerihelionDeg())) {
    return {nullptr, "its orbital elements are not finite"};
  }
  auto track = std::make_shared<const OrbitalTrack>(elements->values(), site);
  try {
    // One trial position at the epoch turns an orbit that cannot be computed into a refusal now,
    // before the track is handed out. Exceptions other than std::invalid_argument still leave the
    // function.
    const SkyPosition probe = track->positionAt(track->epochUtcSec());
    if (!std::isfinite(probe.raDeg) || !std::isfinite(probe.decDeg)) return {nullptr, "its orbit cannot be propagated"};
  } catch (const std::invalid_argument&) {  // the ephemeris refuses the elements
    return {nullptr, "its orbit cannot be propagated"};
  }
  return {std::move(track), std::nullopt};
}

// The track must not be null, because it is dereferenced once an offset applies; plan() calls this
// only for a spec that has a track. An unusable separation or angle falls back to the plain track
// and does not refuse the target.
MotionRef frameCenterModel(const OrbitalTrackRef& track, const std::optional<TailOffsetConfig>& offset) {
  if (!offset || !offset->separationArcsec || !std::isfinite(*offset->separationArcsec) ||
      !(*offset->separationArcsec > 0)) {
    return track;
  }
  const double angle = offset->angleFromTailDeg.value_or(0.0);
  if (!std::isfinite(angle)) return track;
  return std::make_shared<const TailOffsetTrack>(*track, *offset->separationArcsec, angle);
}

MovingPlan plan(const std::vector<MovingSpec>& specs, const Location& site) {
  // Specs are counted by id whether they move or not. If a comet and a fixed target both carry id
  // A, the count is 2 and the comet is refused, while the fixed target, which needs no id, still
  // passes. The count must be complete before the second loop, or the first of two sharers would
  // get through.
  std::map<std::string, int> carriers;
  for (const MovingSpec& s : specs) {
    if (s.targetId) ++carriers[*s.targetId];
  }
  MovingPlan out;
  out.specs = specs;
  for (const MovingSpec& spec : specs) {
    std::optional<std::string> reason;
    OrbitalTrackRef track;
    std::vector<TargetWindow> windows;
    if (spec.needsId()) {
      const std::string label = spec.motion ? "a comet or asteroid" : "a target with a date window";
      if (!spec.targetId) {
        reason = label + " needs a targetId to be planned, and it has none";
      } else if (carriers[*spec.targetId] >= 2) {
        reason = "its targetId " + *spec.targetId + " is shared with another target";
      } else {
        if (spec.motion) {
          TrackOrReason t = trackOf(*spec.motion, site);
          reason = std::move(t.reason);
          track = std::move(t.track);
        }
        // The window is judged only when the motion raised no reason, so a spec reports its first
        // problem alone. If the window is then refused, the track already built is dropped and
        // null is stored for it.
        if (!reason) {
          WindowVerdict w = windowOf(spec);
          reason = std::move(w.reason);
          if (w.window) windows.push_back(std::move(*w.window));
        }
      }
    }
    if (reason) {
      out.refusals.push_back(spec.displayName + " is left out of planning: " + *reason + ".");
      out.tracks.push_back(nullptr);
      out.models.push_back(nullptr);
      out.windowsBySpec.emplace_back();
    } else {
      out.refusals.push_back(std::nullopt);
      // The model has to be built before the track is moved into its list; after the move the
      // pointer is empty and the model would be null.
      out.models.push_back(track ? frameCenterModel(track, spec.activeTailOffset()) : nullptr);
      out.tracks.push_back(std::move(track));
      out.windowsBySpec.push_back(std::move(windows));
    }
  }
  return out;
}

std::vector<MotionEntry> MovingPlan::motionsFor(const std::vector<std::optional<std::string>>& ids) const {
  const std::set<std::string> wanted = presentIds(ids);
  std::vector<MotionEntry> out;
  std::set<std::string> seen;
  for (std::size_t i = 0; i < specs.size(); ++i) {
    const auto& id = specs[i].targetId;
    // The insertion into seen comes last in the chain, so a refused spec or one without a model
    // does not use up its id.
    if (!id || !models[i] || refusals[i] || !wanted.contains(*id) || !seen.insert(*id).second) continue;
    out.push_back(MotionEntry{*id, models[i]});
  }
  // std::string compares by unsigned byte, the code-point order of UTF-8 text.
  std::stable_sort(out.begin(), out.end(),
                   [](const MotionEntry& a, const MotionEntry& b) { return a.targetId < b.targetId; });
  return out;
}

std::vector<TargetWindow> MovingPlan::windowsFor(const std::vector<std::optional<std::string>>& ids) const {
  const std::set<std::string> wanted = presentIds(ids);
  std::vector<TargetWindow> out;
  for (std::size_t i = 0; i < specs.size(); ++i) {
    const auto& id = specs[i].targetId;
    if (!id || refusals[i] || !wanted.contains(*id)) continue;
    for (const TargetWindow& w : windowsBySpec[i]) {
      if (std::find(out.begin(), out.end(), w) == out.end()) out.push_back(w);
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const TargetWindow& a, const TargetWindow& b) {
    if (a.targetId != b.targetId) return a.targetId < b.targetId;
    return a.startEpochSec < b.startEpochSec;
  });
  return out;
}

std::vector<std::pair<std::string, TailOffsetConfig>> MovingPlan::activeTailOffsets() const {
  std::vector<std::pair<std::string, TailOffsetConfig>> out;
  for (std::size_t i = 0; i < specs.size(); ++i) {
    if (!specs[i].targetId || refusals[i]) continue;
    if (auto active = specs[i].activeTailOffset()) out.emplace_back(*specs[i].targetId, std::move(*active));
  }
  return out;
}

std::set<std::string> MovingPlan::inactiveTailOffsetIds() const {
  std::set<std::string> out;
  for (std::size_t i = 0; i < specs.size(); ++i) {
    if (!specs[i].targetId || refusals[i]) continue;
    if (TailOffsets::isStoredInactive(specs[i].motion, specs[i].tailOffset)) out.insert(*specs[i].targetId);
  }
  return out;
}

std::set<std::string> MovingPlan::gravityOnlyIds() const {
  std::set<std::string> out;
  // Refusals are not consulted here, unlike in the other queries, so the id of a refused spec can
  // be in the set.
  for (const MovingSpec& s : specs) {
    if (s.targetId && s.motion && s.motion->elements && s.motion->elements->nonGravitational == false) {
      out.insert(*s.targetId);
    }
  }
  return out;
}

}  // namespace vesperline::MovingTargets
