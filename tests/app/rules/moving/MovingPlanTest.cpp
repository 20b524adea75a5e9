/*
 * Checks how a list of target specs becomes a plan: which specs are refused and in which words,
 * which form of orbital elements is read, and how windows, tail offsets and lookups by id come
 * out. Specs are built with the small helpers, passed to plan or trackOf for one fixed site, and
 * read back by position, because refusals, tracks, models and windows run parallel to the specs.
 * The last two tests step past the planning rules and hold computed positions against published
 * ones for comet Encke and for Ceres, once for each element form.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/rules/moving/MovingTargets.h"
#include "app/rules/moving/MovingTesting.h"
#include "astronomy/MosaicGeometry.h"
#include "astronomy/TimeScales.h"
#include "astronomy/orbits/TwoBody.h"

namespace vesperline::MovingTargets {
namespace {

using moving_testing::motionOf;
using moving_testing::perihelionElements;
using moving_testing::spec;

const Location SITE{50.0, 10.0, 300.0, std::nullopt};
// Oct 28.0 is JD 2448192.5, and the 0.54502 of a day on top gives the value.
constexpr double ENCKE_T = 2448193.04502;  // 1990 Oct 28.54502 TD

// The default is a usable orbit, so a test about ids, windows or offsets gets a track without
// spelling out elements.
MotionConfig comet(OrbitalElementsConfig el = perihelionElements(0.331, 0.85, ENCKE_T)) {
  return motionOf("comet", std::move(el));
}

// Builds a fixed target, with no motion, so that a refusal can come from its id or window alone.
// The two texts are handed on unparsed, which lets malformed ones reach the plan; nullopt leaves
// that side of the window open.
MovingSpec windowed(std::string id, std::optional<std::string> start, std::optional<std::string> end) {
  MovingSpec s = spec(std::move(id), "NGC 1");
  s.windowStartUtc = std::move(start);
  s.windowEndUtc = std::move(end);
  return s;
}

// Each case breaks one rule, and the full sentence is compared, so a change of wording fails here
// as surely as a change of rule. The exact text also shows which check fired where a spec could
// fail more than one.
TEST(MovingPlan, RefusalsInTheirOrderWithTheirSentences) {
  // Loses e and w but keeps q and tp, which shows that the missing keys are listed together in one
  // sentence.
  OrbitalElementsConfig noE = perihelionElements(0.331, 0.85, ENCKE_T);
  noE.e.reset();
  noE.w.reset();
  // Gets e and w back, then swaps q and tp for a and ma. Under the kind "comet" the second pair
  // does not count, so the spec is refused although a and ma are both there.
  OrbitalElementsConfig aOnly = noE;
  aOnly.e = 0.85;
  aOnly.w = 186.0;
  aOnly.q.reset();
  aOnly.tp.reset();
  aOnly.a = 2.2;
  aOnly.ma = 10.0;
  OrbitalElementsConfig negative = perihelionElements(0.331, -0.5, ENCKE_T);
  // Every key is present here, so the check for missing keys passes and the infinite node is left
  // for the finiteness check.
  OrbitalElementsConfig infiniteNode = perihelionElements(0.331, 0.85, ENCKE_T);
  infiniteNode.om = std::numeric_limits<double>::infinity();
  MotionConfig noElements;
  noElements.kind = "comet";
  MovingSpec twice = spec("t1", "C/2023 A3", comet());
  // A plain target with neither motion nor window. It is not refused for the clash itself, but
  // sharing t1 is enough to refuse the comet beside it.
  MovingSpec shared = spec("t1", "M 31");

  // An empty text means that the spec is expected to be accepted; the others are planned behind it
  // in the same call.
  struct Case {
    MovingSpec spec;
    std::vector<MovingSpec> others;
    std::string text;
  };
  const std::string out = " is left out of planning: ";
  const Case cases[] = {
      {spec(std::nullopt, "C/2023 A3", comet()), {},
       "C/2023 A3" + out + "a comet or asteroid needs a targetId to be planned, and it has none."},
      {windowed("", "2026-10-21T00:00:00Z", std::nullopt), {}, ""},  // an empty id is an id
      {[] { auto s = windowed("x", "2026-10-21T00:00:00Z", std::nullopt); s.targetId.reset(); return s; }(), {},
       "NGC 1" + out + "a target with a date window needs a targetId to be planned, and it has none."},
      {twice, {shared}, "C/2023 A3 is left out of planning: its targetId t1 is shared with another target."},
      {spec("c", "C", noElements), {}, "C" + out + "its motion has no orbital elements."},
      {spec("c", "C", comet(noE)), {}, "C" + out + "its orbital elements have no e, w."},
      {spec("c", "C", comet(aOnly)), {}, "C" + out + "its orbital elements have neither q and tp nor a and ma."},
      {spec("c", "C", comet(negative)), {},
       "C" + out + "its orbital elements are not usable (eccentricity must be >= 0: -0.5)."},
      {spec("c", "C", comet(infiniteNode)), {}, "C" + out + "its orbital elements are not finite."},
      // Values the orbit accepts but no position comes of.
      {spec("c", "C", comet(perihelionElements(1e300, 0.5, ENCKE_T))), {},
       "C" + out + "its orbit cannot be propagated."},
      {windowed("w", "2026-10-21", std::nullopt), {},
       "NGC 1" + out +
           "its date window (2026-10-21 to null) is not ISO-8601 UTC instants such as 2026-10-21T00:00:00Z."},
      {windowed("w", std::nullopt, ""), {},
       "NGC 1" + out + "its date window (null to ) is not ISO-8601 UTC instants such as 2026-10-21T00:00:00Z."},
      {windowed("w", "2026-10-21T00:00:00Z", "2026-10-21T00:00:00Z"), {},
       "NGC 1" + out + "its date window ends before it starts."},
      {windowed("w", "2026-10-22T00:00:00Z", "2026-10-21T00:00:00Z"), {},
       "NGC 1" + out + "its date window ends before it starts."},
  };
  for (const Case& c : cases) {
    // The spec under test goes first, so its results stand at index 0 whatever follows it.
    std::vector<MovingSpec> specs{c.spec};
    specs.insert(specs.end(), c.others.begin(), c.others.end());
    const MovingPlan p = plan(specs, SITE);
    EXPECT_EQ(p.refusals[0].value_or(""), c.text);
    // A refused spec keeps its place in the lists, with a null track and no windows, so the
    // positions of its neighbours do not shift.
    if (!c.text.empty()) {
      EXPECT_EQ(p.tracks[0], nullptr);
      EXPECT_TRUE(p.windowsBySpec[0].empty());
    }
  }
  // A refusal by id stops the checks: the bad window behind it is not judged.
  MovingSpec both = windowed("t1", "garbage", std::nullopt);
  EXPECT_EQ(plan({both, shared}, SITE).refusals[0],
            "NGC 1 is left out of planning: its targetId t1 is shared with another target.");
  // Plain targets pass through, shared id or none.
  const MovingPlan plain = plan({spec(std::nullopt, "A"), spec("p", "B"), spec("p", "C")}, SITE);
  for (const auto& r : plain.refusals) EXPECT_FALSE(r.has_value());
  const MovingPlan empty = plan({}, SITE);
  EXPECT_TRUE(empty.specs.empty() && empty.refusals.empty() && empty.tracks.empty() && empty.windowsBySpec.empty());
}

// A comet is read from q and tp alone. Other kinds take a and ma while the orbit is closed (e
// below 1), and q and tp otherwise.
TEST(MovingPlan, ElementFormFollowsTheKind) {
  OrbitalElementsConfig meanAnomaly = perihelionElements(0.331, 0.85, ENCKE_T);
  meanAnomaly.q.reset();
  meanAnomaly.tp.reset();
  meanAnomaly.a = 2.2091404;
  // A mean anomaly of 0 puts the body at perihelion at the epoch, which perihelionElements has set
  // to ENCKE_T.
  meanAnomaly.ma = 0.0;
  EXPECT_EQ(trackOf(motionOf("comet", meanAnomaly), SITE).reason,
            "its orbital elements have neither q and tp nor a and ma");
  const TrackOrReason asteroid = trackOf(motionOf("asteroid", meanAnomaly), SITE);
  ASSERT_TRUE(asteroid.track);
  // The perihelion distance is derived as a * (1 - e): 2.2091404 * 0.15 is about 0.33137 AU.
  EXPECT_NEAR(asteroid.track->elements().perihelionAu, 2.2091404 * 0.15, 1e-12);
  // The kind is compared with case, so "Comet" gets the treatment of the other kinds and its a and
  // ma are accepted.
  EXPECT_EQ(trackOf(motionOf("Comet", meanAnomaly), SITE).track != nullptr, true);  // not a comet

  // With e >= 1 the asteroid falls back to q and tp.
  OrbitalElementsConfig open = meanAnomaly;
  // With e = 1.2 a positive a would give a * (1 - e) = -0.44 AU, which is no perihelion distance,
  // so a and ma cannot be used.
  open.e = 1.2;
  EXPECT_EQ(trackOf(motionOf("asteroid", open), SITE).reason,
            "its orbital elements have neither q and tp nor a and ma");
  // The a and ma are still set; the results below show that q and tp are the pair taken.
  open.q = 1.5;
  open.tp = ENCKE_T;
  const TrackOrReason fallback = trackOf(motionOf("asteroid", open), SITE);
  ASSERT_TRUE(fallback.track);
  EXPECT_EQ(fallback.track->elements().perihelionAu, 1.5);
  EXPECT_EQ(fallback.track->elements().eccentricity, 1.2);
}

TEST(MovingPlan, WindowsTailOffsetsAndGravityOnlyIds) {
  const MovingPlan p = plan({windowed("a", "2026-10-21T00:00:00.75Z", std::nullopt),
                             windowed("b", std::nullopt, "2026-10-21T02:00:00+02:00")},
                            SITE);
  ASSERT_EQ(p.windowsBySpec[0].size(), 1u);
  // The instant is 20747 days of 86400 s after 1970, and the 0.75 s is dropped. An open end
  // becomes the largest 64-bit value, so comparisons need no special case for it.
  EXPECT_EQ(p.windowsBySpec[0][0], (TargetWindow{"a", 1792540800, std::numeric_limits<std::int64_t>::max()}));
  // 02:00 at +02:00 is midnight UTC, hence the same number as above. An open start is the smallest
  // value.
  EXPECT_EQ(p.windowsBySpec[1][0], (TargetWindow{"b", std::numeric_limits<std::int64_t>::min(), 1792540800}));

  MovingSpec active = spec("c1", "C1", comet());
  active.tailOffset = TailOffsetConfig{600.0, std::nullopt};
  MovingSpec inactive = spec("c2", "C2", comet());
  // The separation decides whether an offset is active: with 0 the angle of 30 changes nothing.
  inactive.tailOffset = TailOffsetConfig{0.0, 30.0};
  MotionConfig rock = comet();
  rock.kind = "asteroid";
  rock.elements->nonGravitational = false;
  MovingSpec asteroid = spec("a1", "A1", rock);
  asteroid.tailOffset = TailOffsetConfig{600.0, 10.0};
  // Its offset would be active, but a refused spec shows up in neither the active nor the inactive
  // list.
  MovingSpec refused = spec("c3", "C3", comet(perihelionElements(0.331, -0.5, ENCKE_T)));
  refused.tailOffset = TailOffsetConfig{600.0, 10.0};
  const MovingPlan q = plan({active, inactive, asteroid, refused}, SITE);
  ASSERT_EQ(q.activeTailOffsets().size(), 1u);
  EXPECT_EQ(q.activeTailOffsets()[0].first, "c1");
  EXPECT_EQ(q.inactiveTailOffsetIds(), std::set<std::string>{"c2"});
  EXPECT_EQ(q.gravityOnlyIds(), std::set<std::string>{"a1"});
  // The active offset frames the comet off its head at angle 0 from the tail.
  const auto* framed = dynamic_cast<const TailOffsetTrack*>(q.models[0].get());
  ASSERT_NE(framed, nullptr);
  EXPECT_EQ(framed->separationArcsec(), 600.0);
  EXPECT_EQ(framed->angleFromTailDeg(), 0.0);
  EXPECT_EQ(q.models[1], q.tracks[1]);  // inactive: the plain track
  EXPECT_EQ(q.models[2], q.tracks[2]);  // an asteroid is never offset
  // A non-finite angle leaves the plain track.
  EXPECT_EQ(frameCenterModel(q.tracks[0], TailOffsetConfig{600.0, std::nan("")}), q.tracks[0]);
}

TEST(MovingPlan, MotionsAndWindowsForOrderedFirstPerIdSharedModels) {
  MovingSpec z = spec("z", "Z", comet());
  MovingSpec a = spec("a", "A", comet());
  a.windowStartUtc = "2026-10-22T00:00:00Z";
  MovingSpec w1 = windowed("m", "2026-10-23T00:00:00Z", std::nullopt);
  MovingSpec w0 = windowed("k", "2026-10-21T00:00:00Z", std::nullopt);
  const MovingPlan p = plan({z, a, w1, w0}, SITE);
  // Holds a null, a repeated id and an unknown one. The results come out sorted by id, one for
  // each id, and skip what the plan does not know.
  const std::vector<std::optional<std::string>> ids{"z", std::nullopt, "a", "m", "k", "a", "absent"};
  const auto motions = p.motionsFor(ids);
  ASSERT_EQ(motions.size(), 2u);
  EXPECT_EQ(motions[0].targetId, "a");
  EXPECT_EQ(motions[1].targetId, "z");
  EXPECT_EQ(motions[0].model, p.models[1]);  // the same object every time
  EXPECT_EQ(p.motionsFor(ids)[0].model.get(), motions[0].model.get());
  const auto windows = p.windowsFor(ids);
  // The target a has both a motion and a window, so it is in both answers; z has no window and is
  // missing here.
  ASSERT_EQ(windows.size(), 3u);
  EXPECT_EQ(windows[0].targetId, "a");
  EXPECT_EQ(windows[1].targetId, "k");
  EXPECT_EQ(windows[2].targetId, "m");
  // The target m is in the plan but has a window only, so asking for its motion gives nothing.
  EXPECT_TRUE(p.motionsFor({std::string("m"), std::nullopt}).empty());
  EXPECT_EQ(p.motionsFor({std::string("z")}).size(), 1u);
}

TEST(MovingPlan, ParseUtcFloorsToTheSecond) {
  EXPECT_EQ(parseUtc("2026-10-21T00:00:00Z"), 1792540800);
  EXPECT_EQ(parseUtc("2026-10-21T00:00:00.999Z"), 1792540800);
  // Half a second before 1970 is -0.5, and the floor is -1. Truncating toward zero would give 0, a
  // second too late.
  EXPECT_EQ(parseUtc("1969-12-31T23:59:59.5Z"), -1);
  EXPECT_EQ(parseUtc(" 2026-10-21T00:00:00Z"), std::nullopt);  // nothing trimmed
  EXPECT_EQ(parseUtc(""), std::nullopt);
  EXPECT_EQ(parseUtc("2026-10-21"), std::nullopt);
}

// An hour of right ascension is 15 degrees, so 10h34m14.2s comes to about 158.559.
double hms(double h, double m, double s) { return (h + m / 60 + s / 3600) * 15; }
// Holds for declinations from 0 up only: minutes and seconds are added, so a negative d would be
// moved toward zero. +19d09m31s gives about 19.1586.
double dms(double d, double m, double s) { return d + m / 60 + s / 3600; }

TEST(MovingPlanBodies, EnckeOfMeeusInBothElementForms) {
  // Meeus 1998, Astronomical Algorithms, Example 33.b: periodic comet Encke, a =
  // 2.2091404 AU, e = 0.8502196, i = 11.94524, node 334.75006, peri 186.23352 (J2000),
  // T = 1990 Oct 28.54502 TD; on 1990 Oct 6.0 TD: RA 10h34m14.2s, Dec +19d09m31s.
  const double a = 2.2091404, e = 0.8502196;
  // q is a * (1 - e), about 0.330886 AU. The epoch is left equal to the perihelion time, so the
  // form with ma = 0 describes the same orbit.
  OrbitalElementsConfig el = perihelionElements(a * (1 - e), e, ENCKE_T);
  OrbitalElementsConfig mean = el;
  mean.q.reset();
  mean.tp.reset();
  mean.a = a;
  mean.ma = 0.0;
  // The calendar date is turned into a Julian date and read as TT, then converted to UTC seconds;
  // the cast drops the fraction of a second.
  const auto instant = static_cast<std::int64_t>(TimeScales::utcEpochSecFromJdTt(JulianDate::fromUT(1990, 10, 6, 0)));
  for (const MotionConfig& m : {motionOf("comet", el), motionOf("asteroid", mean)}) {
    const TrackOrReason t = trackOf(m, SITE);
    ASSERT_TRUE(t.track) << t.reason.value_or("");
    // The bound of that instant: wide orbit, 22.5 days before the epoch, about 0.83 AU away.
    const PositionError bound = positionErrorAt(*t.track, instant, true);
    // Days count from the epoch to the instant: Oct 6.0 less Oct 28.54502 is -22.545, negative
    // because the instant comes first.
    EXPECT_NEAR(bound.days, -22.545, 0.001);
    ASSERT_TRUE(bound.arcsec);
    EXPECT_NEAR(*bound.arcsec, 27.5, 0.05);
    const SkyPosition p = t.track->positionAt(instant);
    // The separation is turned from degrees to arcseconds and held against the code's own bound,
    // so the estimate is tested together with the position.
    EXPECT_LE(angularSeparationDeg(p.raDeg, p.decDeg, hms(10, 34, 14.2), dms(19, 9, 31)) * 3600, *bound.arcsec);
  }
}

TEST(MovingPlanBodies, CeresAgainstHorizonsAtItsEpoch) {
  // JPL Horizons, 1 Ceres (JPL#48): its heliocentric equatorial J2000 vector at the
  // elements' epoch, 2020-Jan-01.0 TDB (AU).
  const OrbitalElementsConfig el = moving_testing::ceresPerihelionForm();
  const OrbitalElementsConfig mean = moving_testing::ceresMeanAnomalyForm();
  for (const OrbitalElementsConfig& form : {el, mean}) {
    const TrackOrReason t = trackOf(motionOf("asteroid", form), SITE);
    ASSERT_TRUE(t.track);
    // Asks the propagator directly at the epoch's Julian date, so neither the site nor a
    // conversion from UTC enters. The perihelion form has to carry the body over the 609.32 days
    // since tp, while the other form starts from ma; both must reach the same vector within 1e-9
    // AU, about 150 m.
    const Vec3 r = TwoBodyPropagator::heliocentricEquatorial(t.track->ephemeris().elements(), 2458849.5);
    EXPECT_NEAR(r.x, 1.007608869613381, 1e-9);
    EXPECT_NEAR(r.y, -2.390064275223502, 1e-9);
    EXPECT_NEAR(r.z, -1.332124522752402, 1e-9);
  }
}

}  // namespace
}  // namespace vesperline::MovingTargets
