/*
 * Simulates one walled visit with a clock that starts at the wall's start and may not pass its
 * end, recording what happens as slots. The clock and the memory of past focusing, dithering and
 * flips live in an OverheadState. Before each frame lay asks that state what is due, checks that
 * it fits, applies it and appends the matching slot. Frames go through addFrame, which joins
 * consecutive ones of a block, and are then reported back to the state so the next answer takes
 * them into account.
 */
#include "optimizer/VisitTimeline.h"

#include <algorithm>

#include "astronomy/AltAzCalculator.h"
#include "base/Saturate.h"
#include "optimizer/OverheadState.h"

namespace vesperline::optimizer {

namespace {

// Narrowing the seconds to 32 bits relies on the callers: each length has been clamped to the wall
// or checked against the room left in it.
ScheduleSlot overhead(SlotType type, const TargetRef& host, std::int64_t startEpochSec, std::int64_t seconds) {
  return ScheduleSlot{.type = type,
                      .target = host,
                      .startEpochSec = startEpochSec,
                      .durationSeconds = static_cast<std::int32_t>(seconds)};
}

}  // namespace

const std::shared_ptr<const VisitTimeline>& VisitTimeline::shared() {
  // A function-local static is built on the first call, once even when several threads arrive
  // together.
  static const std::shared_ptr<const VisitTimeline> instance = std::make_shared<const VisitTimeline>();
  return instance;
}

std::optional<LockRun> VisitTimeline::lay(const ReservationWall& wall, const ImagingSession& session) const {
  const Reservation& r = wall.reservation;
  if (r.kind != ReservationKinds::VISIT || !r.host || !r.visitCycle || !r.visitPlans()) return std::nullopt;
  const ExposureCycle& cycle = *r.visitCycle;
  const std::vector<FilterPlan>& plans = *r.visitPlans();
  const std::int32_t n = cycle.length();
  // The cycle's order yields unit numbers that index plans directly, so there must be exactly one
  // plan per unit.
  if (n == 0 || plans.size() != cycle.units().size()) return std::nullopt;

  const TargetRef& host = r.host;
  const OptimizationCriteria& criteria = session.criteria();
  const std::int64_t w0 = wall.startEpochSec;
  const std::int64_t w1 = wall.endEpochSec;

  // The visit's own blocks, and a small id per distinct filter for the overhead state.
  std::vector<BlockRef> blocks;
  std::vector<std::int32_t> filterIds;
  blocks.reserve(plans.size());
  for (std::size_t u = 0; u < plans.size(); ++u) {
    // Each unit's block is made once, so repeated frames of a unit share one pointer and addFrame
    // can recognise them cheaply.
    blocks.push_back(std::make_shared<const ImagingBlock>(host, plans[u], EXPORT_ONLY_INDEX));
    // A filter takes the number of the first unit that uses it: filters A, B, A give 0, 1, 0. Two
    // plans on the same filter therefore do not look like a filter change.
    std::int32_t id = static_cast<std::int32_t>(u);
    for (std::size_t v = 0; v < u; ++v) {
      if (plans[v].filter == plans[u].filter) {
        id = filterIds[v];
        break;
      }
    }
    filterIds.push_back(id);
  }

  std::vector<ScheduleSlot> slots;
  // A slew longer than the wall is cut to it: 2.5 minutes in a 120 s wall gives 120 s. The clock
  // then stands at the wall's end, no frame fits and lay returns nothing.
  const std::int64_t slewSec = std::clamp<std::int64_t>(truncToInt64(criteria.slewCenterRotateMinutes * 60.0), 0,
                                                        std::max<std::int64_t>(0, w1 - w0));
  slots.push_back(overhead(SlotType::SLEW, host, w0, slewSec));

  // The overhead state holds every duration at zero or more and keeps periodic autofocus
  // off without a positive interval, so the visit's clock always advances.
  optimizer::OverheadState ov(criteria, session.recenterIntervalSec());
  // The state sees the wall's end as both its night end and its stop, so nothing is planned
  // against the real night beyond the wall.
  ov.nightEnd = w1;
  ov.wallStop = w1;
  ov.t = w0 + slewSec;
  ov.lastAutofocusEpoch = w0;

  if (criteria.autofocusAfterSlew) {
    // This autofocus is mandatory once the criteria ask for it: if it does not fit, the whole
    // visit is dropped, whereas an overhead that does not fit in the loop merely ends the run.
    if (ov.autofocusSec > w1 - ov.t) return std::nullopt;
    // Filter ids start at 0, so -1 ties this autofocus to no filter.
    ov.autofocus(-1);
    slots.push_back(overhead(SlotType::AUTOFOCUS, host, ov.overheadStart, ov.overheadSec));
  }

  const auto& motions = session.motions();
  // A host without a targetId cannot be matched to a motion and is treated as fixed, which leaves
  // re-centring off.
  const bool moving = host->targetId && std::any_of(motions.begin(), motions.end(), [&](const MotionEntry& m) {
                        return m.targetId == *host->targetId;
                      });
  ov.recentering = moving;
  ov.cycleDitherEvery = n;
  // Dithering is switched off for the cycle only when no plan at all asks for it; one plan with a
  // frequency of 1 or more keeps it on.
  ov.cycleDitherOff =
      std::none_of(plans.begin(), plans.end(), [](const FilterPlan& p) { return p.ditherFrequency >= 1; });
  ov.startPlans(static_cast<std::int32_t>(plans.size()));
  ov.cycleFramesSinceDither = 0;
  // Taken after the slew and any autofocus, so the transit is the one nearest to when imaging can
  // begin.
  ov.transitEpoch = transitEpochOf(*host, ov.t, wall.nightStartEpochSec, session);

  const std::vector<std::int32_t>& order = cycle.order();
  // floorMod brings any phase into 0..n-1, so the index below cannot be negative: with n = 4, a
  // phase of -1 starts at 3.
  std::int64_t k = ExposureCycle::floorMod(r.visitStartPhase, n);
  // Every pass either stops, moves the clock forward, or drops a due overhead for good
  // (the flip, a filter-change autofocus), so the loop ends.
  for (;;) {
    const auto u = static_cast<std::size_t>(order[static_cast<std::size_t>(k % n)]);
    const FilterPlan& p = plans[u];
    const auto key = static_cast<std::int32_t>(u);
    const std::int64_t s = p.exposureSeconds;
    if (ov.t >= w1) break;
    const std::int64_t room = w1 - ov.t;
    const bool ditherDue = ov.ditherDue(key, p.ditherFrequency);
    // k moves on only after a frame, so each `continue` asks again for the same frame and several
    // overheads can precede it.
    const Overhead next = ov.nextOverhead(filterIds[u], s, ditherDue);
    // When the transit falls within the re-centring plus its frame, the flip is done first in
    // place of the re-centring.
    if (next == Overhead::MERIDIAN_FLIP ||
        (next == Overhead::RECENTER && ov.transitWithin(ov.recenterSec + s))) {
      if (ov.flipSec > room) break;
      ov.flip();
      slots.push_back(overhead(SlotType::MERIDIAN_FLIP, host, ov.overheadStart, ov.overheadSec));
      continue;
    }
    if (next == Overhead::AUTOFOCUS) {
      if (ov.autofocusSec > room) break;
      ov.autofocus(filterIds[u]);
      slots.push_back(overhead(SlotType::AUTOFOCUS, host, ov.overheadStart, ov.overheadSec));
      continue;
    }
    if (next == Overhead::DITHER) {
      if (ov.ditherSec > room) break;
      ov.dither();
      slots.push_back(overhead(SlotType::DITHER, host, ov.overheadStart, ov.overheadSec));
      continue;
    }
    if (next == Overhead::RECENTER) {
      // The frame follows at once, in place of a dither due now.
      if (!(ov.recenterSec < room && ov.recenterSec + s <= room)) break;
      // The re-centring is taken only together with its frame: with 400 s of room and 60 s of
      // re-centring, a 340 s frame passes and a 341 s one ends the visit. There is no `continue`,
      // so control falls through to the exposure.
      ov.recenter();
      slots.push_back(overhead(SlotType::RECENTER, host, ov.overheadStart, ov.overheadSec));
    }

    // A frame may end exactly at the wall's end. One that does not fit stops the run even if a
    // later unit has a shorter exposure, which keeps the cycle's order intact.
    if (s > w1 - ov.t) break;
    // addFrame takes ov.t as the frame's start, so it must run before the exposure is reported to
    // the state.
    addFrame(slots, blocks[u], host, ov.t, p.exposureSeconds, session);
    ov.exposed(key, filterIds[u], p.exposureSeconds);
    ++k;
  }

  const auto firstImaging =
      std::find_if(slots.begin(), slots.end(), [](const ScheduleSlot& slot) { return slot.isImaging(); });
  // Overheads alone make no visit, so a run without a frame is discarded whole.
  if (firstImaging == slots.end()) return std::nullopt;
  // Read out before slots is moved from, because firstImaging points into that vector.
  const std::int64_t firstImagingEpochSec = firstImaging->startEpochSec;
  return LockRun{host, std::move(slots), firstImagingEpochSec};
}

void VisitTimeline::addFrame(std::vector<ScheduleSlot>& slots, const BlockRef& block, const TargetRef& target,
                             std::int64_t startEpochSec, std::int32_t seconds, const ImagingSession& session) {
  if (!slots.empty()) {
    ScheduleSlot& last = slots.back();
    // The pointer test settles the usual case; comparing values also accepts an equal block held
    // by another pointer.
    const bool sameBlock = last.block && (last.block == block || *last.block == *block);
    if (last.isImaging() && sameBlock && last.endEpochSec() == startEpochSec) {
      // Only the length and the counts grow. Altitude and airmass stay those of the middle of the
      // slot's first frame, however many frames are merged in.
      last.durationSeconds += seconds;
      last.numSubframes += 1;
      last.expectedSubframes += 1.0;
      return;
    }
  }
  const std::int64_t mid = startEpochSec + seconds / 2;
  const SkyPosition at = session.positions().positionAt(*target, mid);
  const double altitude = AltAzCalculator::altitudeDeg(at.raDeg, at.decDeg, session.location(), mid);
  // The weather fields are left empty and the darkness fields are constants, so they say nothing
  // measured about the sky during the visit.
  slots.push_back(ScheduleSlot{.type = SlotType::IMAGING,
                               .target = target,
                               .block = block,
                               .startEpochSec = startEpochSec,
                               .durationSeconds = seconds,
                               .numSubframes = 1,
                               .expectedSubframes = 1.0,
                               .altitudeDeg = altitude,
                               .airmass = AirmassCalculator::airmass(altitude),
                               .seeingForecast = std::nullopt,
                               .transparencyForecast = std::nullopt,
                               .cloudCoverPct = std::nullopt,
                               .skyDarkness = 0.0,
                               .isAstronomicallyDark = true});
}

std::int64_t VisitTimeline::transitEpochOf(const Target& target, std::int64_t epochSec, std::int64_t nightStartEpochSec,
                                           const ImagingSession& session) {
  const std::int64_t bin = session.effectiveBinSec();  // at least one second for every session
  // Integer division drops the part of a bin already elapsed: night start 1000, bins of 300 s and
  // epoch 1750 give 1600. This rounds down only for an epoch at or after the night start.
  const std::int64_t ref = nightStartEpochSec + (epochSec - nightStartEpochSec) / bin * bin;
  const double ra = session.positions().raDegAt(target, ref);
  const double hourAngle = AltAzCalculator::signedHourAngleDeg(ra, session.location(), ref);
  return truncToInt64(static_cast<double>(ref) - hourAngle / ReservationWalls::SIDEREAL_RATE_DEG_PER_SEC);
}

}  // namespace vesperline::optimizer
