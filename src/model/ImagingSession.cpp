/*
 * Builds a checked, immutable planning session and computes what the planners derive from it. The
 * constructor settles the order of the lists, the presence of targets and tracks, the bin length
 * and the need for a visit layout, and the later methods rely on those checks instead of repeating
 * them. Derived values are filled on first use through `Once` members, and some feed others:
 * reservation walls lead to visit timelines, which tell `filterAfterWall` which filter a visit
 * leaves behind. Equality and hash look at the fields alone, and `ImagingOptics` turns
 * configuration values into usable optics or none.
 */
#include "model/ImagingSession.h"

#include <algorithm>
#include <stdexcept>

#include "model/UnicodeText.h"

namespace vesperline {

namespace {

// Compares neighbours only, so empty and one-entry lists pass. Ids are ordered by `compareUtf16`,
// so whoever fills these lists must sort with that comparison; byte order of UTF-8 strings can
// differ from it for characters outside the basic plane.
void checkOrder(const ImagingSession::Fields& f) {
  for (std::size_t i = 1; i < f.motions.size(); ++i) {
    // `>= 0` turns away a repeated target as well as a wrong order. The two checks below let equal
    // neighbours through, so a target may have several windows, even with the same start.
    if (unicode::compareUtf16(f.motions[i - 1].targetId, f.motions[i].targetId) >= 0) {
      throw std::invalid_argument("motions must be sorted by targetId, one entry per target");
    }
  }
  for (std::size_t i = 1; i < f.windows.size(); ++i) {
    const TargetWindow& before = f.windows[i - 1];
    const TargetWindow& after = f.windows[i];
    const int c = unicode::compareUtf16(before.targetId, after.targetId);
    if (c > 0 || (c == 0 && after.startEpochSec < before.startEpochSec)) {
      throw std::invalid_argument("windows must be sorted by targetId, then start");
    }
  }
  for (std::size_t i = 1; i < f.reservations.size(); ++i) {
    if (compareReservations(f.reservations[i - 1], f.reservations[i]) > 0) {
      throw std::invalid_argument("reservations must be sorted by targetId, then start, then id");
    }
  }
}

// timeBinMinutes x 60 in 64 bits, raised to the longest exposure of any plan.
std::int64_t binSecondsOf(const ImagingSession::Fields& f) {
  // The cast comes before the multiplication because a 32-bit product would overflow above
  // 35,791,394 minutes. With 5 minutes and a 600-second exposure the bin grows from 300 to 600
  // seconds, so the longest exposure still fits in one bin.
  std::int64_t bin = static_cast<std::int64_t>(f.criteria.timeBinMinutes) * 60;
  for (const auto& target : f.targets) {
    for (const auto& plan : target->filters) bin = std::max<std::int64_t>(bin, plan.exposureSeconds);
  }
  return bin;
}

}  // namespace

ImagingSession::ImagingSession(Fields fields, std::shared_ptr<const VisitLayout> visitLayout)
    : fields_(std::move(fields)), visitLayout_(std::move(visitLayout)) {
  fields_.location = siteOf(std::move(fields_.location));
  checkOrder(fields_);
  // Must come before `binSecondsOf`, which dereferences each target. The block list, the
  // comparison and the hash later do the same without a check.
  for (const auto& t : fields_.targets) {
    if (!t) throw std::invalid_argument("a session target is missing");
  }
  for (const auto& m : fields_.motions) {
    if (!m.model) throw std::invalid_argument("the motion of target " + m.targetId + " has no track");
  }
  // Bins are laid by adding the bin length until a night's end: a length below one
  // second would never get there.
  const std::int64_t bin = binSecondsOf(fields_);
  // The exposures count here: timeBinMinutes 0 with a 120-second plan gives a bin of 120 and
  // passes, while 0 with no plans gives 0 and throws.
  if (bin < 1) {
    throw std::invalid_argument("a time bin must last at least one second, got " + std::to_string(bin) +
                                " (timeBinMinutes " + std::to_string(fields_.criteria.timeBinMinutes) +
                                " and no longer exposure)");
  }
  // Without a layout a walled visit would have no timeline, and the planners would take
  // it for a visit where nothing fits.
  const bool holdsVisits = std::any_of(fields_.reservations.begin(), fields_.reservations.end(),
                                       [](const Reservation& r) { return r.kind == ReservationKinds::VISIT; });
  if (holdsVisits && !visitLayout_) {
    throw std::invalid_argument("this session holds reserved visits but no visit layout to lay them out");
  }
}

const std::vector<BlockRef>& ImagingSession::imagingBlocks() const {
  return imagingBlocks_.get([this] {
    std::vector<BlockRef> blocks;
    std::int32_t index = 0;
    for (const auto& target : fields_.targets) {
      // The index runs on across targets and does not restart: with three plans on the first
      // target and two on the second, the second target's blocks are 3 and 4. It therefore equals
      // the block's position in the returned vector.
      for (const auto& plan : target->filters) blocks.push_back(std::make_shared<const ImagingBlock>(target, plan, index++));
    }
    return blocks;
  });
}

const TargetPositions& ImagingSession::positions() const {
  // The computation receives the whole session and may ask it for other derived values. It must
  // keep to the lock order given at the class, because this value's own lock is held meanwhile.
  return *positions_.get([this] { return TargetPositions::of(*this); });
}

const TargetWindowGate& ImagingSession::windowGate() const {
  return *windowGate_.get([this] { return TargetWindowGate::of(*this); });
}

const ReservationWalls& ImagingSession::reservationWalls() const {
  return reservationWalls_.get([this] { return ReservationWalls::of(*this); });
}

const std::map<std::string, LockRun>& ImagingSession::visitTimelines() const {
  return visitTimelines_.get([this] {
    std::map<std::string, LockRun> timelines;
    // Takes the lock of the walls while holding that of the timelines. The computation of the
    // walls must therefore never ask for the timelines.
    const auto& walls = reservationWalls().walls;
    for (const auto& wall : walls) {
      const Reservation& r = wall.reservation;
      // Several walls can belong to one reservation, and the first that yields a run decides. A
      // wall that yields none leaves the id open, so the next wall of the same visit is tried.
      if (r.kind != ReservationKinds::VISIT || timelines.contains(r.id)) continue;
      // `visitLayout_` is used without a null check because the constructor refuses a session that
      // has a visit reservation but no layout.
      if (auto run = visitLayout_->lay(wall, *this)) timelines.emplace(r.id, std::move(*run));
    }
    return timelines;
  });
}

// Goes from the inner values to the outer ones, so walls and positions are already built when the
// timelines ask for them. A new `Once` member needs a call here, or worker threads will compute it
// on first use.
void ImagingSession::prepare() const {
  (void)imagingBlocks();
  (void)positions();
  (void)windowGate();
  (void)reservationWalls();
  (void)visitTimelines();
}

// Worked out again on each call by walking all filter plans, so a tight loop should keep the
// result. The constructor has made sure it is at least 1.
std::int64_t ImagingSession::effectiveBinSec() const { return binSecondsOf(fields_); }

TwilightRange ImagingSession::twilightRangeSec() const {
  return fields_.twilightRanges.empty() ? TwilightRange{0, 0} : fields_.twilightRanges.front();
}

std::int32_t ImagingSession::recenterMinutes() const {
  const auto& asked = fields_.movingRecenterMinutes;
  // An asked interval of 3 stays 3; 0, a negative number or no value gives 10. `recenterRefused`
  // tells the first two of these fallbacks from the last.
  return asked && *asked >= 1 ? *asked : 10;
}

std::optional<std::string> ImagingSession::filterAfterWall(const ReservationWall& wall) const {
  const Reservation& r = wall.reservation;
  if (r.kind != ReservationKinds::VISIT) return r.effectiveFilterName();
  const auto& timelines = visitTimelines();
  // The lookup goes by reservation id, so every wall of a visit gets the same answer, including
  // one that produced no timeline itself. A visit that could not be laid out has no known filter.
  const auto it = timelines.find(r.id);
  if (it == timelines.end()) return std::nullopt;
  const auto& slots = it->second.slots;
  // Walks backwards because the last imaging slot decides: after imaging with L, imaging with R
  // and a closing slot of another type, the answer is R. An imaging slot without a block ends the
  // search with none, since an earlier filter may no longer be the one in place.
  for (auto s = slots.rbegin(); s != slots.rend(); ++s) {
    if (s->type != SlotType::IMAGING) continue;
    if (!s->block) return std::nullopt;
    return s->block->filterPlan.filter.name();
  }
  return std::nullopt;
}

bool operator==(const ImagingSession& a, const ImagingSession& b) {
  const auto& x = a.fields_;
  const auto& y = b.fields_;
  // Targets are held by pointer, so `sameTarget` compares them pair by pair; the four-iterator
  // std::equal also returns false when the counts differ. The visit layout and the derived values
  // take no part in equality.
  const bool sameTargets = std::equal(x.targets.begin(), x.targets.end(), y.targets.begin(), y.targets.end(),
                                      [](const TargetRef& p, const TargetRef& q) { return sameTarget(p, q); });
  return x.nightDate == y.nightDate && x.location == y.location && sameTargets && x.criteria == y.criteria &&
         x.forecastSlots == y.forecastSlots && x.twilightRanges == y.twilightRanges &&
         x.targetPriorityOrder == y.targetPriorityOrder && x.dispatchScoring == y.dispatchScoring &&
         x.motions == y.motions && x.windows == y.windows && x.reservations == y.reservations &&
         x.weatherless == y.weatherless && x.movingRecenterMinutes == y.movingRecenterMinutes &&
         x.unavailableFilters == y.unavailableFilters;
}

std::optional<ImagingOptics> ImagingOptics::createOrNull(std::optional<double> focalLengthMm,
                                                         std::optional<std::int32_t> sensorWidthPx,
                                                         std::optional<std::int32_t> sensorHeightPx,
                                                         std::optional<double> pixelSizeUm,
                                                         std::optional<double> reducerFactor,
                                                         std::optional<double> apertureMm) {
  // "Not greater than zero" also turns NaN away.
  if (!focalLengthMm || !(*focalLengthMm > 0)) return std::nullopt;
  if (!sensorWidthPx || *sensorWidthPx < 1) return std::nullopt;
  if (!sensorHeightPx || *sensorHeightPx < 1) return std::nullopt;
  if (!pixelSizeUm || !(*pixelSizeUm > 0)) return std::nullopt;
  // Focal length and reducer must both be positive because `arcsecPerPixel` divides by their
  // product: 500 mm with a reducer of 0.8 works as 400 mm. A given reducer of 0 refuses the
  // optics, while an absent one becomes 1.0.
  const double reducer = reducerFactor.value_or(1.0);
  if (!(reducer > 0)) return std::nullopt;
  std::optional<double> aperture;
  // A zero, negative or NaN aperture is dropped and the optics remain valid, since the field of
  // view does not depend on it.
  if (apertureMm && *apertureMm > 0) aperture = apertureMm;
  return ImagingOptics{*focalLengthMm, *sensorWidthPx, *sensorHeightPx, *pixelSizeUm, reducer, aperture};
}

bool operator==(const ImagingOptics& a, const ImagingOptics& b) {
  return sameDouble(a.focalLengthMm, b.focalLengthMm) && a.sensorWidthPx == b.sensorWidthPx &&
         a.sensorHeightPx == b.sensorHeightPx && sameDouble(a.pixelSizeUm, b.pixelSizeUm) &&
         sameDouble(a.reducerFactor, b.reducerFactor) && sameOptionalDouble(a.apertureMm, b.apertureMm);
}

}  // namespace vesperline

// Takes in less than equality compares: a reservation contributes only its id and start. Sessions
// that differ in another part of a reservation may share a hash, and operator== then tells them
// apart.
std::size_t std::hash<vesperline::ImagingSession>::operator()(const vesperline::ImagingSession& s) const noexcept {
  using namespace vesperline;
  const auto& f = s.fields();
  std::size_t h = std::hash<std::int64_t>{}(f.nightDate.epochDay());
  h = hashCombine(h, std::hash<Location>{}(f.location));
  for (const auto& t : f.targets) h = hashCombine(h, std::hash<Target>{}(*t));
  h = hashCombine(h, std::hash<OptimizationCriteria>{}(f.criteria));
  for (const auto& slot : f.forecastSlots) h = hashCombine(h, std::hash<forecast::ForecastSlot>{}(slot));
  for (const auto& r : f.twilightRanges) h = hashCombine(hashCombine(h, std::hash<std::int64_t>{}(r.first)), std::hash<std::int64_t>{}(r.last));
  for (const auto& id : f.targetPriorityOrder) h = hashCombine(h, std::hash<std::string>{}(id));
  h = hashCombine(h, f.dispatchScoring ? DispatchScoringConfig::codec().hash(*f.dispatchScoring) : 0);
  for (const auto& m : f.motions) h = hashCombine(hashCombine(h, std::hash<std::string>{}(m.targetId)), m.model->hash());
  for (const auto& w : f.windows) {
    h = hashCombine(h, std::hash<std::string>{}(w.targetId));
    h = hashCombine(hashCombine(h, std::hash<std::int64_t>{}(w.startEpochSec)), std::hash<std::int64_t>{}(w.endEpochSec));
  }
  for (const auto& r : f.reservations) {
    h = hashCombine(hashCombine(h, std::hash<std::string>{}(r.id)), std::hash<std::int64_t>{}(r.startEpochSec));
  }
  // The added 1 separates "absent" from a present value whose own hash is 0. Where std::hash
  // returns the integer itself, movingRecenterMinutes of 0 contributes 1 and a missing one
  // contributes 0.
  h = hashCombine(h, f.weatherless ? std::hash<Weatherless>{}(*f.weatherless) + 1 : 0);
  h = hashCombine(h, f.movingRecenterMinutes ? std::hash<std::int32_t>{}(*f.movingRecenterMinutes) + 1 : 0);
  for (const auto& name : f.unavailableFilters) h = hashCombine(h, std::hash<std::string>{}(name));
  return h;
}
