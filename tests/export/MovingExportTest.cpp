/*
 * Exercises the moving-target side of the export on small hand-built nights: who gets an Orbitals
 * container, where runs are cut at re-centers, what properties a container carries and how the
 * notes read. The helpers build upwards: slot() makes one slot, runOf() lays slots end to end into
 * a LockRun, and sessionOf() supplies the motions that make a target count as moving. Several
 * tests change one MovingExport setting at a time and call the same function again, so later
 * expectations depend on the settings left by earlier steps.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "export/MovingExport.h"
#include "export/NinaSequenceExporter.h"
#include "export/TransitExport.h"
#include "export/VisitTesting.h"
#include "model/ReservationTesting.h"

namespace vesperline::exporter {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
namespace night = vesperline::testing::night;

constexpr std::int64_t MIDNIGHT = 1705363200;  // 2024-01-16T00:00:00Z
// The same instant as MIDNIGHT: 1705363200 / 86400 is 19738 days, and the Unix epoch is Julian
// date 2440587.5, which gives 2460325.5. Change the two together, since the orbits are defined by
// this one and sampled at the other.
constexpr double MIDNIGHT_JD = 2460325.5;

// An orbit near opposition at midnight (the Earth's heliocentric longitude is about 115.5
// degrees then): the object stands almost opposite the Sun, at a small phase angle.
OrbitalTrack nearOpposition(double argPerihelionDeg = 115.5) {
  // The default angle lines the object up with the Earth. The phase clause test passes 205.5, a
  // quarter turn further on, to get a large phase angle from otherwise equal elements.
  return OrbitalTrack({MIDNIGHT_JD, 1.5, 0.2, 0.0, 0.0, argPerihelionDeg, MIDNIGHT_JD}, night::SITE);
}

// Movers share one position, so the tests tell them apart by name and id. What makes a target a
// moving one is a motion entry for its id in the session; without it the target gets no run plan.
TargetRef mover(const std::string& name, const std::string& id) { return night::host(name, id, 120.0, 20.0); }

// The id is dereferenced unchecked, so the target must have one.
MotionEntry tracked(const TargetRef& t, MotionRef model) { return MotionEntry{*t->targetId, std::move(model)}; }

ImagingSession sessionOf(std::vector<TargetRef> targets, std::vector<MotionEntry> motions,
                         std::optional<std::int32_t> recenter = std::nullopt) {
  ImagingSession::Fields f = night::fields();
  f.targets = std::move(targets);
  // Sorting by id lets a test list its motions in whatever order reads best: framed "f", zero "z",
  // rock "r" and head "h" are stored as f, h, r, z.
  std::sort(motions.begin(), motions.end(), [](const MotionEntry& a, const MotionEntry& b) { return a.targetId < b.targetId; });
  f.motions = std::move(motions);
  f.movingRecenterMinutes = recenter;
  // Sessions built with this value give the 22 s re-center cost that the notes tests expect.
  f.criteria.slewCenterRotateMinutes = 1.5;
  return ImagingSession(std::move(f));
}

// An IMAGING slot needs a nonzero exposure, because its frame count is seconds / exposure; the
// default of 0 is for the other slot types, which carry neither a block nor frames.
ScheduleSlot slot(SlotType type, const TargetRef& t, std::int64_t start, std::int32_t seconds,
                  std::int32_t exposure = 0) {
  ScheduleSlot s{.type = type, .target = t, .startEpochSec = start, .durationSeconds = seconds};
  if (type == SlotType::IMAGING) {
    s.block = std::make_shared<const ImagingBlock>(t, FilterPlan(FilterType("L"), 3600, exposure, 0, 0, 0, 0, 0), 0);
    // Integer division, so a remainder is dropped: 300 s of 60 s exposures is 5 frames, and 1200 s
    // of 120 s is 10.
    s.numSubframes = seconds / exposure;
  }
  return s;
}

// A run of slots laid end to end from `start`, each of `seconds`.
LockRun runOf(const TargetRef& t, std::int64_t start, const std::vector<SlotType>& types, std::int32_t seconds = 300,
              std::int32_t exposure = 60) {
  LockRun run{t, {}, 0};
  std::int64_t at = start;
  for (const SlotType type : types) {
    run.slots.push_back(slot(type, t, at, seconds, exposure));
    // Zero doubles as "no imaging seen yet", so a run starting at 0 has to open with another slot
    // type. {SLEW, IMAGING, IMAGING} from 0 has its slots at 0, 300 and 600 and its first imaging
    // at 300.
    if (type == SlotType::IMAGING && run.firstImagingEpochSec == 0) run.firstImagingEpochSec = at;
    at += seconds;
  }
  return run;
}

// The text passed here is the reason a plan reports once importerBuildsOrbitals is turned off.
MovingExport installed() { return testing::orbitalsImporter("the importer cannot"); }

// Flattens a plan to "rank name Orbitals name" or "rank name Stock reason", so one ElementsAre
// checks order, kind and reason together. A stock plan without a reason shows "-".
std::vector<std::string> describe(const MovingRunPlans& plans) {
  std::vector<std::string> out;
  for (const MovingRunPlan& p : plans.values()) {
    out.push_back(std::to_string(p.rank) + " " + p.target->displayName + " " +
                  (p.kind == MovingRunPlan::Kind::ORBITALS ? "Orbitals " + p.orbitalsName
                                                           : "Stock " + p.whyNotOrbitals.value_or("-")));
  }
  return out;
}

// ---- Run plans ----------------------------------------------------------------------------

TEST(MovingRunPlans, RanksAndTheOneOrbitalsWinner) {
  // The lower-case "alpha" matters: in plain byte order 'B' (66) sorts before 'a' (97), so Beta
  // would win the tie at second 1000 if case were not ignored.
  const TargetRef a = mover("alpha", "a"), b = mover("Beta", "b"), c = mover("Gamma", "c"), fixed = night::host("Fixed", "f");
  const auto still = [](const TargetRef& t) { return night::still(t); };
  const ImagingSession s = sessionOf({a, b, c, fixed}, {still(a), still(b), still(c)});
  // Beta and alpha start together (alpha first, ignoring case); Gamma later; Fixed is no mover.
  const std::vector<LockRun> runs = {runOf(fixed, 100, {SlotType::IMAGING}), runOf(b, 1000, {SlotType::IMAGING}),
                                     runOf(a, 1000, {SlotType::IMAGING}), runOf(c, 2000, {SlotType::IMAGING}),
                                     runOf(b, 5000, {SlotType::IMAGING})};
  MovingExport m = installed();
  m.identities = {{"a", {"Alpha", 1}}, {"b", {"Beta", 2}}, {"c", {"Gamma", 2}}};
  const std::string tail = " ranks higher in the priority order";
  // Five runs give three plans: Fixed has none, and Beta's second run at 5000 adds nothing to its
  // first. Rank 1 takes the single Orbitals container, and the others name alpha, by display name,
  // as the target that beat them.
  EXPECT_THAT(describe(movingRunPlans(runs, s, m)),
              ElementsAre("1 alpha Orbitals Alpha", "2 Beta Stock " + MovingDegrade::onePerNight("alpha"),
                          "3 Gamma Stock " + MovingDegrade::onePerNight("alpha")));
  EXPECT_THAT(MovingDegrade::onePerNight("alpha"), EndsWith("alpha" + tail));
  m.orbitalsEveryTarget = true;
  EXPECT_THAT(describe(movingRunPlans(runs, s, m)),
              ElementsAre("1 alpha Orbitals Alpha", "2 Beta Orbitals Beta", "3 Gamma Orbitals Gamma"));

  // A first target without a usable name passes the container on.
  m.orbitalsEveryTarget = false;
  m.identities = {{"a", {"   ", 1}}, {"b", {"Beta", std::nullopt}}, {"c", {"Gamma", 2}}};
  // Ranks do not move when a target fails to qualify. Alpha has a blank name and Beta has no kind,
  // so both stay stock at ranks 1 and 2, and the container goes to Gamma at rank 3.
  EXPECT_THAT(describe(movingRunPlans(runs, s, m)),
              ElementsAre("1 alpha Stock it has no Orbitals name in the config",
                          "2 Beta Stock its kind is not one this build knows how to name to Orbitals",
                          "3 Gamma Orbitals Gamma"));
  m.importerBuildsOrbitals = false;
  // Alpha's name is still blank here, yet the importer's reason is reported: it is looked at
  // before the identity.
  EXPECT_THAT(describe(movingRunPlans(runs, s, m))[0], "1 alpha Stock the importer cannot");
  m.orbitalsInstalled = false;
  // Without the Orbitals plugin, stock is the normal outcome and not a degrade, so the plans carry
  // no reason, even though the importer flag is still off.
  EXPECT_THAT(describe(movingRunPlans(runs, s, m)), ElementsAre("1 alpha Stock -", "2 Beta Stock -", "3 Gamma Stock -"));

  const MovingRunPlans plans = movingRunPlans(runs, s, m);
  // Lookup works by id as well as by object: a different Target with id "a" finds alpha's plan. An
  // unknown id finds nothing, and neither does a copy without an id, since its address differs
  // too.
  EXPECT_EQ(plans.get(mover("another alpha object", "a").get())->target, a);
  EXPECT_EQ(plans.get(night::host("no id", "x").get()), nullptr);
  Target idless = *a;
  idless.targetId.reset();
  EXPECT_EQ(plans.get(&idless), nullptr);

  // Both conditions are needed for a plan: first the session has no motions, then it has them but
  // the only run belongs to the fixed target.
  EXPECT_TRUE(movingRunPlans(runs, sessionOf({a, fixed}, {}), m).empty());
  EXPECT_TRUE(movingRunPlans({runs[0]}, s, m).empty());
}

// The comet's name and kind are usable, so the offset alone keeps it stock. Setting
// importerOffsetsOrbitals is enough to turn the same run into an Orbitals one.
TEST(MovingRunPlans, AFramedCometNeedsAnOffsettingImporter) {
  const TargetRef comet = mover("Comet", "c");
  const ImagingSession s = sessionOf({comet}, {tracked(comet, std::make_shared<const TailOffsetTrack>(nearOpposition(), 600.0, -30.0))});
  MovingExport m = installed();
  m.identities = {{"c", {"C/2023 A3", 2}}};
  const std::vector<LockRun> runs = {runOf(comet, MIDNIGHT, {SlotType::IMAGING})};
  EXPECT_THAT(describe(movingRunPlans(runs, s, m)), ElementsAre("1 Comet Stock " + std::string(MovingDegrade::NO_OFFSET)));
  m.importerOffsetsOrbitals = true;
  EXPECT_THAT(describe(movingRunPlans(runs, s, m)), ElementsAre("1 Comet Orbitals C/2023 A3"));
}

// A shared id makes two targets the same despite different names. Two missing ids do not count as
// equal, so the copies c and d differ although their fields match, while c still equals itself by
// address.
TEST(SameMovingTarget, ByObjectThenById) {
  const TargetRef a = mover("A", "x"), b = mover("B", "x");
  EXPECT_TRUE(sameMovingTarget(*a, *b));
  Target c = *a, d = *a;
  c.targetId.reset();
  d.targetId.reset();
  EXPECT_FALSE(sameMovingTarget(c, d));
  EXPECT_TRUE(sameMovingTarget(c, c));
}

// ---- Chunks and properties ----------------------------------------------------------------

std::vector<std::vector<SlotType>> shapes(const std::vector<LockRun>& chunks) {
  std::vector<std::vector<SlotType>> out;
  for (const LockRun& c : chunks) {
    out.emplace_back();
    for (const ScheduleSlot& s : c.slots) out.back().push_back(s.type);
  }
  return out;
}

// A RECENTER starts a new chunk when there are exposures both before it in the current chunk and
// after it in the run; otherwise it stays where it is. A run that needs no cut comes back as a
// single chunk, and so does an empty one.
TEST(RecenterChunks, CutAtEachRecenterKeepingExposuresInEveryChunk) {
  using enum SlotType;
  const TargetRef t = mover("T", "t");
  const LockRun plain = runOf(t, 0, {SLEW, IMAGING, IMAGING});
  EXPECT_EQ(recenterChunks(plain), std::vector<LockRun>{plain});
  const LockRun empty{t, {}, 0};
  EXPECT_EQ(recenterChunks(empty).size(), 1u);

  const LockRun two = runOf(t, 0, {SLEW, IMAGING, IMAGING, DITHER, RECENTER, IMAGING, IMAGING});
  const std::vector<LockRun> cut = recenterChunks(two);
  // The DITHER just before the cut is dropped, as the re-center follows it directly. With 300 s
  // slots the RECENTER starts at 1200 and the next imaging at 1500. The hand-off into a chunk is
  // its RECENTER when it opens with one, else its first imaging, here 300.
  EXPECT_THAT(shapes(cut), ElementsAre(ElementsAre(SLEW, IMAGING, IMAGING), ElementsAre(RECENTER, IMAGING, IMAGING)));
  EXPECT_EQ(cut[1].firstImagingEpochSec, 1500);
  EXPECT_EQ(handoffInto(cut[1]), 1200);
  EXPECT_EQ(handoffInto(cut[0]), 300);

  // Cutting at a leading or trailing RECENTER would leave a chunk without exposures, so both runs
  // stay whole.
  const LockRun leading = runOf(t, 0, {RECENTER, IMAGING, IMAGING});
  EXPECT_EQ(recenterChunks(leading), std::vector<LockRun>{leading});
  const LockRun trailing = runOf(t, 0, {SLEW, IMAGING, RECENTER});
  EXPECT_EQ(recenterChunks(trailing), std::vector<LockRun>{trailing});

  const LockRun gap = runOf(t, 0, {SLEW, IMAGING, RECENTER, MERIDIAN_FLIP, RECENTER, IMAGING, RECENTER, IMAGING});
  // The second RECENTER does not cut, because the chunk opened by the first has no exposure yet.
  // The third does, having imaging on either side.
  EXPECT_THAT(shapes(recenterChunks(gap)),
              ElementsAre(ElementsAre(SLEW, IMAGING), ElementsAre(RECENTER, MERIDIAN_FLIP, RECENTER, IMAGING),
                          ElementsAre(RECENTER, IMAGING)));

  LockRun odd{t, {slot(IMAGING, t, 1000, 601, 601)}, 1000};
  // The middle of an odd length rounds down: 1000 + 601 / 2 is 1300.
  EXPECT_EQ(chunkCenterEpochSec(odd), 1300);
}

TEST(MovingContainerProperties, RankThenTheConfiguredIdentity) {
  const TargetRef t = mover("T", "t");
  MovingExport m;
  // Captures m by reference, so the identities assigned between the calls show up in the next
  // result.
  const auto keys = [&](const MovingRunPlan& plan) {
    std::string out;
    for (const json::Member& k : movingContainerProperties(plan, m)) out += k.first + "=" + json::writeCompact(k.second) + " ";
    return out;
  };
  EXPECT_EQ(keys(MovingRunPlan::stock(t, 3)), "VesperlineMovingRank=3 ");
  m.identities = {{"t", {"C/2023 A3", 2}}};
  // A stock plan carries the Orbitals identity too. Name and kind are written independently: the
  // blank name below is left out while its kind stays.
  EXPECT_EQ(keys(MovingRunPlan::stock(t, 1)),
            "VesperlineMovingRank=1 VesperlineOrbitalsName=\"C/2023 A3\" VesperlineOrbitalsObjectType=2 ");
  m.identities = {{"t", {" ", 4}}};
  EXPECT_EQ(keys(MovingRunPlan::stock(t, 1)), "VesperlineMovingRank=1 VesperlineOrbitalsObjectType=4 ");
}

TEST(OrbitalsOffsetAt, OnlyForACometFramedOffItsHead) {
  const TargetRef framed = mover("Framed", "f"), head = mover("Head", "h"), zero = mover("Zero", "z"), rock = mover("Rock", "r");
  const ImagingSession s = sessionOf(
      {framed, head, zero, rock},
      {tracked(framed, std::make_shared<const TailOffsetTrack>(nearOpposition(), 600.0, -30.0)),
       tracked(zero, std::make_shared<const TailOffsetTrack>(nearOpposition(), 0.0, 10.0)),
       tracked(rock, std::make_shared<const OrbitalTrack>(nearOpposition())), night::still(head)});
  const std::optional<OrbitalsOffset> offset = orbitalsOffsetAt(s, *framed, MIDNIGHT);
  ASSERT_TRUE(offset);
  EXPECT_EQ(offset->separationArcsec, 600.0);
  const double tailPa = nearOpposition().tailPositionAngleDegAt(MIDNIGHT);
  // The frame's angle is measured from the tail, so the expected position angle is the tail's at
  // that instant less 30 degrees, folded. The plain orbit has the same elements as the framed
  // track and can supply it.
  EXPECT_NEAR(offset->positionAngleDeg, TailOffsetTrack::foldPositionAngle(tailPa - 30.0), 1e-9);
  // A separation of zero counts as no offset, whatever its angle.
  EXPECT_EQ(orbitalsOffsetAt(s, *zero, MIDNIGHT), std::nullopt);
  EXPECT_EQ(orbitalsOffsetAt(s, *rock, MIDNIGHT), std::nullopt);
  EXPECT_EQ(orbitalsOffsetAt(s, *head, MIDNIGHT), std::nullopt);
}

// ---- Notes --------------------------------------------------------------------------------

TEST(MovingTrail, SentenceByPixels) {
  const TargetRef rock = mover("Rock", "r");
  const ImagingSession s = sessionOf({rock}, {tracked(rock, std::make_shared<const OrbitalTrack>(nearOpposition()))});
  // Starts 600 s before midnight and lasts 1200 s, so its middle is MIDNIGHT; its 120 s subs are
  // the 2.0 minutes used below.
  const std::vector<LockRun> runs = {runOf(rock, MIDNIGHT - 600, {SlotType::IMAGING}, 1200, 120)};
  const std::optional<MovingTrail> trail = movingTrail(*rock, runs, s, std::nullopt);
  ASSERT_TRUE(trail);
  EXPECT_EQ(trail->exposureSec, 120);
  // Some 0.5 degree a day near opposition for an orbit like this: tens of arcseconds an hour.
  EXPECT_GT(trail->arcsecPerMin, 0.1);
  EXPECT_LT(trail->arcsecPerMin, 5.0);
  EXPECT_DOUBLE_EQ(trail->perSubArcsec, trail->arcsecPerMin * 2.0);
  const std::string base = "Motion during one 120 s sub: " + fmt1(trail->arcsecPerMin) + "\u2033/min \u00d7 120 s = " +
                           fmt1(trail->perSubArcsec) + "\u2033";
  EXPECT_EQ(trailSentence(*rock, runs, s, std::nullopt),
            base + " (this rig states no optics, so the trail in pixels is not known)");
  // A scale that is not positive reads like a missing one.
  EXPECT_EQ(trailSentence(*rock, runs, s, -1.0), trailSentence(*rock, runs, s, std::nullopt));

  // A scale that makes the trail `px` pixels exactly (or the least above it).
  const auto scaleFor = [&](double px) {
    // The division can round so that perSubArcsec / scale lands just under px. Stepping the scale
    // down restores at least px, which matters at 2.5: it must round up to 3, and a hair less
    // would give 2.
    double scale = trail->perSubArcsec / px;
    while (trail->perSubArcsec / scale < px) scale = std::nextafter(scale, 0.0);
    return scale;
  };
  const double s04 = scaleFor(0.4), s10 = scaleFor(1.0), s25 = scaleFor(2.5);
  EXPECT_EQ(trailSentence(*rock, runs, s, s04), base + " against " + fmt2(s04) + "\u2033/px, so it moves less than a pixel");
  EXPECT_THAT(trailSentence(*rock, runs, s, s10), EndsWith("so it trails about 1 px"));
  EXPECT_THAT(trailSentence(*rock, runs, s, s25), EndsWith("so it trails about 3 px"));
  EXPECT_EQ(movingTrail(*mover("Other", "o"), runs, s, std::nullopt), std::nullopt);
}

TEST(TailOffsetSentence, AnglesAndThePhaseClause) {
  const TargetRef comet = mover("Comet", "c");
  const std::vector<LockRun> runs = {runOf(comet, MIDNIGHT - 600, {SlotType::IMAGING}, 1200, 120)};
  const auto sentence = [&](double angleFromTail, double argPerihelion) {
    const ImagingSession s = sessionOf(
        {comet}, {tracked(comet, std::make_shared<const TailOffsetTrack>(nearOpposition(argPerihelion), 450.0, angleFromTail))});
    return tailOffsetSentence(*comet, runs, s);
  };
  const TailDirection tail = nearOpposition().tailAt(MIDNIGHT);
  // The expected sentence contains the line-of-sight clause, so a small phase angle is a
  // precondition; a changed orbit stops here and not at a long text mismatch.
  ASSERT_LT(tail.phaseAngleDeg, 5.0);
  // Rounds to whole degrees first and wraps afterwards, so 359.6 becomes 360 and then 0. The
  // sentence must do the same, as the 359.6 case checks.
  const auto pa = static_cast<long>(std::floor(tail.positionAngleDeg + 0.5)) % 360;
  EXPECT_EQ(sentence(-30.0, 115.5), ". Framed 7.5\u2032 off the head, 330\u00b0 from the tail (tail PA " +
                                        std::to_string(pa) + "\u00b0 tonight); its phase angle is " +
                                        fmt1(tail.phaseAngleDeg) +
                                        "\u00b0 tonight, so its tail lies nearly along the line of sight and its "
                                        "direction on the sky says little");
  EXPECT_THAT(sentence(359.6, 115.5), HasSubstr(", 0\u00b0 from the tail"));
  // Far from opposition the phase is large: no line-of-sight clause.
  EXPECT_THAT(sentence(10.0, 205.5), EndsWith("\u00b0 tonight)"));
  // Without a run there is no instant at which to state the angles, so the sentence is empty.
  EXPECT_EQ(tailOffsetSentence(*comet, {}, sessionOf({comet}, {tracked(comet, std::make_shared<const TailOffsetTrack>(nearOpposition(), 450.0, 0.0))})), "");
}

TEST(MovingExportNotes, OneNotePerTargetThenTheInterval) {
  using enum SlotType;
  const TargetRef rock = mover("Rock", "r"), comet = mover("Comet", "c");
  const auto session = [&](std::optional<std::int32_t> recenter) {
    return sessionOf({rock, comet},
                     {tracked(rock, std::make_shared<const OrbitalTrack>(nearOpposition())),
                      tracked(comet, std::make_shared<const TailOffsetTrack>(nearOpposition(), 600.0, -30.0))},
                     recenter);
  };
  // Rock: two runs cut into three and two chunks (R = 3); Comet: one run, uncut.
  Schedule schedule;
  const auto add = [&](const LockRun& run) { schedule.slots.insert(schedule.slots.end(), run.slots.begin(), run.slots.end()); };
  add(runOf(rock, night::at(20), {SLEW, IMAGING, RECENTER, IMAGING, RECENTER, IMAGING}, 300, 60));
  add(runOf(comet, night::at(21), {SLEW, IMAGING, IMAGING}, 300, 60));
  add(runOf(rock, night::at(22), {SLEW, IMAGING, RECENTER, IMAGING}, 300, 60));

  MovingExport m = installed();
  m.identities = {{"c", {"C/2023 A3", 2}}, {"r", {"Rock", 1}}};
  std::vector<std::string> notes = movingExportNotes(schedule, session(std::nullopt), 0, m, {});
  // Three runs give two notes, since Rock's two runs share one. An unset interval uses the default
  // of 10 minutes without a note of its own.
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_THAT(notes[0], ::testing::StartsWith(
                            "Rock: exported as an Orbitals container (\"Rock\") \u2014 NINA's Orbitals plugin keeps it at "
                            "its live position and sets the mount's tracking rate to follow it; sidereal tracking is "
                            "restored after it. If that NINA's Orbitals is missing or does not know the name, the NINA "
                            "plugin re-centers it every 10 min instead and says so"));
  EXPECT_THAT(notes[0], EndsWith("says so"));
  EXPECT_EQ(notes[1], "Comet: exported as a plain target re-centered every 10 min at the positions Vesperline computes, "
                      "not as an Orbitals container: " +
                          std::string(MovingDegrade::NO_OFFSET) +
                          "; no visit tonight lasts long enough to need a re-center, so each is centered once, for its "
                          "middle. Between re-centers it is not tracked. " +
                          trailSentence(*comet, nightLockRuns(schedule, night::darkness()), session(std::nullopt),
                                        std::nullopt));

  // Now both targets are stock with no reason to report. Rock's two and one RECENTER slots add up
  // to the 3 re-centers in its note, and the refused interval of 0 adds a third note.
  m.orbitalsInstalled = false;
  notes = movingExportNotes(schedule, session(0), 0, m, {});
  ASSERT_EQ(notes.size(), 3u);
  EXPECT_THAT(notes[0], ::testing::StartsWith("Rock: exported as a plain target re-centered every 10 min at the positions "
                                              "Vesperline computes; 3 re-centers tonight, each about 22 s, which the "
                                              "plan budgets. Motion during one 60 s sub: "));
  EXPECT_EQ(notes[2], "The re-center interval 0 min is not a whole number of minutes from 1 up, so the default 10 min is used");

  // One re-center: no plural.
  Schedule once;
  const LockRun single = runOf(rock, night::at(20), {SLEW, IMAGING, RECENTER, IMAGING}, 300, 60);
  once.slots = single.slots;
  EXPECT_THAT(movingExportNotes(once, session(15), 0, m, {})[0],
              HasSubstr("re-centered every 15 min at the positions Vesperline computes; 1 re-center tonight, each about 22 s"));

  // Orbitals only: no interval note even with a refused interval.
  m = installed();
  m.importerOffsetsOrbitals = true;
  m.orbitalsEveryTarget = true;
  m.identities = {{"c", {"C/2023 A3", 2}}, {"r", {"Rock", 1}}};
  notes = movingExportNotes(schedule, session(-5), 0, m, {});
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_THAT(notes[1], HasSubstr("keeps the frame a fixed angle and distance from it as it moves"));
  EXPECT_THAT(notes[1], HasSubstr("says so. Framed 10.0\u2032 off the head, 330\u00b0 from the tail"));

  EXPECT_TRUE(movingExportNotes(schedule, session(std::nullopt), 1, m, {}).empty());
  EXPECT_TRUE(movingExportNotes(Schedule{}, session(std::nullopt), 0, m, {}).empty());
  EXPECT_EQ(recenterCostSec(session(std::nullopt)), 22);
}

}  // namespace
}  // namespace vesperline::exporter
