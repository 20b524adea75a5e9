/*
 * Predicts which transits of known planets can be observed from a place on one night, and how
 * well. predictWith finds the night's dark range, takes each planet through predictPlanet, and
 * sorts what comes back best first. predictPlanet screens the elements, turns the dark range into
 * a range of epoch numbers and hands each epoch to predictOne, which samples the host's altitude
 * across the window and then puts a trial reservation through the session's walls. A refused
 * window still becomes a candidate with its reason, and may carry a shorter clip that passes.
 * Elements that break the arithmetic raise std::out_of_range, which costs that planet alone and
 * not the night.
 */
#include "transit/TransitPredictor.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <stdexcept>

#include "astronomy/NightCalculator.h"
#include "astronomy/orbits/MovingObjectEphemeris.h"
#include "base/Doubles.h"
#include "base/Saturate.h"
#include "support/failures/Failures.h"
#include "support/text/NumberText.h"

namespace vesperline::transit {

namespace {

std::string boolText(bool b) { return b ? "true" : "false"; }

std::string optionalText(const std::optional<std::int64_t>& v) { return v ? std::to_string(*v) : "null"; }

// Instants and epoch numbers stay well inside 64 bits so that adding baselines and
// margins never overflows; anything outside comes only from broken elements.
constexpr double INTEGER_LIMIT = 4.0e18;

// A real rounded half up (ties toward plus infinity) into 64 bits; broken elements that
// give a value without a 64-bit integer end the planet's prediction.
std::int64_t roundHalfUpChecked(double v, const char* what) {
  // With v = 2.5 this gives 3, and with v = -2.5 it gives -2.
  const double r = std::floor(v + 0.5);
  // Negated so that NaN, which fails every comparison, is refused together with infinities and
  // values too large for the conversion below.
  if (!(std::fabs(r) < INTEGER_LIMIT)) {
    throw std::out_of_range(std::string(what) + " lies beyond what a 64-bit integer holds");
  }
  return truncToInt64(r);
}

// The value is already whole when it reaches the rounding, so -1.5 ends as -2 here and as -1 in
// ceilChecked; the detour is only for the range check.
std::int64_t floorChecked(double v, const char* what) { return roundHalfUpChecked(std::floor(v), what); }
std::int64_t ceilChecked(double v, const char* what) { return roundHalfUpChecked(std::ceil(v), what); }

// Floor division by 60, times 60 (toward minus infinity), and its ceiling twin.
std::int64_t floorToMinute(std::int64_t t) { return (t / 60 - (t % 60 < 0 ? 1 : 0)) * 60; }
// C++ division truncates toward zero, so only a positive remainder needs the extra minute: 61
// gives 120, while -61 gives -60. In floorToMinute it is the negative remainder that needs
// correcting, and -61 gives -120.
std::int64_t ceilToMinute(std::int64_t t) { return (t / 60 + (t % 60 > 0 ? 1 : 0)) * 60; }

// Changes only A to Z, whatever the locale; other bytes pass through as they are.
char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The comparison of the night's sort: true when a comes before b.
bool better(const TransitCandidate& a, const TransitCandidate& b) {
  // The keys run from here in falling weight, and each is reached only when the ones before it
  // tie. The share of the transit that can be observed therefore outranks depth, brightness and
  // priority.
  if (a.observableFraction != b.observableFraction) return a.observableFraction > b.observableFraction;
  const double inf = std::numeric_limits<double>::infinity();
  // A missing depth counts as minus infinity and a missing magnitude as plus infinity, so both
  // sort last in their key. Two missing values are equal infinities and fall through to the next
  // key.
  const double da = a.planet.elements.depthMmag.value_or(-inf);
  const double db = b.planet.elements.depthMmag.value_or(-inf);
  if (da != db) return da > db;
  const double va = a.planet.elements.hostVMag.value_or(inf);
  const double vb = b.planet.elements.hostVMag.value_or(inf);
  if (va != vb) return va < vb;
  const std::int32_t pa = TransitPredictor::priorityRank(a.planet.elements.exoClockPriority);
  const std::int32_t pb = TransitPredictor::priorityRank(b.planet.elements.exoClockPriority);
  if (pa != pb) return pa < pb;
  if (a.midEpochSec != b.midEpochSec) return a.midEpochSec < b.midEpochSec;
  return a.planet.elements.planetName < b.planet.elements.planetName;
}

// Moves only the two times, so a clip is judged under the same airmass and meridian rules as the
// full window it was cut from.
Reservation retimed(const Reservation& r, std::int64_t start, std::int64_t end) {
  return r.with([&](Reservation& c) {
    c.startEpochSec = start;
    c.endEpochSec = end;
  });
}

}  // namespace

// None stands for the filter being on, not for the absence of a limit; a rig without the filter
// gets an explicit value meaning no limit. neededFilters relies on this when it resets maxAirmass
// to bring the rule back.
std::optional<double> TransitFilters::recordedMaxAirmass() const {
  if (airmass) return std::nullopt;
  return ReservationWalls::NO_AIRMASS_LIMIT;
}

std::string TransitFilters::text() const {
  return "TransitFilters(airmass=" + boolText(airmass) + ", meridian=" + boolText(meridian) + ")";
}

// The fields are listed by hand both here and in the comparison below, so a new field has to be
// added to both.
std::string FloorClip::text() const {
  return "FloorClip(startEpochSec=" + std::to_string(startEpochSec) + ", endEpochSec=" + std::to_string(endEpochSec) +
         ", belowFromEpochSec=" + optionalText(belowFromEpochSec) +
         ", aboveFromEpochSec=" + optionalText(aboveFromEpochSec) +
         ", observableFraction=" + text::formatDouble(observableFraction) + ", filters=" + filters.text() +
         ", meridianEpochSec=" + optionalText(meridianEpochSec) + ")";
}

bool operator==(const FloorClip& a, const FloorClip& b) {
  return a.startEpochSec == b.startEpochSec && a.endEpochSec == b.endEpochSec &&
         a.belowFromEpochSec == b.belowFromEpochSec && a.aboveFromEpochSec == b.aboveFromEpochSec &&
         sameDouble(a.observableFraction, b.observableFraction) && a.filters == b.filters &&
         a.meridianEpochSec == b.meridianEpochSec;
}

// Turns the clip into a candidate of its own, or gives null when there is none. The transit's
// times, uncertainty and baseline stay as they were, while window, fraction, filters and meridian
// crossing come from the clip. The result is given no clip, so asking it for a floor candidate in
// turn yields null.
std::shared_ptr<const TransitCandidate> TransitCandidate::floorCandidate() const {
  return floorCandidateOnce.get([this]() -> std::shared_ptr<const TransitCandidate> {
    if (!floorClip) return nullptr;
    auto c = std::make_shared<TransitCandidate>();
    c->planet = planet;
    c->epoch = epoch;
    c->ingressEpochSec = ingressEpochSec;
    c->midEpochSec = midEpochSec;
    c->egressEpochSec = egressEpochSec;
    c->windowStartEpochSec = floorClip->startEpochSec;
    c->windowEndEpochSec = floorClip->endEpochSec;
    c->uncertaintySec = uncertaintySec;
    c->maxAltitudeDeg = maxAltitudeDeg;  // not recomputed for the shorter window
    c->observableFraction = floorClip->observableFraction;
    // Holds because floorClipOf returns a clip only after the cut window has passed the walls, and
    // predictOne makes none for a transit that is too shallow and attaches none to a window that
    // is over.
    c->feasible = true;
    c->baselineSec = baselineSec;
    c->filters = floorClip->filters;
    c->rigFilters = rigFilters;
    c->meridianEpochSec = floorClip->meridianEpochSec;
    return c;
  });
}

// Swaps the filters and nothing else: feasibility, reason, clip and meridian crossing still
// describe the filters they were worked out with.
TransitCandidate TransitCandidate::withFilters(const TransitFilters& needed) const {
  TransitCandidate copy = *this;
  copy.filters = needed;
  return copy;
}

namespace TransitPredictor {

// A lower rank sorts first. Letter case is ignored, so "Alert" ranks 0, and an unknown word ranks
// 4, the same as no priority.
std::int32_t priorityRank(const std::optional<std::string>& priority) {
  if (!priority) return 4;
  std::string lower = *priority;
  std::transform(lower.begin(), lower.end(), lower.begin(), lowerAscii);
  if (lower == "alert") return 0;
  if (lower == "high") return 1;
  if (lower == "medium") return 2;
  if (lower == "low") return 3;
  return 4;
}

// The sort is stable, so candidates that tie on every key keep the order in which their planets
// and epochs were predicted.
void sortCandidates(std::vector<TransitCandidate>& candidates) {
  std::stable_sort(candidates.begin(), candidates.end(), better);
}

// Accepts only minutes that are among the offered choices; none, or any other number, falls back
// to the default baseline instead of being rounded to the nearest choice.
std::int64_t baselineSecOf(std::optional<std::int32_t> minutes) {
  if (minutes) {
    for (std::int32_t choice : BASELINE_CHOICES_MIN) {
      if (*minutes == choice) return static_cast<std::int64_t>(choice) * 60;
    }
  }
  return BASELINE_SEC;
}

TransitNight predict(const std::vector<SourcedElements>& elements, const text::LocalDate& nightDate,
                     const Location& location, const OptimizationCriteria& criteria,
                     std::optional<double> minDepthMmag, std::int64_t nowEpochSec, std::int64_t baselineSec,
                     const TransitFilters& rigFilters, std::ostream& err) {
  return predictWith(elements, nightDate, location, criteria, minDepthMmag, nowEpochSec, baselineSec, rigFilters,
                     err);
}

// The clamped darkness is the session's one twilight range. No reservation is set here, since
// wallReasonOf puts in the one it wants judged.
ImagingSession nightSession(const text::LocalDate& nightDate, const Location& location,
                            const OptimizationCriteria& criteria, const TwilightRange& darkRange) {
  ImagingSession::Fields f;
  f.nightDate = nightDate;
  f.location = location;
  f.criteria = criteria;
  f.twilightRanges = {darkRange};
  return ImagingSession(std::move(f));
}

TransitNight predictWith(const std::vector<SourcedElements>& elements, const text::LocalDate& nightDate,
                         const Location& location, const OptimizationCriteria& criteria,
                         std::optional<double> minDepthMmag, std::int64_t nowEpochSec, std::int64_t baselineSec,
                         const TransitFilters& rigFilters, std::ostream& err) {
  TransitNight night;
  night.nightDate = nightDate;
  const TwilightRange range = NightCalculator::twilightRange(nightDate, location, criteria.twilightType);
  night.darkRange = NightCalculator::clampToDarkness(range, location, criteria.twilightType, DARKNESS_STEP_SEC);
  // Without a dark range there is nothing to sample, so the night goes back with no candidates and
  // no planet counted as failed or too uncertain.
  if (!night.darkRange) return night;

  const ImagingSession session = nightSession(nightDate, location, criteria, *night.darkRange);
  std::vector<TransitCandidate> planetOut;
  for (const SourcedElements& planet : elements) {
    // predictPlanet appends epoch by epoch and may throw after some were added. Collecting them
    // here and moving them over only once it has returned keeps a failed planet from leaving half
    // its transits in the night.
    planetOut.clear();
    try {
      const PlanetOutcome outcome = predictPlanet(planet, planetOut, *night.darkRange, session, minDepthMmag,
                                                  nowEpochSec, baselineSec, rigFilters);
      if (outcome == PlanetOutcome::TOO_UNCERTAIN) ++night.tooUncertain;
      for (TransitCandidate& c : planetOut) night.candidates.push_back(std::move(c));
    } catch (const std::out_of_range& e) {  // the elements refused; a broken check passes on
      ++night.failed;
      err << "Vesperline: the transits of " << planet.elements.planetName
          << " could not be predicted, so it is skipped: " << failures::messageOrTypeName(e) << '\n';
    }
  }
  sortCandidates(night.candidates);
  return night;
}

// Counts periods from t0 to the middle of the dark range, in barycentric time for the star's
// direction. With t0 at day 1000, a period of 2.5 days and the middle at day 1011.5 the quotient
// is 4.6, so the epoch is 5. A t0 later than the night gives a negative number.
std::int64_t nearestEpoch(const PlanetElements& e, const TwilightRange& darkRange) {
  const double mid = (static_cast<double>(darkRange.first) + static_cast<double>(darkRange.last)) / 2.0;
  const double b = BarycentricTime::bjdTdbOf(mid, e.raDeg, e.decDeg);
  return roundHalfUpChecked((b - e.t0EffectiveBjdTdb()) / e.periodDays, "the nearest epoch number");
}

std::optional<double> uncertaintySec(const PlanetElements& e, std::int64_t n) {
  if (e.driftMin) return 0.0;  // a measured drift replaces the published uncertainty
  if (!e.t0UncDays && !e.periodUncDays) return std::nullopt;
  const double t0 = e.t0UncDays.value_or(0.0);
  const double p = static_cast<double>(n) * e.periodUncDays.value_or(0.0);
  return std::sqrt(t0 * t0 + p * p) * text::SECONDS_PER_DAY;
}

// Gives the inclusive range of epochs whose windows could touch the dark range. It is deliberately
// wide, because predictOne drops windows that miss the darkness, whereas an epoch left out here is
// never looked at.
std::pair<std::int64_t, std::int64_t> epochsReaching(const PlanetElements& e, const TwilightRange& darkRange,
                                                     std::int64_t nMid, std::int64_t baselineSec) {
  const double b1 = BarycentricTime::bjdTdbOf(static_cast<double>(darkRange.first), e.raDeg, e.decDeg);
  const double b2 = BarycentricTime::bjdTdbOf(static_cast<double>(darkRange.last), e.raDeg, e.decDeg);
  // |nMid| + 1 without overflow: nMid is bounded well inside 64 bits.
  const std::int64_t beyond = (nMid < 0 ? -nMid : nMid) + 1;
  // The uncertainty grows with the distance from t0, so it is taken one epoch beyond the nearest
  // one to keep the margin from being too narrow for a neighbour.
  const double s = uncertaintySec(e, beyond).value_or(0.0);
  const double marginDays =
      (e.durationHours * text::SECONDS_PER_HOUR / 2.0 + static_cast<double>(baselineSec) + static_cast<double>(SETUP_SHOULDER_SEC)) /
          text::SECONDS_PER_DAY +
      UNCERTAINTY_K * s / text::SECONDS_PER_DAY + EPOCH_SLACK_DAYS;
  const double t0 = e.t0EffectiveBjdTdb();
  // Rounding inward keeps whole epochs only. With a period of 3 days and bounds 10.2 and 12.3 days
  // after t0, the quotients 3.4 and 4.1 leave epoch 4 alone; an upper bound of 11.7 would give 4
  // to 3, an empty range.
  const std::int64_t first = ceilChecked((b1 - marginDays - t0) / e.periodDays, "the first epoch number");
  const std::int64_t last = floorChecked((b2 + marginDays - t0) / e.periodDays, "the last epoch number");
  return {first, last};
}

// Returns the refusal as a phrase that predictPlanet throws and predictWith prints after the
// planet's name, so it has to read on from "skipped:".
std::optional<std::string> shapeProblem(const PlanetElements& e) {
  // Written so that NaN fails too.
  if (!(e.durationHours > 0.0)) return "its transit duration is not above zero";
  const double periodHours = e.periodDays * 24.0;
  // Exactly half is still accepted: a period of 1 day allows up to 12 hours. A period that is NaN
  // fails here too.
  if (!(e.durationHours <= periodHours / 2.0)) {
    return "its transit would last " + text::formatFixed(e.durationHours, 2) + " h, more than half its " +
           text::formatFixed(periodHours, 2) + " h orbit, which no orbit allows";
  }
  return std::nullopt;
}

// The checks run from cheap to costly, and all of them come before any sampling. Elements that
// merely offer nothing tonight end as DONE with no candidates, while impossible ones throw and are
// counted as failed.
PlanetOutcome predictPlanet(const SourcedElements& planet, std::vector<TransitCandidate>& out,
                            const TwilightRange& darkRange, const ImagingSession& session,
                            std::optional<double> minDepthMmag, std::int64_t nowEpochSec, std::int64_t baselineSec,
                            const TransitFilters& rigFilters) {
  if (planet.elements.periodDays < MIN_PERIOD_DAYS) return PlanetOutcome::DONE;
  if (!std::isfinite(planet.elements.t0BjdTdb)) return PlanetOutcome::DONE;
  // This is the host's altitude at its upper culmination. From latitude 50 a star at declination
  // -40 reaches 0 degrees and is dropped, while one at -39 reaches 1 degree and goes on.
  if (90.0 - std::fabs(session.location().latitudeDeg - planet.elements.decDeg) <= 0.0) return PlanetOutcome::DONE;
  if (auto problem = shapeProblem(planet.elements)) throw std::out_of_range(*problem);
  // A depth no planet shows (a cache edited by hand, a catalogue's slip) is no depth.
  std::optional<SourcedElements> cleaned;
  // The copy is made only when there is a depth to drop. Without it the planet is not tested
  // against the minimum depth, and its candidates sort behind those with a depth.
  if (planet.elements.depthMmag && !usableDepthMmag(planet.elements.depthMmag)) {
    cleaned = planet;
    cleaned->elements.depthMmag.reset();
  }
  // From here on only this reference is used, so the candidates carry the cleaned elements too.
  const SourcedElements& read = cleaned ? *cleaned : planet;
  const PlanetElements& e = read.elements;

  const std::int64_t n = nearestEpoch(e, darkRange);
  const double sigma = uncertaintySec(e, n).value_or(0.0);
  const double darkLength = static_cast<double>(darkRange.last - darkRange.first);
  // The mid-transit may lie K sigma to either side. In a dark range of 8 hours, or 28800 seconds,
  // a planet is given up once K sigma exceeds 14400 seconds, because the transit could then fall
  // anywhere in the night or outside it.
  if (2.0 * UNCERTAINTY_K * sigma > darkLength) return PlanetOutcome::TOO_UNCERTAIN;

  // Broken elements (a duration of years, a period uncertainty that swamps the epoch
  // search) would mean days of sampling; no real window comes near this length.
  const double sBeyond = uncertaintySec(e, (n < 0 ? -n : n) + 1).value_or(0.0);
  // Mirrors the window predictOne builds: the baseline and the uncertainty count on both sides,
  // the setup shoulder only before the start. A change to that window has to be made here as well.
  const double longestWindowSec = e.durationHours * text::SECONDS_PER_HOUR + 2.0 * UNCERTAINTY_K * sBeyond +
                                  2.0 * static_cast<double>(baselineSec) + static_cast<double>(SETUP_SHOULDER_SEC);
  if (!(longestWindowSec <= static_cast<double>(MAX_WINDOW_SEC))) {
    throw std::out_of_range("its transit window would last more than 7 days");
  }

  const auto [first, last] = epochsReaching(e, darkRange, n, baselineSec);
  // An empty range is an ordinary result: no transit of this planet comes near the night.
  if (first > last) return PlanetOutcome::DONE;
  // A period of at least MIN_PERIOD_DAYS over a range of at most a day plus margins of at
  // most MAX_WINDOW_SEC allows a few hundred epochs; more means broken arithmetic.
  if (last - first > 1000) throw std::out_of_range("its epoch search spans more than 1000 transits");
  // The night's sampling for this planet: a bound, so that no set of elements costs out
  // of proportion to what a night can hold.
  const double samples = static_cast<double>(last - first + 1) *
                         (longestWindowSec / static_cast<double>(SAMPLE_STEP_SEC) + 2.0);
  // Worked out in floating point and tested before the loop, so elements that ask for too much are
  // refused before the first altitude is computed.
  if (samples > static_cast<double>(MAX_SAMPLES_PER_NIGHT)) {
    throw std::out_of_range("its elements would need " + text::formatFixed(samples, 0) +
                            " altitude samples this night, more than the " + std::to_string(MAX_SAMPLES_PER_NIGHT) +
                            " one planet may take");
  }
  // One host serves all epochs of the planet, since it depends on the elements alone.
  const TargetRef host = hostTarget(e);
  for (std::int64_t epoch = first; epoch <= last; ++epoch) {
    if (auto c = predictOne(read, epoch, darkRange, session, host, minDepthMmag, nowEpochSec, baselineSec,
                            rigFilters)) {
      out.push_back(std::move(*c));
    }
  }
  return PlanetOutcome::DONE;
}

// Returns none when the window misses the darkness or when no sample between the baselines passes.
// Otherwise it returns a candidate, and one that is refused says why in its reason.
std::optional<TransitCandidate> predictOne(const SourcedElements& planet, std::int64_t epoch,
                                           const TwilightRange& darkRange, const ImagingSession& session,
                                           const TargetRef& host, std::optional<double> minDepthMmag,
                                           std::int64_t nowEpochSec, std::int64_t baselineSec,
                                           const TransitFilters& rigFilters) {
  const PlanetElements& e = planet.elements;
  const double midBjd = e.t0EffectiveBjdTdb() + static_cast<double>(epoch) * e.periodDays;
  const double mid = BarycentricTime::utcEpochSecOf(midBjd, e.raDeg, e.decDeg);
  const double half = e.durationHours * text::SECONDS_PER_HOUR / 2.0;
  const double ingress = mid - half;
  const double egress = mid + half;

  // An unknown uncertainty widens the window by nothing, yet the candidate keeps it as none, so it
  // can still be told from a measured drift's zero.
  const std::optional<double> sigma = uncertaintySec(e, epoch);
  const double w = sigma ? UNCERTAINTY_K * *sigma : 0.0;
  const double base = static_cast<double>(baselineSec);
  // Both ends are rounded outward to whole minutes, so the window never loses time: a start of
  // 125.4 becomes 120 and an end of 245.2 becomes 300.
  const std::int64_t windowStart =
      floorToMinute(floorChecked(ingress - w - base - static_cast<double>(SETUP_SHOULDER_SEC), "the window start"));
  const std::int64_t windowEnd = ceilToMinute(ceilChecked(egress + w + base, "the window end"));
  // predictPlanet made this test with an estimated uncertainty; here it uses the epoch's own,
  // before the length is used to size the sample vectors.
  if (windowEnd - windowStart > MAX_WINDOW_SEC) throw std::out_of_range("its transit window lasts more than 7 days");
  // Strict on both sides, so a window that only touches the edge of the darkness does not count.
  if (!(windowEnd > darkRange.first && windowStart < darkRange.last)) return std::nullopt;

  // The span holds transit and baselines without the uncertainty margin or the setup shoulder. The
  // observable fraction is measured over it, so bad samples in the margins do not lower the score.
  const std::int64_t spanStart = roundHalfUpChecked(ingress - base, "the baseline start");
  const std::int64_t spanEnd = roundHalfUpChecked(egress + base, "the baseline end");

  // The samples use the same limit that the trial reservation records below, so that the clip is
  // sought under the rule that refused the window.
  const double maxAirmass = rigFilters.airmass ? ReservationWalls::DEFAULT_MAX_AIRMASS
                                               : ReservationWalls::NO_AIRMASS_LIMIT;
  // The whole steps, plus the sample at the start, plus a possible shortened step at the end: 100
  // seconds in steps of 60 would need samples at 0, 60 and 100, which is 1 + 2.
  const std::size_t sampleCount = static_cast<std::size_t>((windowEnd - windowStart) / SAMPLE_STEP_SEC) + 2;
  std::vector<std::int64_t> instants;
  std::vector<char> passes;
  instants.reserve(sampleCount);
  passes.reserve(sampleCount);
  double maxAltitude = -std::numeric_limits<double>::infinity();
  std::int64_t inSpan = 0;
  std::int64_t good = 0;
  for (std::int64_t t = windowStart;;) {
    const WindowSample sample = ReservationWalls::sampleAt(*host, t, maxAirmass, session);
    if (sample.altitudeDeg > maxAltitude) maxAltitude = sample.altitudeDeg;
    // A sample passes only inside the dark range and when the walls report no problem at that
    // instant; both edges of the darkness count as dark.
    const bool pass = darkRange.first <= t && t <= darkRange.last && !sample.problemId;
    instants.push_back(t);
    passes.push_back(pass ? 1 : 0);
    if (spanStart <= t && t <= spanEnd) {
      ++inSpan;
      if (pass) ++good;
    }
    if (t >= windowEnd) break;
    // The last step is cut short so that the window's end is itself sampled; the test above then
    // leaves the loop.
    t = std::min(t + SAMPLE_STEP_SEC, windowEnd);
  }
  // Also keeps the division below sound, since each good sample is counted in inSpan as well.
  if (good == 0) return std::nullopt;
  const double fraction = static_cast<double>(good) / static_cast<double>(inSpan);

  // A reservation made up for the check, so the candidate is judged by the same walls as a booked
  // one. It carries the rig's own rules, which neededFilters then tightens one at a time.
  Reservation trial;
  trial.id = "candidate";
  trial.kind = std::string(ReservationKinds::TRANSIT);
  trial.targetId = host->targetId.value_or("");
  trial.host = host;
  trial.startEpochSec = windowStart;
  trial.endEpochSec = windowEnd;
  trial.planetName = e.planetName;
  trial.maxAirmass = rigFilters.recordedMaxAirmass();
  trial.allowsMeridianFlip = !rigFilters.meridian;
  trial.baselineSec = 1800;
  trial.hostDisabled = false;
  trial.visitStartPhase = 0;

  const std::optional<TransitReason> wall = wallReasonOf(session, trial);
  // A refused window keeps the rig's filters, because stricter rules are worth trying only on a
  // window that passes.
  const TransitFilters filters = wall ? rigFilters : neededFilters(session, trial, rigFilters);
  const bool tooShallow = minDepthMmag && e.depthMmag && *minDepthMmag > *e.depthMmag;

  std::optional<FloorClip> clip;
  // Only a refusal for altitude or airmass can be cured by cutting off the low part of the window.
  // The ids are matched as text, so they must stay the same as those the walls give.
  if (!tooShallow && wall && (wall->id == "below-altitude-floor" || wall->id == "above-max-airmass")) {
    clip = floorClipOf(instants, passes, ingress, egress, spanStart, spanEnd, inSpan, session, trial);
    if (clip) {
      // Worked out afresh for the cut times, because the shorter window may satisfy a rule that
      // the whole window breaks.
      clip->filters = neededFilters(session, retimed(trial, clip->startEpochSec, clip->endEpochSec), rigFilters);
      if (!clip->filters.meridian) {
        clip->meridianEpochSec =
            ReservationWalls::meridianCrossing(*host, clip->startEpochSec, clip->endEpochSec, session);
      }
    }
  }

  // The reasons have a fixed rank: a window that is over hides a wall's refusal, and either hides
  // a depth that is too shallow.
  const std::optional<TransitReason> over = windowOverReason(windowEnd, nowEpochSec);
  std::optional<TransitReason> reason = over ? over : wall;
  if (!reason && tooShallow) {
    reason = TransitReason{"too-shallow", "its depth (" + text::formatFixed(*e.depthMmag, 1) +
                                              " mmag) is shallower than the " + text::formatFixed(*minDepthMmag, 1) +
                                              " mmag this rig can measure"};
  }

  TransitCandidate c;
  c.planet = planet;
  c.epoch = epoch;
  c.ingressEpochSec = roundHalfUpChecked(ingress, "the ingress");
  c.midEpochSec = roundHalfUpChecked(mid, "the mid-transit");
  c.egressEpochSec = roundHalfUpChecked(egress, "the egress");
  c.windowStartEpochSec = windowStart;
  c.windowEndEpochSec = windowEnd;
  c.uncertaintySec = sigma;
  c.maxAltitudeDeg = maxAltitude;
  c.observableFraction = fraction;
  c.feasible = !reason;
  if (reason) {
    c.reasonId = reason->id;
    c.reason = reason->sentence;
  }
  c.baselineSec = baselineSec;
  c.filters = filters;
  c.rigFilters = rigFilters;
  // The crossing is recorded only for a window that passes while the meridian rule is off, where
  // the mount may have to flip during the run.
  if (!wall && !filters.meridian) {
    c.meridianEpochSec = ReservationWalls::meridianCrossing(*host, windowStart, windowEnd, session);
  }
  // A clip lies within the window, so once the window is over the clip is over as well.
  if (!over) c.floorClip = clip;
  return c;
}

// Builds a target for the star so that the walls can treat it like any other. It is named after
// the host, or the planet when no host is known, but its id comes from the planet's name, which
// keeps two planets of one star apart.
TargetRef hostTarget(const PlanetElements& e) {
  const std::string name = e.hostName.value_or(e.planetName);
  auto t = std::make_shared<Target>();
  t->dso.catalog = "Transit";
  t->dso.id = 0;
  t->dso.name = name;
  t->dso.raDeg = e.raDeg;
  t->dso.decDeg = e.decDeg;
  t->dso.type = "*";
  t->dso.magnitude = e.hostVMag;
  t->dso.vMag = e.hostVMag;
  t->displayName = name;
  t->minimumImagingTimeMinutes = HOST_MINIMUM_IMAGING_MINUTES;
  t->rotationAngleDeg = 0.0;
  t->targetId = "transit-host:" + planetKey(e.planetName);
  return t;
}

// Judges the reservation alone: it replaces whatever reservations the session had, so no other
// booking can influence the verdict. None means that it passes.
std::optional<TransitReason> wallReasonOf(const ImagingSession& session, const Reservation& reservation) {
  const ImagingSession trial = session.with([&](ImagingSession::Fields& f) { f.reservations = {reservation}; });
  const ReservationWalls& walls = trial.reservationWalls();
  if (walls.verdicts.size() != 1) {
    // This is a plain logic_error and not an out_of_range, so predictWith does not catch it and a
    // broken wall check ends the whole prediction instead of being counted against a planet.
    throw std::logic_error("the wall check of one reservation gave " + std::to_string(walls.verdicts.size()) +
                           " verdicts");
  }
  const ReservationVerdict& v = walls.verdicts.front();
  if (!v.nightIndex) return TransitReason{"outside-darkness", std::string(OUTSIDE_DARKNESS_SENTENCE)};
  if (!v.problem) return std::nullopt;
  return withoutPlannedPartReasons(v.problemId.value_or(""), *v.problem);
}

// The two planned-part ids become the same reason as a window without a night; any other id keeps
// its own sentence.
TransitReason withoutPlannedPartReasons(const std::string& problemId, const std::string& sentence) {
  if (problemId == "before-planned-start" || problemId == "after-planned-end") {
    return TransitReason{"outside-darkness", std::string(OUTSIDE_DARKNESS_SENTENCE)};
  }
  return TransitReason{problemId, sentence};
}

// A window that ends exactly now counts as over.
std::optional<TransitReason> windowOverReason(std::int64_t windowEndEpochSec, std::int64_t nowEpochSec) {
  if (windowEndEpochSec > nowEpochSec) return std::nullopt;
  return TransitReason{"window-over", "its window ended at " + ReservationWalls::hhmm(windowEndEpochSec) + " UTC"};
}

// Expects a reservation that already passes under the rig's rules. A filter comes back true when
// the rig has it on or when the reservation would pass with it on; each probe leaves the other
// rule as it was. A rig without the airmass filter thus still gets true for a window that stays
// within the usual limit.
TransitFilters neededFilters(const ImagingSession& session, const Reservation& reservation,
                             const TransitFilters& rigFilters) {
  TransitFilters out;
  out.airmass = rigFilters.airmass ||
                !wallReasonOf(session, reservation.with([](Reservation& r) { r.maxAirmass.reset(); }));
  out.meridian = rigFilters.meridian ||
                 !wallReasonOf(session, reservation.with([](Reservation& r) { r.allowsMeridianFlip = false; }));
  return out;
}

// Finds the run of consecutive passing samples that covers most of the transit itself and returns
// it as a shorter window. None means that no run overlaps the transit, that every sample passed,
// or that the walls refuse the cut window too.
std::optional<FloorClip> floorClipOf(const std::vector<std::int64_t>& instants, const std::vector<char>& passes,
                                     double ingress, double egress, std::int64_t spanStart, std::int64_t spanEnd,
                                     std::int64_t inSpan, const ImagingSession& session, const Reservation& trial) {
  const std::size_t count = std::min(instants.size(), passes.size());
  std::optional<std::pair<std::size_t, std::size_t>> best;
  double bestCover = 0.0;
  for (std::size_t i = 0; i < count;) {
    if (!passes[i]) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j + 1 < count && passes[j + 1]) ++j;
    // Measures the overlap with ingress to egress, without the baselines. For a transit from 1000
    // to 5000 a run from 400 to 3000 covers 2000 and one from 3500 to 6000 covers 1500, so the
    // first wins. A run of one sample never covers more than 0 and cannot be chosen.
    const double cover = std::min(static_cast<double>(instants[j]), egress) -
                         std::max(static_cast<double>(instants[i]), ingress);
    if (cover > bestCover) {  // strictly greater: among equal covers the earliest run stays
      bestCover = cover;
      best = {i, j};
    }
    i = j + 1;
  }
  if (!best) return std::nullopt;
  const auto [i, j] = *best;
  if (i == 0 && j == count - 1) return std::nullopt;  // the whole window passes: nothing to clip
  // Samples see single instants, while the walls judge the reservation as a whole, so the cut
  // times have to pass there as well.
  if (wallReasonOf(session, retimed(trial, instants[i], instants[j]))) return std::nullopt;
  std::int64_t covered = 0;
  for (std::size_t k = i; k <= j; ++k) {
    // Counts the clip's samples within the span but divides by the whole span's count, so the
    // fraction compares with that of a full window: 13 of 20 gives 0.65.
    if (spanStart <= instants[k] && instants[k] <= spanEnd) ++covered;
  }
  FloorClip clip;
  clip.startEpochSec = instants[i];
  clip.endEpochSec = instants[j];
  // The first failing sample after the run, set only when the run stops before the window does.
  // Its counterpart below is the run's own first sample, set only when failing samples come before
  // it.
  if (j + 1 < count) clip.belowFromEpochSec = instants[j + 1];
  if (i > 0) clip.aboveFromEpochSec = instants[i];
  clip.observableFraction = inSpan > 0 ? static_cast<double>(covered) / static_cast<double>(inSpan) : 0.0;
  return clip;
}

}  // namespace TransitPredictor

}  // namespace vesperline::transit
