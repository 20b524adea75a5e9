/*
 * Decides which moving targets a session can plan and returns a reduced session with notes on what
 * was refused or is uncertain. The passes of admit run in a fixed order: speed, age of the
 * elements, position error, tail offset, then the reduction, and later passes skip ids already
 * refused. They share an Admitter, which gathers the targets that have a motion, sorts the
 * twilight ranges and caches the instants a target is judged at. Notes are kept as lists of id and
 * text pairs in insertion order, and the result's query methods filter those lists by id, not by
 * text.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <unordered_map>

#include "app/rules/moving/MovingTargets.h"
#include "astronomy/NightCalculator.h"
#include "base/Saturate.h"

namespace vesperline::MovingTargets {

namespace {

bool hasKey(const auto& map, const std::string& id) {
  return std::any_of(map.begin(), map.end(), [&](const auto& entry) { return entry.first == id; });
}

// The notes of one admission in reading order, without the ids `drop` rejects.
template <class Drop>
std::vector<std::string> notesWithout(const Admission& a, Drop&& drop) {
  std::vector<std::string> out;
  for (const auto& [id, note] : a.refusalNoteById) {
    if (!drop(id, &Admission::refusalNoteById)) out.push_back(note);
  }
  for (const auto& [id, note] : a.positionNoteById) {
    if (!drop(id, &Admission::positionNoteById)) out.push_back(note);
  }
  for (const auto& [id, notes] : a.tailOffsetNotesById) {
    // The tail lists hold several notes per id and so have another type than the member pointer
    // used for the other two; null tells drop that this list is meant.
    if (drop(id, nullptr)) continue;
    out.insert(out.end(), notes.begin(), notes.end());
  }
  return out;
}

// Everything one call of `admit` works with, and its caches.
class Admitter {
 public:
  explicit Admitter(const ImagingSession& session) : session_(session) {
    ranges_ = session.twilightRanges();
    std::stable_sort(ranges_.begin(), ranges_.end(),
                     [](const TwilightRange& a, const TwilightRange& b) { return a.first < b.first; });
    binSec_ = session.effectiveBinSec();
    std::set<std::string> moving;
    for (const MotionEntry& m : session.motions()) moving.insert(m.targetId);
    // Takes a target once per id and only if it has a motion. Session targets are offered before
    // reservation hosts, so for an id found in both, the session's own entry is the one judged.
    const auto consider = [&](const TargetRef& t) {
      if (t && t->targetId && moving.contains(*t->targetId) && !hasKey(targets_, *t->targetId)) {
        targets_.emplace_back(*t->targetId, t);
      }
    };
    for (const TargetRef& t : session.targets()) consider(t);
    for (const Reservation& r : session.reservations()) consider(r.host);
  }

  const std::vector<std::pair<std::string, TargetRef>>& targets() const { return targets_; }
  const std::vector<TwilightRange>& ranges() const { return ranges_; }
  std::int64_t binSec() const { return binSec_; }

  // Returns a borrowed pointer kept alive by targets_, or null when a motion names an id that no
  // target or host carries; admit skips such motions.
  const Target* targetOf(const std::string& id) const {
    for (const auto& [tid, t] : targets_) {
      if (tid == id) return t.get();
    }
    return nullptr;
  }

  // The largest travel between successive bins of one night; the last bin of one night
  // and the first of the next are never compared.
  double largestTravelDeg(const Target& target) const {
    const TargetPositions& positions = session_.positions();
    const auto step = static_cast<std::uint64_t>(binSec_);
    double travel = 0.0;
    for (const TwilightRange& range : ranges_) {
      if (range.last <= range.first) continue;
      const std::uint64_t span = distanceBetween(range.last, range.first);
      std::optional<SkyPosition> previous;
      // Samples bin starts strictly before the night's end. A span of 1000 s with 300 s bins gives
      // offsets 0, 300, 600 and 900, hence three comparisons; a night with a single bin adds no
      // travel.
      for (std::uint64_t offset = 0; offset < span; offset += step) {
        const auto t = static_cast<std::int64_t>(static_cast<std::uint64_t>(range.first) + offset);
        const SkyPosition current = positions.positionAt(target, t);
        if (previous) {
          travel = std::max(travel, angularSeparationDeg(previous->raDeg, previous->decDeg, current.raDeg,
                                                         current.decDeg));
        }
        previous = current;
        if (span - offset <= step) break;  // the next step would pass the night's end
      }
    }
    return travel;
  }

  // The instants the target is judged at, once per target and once per night.
  const std::vector<std::int64_t>& judgedInstants(const std::string& id, const Target& target) {
    // The returned reference stays valid while other ids are added, because unordered_map does not
    // move its elements on a rehash.
    const auto cached = instantsById_.find(id);
    if (cached != instantsById_.end()) return cached->second;
    std::vector<std::int64_t> instants;
    for (const TwilightRange& night : nightsInWindow(session_, target, ranges_, binSec_)) {
      // Nights are keyed by their start, so targets that share a night share its instant and it is
      // computed once. The 0 is overwritten at once when the key is new.
      auto [it, fresh] = instantByNight_.try_emplace(night.first, 0);
      if (fresh) {
        it->second = judgedInstant(night, session_.location(), session_.criteria().twilightType);
      }
      instants.push_back(it->second);
    }
    return instantsById_.emplace(id, std::move(instants)).first->second;
  }

 private:
  const ImagingSession& session_;
  std::vector<TwilightRange> ranges_;
  std::int64_t binSec_ = 1;
  std::vector<std::pair<std::string, TargetRef>> targets_;
  std::unordered_map<std::string, std::vector<std::int64_t>> instantsById_;
  std::map<std::int64_t, std::int64_t> instantByNight_;
};

}  // namespace

std::vector<std::string> Admission::leftOutIds() const {
  std::vector<std::string> out;
  for (const auto& entry : refusalNoteById) out.push_back(entry.first);
  return out;
}

std::vector<std::string> Admission::notesExcluding(const std::set<std::string>& quiet) const {
  return notesWithout(*this, [&](const std::string& id, auto) { return quiet.contains(id); });
}

// Compares per list and by id. A target that had a position note earlier and is refused now still
// yields its refusal note, while a note of the same kind with changed text is not repeated.
std::vector<std::string> Admission::notesNotIn(const Admission& earlier, const std::set<std::string>& quiet) const {
  return notesWithout(*this, [&](const std::string& id, NoteById Admission::*map) {
    if (quiet.contains(id)) return true;
    return map != nullptr ? hasKey(earlier.*map, id) : hasKey(earlier.tailOffsetNotesById, id);
  });
}

// Only host refusals are checked against what is already listed: refusals A, B and host refusals
// B, C give A, B, C. The admission's notes then follow unchecked.
std::vector<std::string> planningNotes(const std::vector<std::string>& refusals,
                                       const std::vector<std::string>& hostRefusals, const Admission& admission,
                                       const std::set<std::string>& quiet) {
  std::vector<std::string> out = refusals;
  for (const std::string& text : hostRefusals) {
    if (std::find(out.begin(), out.end(), text) == out.end()) out.push_back(text);
  }
  for (std::string& note : admission.notesExcluding(quiet)) out.push_back(std::move(note));
  return out;
}

// Keeps a night as soon as the gate allows one step start in it. The whole range is kept, not just
// the allowed part, so the instant judged later does not depend on where in the night the window
// falls.
std::vector<TwilightRange> nightsInWindow(const ImagingSession& session, const Target& target,
                                          const std::vector<TwilightRange>& ranges, std::int64_t stepSec) {
  const TargetWindowGate& gate = session.windowGate();
  // Without a window the ranges come back unchanged, empty ones included; with one, empty ranges
  // are dropped below.
  if (!gate.hasWindow(target)) return ranges;
  // At least 1, since a step of 0 would never advance the loop.
  const auto step = static_cast<std::uint64_t>(std::max<std::int64_t>(stepSec, 1));
  std::vector<TwilightRange> out;
  for (const TwilightRange& range : ranges) {
    if (range.first >= range.last) continue;
    const std::uint64_t span = distanceBetween(range.last, range.first);
    for (std::uint64_t offset = 0; offset < span; offset += step) {
      if (gate.allows(target, static_cast<std::int64_t>(static_cast<std::uint64_t>(range.first) + offset))) {
        out.push_back(range);
        break;
      }
      if (span - offset <= step) break;
    }
  }
  return out;
}

// A range may be only a piece of a night. If it lies inside the full night, the middle of the full
// night is used, so pieces of one night share an instant: with a full night from 0 to 36000, a
// piece from 0 to 10000 gives 18000, not 5000. Otherwise the range's own middle serves.
std::int64_t judgedInstant(const TwilightRange& range, const Location& location, TwilightType twilightType) {
  // The evening that names the night: half a day before the range starts.
  const std::int64_t evening = range.first >= std::numeric_limits<std::int64_t>::min() + 43200 ? range.first - 43200
                                                                                               : range.first;
  // Read in the location's own time zone. A range starting at 02:00 goes back to 14:00 of the day
  // before, so it still belongs to the previous evening's night.
  const text::LocalDate date = zoneId(location).localAt(evening).date;
  const auto full = NightCalculator::fullNightRange(date, location, twilightType);
  if (full && full->first <= range.first && range.last <= full->last) return midpointTowardZero(full->first, full->last);
  return midpointTowardZero(range.first, range.last);
}

// Uses the start of the night or, when that date has no range, the epoch of the following date at
// 0, so the caller gets an instant either way.
std::int64_t referenceEpochSec(const text::LocalDate& nightDate, const Location& location, TwilightType twilightType) {
  if (const auto range = NightCalculator::fullNightRange(nightDate, location, twilightType)) return range->first;
  return zoneId(location).epochOf(nightDate.plusDays(1), 0);
}

// Builds a fixed entry from a moving body: the coordinates are the track's at epochSec and do not
// follow it afterwards. For the name and the type, a stated value wins over the motion's, and the
// motion's over the constant.
DeepSkyObject dso(const std::optional<std::string>& name, const std::optional<std::string>& catalog,
                  std::optional<std::int32_t> id, const std::optional<std::string>& objectType,
                  std::optional<double> magnitude, std::optional<double> sizeArcmin, const MotionConfig& motion,
                  const OrbitalTrack& track, std::int64_t epochSec) {
  const SkyPosition at = track.positionAt(epochSec);
  DeepSkyObject d;
  d.catalog = catalog.value_or("SBDB");
  d.id = id.value_or(0);
  d.name = name ? *name : motion.designation.value_or("Moving target");
  d.raDeg = at.raDeg;
  d.decDeg = at.decDeg;
  d.type = objectType ? *objectType : motion.kind.value_or("");
  d.magnitude = magnitude;
  d.sizeArcmin = sizeArcmin;
  return d;
}

Admission admit(const ImagingSession& session, std::optional<double> fieldShortSideDeg,
                const std::set<std::string>& gravityOnlyIds,
                const std::vector<std::pair<std::string, TailOffsetConfig>>& tailOffsets,
                const std::optional<NinaFraming::Optics>& frameOptics,
                const std::set<std::string>& inactiveTailOffsetIds) {
  if (session.motions().empty()) return Admission{session, {}, {}, {}};
  // A field that is not finite or not above 0 counts as absent from here on, so the limit and the
  // notes treat it like a rig without optics.
  const std::optional<double> field =
      fieldShortSideDeg && std::isfinite(*fieldShortSideDeg) && *fieldShortSideDeg > 0 ? fieldShortSideDeg
                                                                                      : std::nullopt;
  Admitter a(session);
  // One tenth of the field per 1200 s, scaled to the bin, with 1 degree assumed when no field is
  // known. A 2 degree field and 600 s bins give 0.1 * 2 * 0.5 = 0.1 degrees.
  const double limitDeg = 0.1 * field.value_or(1.0) * (static_cast<double>(a.binSec()) / 1200.0);

  NoteById refusals;
  NoteById positionNotes;
  NotesById offsetNotes;
  // Reads refusals by reference, so an id refused in one pass is seen by the passes after it.
  const auto leftOut = [&](const std::string& id) { return hasKey(refusals, id); };

  // Too fast for per-bin positions.
  for (const auto& [id, target] : a.targets()) {
    const double travel = a.largestTravelDeg(*target);
    if (travel > limitDeg) refusals.emplace_back(id, tooFastNote(target->displayName, travel, a.binSec(), limitDeg, field));
  }

  // Elements too old for a judged night; the worst error of the others is kept for grading.
  std::unordered_map<std::string, PositionError> worstById;
  for (const MotionEntry& m : session.motions()) {
    if (leftOut(m.targetId)) continue;
    const OrbitalTrack& orbit = m.model->orbit();
    const Target* target = a.targetOf(m.targetId);
    if (target == nullptr) continue;
    const bool isWide = !gravityOnlyIds.contains(m.targetId);
    const auto worst = worstPositionError(orbit, a.judgedInstants(m.targetId, *target), isWide);
    // No result leaves the target admitted without a position note, whereas a result without
    // arcsec is a refusal.
    if (!worst) continue;
    if (!worst->arcsec) {
      refusals.emplace_back(m.targetId,
                            unreliableNote(target->displayName, worst->days, epochDateOf(orbit.elements().epochJdTdb)));
    } else {
      worstById.emplace(m.targetId, *worst);
    }
  }

  // How far the admitted ones may be off.
  for (const MotionEntry& m : session.motions()) {
    const auto worst = worstById.find(m.targetId);
    if (leftOut(m.targetId) || worst == worstById.end()) continue;
    const OrbitalTrack& orbit = m.model->orbit();
    const Target* target = a.targetOf(m.targetId);
    const PositionErrorLevel level = OrbitErrorEstimate::level(*worst->second.arcsec, field);
    // Without a field there is nothing to grade against, so the note is given whatever the error;
    // with one, an error graded NONE stays silent.
    if (!field || level != PositionErrorLevel::NONE) {
      positionNotes.emplace_back(m.targetId, positionNote(target->displayName, worst->second.days,
                                                          epochDateOf(orbit.elements().epochJdTdb), *worst->second.arcsec,
                                                          level, field));
    }
  }

  // Comets framed off their head.
  for (const MotionEntry& m : session.motions()) {
    if (leftOut(m.targetId)) continue;
    const bool inactive = inactiveTailOffsetIds.contains(m.targetId);
    const auto offset = std::find_if(tailOffsets.begin(), tailOffsets.end(),
                                     [&](const auto& entry) { return entry.first == m.targetId; });
    const bool hasOffset = offset != tailOffsets.end();
    if (!hasOffset && !inactive) continue;
    const Target* target = a.targetOf(m.targetId);
    if (target == nullptr) continue;
    // Without an offset this is an empty optional, so the end iterator is not dereferenced and the
    // not-applied note follows. An id listed as inactive gets that note even if its separation is
    // usable.
    const auto& separation = hasOffset ? offset->second.separationArcsec : std::nullopt;
    if (!inactive && separation && std::isfinite(*separation) && *separation > 0) {
      auto notes = tailOffsetNotes(target->displayName, *m.model, offset->second, frameOptics, a.ranges(),
                                   session.location());
      if (!notes.empty()) offsetNotes.emplace_back(m.targetId, std::move(notes));
    } else {
      offsetNotes.emplace_back(m.targetId, std::vector<std::string>{tailOffsetNotAppliedNote(target->displayName)});
    }
  }

  if (refusals.empty()) return Admission{session, {}, std::move(positionNotes), std::move(offsetNotes)};

  const auto isLeftOut = [&](const std::optional<std::string>& id) { return id && leftOut(*id); };
  // Targets, motions and windows are removed together, so no motion or window is left naming a
  // refused target. Reservations stay in place and lose only their host.
  ImagingSession reduced = session.with([&](ImagingSession::Fields& f) {
    std::erase_if(f.targets, [&](const TargetRef& t) { return isLeftOut(t->targetId); });
    std::erase_if(f.motions, [&](const MotionEntry& m) { return leftOut(m.targetId); });
    std::erase_if(f.windows, [&](const TargetWindow& w) { return leftOut(w.targetId); });
    for (Reservation& r : f.reservations) {
      // Past this check the host has an id with a refusal, so the lookup below always finds an
      // entry.
      if (!r.host || !isLeftOut(r.host->targetId)) continue;
      std::string reason = std::find_if(refusals.begin(), refusals.end(), [&](const auto& e) {
                             return e.first == *r.host->targetId;
                           })->second;
      if (!reason.empty() && reason.back() == '.') reason.pop_back();
      const std::string hostName = r.host->displayName;
      r = r.with([&](Reservation& c) {
        c.host = nullptr;
        c.hostRefusal = std::move(reason);
        c.hostName = hostName;
      });
    }
  });
  // The refusals are moved only now, because the reduction above still reads them.
  return Admission{std::move(reduced), std::move(refusals), std::move(positionNotes), std::move(offsetNotes)};
}

}  // namespace vesperline::MovingTargets
