#include "transit/TransitPredictor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>

#include "astronomy/NightCalculator.h"
#include "astronomy/orbits/MovingObjectEphemeris.h"

namespace vesperline::transit {
namespace {

using namespace TransitPredictor;

// 2025-03-13T00:00:00Z and a few instants of that night (UTC).
constexpr std::int64_t DAY = 1741824000;
constexpr std::int64_t at(int h, int m, int s = 0) { return DAY + h * 3600 + m * 60 + s; }

const Location SITE{52.0, 0.0, 0.0, std::string("UTC")};
const text::LocalDate NIGHT{2025, 3, 13};
// 20:00 to 04:00 UTC: a night's darkness laid down by hand so that window edges can be
// placed on it exactly.
const TwilightRange DARK{at(20, 0), at(28, 0)};

OptimizationCriteria criteria(double floorDeg = 20.0) {
  OptimizationCriteria c;
  c.minAltitudeDeg = floorDeg;
  return c;
}

// A planet whose epoch-0 transit is centred on `midUtc`: T0 is that instant's BJD_TDB
// for the host's position. Near the pole the host stays at about the site's latitude.
SourcedElements planetAt(double midUtc, double durationHours, double raDeg = 30.0, double decDeg = 89.0) {
  SourcedElements s;
  s.elements.planetName = "Test-1 b";
  s.elements.hostName = "Test-1";
  s.elements.raDeg = raDeg;
  s.elements.decDeg = decDeg;
  s.elements.t0BjdTdb = BarycentricTime::bjdTdbOf(midUtc, raDeg, decDeg);
  s.elements.periodDays = 3.0;
  s.elements.durationHours = durationHours;
  s.elements.depthMmag = 10.0;
  s.source = "ExoClock";
  s.fetchedAtUtc = "2025-03-01T00:00:00Z";
  return s;
}

const TransitFilters FLIP_ALLOWED{true, false};

std::optional<TransitCandidate> one(const SourcedElements& p, std::int64_t epoch, const OptimizationCriteria& c,
                                    std::optional<double> minDepth = std::nullopt, std::int64_t now = DAY,
                                    const TransitFilters& rig = FLIP_ALLOWED, std::int64_t baselineSec = 1800) {
  const ImagingSession session = nightSession(NIGHT, SITE, c, DARK);
  return predictOne(p, epoch, DARK, session, hostTarget(p.elements), minDepth, now, baselineSec, rig);
}

TEST(TransitPredictorConstants, BaselineChoices) {
  EXPECT_EQ(baselineSecOf(30), 1800);
  EXPECT_EQ(baselineSecOf(60), 3600);
  for (auto other : {std::optional<std::int32_t>(45), std::optional<std::int32_t>(0), std::optional<std::int32_t>()}) {
    EXPECT_EQ(baselineSecOf(other), 1800);
  }
}

TEST(TransitPredictorUncertainty, DriftPublishedAndNone) {
  PlanetElements e;
  EXPECT_FALSE(uncertaintySec(e, 10).has_value());  // neither uncertainty nor drift
  e.t0UncDays = 0.0003;
  e.periodUncDays = 0.000002;
  EXPECT_NEAR(*uncertaintySec(e, 100), std::sqrt(0.0003 * 0.0003 + 0.0002 * 0.0002) * 86400, 1e-9);
  e.t0UncDays.reset();
  EXPECT_NEAR(*uncertaintySec(e, -100), 0.0002 * 86400, 1e-9);  // the missing one counts as 0
  e.driftMin = 3.5;
  ASSERT_TRUE(uncertaintySec(e, 100).has_value());
  EXPECT_EQ(*uncertaintySec(e, 100), 0.0);  // a drift gives 0, not absent
}

TEST(TransitPredictorWindow, EdgesRoundOutwardToWholeMinutes) {
  // Ingress 22:10:30, egress 23:40:20, no uncertainty, baseline 1800 s.
  const double ingress = static_cast<double>(at(22, 10, 30));
  const double egress = static_cast<double>(at(23, 40, 20));
  const auto c = one(planetAt((ingress + egress) / 2, (egress - ingress) / 3600.0), 0, criteria());
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->windowStartEpochSec, at(21, 30, 0));  // 21:30:30 floored
  EXPECT_EQ(c->windowEndEpochSec, at(24, 11, 0));    // 00:10:20 raised
  EXPECT_NEAR(static_cast<double>(c->ingressEpochSec), ingress, 1.0);
  EXPECT_NEAR(static_cast<double>(c->egressEpochSec), egress, 1.0);
  EXPECT_FALSE(c->uncertaintySec.has_value());
  EXPECT_TRUE(c->feasible);
  EXPECT_EQ(c->observableFraction, 1.0);
  EXPECT_NEAR(c->maxAltitudeDeg, 52.5, 1.5);
  EXPECT_EQ(c->baselineSec, 1800);
}

TEST(TransitPredictorWindow, TouchingTheDarknessIsNoCandidate) {
  // Egress 19:29:30: the window ends exactly at the first dark second (20:00:00).
  EXPECT_FALSE(one(planetAt(static_cast<double>(at(19, 29, 30)) - 1800, 1.0), 0, criteria()).has_value());
  // A minute later its baseline reaches the first dark sample.
  const auto reaching = one(planetAt(static_cast<double>(at(19, 30, 30)) - 1800, 1.0), 0, criteria());
  ASSERT_TRUE(reaching.has_value());
  EXPECT_EQ(reaching->windowEndEpochSec, at(20, 1));
  // Ingress 04:40:30: the window starts exactly at the last dark second (04:00:00).
  EXPECT_FALSE(one(planetAt(static_cast<double>(at(28, 40, 30)) + 1800, 1.0), 0, criteria()).has_value());
  // Ingress 04:39:30 overlaps the darkness, but no sample of its transit or baseline is
  // dark: no candidate at all. At 04:30:00 the baseline starts on the last dark second.
  EXPECT_FALSE(one(planetAt(static_cast<double>(at(28, 39, 30)) + 1800, 1.0), 0, criteria()).has_value());
  const auto last = one(planetAt(static_cast<double>(at(28, 30, 0)) + 1800, 1.0), 0, criteria());
  ASSERT_TRUE(last.has_value());
  EXPECT_GT(last->observableFraction, 0.0);
  EXPECT_LT(last->observableFraction, 0.02);
}

TEST(TransitPredictorWindow, NoPassingSampleIsNoCandidate) {
  // A floor of 70 degrees: the host near 52 degrees never passes.
  EXPECT_FALSE(one(planetAt(static_cast<double>(at(23, 0)), 2.0), 0, criteria(70.0)).has_value());
}

TEST(TransitPredictorReasons, WindowOverWinsAndEqualDepthPasses) {
  const auto p = planetAt(static_cast<double>(at(23, 0)), 2.0);
  const auto shallow = one(p, 0, criteria(), 10.5);
  ASSERT_TRUE(shallow.has_value());
  EXPECT_EQ(shallow->reasonId, "too-shallow");
  EXPECT_EQ(shallow->reason, "its depth (10.0 mmag) is shallower than the 10.5 mmag this rig can measure");
  EXPECT_FALSE(shallow->feasible);

  const auto equal = one(p, 0, criteria(), 10.0);
  ASSERT_TRUE(equal.has_value());
  EXPECT_TRUE(equal->feasible);
  EXPECT_FALSE(equal->reasonId.has_value());

  // Too shallow and ended: the window being over is what the user reads.
  const auto overNow = one(p, 0, criteria(), 10.5, shallow->windowEndEpochSec);
  ASSERT_TRUE(overNow.has_value());
  EXPECT_EQ(overNow->reasonId, "window-over");
  EXPECT_EQ(overNow->reason, "its window ended at " + ReservationWalls::hhmm(shallow->windowEndEpochSec) + " UTC");
  // One second before the end it is not over yet.
  EXPECT_EQ(one(p, 0, criteria(), std::nullopt, shallow->windowEndEpochSec - 1)->reasonId, std::nullopt);
}

TEST(TransitPredictorReasons, WindowOverAndPlannedPartCodes) {
  EXPECT_EQ(windowOverReason(1000, 1000)->id, "window-over");
  EXPECT_FALSE(windowOverReason(1001, 1000).has_value());
  const TransitReason outside{"outside-darkness", std::string(OUTSIDE_DARKNESS_SENTENCE)};
  EXPECT_EQ(withoutPlannedPartReasons("before-planned-start", "x"), outside);
  EXPECT_EQ(withoutPlannedPartReasons("after-planned-end", "y"), outside);
  EXPECT_EQ(withoutPlannedPartReasons("crosses-meridian", "it crosses"),
            (TransitReason{"crosses-meridian", "it crosses"}));
}

Reservation trialFor(const PlanetElements& e, std::int64_t start, std::int64_t end, const TransitFilters& rig) {
  Reservation r;
  r.id = "candidate";
  r.kind = "transit";
  r.host = hostTarget(e);
  r.targetId = *r.host->targetId;
  r.startEpochSec = start;
  r.endEpochSec = end;
  r.maxAirmass = rig.recordedMaxAirmass();
  r.allowsMeridianFlip = !rig.meridian;
  return r;
}

TEST(TransitPredictorWalls, HostTargetAndNightlessWindow) {
  PlanetElements e;
  e.planetName = "WASP-12 b";
  e.raDeg = 97.6;
  e.decDeg = 29.7;
  const TargetRef host = hostTarget(e);
  EXPECT_EQ(host->displayName, "WASP-12 b");  // no host name: named after the planet
  EXPECT_EQ(host->targetId, "transit-host:wasp12b");
  EXPECT_EQ(host->dso.catalog, "Transit");
  EXPECT_EQ(host->minimumImagingTimeMinutes, 60);
  e.hostName = "WASP-12";
  EXPECT_EQ(hostTarget(e)->displayName, "WASP-12");
  EXPECT_EQ(hostTarget(e)->targetId, "transit-host:wasp12b");  // the planet's key, never the host's

  const ImagingSession session = nightSession(NIGHT, SITE, criteria(), DARK);
  const auto r = wallReasonOf(session, trialFor(e, at(24 * 3 + 22, 0), at(24 * 3 + 23, 0), FLIP_ALLOWED));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, (TransitReason{"outside-darkness", "it runs outside this night's darkness"}));
}

TEST(TransitPredictorWalls, NeededFiltersTestEachSwitch) {
  const ImagingSession high = nightSession(NIGHT, SITE, criteria(), DARK);
  const PlanetElements polar = planetAt(0, 1).elements;  // airmass about 1.27 all night
  const TransitFilters off{false, false};
  // Both on in the rig: both stay on.
  EXPECT_EQ(neededFilters(high, trialFor(polar, at(22, 0), at(23, 0), {}), {}), (TransitFilters{true, true}));
  // Off in the rig, and the window satisfies the airmass limit: it is turned on.
  EXPECT_TRUE(neededFilters(high, trialFor(polar, at(22, 0), at(23, 0), off), off).airmass);

  // From 25 degrees north the same star stands at about 25 degrees: airmass about 2.4.
  const Location low{25.0, 0.0, 0.0, std::string("UTC")};
  const ImagingSession lowSession = nightSession(NIGHT, low, criteria(), DARK);
  EXPECT_FALSE(neededFilters(lowSession, trialFor(polar, at(22, 0), at(23, 0), off), off).airmass);
}

// Samples a minute apart from 22:00 with the given pass pattern.
std::vector<std::int64_t> minutes(std::size_t n) {
  std::vector<std::int64_t> v;
  for (std::size_t i = 0; i < n; ++i) v.push_back(at(22, 0) + static_cast<std::int64_t>(i) * 60);
  return v;
}

TEST(TransitPredictorFloorClip, Runs) {
  const ImagingSession session = nightSession(NIGHT, SITE, criteria(), DARK);
  const PlanetElements polar = planetAt(0, 1).elements;
  const auto instants = minutes(5);
  const Reservation trial = trialFor(polar, instants.front(), instants.back(), FLIP_ALLOWED);
  const auto span = [&](std::size_t i) { return static_cast<double>(instants[i]); };

  // pass, fail, pass, pass, fail with the transit under the last two passing samples.
  const auto clip = floorClipOf(instants, {1, 0, 1, 1, 0}, span(2), span(3), instants.front(), instants.back(), 5,
                                session, trial);
  ASSERT_TRUE(clip.has_value());
  EXPECT_EQ(clip->startEpochSec, instants[2]);
  EXPECT_EQ(clip->endEpochSec, instants[3]);
  EXPECT_EQ(clip->aboveFromEpochSec, instants[2]);
  EXPECT_EQ(clip->belowFromEpochSec, instants[4]);
  EXPECT_DOUBLE_EQ(clip->observableFraction, 2.0 / 5.0);
  EXPECT_EQ(clip->filters, (TransitFilters{true, true}));
  EXPECT_FALSE(clip->meridianEpochSec.has_value());

  // Two runs of equal cover: the earlier one.
  const auto tie = floorClipOf(instants, {1, 1, 0, 1, 1}, span(0) - 1000, span(4) + 1000, instants.front(),
                               instants.back(), 5, session, trial);
  ASSERT_TRUE(tie.has_value());
  EXPECT_EQ(tie->startEpochSec, instants[0]);
  EXPECT_EQ(tie->endEpochSec, instants[1]);
  EXPECT_FALSE(tie->aboveFromEpochSec.has_value());
  EXPECT_EQ(tie->belowFromEpochSec, instants[2]);

  // The whole window passes: nothing to clip. A lone passing sample covers nothing.
  EXPECT_FALSE(floorClipOf(instants, {1, 1, 1, 1, 1}, span(1), span(3), 0, 0, 0, session, trial).has_value());
  EXPECT_FALSE(floorClipOf(instants, {0, 0, 1, 0, 0}, span(1), span(3), 0, 0, 0, session, trial).has_value());
  // No sample in the span: the fraction is 0, not a division by zero.
  EXPECT_EQ(floorClipOf(instants, {0, 1, 1, 0, 0}, span(1), span(3), 0, 0, 0, session, trial)->observableFraction,
            0.0);

  // A best run whose clipped window still fails the walls (here: it lies before the
  // night's darkness) gives no clip.
  std::vector<std::int64_t> early;
  for (std::int64_t i = 0; i < 5; ++i) early.push_back(at(18, 0) + i * 60);
  EXPECT_FALSE(floorClipOf(early, {1, 0, 1, 1, 0}, static_cast<double>(early[2]), static_cast<double>(early[3]),
                           early.front(), early.back(), 5, session, trialFor(polar, early.front(), early.back(),
                                                                               FLIP_ALLOWED))
                   .has_value());
}

TEST(TransitPredictorFloorClip, FloorCandidateAndWithFilters) {
  TransitCandidate c;
  c.epoch = 7;
  c.windowStartEpochSec = 100;
  c.windowEndEpochSec = 900;
  c.maxAltitudeDeg = 33.0;
  c.observableFraction = 0.25;
  c.reasonId = "below-altitude-floor";
  EXPECT_EQ(TransitCandidate(c).floorCandidate(), nullptr);  // no clip, no floor candidate

  c.floorClip = FloorClip{300, 600, 660, 300, 0.75, TransitFilters{true, false}, 450};
  const auto floor = c.floorCandidate();
  ASSERT_NE(floor, nullptr);
  EXPECT_EQ(c.floorCandidate(), floor);  // the same object every time
  EXPECT_EQ(floor->windowStartEpochSec, 300);
  EXPECT_EQ(floor->windowEndEpochSec, 600);
  EXPECT_EQ(floor->observableFraction, 0.75);
  EXPECT_TRUE(floor->feasible);
  EXPECT_FALSE(floor->reasonId.has_value());
  EXPECT_EQ(floor->filters, (TransitFilters{true, false}));
  EXPECT_EQ(floor->meridianEpochSec, 450);
  EXPECT_EQ(floor->maxAltitudeDeg, 33.0);
  EXPECT_FALSE(floor->floorClip.has_value());

  const TransitCandidate copy = c.withFilters(TransitFilters{false, false});
  EXPECT_EQ(copy.filters, (TransitFilters{false, false}));
  EXPECT_EQ(copy.floorClip, c.floorClip);
  EXPECT_NE(copy.floorCandidate(), floor);  // computed afresh for the copy
  EXPECT_EQ(copy.floorCandidate()->windowStartEpochSec, 300);
}

TEST(TransitPredictorPlanet, SkipsTooUncertainAndBrokenElements) {
  const ImagingSession session = nightSession(NIGHT, SITE, criteria(), DARK);
  std::vector<TransitCandidate> out;
  const auto run = [&](const SourcedElements& p, const TwilightRange& dark = DARK) {
    out.clear();
    return predictPlanet(p, out, dark, session, std::nullopt, DAY, 1800, FLIP_ALLOWED);
  };
  // A duration of years: predicted, it throws; skipped, it does not. That tells which
  // planets reach the prediction.
  SourcedElements broken = planetAt(static_cast<double>(at(23, 0)), 1e6);
  broken.elements.periodDays = 0.049;
  EXPECT_EQ(run(broken), PlanetOutcome::DONE);
  broken.elements.periodDays = 0.05;
  EXPECT_THROW(run(broken), std::out_of_range);
  broken.elements.decDeg = 52.0 - 90.0;  // |latitude - dec| = 90: never rises
  EXPECT_EQ(run(broken), PlanetOutcome::DONE);
  broken.elements.decDeg = 52.0 - 89.9;
  EXPECT_THROW(run(broken), std::out_of_range);
  broken.elements.t0BjdTdb = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(run(broken), PlanetOutcome::DONE);
  EXPECT_TRUE(out.empty());

  // Epoch numbers beyond 64 bits end the planet with an error, not undefined behaviour.
  SourcedElements far = planetAt(static_cast<double>(at(23, 0)), 2.0);
  far.elements.t0BjdTdb = -1e300;
  EXPECT_THROW(run(far), std::out_of_range);

  // Elements no orbit allows: a transit longer than half the period, or of no length.
  for (const double hours : {0.61, 160.0, 0.0, std::nan("")}) {
    SourcedElements impossible = planetAt(static_cast<double>(at(23, 0)), hours);
    impossible.elements.periodDays = 0.05;
    EXPECT_THROW(run(impossible), std::out_of_range) << hours;
    EXPECT_TRUE(shapeProblem(impossible.elements).has_value()) << hours;
  }
  // The night's sampling of one planet is bounded: a day of darkness, a 1.2 h period and
  // windows widened to a day by a 5.9 h timing uncertainty would take about 70,000 samples.
  SourcedElements costly = planetAt(static_cast<double>(at(23, 0)), 0.6);
  costly.elements.periodDays = 0.05;
  costly.elements.t0UncDays = 5.9 / 24.0;
  try {
    run(costly, TwilightRange{at(12, 0), at(36, 0)});
    ADD_FAILURE() << "predicted";
  } catch (const std::out_of_range& e) {
    EXPECT_NE(std::string(e.what()).find("altitude samples this night, more than the 50000"), std::string::npos)
        << e.what();
  }

  // A period of 0.05 d over 8 h of darkness: several transits.
  SourcedElements fast = planetAt(static_cast<double>(at(23, 0)), 0.5);
  fast.elements.periodDays = 0.05;
  EXPECT_EQ(run(fast), PlanetOutcome::DONE);
  EXPECT_GE(out.size(), 5u);
  for (std::size_t i = 1; i < out.size(); ++i) EXPECT_EQ(out[i].epoch, out[i - 1].epoch + 1);

  // sigma 2.5 h: 4 sigma = 10 h against 9 h of darkness.
  const TwilightRange nine{at(20, 0), at(29, 0)};
  SourcedElements vague = planetAt(static_cast<double>(at(23, 0)), 2.0);
  vague.elements.t0UncDays = 2.5 / 24.0;
  EXPECT_EQ(run(vague, nine), PlanetOutcome::TOO_UNCERTAIN);
  EXPECT_TRUE(out.empty());
  vague.elements.t0UncDays = 2.2 / 24.0;  // 8.8 h fits
  EXPECT_EQ(run(vague, nine), PlanetOutcome::DONE);
  ASSERT_FALSE(out.empty());
  EXPECT_NEAR(*out.front().uncertaintySec, 2.2 * 3600, 1e-6);

  // A drift gives the candidate an uncertainty of 0, not none.
  vague.elements.driftMin = 1.0;
  run(vague, nine);
  ASSERT_FALSE(out.empty());
  ASSERT_TRUE(out.front().uncertaintySec.has_value());
  EXPECT_EQ(*out.front().uncertaintySec, 0.0);
}

TransitCandidate ranked(const std::string& name, double fraction, std::optional<double> depth,
                        std::optional<double> vmag, std::optional<std::string> priority, std::int64_t mid) {
  TransitCandidate c;
  c.planet.elements.planetName = name;
  c.observableFraction = fraction;
  c.planet.elements.depthMmag = depth;
  c.planet.elements.hostVMag = vmag;
  c.planet.elements.exoClockPriority = std::move(priority);
  c.midEpochSec = mid;
  return c;
}

TEST(TransitPredictorSort, SixKeysStable) {
  std::vector<TransitCandidate> v{
      ranked("no-vmag", 0.5, 10.0, std::nullopt, std::nullopt, 0),
      ranked("vmag", 0.5, 10.0, 11.0, std::nullopt, 0),
      ranked("deeper", 0.5, 12.0, 13.0, std::nullopt, 0),
      ranked("no-depth", 0.5, std::nullopt, 9.0, std::nullopt, 0),
      ranked("whole", 1.0, 1.0, 15.0, std::nullopt, 0),
      ranked("low", 0.2, 5.0, 10.0, "low", 0),
      ranked("Alert-b", 0.2, 5.0, 10.0, "Alert", 50),
      ranked("alert-a", 0.2, 5.0, 10.0, "alert", 50),
      ranked("alert-early", 0.2, 5.0, 10.0, "ALERT", 10),
      ranked("other", 0.2, 5.0, 10.0, "urgent", 0),
  };
  sortCandidates(v);
  std::vector<std::string> names;
  for (const auto& c : v) names.push_back(c.planet.elements.planetName);
  EXPECT_EQ(names, (std::vector<std::string>{"whole", "deeper", "vmag", "no-vmag", "no-depth", "alert-early",
                                             "Alert-b", "alert-a", "low", "other"}));
  EXPECT_EQ(priorityRank(std::string("Alert")), priorityRank(std::string("alert")));
  EXPECT_EQ(priorityRank(std::nullopt), 4);
}

TEST(TransitPredictorNight, EmptyAndDarklessNights) {
  std::ostringstream err;
  const auto empty = predict({}, NIGHT, SITE, criteria(), std::nullopt, DAY, 1800, {}, err);
  ASSERT_TRUE(empty.darkRange.has_value());
  EXPECT_TRUE(empty.candidates.empty());
  EXPECT_EQ(empty.tooUncertain, 0);
  EXPECT_EQ(empty.failed, 0);

  // Midsummer at 70 degrees north has no astronomical darkness, whatever the elements.
  const Location north{70.0, 20.0, 0.0, std::string("UTC")};
  const auto light = predict({planetAt(static_cast<double>(at(23, 0)), 2.0)}, text::LocalDate{2025, 6, 21}, north,
                             criteria(), std::nullopt, DAY, 1800, {}, err);
  EXPECT_FALSE(light.darkRange.has_value());
  EXPECT_TRUE(light.candidates.empty());
  EXPECT_TRUE(err.str().empty());
}

// A small generator of our own: tests draw numbers the same way on every library.
struct Lcg {
  std::uint64_t state;
  double next() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) / 9007199254740992.0;
  }
  double in(double lo, double hi) { return lo + (hi - lo) * next(); }
};

TEST(TransitPredictorProperty, RandomElementsKeepTheInvariants) {
  Lcg rng{20250313};
  std::vector<SourcedElements> planets;
  for (int i = 0; i < 60; ++i) {
    SourcedElements p;
    p.elements.planetName = "R-" + std::to_string(i);
    p.elements.raDeg = rng.in(0, 360);
    p.elements.decDeg = rng.in(-90, 90);
    p.elements.t0BjdTdb = rng.in(2450000, 2461000);
    p.elements.periodDays = rng.in(0.03, 12);
    p.elements.durationHours = rng.in(0.5, 6);
    if (rng.next() < 0.7) p.elements.t0UncDays = rng.in(0, 0.01);
    if (rng.next() < 0.7) p.elements.periodUncDays = rng.in(0, 1e-4);
    if (rng.next() < 0.2) p.elements.driftMin = rng.in(-10, 10);
    if (rng.next() < 0.5) p.elements.depthMmag = rng.in(1, 30);
    if (rng.next() < 0.5) p.elements.hostVMag = rng.in(6, 15);
    if (rng.next() < 0.1) p.elements.durationHours = rng.in(200, 1e9);   // broken catalogue entry
    if (rng.next() < 0.05) p.elements.t0BjdTdb = rng.in(-1e300, 1e300);  // hand-edited cache
    planets.push_back(p);
  }
  std::ostringstream err;
  const std::int64_t now = at(23, 0);
  TransitNight night;
  ASSERT_NO_THROW(night = predict(planets, NIGHT, SITE, criteria(), 5.0, now, 3600, {}, err));
  ASSERT_TRUE(night.darkRange.has_value());
  EXPECT_GT(night.failed, 0);
  EXPECT_FALSE(night.candidates.empty());
  std::istringstream lines(err.str());
  std::int32_t count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    EXPECT_EQ(line.rfind("Vesperline: the transits of R-", 0), 0u) << line;
  }
  EXPECT_EQ(count, night.failed);

  for (const auto& c : night.candidates) {
    EXPECT_GE(c.observableFraction, 0.0);
    EXPECT_LE(c.observableFraction, 1.0);
    EXPECT_EQ(c.windowStartEpochSec % 60, 0);
    EXPECT_EQ(c.windowEndEpochSec % 60, 0);
    EXPECT_LE(c.windowStartEpochSec, c.ingressEpochSec - 3600);
    EXPECT_GE(c.windowEndEpochSec, c.egressEpochSec + 3600);
    EXPECT_EQ(c.feasible, !c.reasonId.has_value());
    if (c.floorClip) {
      EXPECT_GE(c.floorClip->observableFraction, 0.0);
      EXPECT_LE(c.floorClip->observableFraction, 1.0);
    }
  }
  auto resorted = night.candidates;
  sortCandidates(resorted);
  for (std::size_t i = 0; i < resorted.size(); ++i) {
    EXPECT_EQ(resorted[i].planet.elements.planetName, night.candidates[i].planet.elements.planetName);
    EXPECT_EQ(resorted[i].epoch, night.candidates[i].epoch);
  }
}

}  // namespace
}  // namespace vesperline::transit

namespace vesperline::transit {
namespace {

using namespace TransitPredictor;

// Published linear ephemerides in BJD_TDB: Ivshina & Winn 2022, ApJS 259, 62 (their
// ephemeris table). WASP-12 b's period shrinks by about 29 ms a year (Yee et al. 2020,
// ApJL 888, L5), so only epochs within 50 of that fit's T0 are used.
struct Published {
  const char* name;
  double raDeg, decDeg;
  double t0, t0Unc, period, periodUnc;
};
const Published WASP12{"WASP-12 b", 97.636625, 29.672306, 2457010.512173, 0.000070, 1.091419108, 0.000000055};
const Published WASP19{"WASP-19 b", 148.416988, -45.659183, 2456977.776606, 0.000042, 0.788839025, 0.000000022};

// Mid-transit UTC (epoch seconds) of T0 + n P, converted offline with astropy 5.2.1 /
// pyerfa 2.0.0.1 (Time(bjd, scale='tdb') less light_travel_time(coord, 'barycentric',
// ephemeris='builtin') for a geocentric observer, iterated, then .utc.unix).
struct Reference {
  const Published* planet;
  std::int64_t n;
  double midUtc;
};
const Reference REFERENCES[] = {
    {&WASP12, -50, 1414233045.902}, {&WASP12, -3, 1418664814.217}, {&WASP12, -1, 1418853407.556},
    {&WASP12, 0, 1418947704.492},   {&WASP12, 1, 1419042001.606},  {&WASP12, 3, 1419230596.372},
    {&WASP12, 50, 1423662773.346},  {&WASP19, -50, 1412712329.127}, {&WASP19, -3, 1415915529.560},
    {&WASP19, -1, 1416051834.033},  {&WASP19, 0, 1416119986.224},  {&WASP19, 1, 1416188138.385},
    {&WASP19, 3, 1416324442.622},   {&WASP19, 50, 1419527573.332},
};

TEST(TransitPredictorPublished, MidTimesUncertaintiesAndWindows) {
  const Location equator{0.0, 0.0, 0.0, std::string("UTC")};
  OptimizationCriteria anyAltitude;
  anyAltitude.minAltitudeDeg = -90.0;  // every sample passes: the timing alone is under test
  const TransitFilters noLimits{false, false};
  for (const Reference& ref : REFERENCES) {
    const Published& p = *ref.planet;
    SourcedElements s;
    s.elements.planetName = p.name;
    s.elements.raDeg = p.raDeg;
    s.elements.decDeg = p.decDeg;
    s.elements.t0BjdTdb = p.t0;
    s.elements.t0UncDays = p.t0Unc;
    s.elements.periodDays = p.period;
    s.elements.periodUncDays = p.periodUnc;
    s.elements.durationHours = 2.0;
    const std::int64_t mid = static_cast<std::int64_t>(ref.midUtc);
    const TwilightRange dark{mid - 5 * 3600, mid + 5 * 3600};
    const text::LocalDate night = NightCalculator::observingNightDate(mid, equator);
    const ImagingSession session = nightSession(night, equator, anyAltitude, dark);

    // By hand: the epoch is n, its mid T0 + n P, and sigma(n) = sqrt(sT0² + n² sP²) days.
    EXPECT_EQ(nearestEpoch(s.elements, dark), ref.n) << p.name;
    const double n = static_cast<double>(ref.n);
    const double sigma = std::sqrt(p.t0Unc * p.t0Unc + n * n * p.periodUnc * p.periodUnc) * 86400.0;
    EXPECT_NEAR(*uncertaintySec(s.elements, ref.n), sigma, sigma * 1e-6);

    const auto c = predictOne(s, ref.n, dark, session, hostTarget(s.elements), std::nullopt, 0, 1800, noLimits);
    ASSERT_TRUE(c.has_value()) << p.name << " " << ref.n;
    // The barycentric correction here is heliocentric in effect: within 10 s.
    EXPECT_NEAR(static_cast<double>(c->midEpochSec), ref.midUtc, 10.0) << p.name << " " << ref.n;
    EXPECT_NEAR(*c->uncertaintySec, sigma, sigma * 1e-6);
    // The window: outward to whole minutes from 2 sigma, the baseline and the set-up.
    const double lead = static_cast<double>(c->ingressEpochSec) - 2 * sigma - 1800 - 600;
    const double trail = static_cast<double>(c->egressEpochSec) + 2 * sigma + 1800;
    EXPECT_EQ(c->windowStartEpochSec % 60, 0);
    EXPECT_EQ(c->windowEndEpochSec % 60, 0);
    EXPECT_LE(static_cast<double>(c->windowStartEpochSec), lead + 1);
    EXPECT_GT(static_cast<double>(c->windowStartEpochSec) + 60, lead - 1);
    EXPECT_GE(static_cast<double>(c->windowEndEpochSec), trail - 1);
    EXPECT_LT(static_cast<double>(c->windowEndEpochSec) - 60, trail + 1);
  }
}

}  // namespace
}  // namespace vesperline::transit
