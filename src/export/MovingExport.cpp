/*
 * Decides how each moving target of a night is exported, as an Orbitals container or as a plain
 * target that is re-centered, and writes the notes that tell the user so. movingRunPlans ranks the
 * targets by their first start and picks a form for each. recenterChunks cuts a run at its
 * re-centers, and the chunk helpers give the times used for aiming and handing over.
 * movingExportNotes rebuilds the night's runs, plans them and joins the sentences on trail and
 * tail offset. Targets are matched through their ids, or by address where they have none.
 */
#include "export/MovingExport.h"
#include "export/VisitExport.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "astronomy/Constants.h"
#include "astronomy/MosaicGeometry.h"
#include "base/Saturate.h"
#include "support/text/NumberText.h"
#include "support/text/UnicodeCase.h"
#include "support/text/UnicodeText.h"

namespace vesperline::exporter {
namespace {

using json::Value;

// A name of nothing but ASCII white space counts as missing, the same as no name.
bool blank(const std::optional<std::string>& s) { return !s || text::trimAsciiSpace(*s).empty(); }

// Whole degrees folded into 0..359.
std::int64_t wholeDegrees(double deg) {
  // Halves round up, and the remainder keeps the dividend's sign in C++, hence the correction
  // below: 359.6 becomes 360 and then 0, and -90.2 becomes -90 and then 270.
  const std::int64_t rounded = truncToInt64(std::floor(deg + 0.5));
  const std::int64_t r = rounded % 360;
  return r < 0 ? r + 360 : r;
}

// Falls back to 10 minutes when no interval is set or it is below 1; movingExportNotes tells the
// user about the second case.
std::int32_t recenterInterval(const ImagingSession& session) {
  const std::optional<std::int32_t>& asked = session.movingRecenterMinutes();
  return asked && *asked >= 1 ? *asked : 10;
}

}  // namespace

// Keeps one plan per Target object: a second plan for the same address replaces the first in its
// place, so the order of first insertion stays.
void MovingRunPlans::put(MovingRunPlan plan) {
  for (MovingRunPlan& p : plans_) {
    if (p.target.get() == plan.target.get()) {
      p = std::move(plan);
      return;
    }
  }
  plans_.push_back(std::move(plan));
}

// Looks for the very object first and falls back to an equal id, so a copy of a target still finds
// its plan. A target without an id can be found by address alone. The pointer refers into the plan
// list, so a later put may invalidate it.
const MovingRunPlan* MovingRunPlans::get(const Target* target) const {
  if (!target) return nullptr;
  for (const MovingRunPlan& p : plans_) {
    if (p.target.get() == target) return &p;
  }
  if (!target->targetId) return nullptr;
  for (const MovingRunPlan& p : plans_) {
    if (p.target && p.target->targetId == target->targetId) return &p;
  }
  return nullptr;
}

std::string MovingDegrade::onePerNight(const std::string& winner) {
  return "only one Orbitals container runs per night unless the NINA plugin finds an Orbitals at or above the version "
         "it requires for the fix to Orbitals' bug #9/#10 and that fix is confirmed, and " +
         winner + " ranks higher in the priority order";
}

// The first entry with the target's id wins. The pointer is borrowed from the session's entry, so
// it must not outlive that model; null means the target has no id or no motion.
const MotionModel* motionOf(const ImagingSession& session, const Target& target) {
  if (!target.targetId) return nullptr;
  for (const MotionEntry& m : session.motions()) {
    if (m.targetId == *target.targetId) return m.model.get();
  }
  return nullptr;
}

// A dynamic_cast of null is null, so one null result covers both a target without motion and one
// whose model is of another type.
const TailOffsetTrack* tailOffsetOf(const ImagingSession& session, const Target& target) {
  return dynamic_cast<const TailOffsetTrack*>(motionOf(session, target));
}

// The test that `a` has an id matters: two empty optionals compare equal, and without it two
// different targets lacking ids would pass as the same one.
bool sameMovingTarget(const Target& a, const Target& b) {
  if (&a == &b) return true;
  return a.targetId && a.targetId == b.targetId;
}

MovingRunPlans movingRunPlans(const std::vector<LockRun>& runs, const ImagingSession& session,
                              const MovingExport& moving) {
  MovingRunPlans plans;
  if (session.motions().empty()) return plans;
  std::set<std::string> moved;
  for (const MotionEntry& m : session.motions()) moved.insert(m.targetId);
  struct Candidate {
    TargetRef target;
    std::int64_t firstStart;
  };
  std::vector<Candidate> candidates;
  std::map<std::string, std::size_t> byId;
  for (const LockRun& run : runs) {
    if (!run.target || !run.target->targetId || !moved.contains(*run.target->targetId)) continue;
    // The map holds each id's index in `candidates`. The size is read before the push, so it is
    // the index the new entry is about to get.
    const auto [it, fresh] = byId.try_emplace(*run.target->targetId, candidates.size());
    if (fresh) {
      candidates.push_back(Candidate{run.target, run.startEpochSec()});
    } else {
      // Runs need not come in time order; the earliest start among a target's runs decides its
      // rank.
      candidates[it->second].firstStart = std::min(candidates[it->second].firstStart, run.startEpochSec());
    }
  }
  if (candidates.empty()) return plans;
  // Equal starts are ordered by lower-cased name, and equal names keep the order of their first
  // runs, so the same input gives the same ranks.
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.firstStart != b.firstStart) return a.firstStart < b.firstStart;
    return text::toLowerCase(a.target->displayName) < text::toLowerCase(b.target->displayName);
  });
  std::optional<std::string> winner;
  for (std::size_t k = 0; k < candidates.size(); ++k) {
    const TargetRef& target = candidates[k].target;
    const auto rank = static_cast<std::int32_t>(k + 1);
    // The tests run from general to specific, and the first that fails supplies the reason shown
    // to the user. Their order also guards the last branch, which dereferences the identity, its
    // name and its object type.
    const OrbitalsIdentity* identity = moving.identityOf(*target->targetId);
    if (!moving.orbitalsInstalled) {
      plans.put(MovingRunPlan::stock(target, rank));
    } else if (!moving.importerBuildsOrbitals) {
      plans.put(MovingRunPlan::stock(target, rank, moving.noImporterReason));
    } else if (!identity || blank(identity->orbitalsName)) {
      plans.put(MovingRunPlan::stock(target, rank, std::string(MovingDegrade::NO_NAME)));
    } else if (!identity->objectType) {
      plans.put(MovingRunPlan::stock(target, rank, std::string(MovingDegrade::UNKNOWN_KIND)));
    } else if (!moving.importerOffsetsOrbitals && tailOffsetOf(session, *target)) {
      plans.put(MovingRunPlan::stock(target, rank, std::string(MovingDegrade::NO_OFFSET)));
    } else if (winner && !moving.orbitalsEveryTarget) {
      plans.put(MovingRunPlan::stock(target, rank, MovingDegrade::onePerNight(*winner)));
    } else {
      plans.put(MovingRunPlan{MovingRunPlan::Kind::ORBITALS, target, rank, *identity->orbitalsName,
                              *identity->objectType, std::nullopt});
      // The winner is set only when a target really gets an Orbitals container, so one that fell
      // back does not use up the night's place. If rank 1 has no name, rank 2 can win, and rank 3
      // is then told that rank 2 ranks higher.
      if (!winner) winner = target->displayName;
    }
  }
  return plans;
}

// Cuts a run before each RECENTER slot, so a later chunk opens with its own re-center. A run
// without re-centers, or with fewer than two groups left after merging, comes back whole with its
// slots untouched.
std::vector<LockRun> recenterChunks(const LockRun& run) {
  const auto isRecenter = [](const ScheduleSlot& s) { return s.type == SlotType::RECENTER; };
  if (run.slots.empty() || std::none_of(run.slots.begin(), run.slots.end(), isRecenter)) return {run};
  const auto hasImaging = [](const std::vector<ScheduleSlot>& g) {
    return std::any_of(g.begin(), g.end(), [](const ScheduleSlot& s) { return s.isImaging(); });
  };
  // Starting with one group gives the slots before the first re-center a place. If the run opens
  // with a re-center this group stays empty and is merged away below.
  std::vector<std::vector<ScheduleSlot>> groups(1);
  for (const ScheduleSlot& s : run.slots) {
    if (isRecenter(s)) {
      // What stood between the last exposure and the re-center belongs to no chunk.
      std::vector<ScheduleSlot>& ending = groups.back();
      const auto lastImaging = std::find_if(ending.rbegin(), ending.rend(), [](const ScheduleSlot& x) { return x.isImaging(); });
      // base() of the reverse iterator points just past the last imaging slot, so the erase keeps
      // that slot and drops what follows. A group without imaging is left whole for the merge
      // below.
      if (lastImaging != ending.rend()) ending.erase(lastImaging.base(), ending.end());
      groups.emplace_back();
    }
    groups.back().push_back(s);
  }
  std::size_t i = 0;
  while (groups.size() >= 2 && i < groups.size()) {
    if (hasImaging(groups[i])) {
      ++i;
      continue;
    }
    // A group without frames cannot be a chunk, so its slots go to the front of the next group, or
    // to the end of the previous one if it is the last. Time order is kept both ways. `i` stays
    // put because the next group has moved into this place: image | re-center | re-center, image
    // becomes image | re-center, re-center, image.
    std::vector<ScheduleSlot> moved = std::move(groups[i]);
    groups.erase(groups.begin() + static_cast<std::ptrdiff_t>(i));
    if (i < groups.size()) {
      groups[i].insert(groups[i].begin(), moved.begin(), moved.end());
    } else {
      groups[i - 1].insert(groups[i - 1].end(), moved.begin(), moved.end());
    }
  }
  if (groups.size() == 1) return {run};
  std::vector<LockRun> chunks;
  for (std::vector<ScheduleSlot>& g : groups) {
    // The search cannot come back empty: with two or more groups left, the loop above has ended
    // only after finding imaging in each. The start is copied out before the slots are moved into
    // the chunk.
    const auto first = std::find_if(g.begin(), g.end(), [](const ScheduleSlot& s) { return s.isImaging(); });
    const std::int64_t firstImaging = first->startEpochSec;
    chunks.push_back(LockRun{run.target, std::move(g), firstImaging});
  }
  return chunks;
}

// Measures from the first frame, not from the run's start, so time spent on slewing or centering
// does not pull the middle forward.
std::int64_t chunkCenterEpochSec(const LockRun& run) {
  return midpointTowardZero(run.firstImagingEpochSec, run.endEpochSec());
}

// A run that opens with a re-center takes over when that re-center starts, since the centering is
// part of it; others take over at their first frame. The run must hold at least one slot, because
// front() of an empty vector is undefined.
std::int64_t handoffInto(const LockRun& run) {
  return run.slots.front().type == SlotType::RECENTER ? run.startEpochSec() : run.firstImagingEpochSec;
}

// Name and object type are written whenever they are known, whatever kind the plan has, so a plain
// container carries them too. Each is tested separately, and a missing one leaves its key out.
ExtraKeys movingContainerProperties(const MovingRunPlan& plan, const MovingExport& moving) {
  ExtraKeys keys;
  keys.emplace_back("VesperlineMovingRank", Value::integer(plan.rank));
  const OrbitalsIdentity* identity =
      plan.target && plan.target->targetId ? moving.identityOf(*plan.target->targetId) : nullptr;
  if (identity && !blank(identity->orbitalsName)) {
    keys.emplace_back("VesperlineOrbitalsName", Value::string(*identity->orbitalsName));
  }
  if (identity && identity->objectType) {
    keys.emplace_back("VesperlineOrbitalsObjectType", Value::integer(*identity->objectType));
  }
  return keys;
}

std::optional<OrbitalsOffset> orbitalsOffsetAt(const ImagingSession& session, const Target& target,
                                               std::int64_t epochSec) {
  const TailOffsetTrack* track = tailOffsetOf(session, target);
  // Written as a negated comparison so that a NaN separation is turned away along with zero and
  // negative ones.
  if (!track || !(track->separationArcsec() > 0.0)) return std::nullopt;
  return OrbitalsOffset{track->separationArcsec(), track->absolutePaAt(epochSec)};
}

// ---- Notes ------------------------------------------------------------------------------

std::string fmt1(double v) { return text::formatFixed(v, 1); }
std::string fmt2(double v) { return text::formatFixed(v, 2); }

// A re-center is budgeted at a quarter of a full slew, center and rotate. Both steps drop
// fractions: 5 minutes give 300 s and then 75 s.
std::int64_t recenterCostSec(const ImagingSession& session) {
  return truncToInt64(session.criteria().slewCenterRotateMinutes * 60.0) / 4;
}

// Takes the speed from the target's first run in list order, but the exposure from the longest sub
// in all its runs. None when the target has no motion or no run.
std::optional<MovingTrail> movingTrail(const Target& target, const std::vector<LockRun>& runs,
                                       const ImagingSession& session, std::optional<double> pixelScale) {
  const MotionModel* motion = motionOf(session, target);
  if (!motion) return std::nullopt;
  const OrbitalTrack& orbit = motion->orbit();
  const LockRun* first = nullptr;
  MovingTrail trail;
  for (const LockRun& run : runs) {
    if (!run.target || !sameMovingTarget(*run.target, target)) continue;
    if (!first) first = &run;
    for (const ScheduleSlot& s : run.slots) {
      if (s.isImaging() && s.block) trail.exposureSec = std::max(trail.exposureSec, s.block->filterPlan.exposureSeconds);
    }
  }
  if (!first) return std::nullopt;
  const std::int64_t c = chunkCenterEpochSec(*first);
  // The positions are taken at 30 s before and 30 s after the middle (subtracting -30 adds), so
  // they lie one minute apart and their separation in arcseconds is already the rate per minute.
  // At 2.0 per minute, a 120 s sub trails 2.0 * 120 / 60 = 4.0 arcseconds.
  const SkyPosition before = orbit.positionAt(saturatingDifference(c, 30));
  const SkyPosition after = orbit.positionAt(saturatingDifference(c, -30));
  trail.arcsecPerMin = angularSeparationDeg(before.raDeg, before.decDeg, after.raDeg, after.decDeg) * ARCSEC_PER_DEG;
  trail.perSubArcsec = trail.arcsecPerMin * trail.exposureSec / 60.0;
  // A missing, non-finite or non-positive scale is left unset, which trailSentence reports as
  // unknown optics.
  if (pixelScale && std::isfinite(*pixelScale) && *pixelScale > 0.0) trail.scale = pixelScale;
  return trail;
}

std::string trailSentence(const Target& target, const std::vector<LockRun>& runs, const ImagingSession& session,
                          std::optional<double> pixelScale) {
  const std::optional<MovingTrail> trail = movingTrail(target, runs, session, pixelScale);
  if (!trail) return {};
  const std::string sub = std::to_string(trail->exposureSec);
  std::string s = "Motion during one " + sub + " s sub: " + fmt1(trail->arcsecPerMin) + "\u2033/min \u00d7 " + sub +
                  " s = " + fmt1(trail->perSubArcsec) + "\u2033";
  // Must return before px() is dereferenced below, because a trail in pixels needs the scale.
  if (!trail->scale) return s + " (this rig states no optics, so the trail in pixels is not known)";
  const double px = *trail->px();
  s += " against " + fmt2(*trail->scale) + "\u2033/px, so ";
  // Judged before rounding: 0.9 px is reported as less than a pixel and not as about 1, while 2.7
  // px reads as about 3.
  if (px < 1.0) return s + "it moves less than a pixel";
  return s + "it trails about " + std::to_string(truncToInt64(std::floor(px + 0.5))) + " px";
}

// Opens with a full stop because it is appended straight to the Orbitals note; empty when the
// target has no tail offset or no run. The tail's direction is taken at the middle of the target's
// first listed run and stands for the whole night.
std::string tailOffsetSentence(const Target& target, const std::vector<LockRun>& runs, const ImagingSession& session) {
  const TailOffsetTrack* track = tailOffsetOf(session, target);
  if (!track) return {};
  const auto run = std::find_if(runs.begin(), runs.end(),
                                [&](const LockRun& r) { return r.target && sameMovingTarget(*r.target, target); });
  if (run == runs.end()) return {};
  const TailDirection tail = track->base().tailAt(chunkCenterEpochSec(*run));
  std::string s = ". Framed " + fmt1(track->separationArcsec() / 60.0) + "\u2032 off the head, " +
                  std::to_string(wholeDegrees(track->angleFromTailDeg())) + "\u00b0 from the tail (tail PA " +
                  std::to_string(wholeDegrees(tail.positionAngleDeg)) + "\u00b0 tonight)";
  // The wording changes only by this added clause; the angles above are printed either way.
  if (tail.alongLineOfSight()) {
    s += "; its phase angle is " + fmt1(tail.phaseAngleDeg) +
         "\u00b0 tonight, so its tail lies nearly along the line of sight and its direction on the sky says little";
  }
  return s;
}

std::vector<std::string> movingExportNotes(const Schedule& schedule, const ImagingSession& session,
                                           std::int32_t nightIndex, const MovingExport& moving,
                                           const std::vector<FilterDefinition>& filters) {
  std::vector<TwilightRange> nights = session.twilightRanges();
  // The index counts nights by start time, so a copy of the ranges is sorted before it is used; an
  // index outside them gives no notes.
  std::stable_sort(nights.begin(), nights.end(),
                   [](const TwilightRange& a, const TwilightRange& b) { return a.first < b.first; });
  if (nightIndex < 0 || static_cast<std::size_t>(nightIndex) >= nights.size()) return {};
  // Notes are drawn from the runs the export itself would build for this night, so that ranks and
  // re-center counts agree with these inputs.
  const std::vector<LockRun> runs =
      nightExportRuns(schedule, session, nights[static_cast<std::size_t>(nightIndex)], moving, filters).runs;
  const MovingRunPlans plans = movingRunPlans(runs, session, moving);
  if (plans.empty()) return {};
  const std::string every = std::to_string(recenterInterval(session));
  std::vector<std::string> notes;
  bool anyStock = false;
  for (const MovingRunPlan& plan : plans.values()) {
    const Target& target = *plan.target;
    if (plan.kind == MovingRunPlan::Kind::ORBITALS) {
      const TailOffsetTrack* tail = tailOffsetOf(session, target);
      notes.push_back(target.displayName + ": exported as an Orbitals container (\"" + plan.orbitalsName +
                      "\") \u2014 NINA's Orbitals plugin " +
                      (tail && tail->separationArcsec() > 0.0
                           ? "keeps the frame a fixed angle and distance from it as it moves"
                           : "keeps it at its live position") +
                      " and sets the mount's tracking rate to follow it; sidereal tracking is restored after it. If "
                      "that NINA's Orbitals is missing or does not know the name, the NINA plugin re-centers it every " +
                      every + " min instead and says so" + tailOffsetSentence(target, runs, session));
      continue;
    }
    anyStock = true;
    std::string note =
        target.displayName + ": exported as a plain target re-centered every " + every + " min at the positions Vesperline computes";
    if (plan.whyNotOrbitals) note += ", not as an Orbitals container: " + *plan.whyNotOrbitals;
    std::int64_t recenters = 0;
    for (const LockRun& run : runs) {
      if (run.target && sameMovingTarget(*run.target, target)) {
        // The first chunk needs no re-center of its own, so a run in three chunks adds 2 and an
        // uncut run adds 0.
        recenters += static_cast<std::int64_t>(recenterChunks(run).size()) - 1;
      }
    }
    if (recenters == 0) {
      note += "; no visit tonight lasts long enough to need a re-center, so each is centered once, for its middle";
    } else {
      note += "; " + std::to_string(recenters) + " re-center" + (recenters == 1 ? "" : "s") + " tonight, each about " +
              std::to_string(recenterCostSec(session)) + " s, which the plan budgets";
    }
    note += ". ";
    // An empty optional never equals a string, so a plan without a reason skips this sentence.
    if (plan.whyNotOrbitals == std::string(MovingDegrade::NO_OFFSET)) note += "Between re-centers it is not tracked. ";
    note += trailSentence(target, runs, session, moving.pixelScaleArcsecPerPx);
    notes.push_back(std::move(note));
  }
  const std::optional<std::int32_t>& asked = session.movingRecenterMinutes();
  // Mentioned only if some target is exported as a plain one, since those are the targets
  // re-centered at the interval as a matter of course.
  if (asked && *asked < 1 && anyStock) {
    notes.push_back("The re-center interval " + std::to_string(*asked) +
                    " min is not a whole number of minutes from 1 up, so the default 10 min is used");
  }
  return notes;
}

}  // namespace vesperline::exporter
