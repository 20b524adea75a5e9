/*
 * Works out, for each target, filter plan and night, how many time bins can be imaged and which
 * condition blocks a night that has none. diagnoseFeasibilityWithMasks drives it: nightSky places
 * the Moon once per night, targetTrack follows one target through that night, and diagnoseNight
 * joins the two under a plan's Moon rule. The arrays of a night are filled by loops with the same
 * stepping, so one index means the same bin in all of them. The report methods near the top work
 * only on stored results and do not sample the sky again.
 */
#include "optimizer/Feasibility.h"

#include <algorithm>
#include <limits>

#include "astronomy/AltAzCalculator.h"
#include "astronomy/MoonCalculator.h"
#include "base/Saturate.h"
#include "astronomy/TimeScales.h"
#include "model/ImagingSession.h"
#include "optimizer/FilterAvailability.h"
#include "optimizer/TimeBins.h"
#include "base/Doubles.h"

namespace vesperline::optimizer {

const char* toString(BlockReason reason) {
  switch (reason) {
    case BlockReason::NONE: return "NONE";
    case BlockReason::ALTITUDE: return "ALTITUDE";
    case BlockReason::MOON: return "MOON";
    case BlockReason::ALTITUDE_AND_MOON: return "ALTITUDE_AND_MOON";
    case BlockReason::NO_DEMAND: return "NO_DEMAND";
    case BlockReason::OUTSIDE_WINDOW: return "OUTSIDE_WINDOW";
    case BlockReason::SWITCHED_OFF: return "SWITCHED_OFF";
  }
  // Reached only by a value outside the enumerators, such as a cast integer. The switch has no
  // default, so a compiler can still warn about a reason that has no case.
  return "NONE";
}

bool operator==(const NightFilterFeasibility& a, const NightFilterFeasibility& b) {
  return a.nightIdx == b.nightIdx && a.feasibleBins == b.feasibleBins && a.reason == b.reason &&
         sameDouble(a.peakAltitudeDeg, b.peakAltitudeDeg) && sameDouble(a.bestSeparationDeg, b.bestSeparationDeg) &&
         sameDouble(a.requiredSeparationDeg, b.requiredSeparationDeg);
}

// Adds in 64 bits so that many nights cannot overflow, then caps the sum at the 32-bit maximum.
// isBlockedEveryNight relies on the result being 0 only when no night has a feasible bin, which
// holds because counts are not negative.
std::int32_t FilterFeasibility::feasibleBins() const {
  std::int64_t sum = 0;
  for (const auto& n : nights) sum += n.feasibleBins;
  return static_cast<std::int32_t>(std::min<std::int64_t>(sum, std::numeric_limits<std::int32_t>::max()));
}

bool FilterFeasibility::isSwitchedOff() const {
  // all_of is true for an empty range, so without the first test a plan with no nights would count
  // as switched off and meetsMinimumImagingTime would subtract its demand.
  return !nights.empty() &&
         std::all_of(nights.begin(), nights.end(), [](const auto& n) { return n.reason == BlockReason::SWITCHED_OFF; });
}

BlockReason FilterFeasibility::primaryReason() const {
  // Reasons in order of first appearance among the blocked nights, with their counts.
  std::vector<std::pair<BlockReason, int>> counts;
  for (const auto& n : nights) {
    // One feasible bin is enough for a night not to count as blocked, so its reason takes no part
    // in the vote.
    if (n.feasibleBins != 0) continue;
    auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == n.reason; });
    if (it == counts.end()) {
      counts.emplace_back(n.reason, 1);
    } else {
      ++it->second;
    }
  }
  if (counts.empty()) return BlockReason::NONE;
  auto best = counts.begin();
  for (auto it = counts.begin() + 1; it != counts.end(); ++it) {
    // The strict comparison lets the earlier reason win a tie: MOON, ALTITUDE, ALTITUDE, MOON
    // counts two of each and returns MOON.
    if (it->second > best->second) best = it;
  }
  return best->first;
}

bool operator==(const FilterFeasibility& a, const FilterFeasibility& b) {
  return a.filterPlan == b.filterPlan && a.nights == b.nights;
}

bool TargetFeasibility::isSchedulable() const {
  return std::any_of(filters.begin(), filters.end(), [](const auto& f) { return !f.isBlockedEveryNight(); });
}

std::int64_t TargetFeasibility::totalFeasibleSec() const {
  std::int64_t sum = 0;
  for (std::int64_t s : feasibleSecondsByNight) sum += s;
  return sum;
}

std::int64_t TargetFeasibility::bestUninterruptedFeasibleSec() const {
  std::int64_t best = 0;
  for (std::int64_t s : longestUninterruptedFeasibleSec) best = std::max(best, s);
  return best;
}

// Tests whether some night offers an unbroken run as long as the target's minimum imaging time.
// With no nights it returns true before the target is dereferenced; otherwise target must not be
// null.
bool TargetFeasibility::meetsMinimumImagingTime() const {
  if (longestUninterruptedFeasibleSec.empty()) return true;
  const std::int64_t minimum = static_cast<std::int64_t>(target->minimumImagingTimeMinutes) * 60;
  std::int64_t remaining = 0;
  for (const FilterPlan& p : target->filters) remaining += p.desiredIntegrationSeconds;
  for (const FilterFeasibility& f : filters) {
    // Demand that cannot be planned must not raise the bar. With a minimum of 60 minutes (3600 s)
    // and plans of 3000 s and 5000 s, switching off the second leaves 3000 s, so the target passes
    // below without needing a 3600 s run.
    if (f.isSwitchedOff()) remaining -= f.filterPlan.desiredIntegrationSeconds;
  }
  if (remaining <= minimum) return true;
  return std::any_of(longestUninterruptedFeasibleSec.begin(), longestUninterruptedFeasibleSec.end(),
                     [&](std::int64_t s) { return s >= minimum; });
}

bool operator==(const TargetFeasibility& a, const TargetFeasibility& b) {
  return sameTarget(a.target, b.target) && a.filters == b.filters &&
         a.longestUninterruptedFeasibleSec == b.longestUninterruptedFeasibleSec &&
         a.feasibleSecondsByNight == b.feasibleSecondsByNight;
}

std::vector<TargetFeasibility> FeasibilityReport::insufficientContiguousTime() const {
  std::vector<TargetFeasibility> out;
  for (const auto& t : targets) {
    // A target blocked in every plan is left out, since its trouble is not the length of the runs.
    if (t.isSchedulable() && !t.meetsMinimumImagingTime()) out.push_back(t);
  }
  return out;
}

std::int32_t binCount(const TwilightRange& night, std::int64_t binSec) {
  const std::int64_t length = saturatingDifference(night.last, night.first);
  if (length < 1) return 0;
  // Rounds up by testing the remainder, which avoids the overflow that adding binSec - 1 to a huge
  // length could cause. A night of 3700 s in 300 s bins gives 12 + 1 = 13. binSec must not be
  // zero.
  const std::int64_t bins = length / binSec + (length % binSec != 0 ? 1 : 0);
  return static_cast<std::int32_t>(std::min<std::int64_t>(bins, std::numeric_limits<std::int32_t>::max()));
}

std::int64_t longestRun(const std::vector<bool>& bins) {
  std::int64_t best = 0;
  std::int64_t run = 0;
  for (bool b : bins) {
    // A false bin resets the run, so true, true, false, true gives 2; an empty list gives 0.
    run = b ? run + 1 : 0;
    best = std::max(best, run);
  }
  return best;
}

namespace {

// What one night's Moon looks like to every target. The age is a single value for the night, while
// altitude and position are held per bin.
struct NightSky {
  double moonAgeDays = 0.0;
  std::vector<double> moonAltDeg;
  std::vector<SkyPosition> moon;  // the Moon at each bin, placed once for every target
};

// One target through one night, independent of any filter plan, so all its plans can share it. The
// four arrays have equal length.
struct TargetTrack {
  std::vector<double> altDeg;
  std::vector<bool> altOk;
  std::vector<double> sepDeg;
  std::vector<bool> inWindow;
};

// One plan's verdict for a night with the bin arrays behind it. moonOkBins ignores the altitude,
// while okBins needs both conditions.
struct NightDiagnosis {
  NightFilterFeasibility night;
  std::vector<bool> okBins;
  std::vector<bool> moonOkBins;
};

// One instant stands for the whole night: the Moon's age and the fallback separation in
// diagnoseNight are both taken here.
std::int64_t midOf(const TwilightRange& night) { return midpointTowardZero(night.first, night.last); }

NightSky nightSky(const TwilightRange& night, std::int64_t binSec, const ImagingSession& session) {
  NightSky sky;
  // targetTrack must step exactly like this loop, because it looks up these Moon positions by bin
  // index.
  for (std::int64_t t = night.first; t < night.last; t = nextStepBefore(t, night.last, binSec)) {
    const SkyPosition moon = MoonCalculator::moonRaDec(t);
    sky.moon.push_back(moon);
    sky.moonAltDeg.push_back(AltAzCalculator::altitudeDeg(moon.raDeg, moon.decDeg, session.location(), t));
  }
  sky.moonAgeDays = MoonCalculator::moonAgeDaysAtJd(JulianDate::fromEpochSec(midOf(night)));
  return sky;
}

TargetTrack targetTrack(const Target& target, const TwilightRange& night, std::int64_t binSec, const NightSky& sky,
                        const ImagingSession& session) {
  TargetTrack track;
  const TargetWindowGate& gate = session.windowGate();
  const TargetPositions& positions = session.positions();
  for (std::int64_t t = night.first; t < night.last; t = nextStepBefore(t, night.last, binSec)) {
    track.inWindow.push_back(gate.allows(target, t));
    const double ra = positions.raDegAt(target, t);
    const double dec = positions.decDegAt(target, t);
    const AltAz altAz = AltAzCalculator::compute(ra, dec, session.location(), t);
    track.altDeg.push_back(altAz.altitudeDeg);
    // The floor is looked up by azimuth, so the same altitude may pass in one direction and fail
    // in another.
    track.altOk.push_back(altAz.altitudeDeg >= altitudeFloorAt(session.criteria(), altAz.azimuthDeg));
    // Before the push, the size of sepDeg is the index of the current bin, which selects the Moon
    // position for this same instant.
    track.sepDeg.push_back(MoonCalculator::angularSeparationDeg(ra, dec, sky.moon[track.sepDeg.size()]));
  }
  return track;
}

// Judges one plan in one night in a single pass: it fills the masks, counts how many open bins
// pass each condition, and derives the reason from those counts afterwards.
NightDiagnosis diagnoseNight(const FilterPlan& plan, std::int32_t nightIdx, const TwilightRange& night,
                             const NightSky& sky, const TargetTrack& track, const ImagingSession& session,
                             const OptimizationCriteria& criteria) {
  const std::size_t bins = track.inWindow.size();
  NightDiagnosis d;
  d.okBins.assign(bins, false);
  d.moonOkBins.assign(bins, false);
  std::int32_t windowBins = 0, upBins = 0, moonBins = 0, okCount = 0;
  double peak = -std::numeric_limits<double>::infinity();
  bool haveBest = false;
  double bestMargin = 0.0, bestSep = 0.0, bestRequired = 0.0;
  const MoonAvoidanceProfile* profile = plan.moonProfile.get();
  for (std::size_t i = 0; i < bins; ++i) {
    // Bins with the window closed enter no count, no mask and not the peak altitude.
    if (!track.inWindow[i]) continue;
    ++windowBins;
    const double required = moonRequired(profile, criteria, sky.moonAgeDays, sky.moonAltDeg[i]);
    const bool up = track.altOk[i];
    const bool moonOk = track.sepDeg[i] >= required;
    if (up) ++upBins;
    if (moonOk) {
      d.moonOkBins[i] = true;
      ++moonBins;
    }
    if (up && moonOk) {
      d.okBins[i] = true;
      ++okCount;
    }
    // Taken whether or not the target clears the floor, so a night blocked by altitude still shows
    // how high the target got.
    if (track.altDeg[i] > peak) peak = track.altDeg[i];
    if (up) {
      const double margin = track.sepDeg[i] - required;
      // The best bin has the largest margin, not the largest separation: 50 degrees with 40
      // required (margin 10) beats 70 with 65 required (margin 5). haveBest is needed because
      // every margin may be negative, and such a bin must still be reported. Ties keep the earlier
      // bin.
      if (!haveBest || margin > bestMargin) {
        haveBest = true;
        bestMargin = margin;
        bestSep = track.sepDeg[i];
        bestRequired = required;
      }
    }
  }
  NightFilterFeasibility& n = d.night;
  n.nightIdx = nightIdx;
  n.feasibleBins = okCount;
  if (haveBest) {
    n.bestSeparationDeg = bestSep;
    n.requiredSeparationDeg = bestRequired;
  } else {
    // The target never cleared the floor in an open bin, so there is no separation to show, and
    // the requirement is worked out for the Moon's altitude at mid-night.
    n.bestSeparationDeg = 0.0;
    n.requiredSeparationDeg =
        moonRequired(profile, criteria, sky.moonAgeDays, MoonCalculator::altitudeDeg(session.location(), midOf(night)));
  }
  // The order of these tests matters: when both conditions fail in every open bin, ALTITUDE is
  // reported. The last case means each condition held at some time but never together, as when the
  // target is up in bins 0 and 1 and the Moon is far enough only in bins 2 and 3.
  if (okCount >= 1) {
    n.reason = BlockReason::NONE;
  } else if (windowBins == 0) {
    n.reason = BlockReason::OUTSIDE_WINDOW;
  } else if (upBins == 0) {
    n.reason = BlockReason::ALTITUDE;
  } else if (moonBins == 0) {
    n.reason = BlockReason::MOON;
  } else {
    n.reason = BlockReason::ALTITUDE_AND_MOON;
  }
  // Minus infinity marks that no open bin was seen. Starting from 0.0 instead would hide a peak
  // below the horizon.
  n.peakAltitudeDeg = peak == -std::numeric_limits<double>::infinity() ? 0.0 : peak;
  return d;
}

}  // namespace

// Computes the Moon for all nights first, then handles one target at a time, building its report
// entry and its masks side by side so that both list plans and nights in the same order.
FeasibilityDiagnosis diagnoseFeasibilityWithMasks(const ImagingSession& session) {
  const std::int64_t binSec = effectiveBinSec(session);
  const std::vector<TwilightRange> nights = sortedNights(session);
  const OptimizationCriteria& criteria = session.criteria();
  const auto& off = session.unavailableFilters();

  FeasibilityDiagnosis result;
  FeasibilityReport& report = result.report;
  FeasibilityMasks& masks = result.masks;
  report.nightCount = static_cast<std::int32_t>(nights.size());
  masks.binSec = binSec;
  std::vector<NightSky> skies;
  for (std::size_t n = 0; n < nights.size(); ++n) {
    skies.push_back(nightSky(nights[n], binSec, session));
    masks.nights.push_back(
        NightGrid{static_cast<std::int32_t>(n), nights[n].first, binCount(nights[n], binSec), binSec});
  }

  for (const TargetRef& target : session.targets()) {
    std::vector<TargetTrack> tracks;
    for (std::size_t n = 0; n < nights.size(); ++n) {
      tracks.push_back(targetTrack(*target, nights[n], binSec, skies[n], session));
    }
    std::vector<std::vector<bool>> moonUnion, feasibleUnion;
    for (const auto& track : tracks) {
      moonUnion.emplace_back(track.inWindow.size(), false);
      feasibleUnion.emplace_back(track.inWindow.size(), false);
    }
    TargetFeasibility entry;
    entry.target = target;
    TargetMasks targetMasks;
    targetMasks.target = target;
    for (const FilterPlan& plan : target->filters) {
      const bool hasDemand = plan.desiredIntegrationSeconds >= 1;
      // Requires demand, so a plan without any is reported as NO_DEMAND even if its filter is also
      // switched off.
      const bool switchedOff = hasDemand && FilterAvailability::isOff(plan, off);
      FilterFeasibility filter{plan, {}};
      FilterMasks filterMasks{plan, hasDemand, {}, {}, switchedOff};
      for (std::size_t n = 0; n < nights.size(); ++n) {
        const auto index = static_cast<std::int32_t>(n);
        const std::size_t bins = tracks[n].inWindow.size();
        if (!hasDemand || switchedOff) {
          filter.nights.push_back(NightFilterFeasibility{
              index, 0, switchedOff ? BlockReason::SWITCHED_OFF : BlockReason::NO_DEMAND, 0.0, 0.0, 0.0});
          // Full-length arrays are stored even for a skipped plan, so that night and bin indices
          // stay valid for every plan.
          filterMasks.moonOk.emplace_back(bins, false);
          filterMasks.feasible.emplace_back(bins, false);
          continue;
        }
        NightDiagnosis d = diagnoseNight(plan, index, nights[n], skies[n], tracks[n], session, criteria);
        for (std::size_t i = 0; i < bins; ++i) {
          // The unions must be updated before the plan's own arrays are moved away below.
          if (d.okBins[i]) feasibleUnion[n][i] = true;
          if (d.moonOkBins[i]) moonUnion[n][i] = true;
        }
        filter.nights.push_back(d.night);
        filterMasks.moonOk.push_back(std::move(d.moonOkBins));
        filterMasks.feasible.push_back(std::move(d.okBins));
      }
      entry.filters.push_back(std::move(filter));
      targetMasks.filters.push_back(std::move(filterMasks));
    }
    for (const auto& bins : feasibleUnion) {
      // The run is measured over the union of plans, so it may pass from one filter to another.
      // With 300 s bins, one plan feasible in bins 0 and 1 and another in bin 2 give a run of 3
      // bins, or 900 s.
      entry.longestUninterruptedFeasibleSec.push_back(longestRun(bins) * binSec);
      entry.feasibleSecondsByNight.push_back(static_cast<std::int64_t>(std::count(bins.begin(), bins.end(), true)) *
                                             binSec);
    }
    for (auto& track : tracks) {
      // This mask also covers bins outside the target's window, unlike the Moon and feasible
      // masks, which are false there.
      targetMasks.altitudeOk.push_back(track.altOk);
      targetMasks.inWindow.push_back(std::move(track.inWindow));
    }
    targetMasks.moonOk = std::move(moonUnion);
    // Moved only now, because the per-night seconds above are computed from it.
    targetMasks.feasible = std::move(feasibleUnion);
    report.targets.push_back(std::move(entry));
    masks.targets.push_back(std::move(targetMasks));
  }

  report.reservations = session.reservationWalls().lines();
  for (auto& note : FilterAvailability::switchedOffReservationNotes(session))
    report.reservations.push_back(std::move(note));
  return result;
}

// Does the full work, masks included, and keeps just the report.
FeasibilityReport diagnoseFeasibility(const ImagingSession& session) {
  return diagnoseFeasibilityWithMasks(session).report;
}

}  // namespace vesperline::optimizer
