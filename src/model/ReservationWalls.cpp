/*
 * Decides which reservations of a session hold their time, and answers how a range of seconds
 * meets the time held. Control starts in of(), which gives each reservation a night by date and
 * passes it to problemWith together with the walls accepted so far; a reservation without a
 * problem becomes a wall and so limits those checked after it. Both of() and problemWith take the
 * wall's start from wallStartFor, so the span that is checked is the span that is stored. The
 * range queries then rely on walls that are sorted by start and share no second.
 */
#include "model/Reservation.h"

#include <algorithm>
#include <exception>
#include <numeric>

#include "astronomy/AltAzCalculator.h"
#include "astronomy/NightCalculator.h"
#include "base/Saturate.h"
#include "model/ImagingSession.h"
#include "support/text/Iso8601.h"
#include "support/text/NumberText.h"
#include "support/text/UnicodeText.h"

namespace vesperline {

namespace {

std::string twoDigits(std::int64_t v) {
  std::string out = std::to_string(v);
  if (v < 10) out.insert(out.begin(), '0');
  return out;
}

const char* twilightName(TwilightType type) {
  switch (type) {
    case TwilightType::CIVIL:
      return "civil";
    case TwilightType::NAUTICAL:
      return "nautical";
    // Breaks to the shared return instead of using a default label, so a value outside the
    // enumerators still yields a name.
    case TwilightType::ASTRONOMICAL:
      break;
  }
  return "astronomical";
}

// The darkness of the night dated `nightDate`; none without a date. (Twilight is
// computed for every date and site: a night without darkness collapses, it does not fail.)
std::optional<TwilightRange> darknessOf(const std::optional<text::LocalDate>& nightDate, const ImagingSession& session) {
  if (!nightDate) return std::nullopt;
  return NightCalculator::twilightRange(*nightDate, session.location(), session.criteria().twilightType);
}

std::optional<text::LocalDate> nightDateOf(std::int64_t epochSec, const Location& location) {
  return NightCalculator::observingNightDate(epochSec, location);
}

ReservationProblem problem(std::string code, std::string reason) {
  return ReservationProblem{std::move(code), std::move(reason)};
}

}  // namespace

std::optional<std::string> ReservationVerdict::line() const {
  // Has to come before the test of the problem: a verdict outside every night has no problem
  // either, and would otherwise read as reserved.
  if (!nightIndex) return std::nullopt;
  const std::string window = ReservationWalls::windowText(reservation.startEpochSec, reservation.endEpochSec);
  if (!problem) return "reserved for " + reservation.hostLabel() + " " + window;
  return "reservation infeasible: " + reservation.hostLabel() + " " + window + " \u2014 " + *problem;
}

ReservationWalls::ReservationWalls(std::vector<ReservationVerdict> verdictList, std::vector<ReservationWall> wallList)
    : verdicts(std::move(verdictList)), walls(std::move(wallList)) {
  // Sums the member, not the parameter, which has already been moved from at this point.
  for (const auto& w : walls) totalWalledSec += w.durationSec();
}

const ReservationWalls& ReservationWalls::NONE() {
  static const ReservationWalls none({}, {});
  return none;
}

ReservationWalls ReservationWalls::of(const ImagingSession& session) {
  const auto& reservations = session.reservations();
  // Returned by value, so the caller gets its own copy of the shared empty record.
  if (reservations.empty()) return NONE();

  // A copy, so sorting leaves the session's own list alone. Night indexes in verdicts and walls
  // refer to this sorted order, not to the session's.
  std::vector<TwilightRange> nights = session.twilightRanges();
  std::stable_sort(nights.begin(), nights.end(),
                   [](const TwilightRange& a, const TwilightRange& b) { return a.first < b.first; });
  std::vector<std::optional<text::LocalDate>> nightDates;
  nightDates.reserve(nights.size());
  for (const auto& n : nights) {
    // Nights and reservations are matched by the date of their midpoints, not by containment. A
    // window that sticks out of the planned range therefore still finds its night and gets a
    // reason.
    nightDates.push_back(nightDateOf(midpointTowardZero(n.first, n.last), session.location()));
  }

  // Checked in order of start, ties by id: of two overlapping windows the earlier wins.
  std::vector<std::size_t> order(reservations.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const Reservation& x = reservations[a];
    const Reservation& y = reservations[b];
    if (x.startEpochSec != y.startEpochSec) return x.startEpochSec < y.startEpochSec;
    // The sort is stable, so reservations with the same start and id are checked in the session's
    // order.
    return text::compareUtf16(x.id, y.id) < 0;
  });

  // Verdicts by position in the session's list: equal records keep verdicts of their own.
  std::vector<std::optional<ReservationVerdict>> byPosition(reservations.size());
  std::vector<ReservationWall> accepted;
  for (std::size_t i : order) {
    const Reservation& r = reservations[i];
    // An empty or reversed window has no useful middle, so its start picks the night. A window
    // from 5000 to 4000 is placed by 5000 and can then be reported as inverted.
    const std::int64_t mid =
        r.endEpochSec > r.startEpochSec ? midpointTowardZero(r.startEpochSec, r.endEpochSec) : r.startEpochSec;
    const auto date = nightDateOf(mid, session.location());
    std::optional<std::int32_t> nightIndex;
    // Two empty optionals compare equal, so without this test an undated reservation would match
    // an undated night.
    if (date) {
      for (std::size_t n = 0; n < nights.size(); ++n) {
        if (nightDates[n] == date) {
          nightIndex = static_cast<std::int32_t>(n);
          break;
        }
      }
    }
    ReservationVerdict verdict{r, nightIndex, std::nullopt, std::nullopt};
    if (nightIndex) {
      const TwilightRange& range = nights[static_cast<std::size_t>(*nightIndex)];
      const auto& nightDate = nightDates[static_cast<std::size_t>(*nightIndex)];
      // The accepted list holds only walls from earlier in the check order, so a reservation that
      // failed never blocks a later one.
      if (auto p = problemWith(r, range, nightDate, session, accepted)) {
        verdict.problemId = std::move(p->code);
        verdict.problem = std::move(p->reason);
      } else {
        accepted.push_back(
            ReservationWall{r, *nightIndex, wallStartFor(r, range, nightDate, session), r.endEpochSec, range.first});
      }
    }
    byPosition[i] = std::move(verdict);
  }
  // Reservations were checked by their own starts, but one under way is walled from the later
  // planned start. Sorting by wall start gives the order that the binary search in
  // firstEndingAfter needs.
  std::stable_sort(accepted.begin(), accepted.end(),
                   [](const ReservationWall& a, const ReservationWall& b) { return a.startEpochSec < b.startEpochSec; });
  std::vector<ReservationVerdict> verdicts;
  verdicts.reserve(byPosition.size());
  // The order is a permutation of all positions, so every entry has been filled and can be
  // dereferenced.
  for (auto& v : byPosition) verdicts.push_back(std::move(*v));
  return ReservationWalls(std::move(verdicts), std::move(accepted));
}

std::int64_t ReservationWalls::wallStartFor(const Reservation& r, const TwilightRange& range,
                                            const std::optional<text::LocalDate>& nightDate,
                                            const ImagingSession& session) {
  if (r.startEpochSec >= range.first) return r.startEpochSec;
  // Not moving the start leaves it before the planned range, which makes problemWith reject the
  // reservation.
  if (!r.keptUnderWayAt(range.first)) return r.startEpochSec;
  const auto darkness = darknessOf(nightDate, session);
  if (!darkness) return r.startEpochSec;
  // Say planning starts at 10000 and a visit runs from 9000 to 13000. If darkness began at 8000,
  // the wall runs from 10000 and lasts 3000 s. If darkness began at 9500, the start stays at 9000
  // and problemWith reports it as outside darkness.
  return r.startEpochSec < darkness->first ? r.startEpochSec : range.first;
}

std::optional<ReservationProblem> ReservationWalls::problemWith(const Reservation& r, const TwilightRange& range,
                                                                const std::optional<text::LocalDate>& nightDate,
                                                                const ImagingSession& session,
                                                                const std::vector<ReservationWall>& earlier) {
  // The first failing check decides the verdict, so the order of the checks is part of the result.
  // Those that need only the record come before those that compute positions.
  if (!ReservationKinds::isKnown(r.kind)) {
    return problem("unknown-kind", "its kind \"" + r.kind + "\" is not one this Vesperline plans, so it is ignored");
  }
  if (r.otherSite) return problem("other-site", *r.otherSite);
  if (r.hostDisabled) return problem("host-disabled", std::string(HOST_DISABLED_SENTENCE));
  // Everything below dereferences the host, so this check has to stay ahead of it.
  if (!r.host) {
    if (r.hostRefusal) return problem("host-refused", "its host cannot be planned \u2014 " + *r.hostRefusal);
    return problem("no-host", "its host target (id " + r.targetId + ") is not in this config");
  }
  if (r.kind == ReservationKinds::VISIT) {
    if (auto p = visitProblem(r, *r.host, session)) return p;
  }
  // A window of zero length fails too. A start moved to the planned start also lies before the
  // end, because keptUnderWayAt demands it, so every accepted wall has a positive duration.
  if (r.startEpochSec >= r.endEpochSec) return problem("window-inverted", "the window ends before it starts");

  const std::int64_t wallStart = wallStartFor(r, range, nightDate, session);
  // Touching either edge of the planned range is allowed.
  if (wallStart < range.first || r.endEpochSec > range.last) {
    const auto darkness = darknessOf(nightDate, session);
    const bool insideDarkness = darkness && darkness->first <= wallStart && r.endEpochSec <= darkness->last;
    // When the window sticks out at both ends, the early start is the one reported.
    if (insideDarkness && range.first > wallStart) {
      return problem("before-planned-start",
                     "it starts before the part of the night being planned (from " + hhmm(range.first) + " UTC)");
    }
    // The early start has been ruled out, so only the end can lie beyond the planned range here.
    if (insideDarkness) {
      return problem("after-planned-end",
                     "it runs past the end of the part of the night being planned (to " + hhmm(range.last) + " UTC)");
    }
    // Without a date there is no darkness to show, so the message falls back to the planned range.
    const TwilightRange shown = darkness ? *darkness : range;
    return problem("outside-darkness", std::string("it runs outside darkness (") +
                                           twilightName(session.criteria().twilightType) + " twilight " +
                                           hhmm(shown.first) + "\u2013" + hhmm(shown.last) + " UTC)");
  }

  for (const ReservationWall& wall : earlier) {
    // Spans are half-open: a reservation may start at the very second an earlier wall ends.
    if (wall.overlapSec(wallStart, r.endEpochSec) > 0) {
      return problem("overlaps-reservation", "it overlaps the reservation for " + wall.reservation.hostLabel() + " " +
                                                 windowText(wall.startEpochSec, wall.endEpochSec));
    }
  }

  const double maxAirmass = r.maxAirmass.value_or(DEFAULT_MAX_AIRMASS);
  // Samples the start, then every step, then the end itself. A span from 0 to 150 is sampled at 0,
  // 60, 120 and 150; the exit test follows the sample so that the end is not skipped.
  for (std::int64_t t = wallStart;;) {
    const WindowSample sample = sampleAt(*r.host, t, maxAirmass, session);
    if (sample.problemId) return sample.problem();
    if (t >= r.endEpochSec) break;
    t = std::min(t + SAMPLE_STEP_SEC, r.endEpochSec);
  }

  // Visits skip the meridian check whatever their flag says.
  if (r.kind == ReservationKinds::VISIT || r.allowsMeridianFlip) return std::nullopt;
  // Measured from the wall start, so for a reservation under way the part before the planned start
  // does not count.
  if (const auto crossing = meridianCrossing(*r.host, wallStart, r.endEpochSec, session)) {
    return problem("crosses-meridian",
                   "it crosses the meridian at " + hhmm(*crossing) +
                       " UTC (windows must stay 15 min clear of it until NINA's flip timing is known)");
  }
  return std::nullopt;
}

std::optional<ReservationProblem> ReservationWalls::visitProblem(const Reservation& r, const Target& host,
                                                                 const ImagingSession& session) {
  // The host's own id is preferred, and the reservation's serves when the host carries none.
  const std::string& targetId = host.targetId ? *host.targetId : r.targetId;
  const auto& motions = session.motions();
  const bool moving =
      std::any_of(motions.begin(), motions.end(), [&](const MotionEntry& m) { return m.targetId == targetId; });
  if (!moving) {
    return problem("visit-needs-moving-host",
                   host.displayName + " is not a comet or asteroid, and a visit is reserved only for one");
  }
  if (!r.visitCycle) return problem("no-exposures", "it has no exposures this Vesperline can read");
  std::vector<std::string> filters;
  for (const CycleUnit& u : r.visitCycle->units()) {
    const std::string& name = u.filter().name();
    // Keeps each name once, in order of first use. A cycle of L, R, L, G with R and G switched off
    // reads "it uses R and G, which are switched off".
    if (std::find(filters.begin(), filters.end(), name) == filters.end()) filters.push_back(name);
  }
  std::vector<std::string> off;
  for (const auto& name : filters) {
    if (FilterSwitch::isOff(name, session.unavailableFilters())) off.push_back(name);
  }
  if (off.empty()) return std::nullopt;
  std::string names = off.front();
  for (std::size_t i = 1; i < off.size(); ++i) names += " and " + off[i];
  return problem("filters-off", "it uses " + names + ", which " + (off.size() == 1 ? "is" : "are") +
                                    " switched off for planning");
}

WindowSample ReservationWalls::sampleAt(const Target& host, std::int64_t epochSec, double maxAirmass,
                                        const ImagingSession& session) {
  const SkyPosition at = session.positions().positionAt(host, epochSec);
  const AltAz altAz = AltAzCalculator::compute(at.raDeg, at.decDeg, session.location(), epochSec);
  const double altitude = altAz.altitudeDeg;
  // The floor depends on the azimuth, so it is worked out anew for each instant.
  const double floor = altitudeFloorAt(session.criteria(), altAz.azimuthDeg);
  WindowSample sample{altitude, std::nullopt, {}};
  // Tested before the airmass, so a host that fails both is reported for its altitude. Standing
  // exactly on the floor passes.
  if (floor > altitude) {
    sample.problemId = "below-altitude-floor";
    // Captures copies, because the sample leaves this function and its sentence is built later,
    // when these locals are gone.
    sample.sentence = [name = host.displayName, epochSec, altitude, floor] {
      const auto [a, f] = distinctPair(altitude, floor, 1);
      return name + " is below the altitude floor at " + hhmm(epochSec) + " UTC (" + a + "\u00B0 against " + f +
             "\u00B0)";
    };
    return sample;
  }
  const double airmass = AirmassCalculator::airmass(altitude);
  if (airmass > maxAirmass) {
    sample.problemId = "above-max-airmass";
    sample.sentence = [epochSec, airmass, maxAirmass] {
      const auto [x, m] = distinctPair(airmass, maxAirmass, 2);
      return "the airmass reaches " + x + " at " + hhmm(epochSec) + " UTC, above the maximum " + m;
    };
  }
  return sample;
}

std::optional<std::int64_t> ReservationWalls::meridianCrossing(const Target& host, std::int64_t startEpochSec,
                                                               std::int64_t endEpochSec,
                                                               const ImagingSession& session) {
  const double ra = session.positions().raDegAt(host, startEpochSec);
  const double hourAngle = AltAzCalculator::signedHourAngleDeg(ra, session.location(), startEpochSec);
  // The hour angle is negative before the crossing, so subtracting moves forward in time. At -15
  // degrees, a 24th of a turn, the crossing lies about 3590 s after the start.
  const std::int64_t crossing = startEpochSec - truncToInt64(hourAngle / SIDEREAL_RATE_DEG_PER_SEC);
  // The nearest crossing may lie behind the start while the next falls in a long window. At an
  // hour angle of 150 degrees it was about 35,900 s ago and the next comes about 50,260 s after
  // the start. Candidates run from early to late, so the earliest one in reach is returned.
  for (const std::int64_t c : {crossing - SIDEREAL_DAY_SEC, crossing, crossing + SIDEREAL_DAY_SEC}) {
    if (startEpochSec - MERIDIAN_MARGIN_SEC <= c && c <= endEpochSec + MERIDIAN_MARGIN_SEC) return c;
  }
  return std::nullopt;
}

std::string ReservationWalls::hhmm(std::int64_t epochSec) {
  const std::int64_t secOfDay = text::secondOfDay(epochSec);
  // The remainder is taken before the division by 60, and leftover seconds are dropped: second
  // 76025 of the day gives 21:07.
  return twoDigits(secOfDay / text::SECONDS_PER_HOUR) + ":" + twoDigits(secOfDay % text::SECONDS_PER_HOUR / 60);
}

std::string ReservationWalls::windowText(std::int64_t startEpochSec, std::int64_t endEpochSec) {
  // An end at exactly midnight UTC belongs to the next day, so it is shown with its date.
  const bool sameDay = text::epochDayOf(startEpochSec) == text::epochDayOf(endEpochSec);
  return text::formatUtcMinute(startEpochSec) + "\u2013" +
         (sameDay ? hhmm(endEpochSec) : text::formatUtcMinute(endEpochSec)) + " UTC";
}

std::pair<std::string, std::string> ReservationWalls::distinctPair(double a, double b, std::int32_t minDecimals) {
  for (std::int32_t d = minDecimals;; ++d) {
    std::string x = text::formatFixed(a, d);
    std::string y = text::formatFixed(b, d);
    // Rounding could make a failed comparison look like a tie. With one decimal, 29.96 and 30 both
    // read 30.0, so a second is added to give 29.96 and 30.00. Equal values would never differ,
    // and the upper limit ends the loop for them.
    if (x != y || d >= MAX_DECIMALS) return {std::move(x), std::move(y)};
  }
}

std::vector<std::string> ReservationWalls::lines() const {
  std::vector<std::string> out;
  for (const auto& v : verdicts) {
    // Verdicts outside every night are left out, so a position in this list need not match one in
    // the verdicts.
    if (auto line = v.line()) out.push_back(std::move(*line));
  }
  return out;
}

std::size_t ReservationWalls::firstEndingAfter(std::int64_t fromEpochSec) const {
  // Walls are sorted by start and disjoint, so their ends ascend too.
  const auto it = std::partition_point(walls.begin(), walls.end(),
                                       [&](const ReservationWall& w) { return w.endEpochSec <= fromEpochSec; });
  return static_cast<std::size_t>(it - walls.begin());
}

std::int64_t ReservationWalls::overlapSec(std::int64_t fromEpochSec, std::int64_t toEpochSec) const {
  if (walls.empty()) return 0;
  std::int64_t total = 0;
  // The first wall that starts at or after the end of the range stops the loop, since later ones
  // start no earlier. With walls 100 to 200 and 300 to 400, the range 150 to 350 adds 50 and 50.
  for (std::size_t i = firstEndingAfter(fromEpochSec); i < walls.size() && walls[i].startEpochSec < toEpochSec; ++i) {
    total += walls[i].overlapSec(fromEpochSec, toEpochSec);
  }
  return total;
}

const ReservationWall* ReservationWalls::wallOverlapping(std::int64_t fromEpochSec, std::int64_t toEpochSec) const {
  for (std::size_t i = firstEndingAfter(fromEpochSec); i < walls.size() && walls[i].startEpochSec < toEpochSec; ++i) {
    // An empty or reversed range inside a wall gets past the loop condition but shares no second,
    // so the overlap is tested as well. The pointer refers into this record's walls and is valid
    // only as long as they are.
    if (walls[i].overlapSec(fromEpochSec, toEpochSec) > 0) return &walls[i];
  }
  return nullptr;
}

std::string ReservationWalls::text() const {
  // Tests the verdicts, not the walls: when three reservations all failed, the text says walled=0,
  // verdicts=3.
  if (verdicts.empty()) return "ReservationWalls(none)";
  return "ReservationWalls(walled=" + std::to_string(walls.size()) + ", verdicts=" + std::to_string(verdicts.size()) +
         ")";
}

}  // namespace vesperline
