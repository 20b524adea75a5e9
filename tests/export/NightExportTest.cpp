/*
 * Takes one fixed night through the whole chain under three sets of declared plugin capabilities:
 * overlayPluginCapabilities turns the declarations into transit and moving settings,
 * buildNinaSequence writes the document, and the note functions describe the same night. Each test
 * checks that document and notes agree on what was exported and what was left out. The expected
 * clock times in the notes follow from the slots and reservations set up in Night, so moving one
 * of those changes the texts too.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "export/NinaSequenceExporter.h"
#include "export/TransitExport.h"
#include "export/VisitTesting.h"
#include "model/ReservationTesting.h"
#include "testing/NinaStructure.h"

// A whole night through the sequence builder with this system's transit, visit and
// moving-target export: a transit at a fixed host, a visit to a comet with a two-filter
// cycle, a comet framed off its head and an asteroid with an Orbitals name.
namespace vesperline::exporter {
namespace {

using json::Value;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
namespace night = vesperline::testing::night;

constexpr double MIDNIGHT_JD = 2460325.5;  // 2024-01-16T00:00:00Z

OrbitalTrack orbit(double argPerihelionDeg) {
  return OrbitalTrack({MIDNIGHT_JD, 1.5, 0.2, 0.0, 0.0, argPerihelionDeg, MIDNIGHT_JD}, night::SITE);
}

// Member order matters: makeSession() runs while session is being initialized, reads the four
// targets and assigns both reservations, so all of these must be declared before session. Session
// and schedule share the same target objects.
struct Night {
  TargetRef host = night::host("WASP-1", "host");
  TargetRef asteroid = night::host("Eros", "asteroid", 110.0, 20.0);
  TargetRef framed = night::host("Framed comet", "framed", 112.0, 20.0);
  TargetRef visited = night::host("C2023 A3", "visited", 118.0, 20.0);
  Reservation transit;
  Reservation visit;
  ImagingSession session;
  Schedule schedule;

  // The schedule is assigned in the body, once the targets it refers to exist.
  Night() : session(makeSession()) { schedule = makeSchedule(); }

  ImagingSession makeSession() {
    transit = night::reservation("res-t", "transit", host, night::at(21, 5), night::at(23, 40));
    // The autofocus pause in the transit note comes from these: 21:45 less the 600 s lead is
    // 21:35, and the pause ends with the egress at 23:20.
    transit.predictedIngressEpochSec = night::at(21, 45);
    transit.predictedEgressEpochSec = night::at(23, 20);
    transit.ephemerisUncertaintySec = 0;
    // Hours run past 24 to stay on the same night: 25:10 to 27:40 is 01:10 to 03:40 UTC in the
    // notes.
    visit = night::reservation("res-v", "visit", visited, night::at(25, 10), night::at(27, 40));
    // Two L frames to one Ha are interleaved, which the visit's note shows as "L, Ha, L".
    visit.visitCycle = night::cycleOf({{"L", 2}, {"Ha", 1}}, 120);
    visit.allowsMeridianFlip = true;
    ImagingSession::Fields f = night::fields();
    f.targets = {host, asteroid, framed, visited};
    // Each orbit's angle equals the right ascension given to its target above: 110, 112 and 118.
    f.motions = {MotionEntry{"asteroid", std::make_shared<const OrbitalTrack>(orbit(110.0))},
                 MotionEntry{"framed", std::make_shared<const TailOffsetTrack>(orbit(112.0), 600.0, -30.0)},
                 MotionEntry{"visited", std::make_shared<const OrbitalTrack>(orbit(118.0))}};
    f.reservations = {transit, visit};
    f.movingRecenterMinutes = 10;
    return ImagingSession(std::move(f), std::make_shared<const testing::PassLayout>());
  }

  Schedule makeSchedule() const {
    const auto blockOf = [](const TargetRef& t) {
      // The 120 s exposure has to match the divisor in add below, or the slots' frame counts would
      // not fit their blocks.
      return std::make_shared<const ImagingBlock>(t, FilterPlan(FilterType("L"), 36000, 120, 100, 10, 0, 0, 0), 0);
    };
    const auto a = blockOf(asteroid);
    const auto c = blockOf(framed);
    Schedule s;
    const auto add = [&s](SlotType type, const TargetRef& t, std::int64_t start, std::int64_t seconds,
                          const BlockRef& b = nullptr) {
      // Slots without a block get no frames; an imaging slot of 1200 s gets 1200 / 120 = 10.
      s.slots.push_back(ScheduleSlot{.type = type, .target = t, .block = b, .startEpochSec = start,
                                     .durationSeconds = static_cast<std::int32_t>(seconds),
                                     .numSubframes = b ? static_cast<std::int32_t>(seconds / 120) : 0});
    };
    // The asteroid's slots touch: the slew ends at 20:02, imaging at 20:22 and the RECENTER at
    // 20:22:30. The idle stretches of this night lie between targets.
    add(SlotType::SLEW, asteroid, night::at(20), 120);
    add(SlotType::IMAGING, asteroid, night::at(20, 2), 1200, a);
    add(SlotType::RECENTER, asteroid, night::at(20, 22), 30);
    add(SlotType::IMAGING, asteroid, night::at(20, 22, 30), 1200, a);
    add(SlotType::SLEW, host, night::at(21, 5), 120);
    // The slew at 21:05 opens the reservation, and the RESERVED slot fills the rest up to 23:40.
    // It holds no frames, so what is shot in it is up to the export.
    add(SlotType::RESERVED, host, night::at(21, 7), night::at(23, 40) - night::at(21, 7));
    // This slew is the "23:45 UTC" that NINA waits for when the transit is left out.
    add(SlotType::SLEW, framed, night::at(23, 45), 120);
    add(SlotType::IMAGING, framed, night::at(23, 47), 1200, c);
    add(SlotType::RECENTER, framed, night::at(24, 7), 30);
    // Ends at 24:27:30, the last imaging slot of the schedule. Without the visit the sequence
    // therefore ends at the 00:27 UTC of the last test.
    add(SlotType::IMAGING, framed, night::at(24, 7, 30), 1200, c);
    add(SlotType::SLEW, visited, night::at(25, 10), 120);
    add(SlotType::RESERVED, visited, night::at(25, 12), night::at(27, 40) - night::at(25, 12));
    return s;
  }
};

const std::vector<FilterDefinition>& registry() {
  // L and Ha serve the visit's cycle. R is the one photometric filter, and the one the transit's
  // note names as its default. The list is static because callers get a reference to it.
  static const std::vector<FilterDefinition> r = {{"L", FilterRole::LUMINANCE, std::nullopt},
                                                  {"R", FilterRole::PHOTOMETRIC, std::nullopt},
                                                  {"Ha", FilterRole::NARROWBAND, std::nullopt}};
  return r;
}

TransitExport rigSettings() {
  TransitExport e;
  // The transit is shot to match these darks, so its note repeats gain 100, offset 30 and -10 °C.
  e.darkSet = TransitDarkSet{.gain = 100, .offset = 30, .temperatureC = -10, .exposures = {30, 60}};
  return e;
}

MovingExport movingSettings() {
  // This reason reaches the notes when the capabilities do not include Orbitals, as in the last
  // test.
  MovingExport m = testing::orbitalsImporter("the NINA plugin cannot build Orbitals containers");
  m.pixelScaleArcsecPerPx = 1.2;
  // The two comets have no identity on purpose: with every capability declared they still fall
  // back to stock, for want of a name.
  m.identities = {{"asteroid", {"Eros", 1}}};
  return m;
}

std::vector<std::string> containerNames(const Value& doc) {
  std::vector<std::string> out;
  for (const Value& item : doc.find("Items")->find("$values")->items()) {
    // Looks at root items alone, and skips those whose Name is absent or not a string.
    const Value* name = item.find("Name");
    if (name && name->isString()) out.push_back(name->text());
  }
  return out;
}

std::vector<std::string> keysOf(const Value& doc, const std::string& key) {
  std::vector<std::string> out;
  for (const Value& item : doc.find("Items")->find("$values")->items()) {
    // Values are compact JSON, so an expected string needs its quotes ("\"res-t\"") while a rank
    // is a bare 3. Root items without the key are skipped.
    if (const Value* v = item.find(key)) out.push_back(json::writeCompact(*v));
  }
  return out;
}

TEST(NightExport, EveryCapabilityDeclared) {
  const Night n;
  // Both reservations must have been accepted by the session, or the later checks would fail for
  // the wrong reason; the message prints what became of them.
  ASSERT_EQ(n.session.reservationWalls().walls.size(), 2u) << n.session.reservationWalls().text();
  const CapabilityOverlay caps = overlayPluginCapabilities(
      {"transit", "reserved-visit", "orbitals", "orbitals-offset", "transit-autofocus-span", "transit-cooling"},
      rigSettings(),
      movingSettings());
  const Value doc = buildNinaSequence(n.schedule, n.session, 0, n.session.targets(), registry(), caps.transit,
                                      caps.moving, CameraControls::ALL, ReservedNightExtras::instance());
  EXPECT_TRUE(vesperline::testing::isWellFormedNinaDocument(doc));
  const std::vector<std::string> names = containerNames(doc);
  EXPECT_THAT(names, Contains("WASP-1"));  // the transit container
  EXPECT_THAT(names, Contains("Eros"));
  EXPECT_THAT(keysOf(doc, "VesperlineReservationId"), Contains("\"res-t\""));
  EXPECT_THAT(keysOf(doc, "VesperlineReservationId"), Contains("\"res-v\""));
  EXPECT_THAT(keysOf(doc, "VesperlineOrbitalsName"), Contains("\"Eros\""));
  // Ranks follow the start times, so 3 is the visited comet, behind Eros and the framed one.
  // Finding it shows that the visit was exported as a moving run as well.
  EXPECT_THAT(keysOf(doc, "VesperlineMovingRank"), Contains("3"));
  // These keys are searched for in the file's text because they need not sit on a root item, where
  // keysOf looks.
  const std::string text = planFileText(doc);
  EXPECT_TRUE(text.find("VesperlinePickTransitExposure") != std::string::npos);
  EXPECT_TRUE(text.find("\"VesperlineAutofocusLeadSec\": 600") != std::string::npos);

  // The notes are the export's own functions on the same runs.
  const std::vector<std::string> notes = reservationExportNotes(n.schedule, n.session, 0, caps.transit, registry(),
                                                                caps.moving, ReservedNightExtras::instance());
  const std::vector<TransitWindow> transits =
      transitWindows(n.schedule, n.session, night::darkness(), caps.transit, registry());
  ASSERT_EQ(transits.size(), 1u);
  // Checked before the detail is dereferenced, with the reason as the failure message.
  ASSERT_TRUE(transits[0].exported) << transits[0].reason;
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0], exportedTransitNote(*transits[0].detail));
  EXPECT_EQ(notes[0], "WASP-1 reserved 21:05\u201323:40 UTC: exported as a transit \u2014 R (default filter), gain 100, "
                      "offset 30, cooled to -10 \u00b0C; autofocus paused 21:35\u201323:20 UTC");
  EXPECT_EQ(notes[1], "C2023 A3 reserved 01:10\u201303:40 UTC: cycles L, Ha, L (re-centered every 10 min)");

  const std::vector<std::string> moving =
      movingExportNotes(n.schedule, n.session, 0, caps.moving, registry());
  ASSERT_EQ(moving.size(), 3u);
  EXPECT_THAT(moving[0], ::testing::StartsWith("Eros: exported as an Orbitals container (\"Eros\")"));
  EXPECT_THAT(moving[1], HasSubstr("Framed comet: exported as a plain target re-centered every 10 min at the positions "
                                   "Vesperline computes, not as an Orbitals container: it has no Orbitals name"));
  // The 75 s is the session's re-center cost and not the slot's length: the RECENTER slots of this
  // schedule last 30 s.
  EXPECT_THAT(moving[1], HasSubstr("; 1 re-center tonight, each about 75 s, which the plan budgets."));
  EXPECT_THAT(moving[2], HasSubstr("C2023 A3: exported as a plain target"));
}

// A plugin that does not say it cools the camera gets no transit container: the transit
// would be shot against darks at another temperature.
TEST(NightExport, WithoutCoolingTheTransitIsLeftOut) {
  const Night n;
  // The same list as in the first test but for "transit-cooling", so the missing transit can be
  // put down to that alone.
  const CapabilityOverlay caps = overlayPluginCapabilities(
      {"transit", "reserved-visit", "orbitals", "orbitals-offset", "transit-autofocus-span"}, rigSettings(),
      movingSettings());
  const Value doc = buildNinaSequence(n.schedule, n.session, 0, n.session.targets(), registry(), caps.transit,
                                      caps.moving, CameraControls::ALL, ReservedNightExtras::instance());
  EXPECT_TRUE(vesperline::testing::isWellFormedNinaDocument(doc));
  EXPECT_THAT(containerNames(doc), Not(Contains("WASP-1")));
  const std::vector<std::string> notes = reservationExportNotes(n.schedule, n.session, 0, caps.transit, registry(),
                                                                caps.moving, ReservedNightExtras::instance());
  // The visit keeps its note in second place; leaving the transit out changes the first note and
  // drops neither.
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0], "WASP-1 reserved 21:05\u201323:40 UTC: not exported as a transit \u2014 the rig's NINA plugin did "
                      "not say it can cool the camera to the dark set's temperature (an older plugin) \u2014 so "
                      "nothing of this plan runs in the window: NINA waits until 23:45 UTC for the next target");
}

TEST(NightExport, NoCapabilityDeclared) {
  const Night n;
  const CapabilityOverlay caps = overlayPluginCapabilities({}, rigSettings(), movingSettings());
  const Value doc = buildNinaSequence(n.schedule, n.session, 0, n.session.targets(), registry(), caps.transit,
                                      caps.moving, CameraControls::ALL, ReservedNightExtras::instance());
  EXPECT_TRUE(vesperline::testing::isWellFormedNinaDocument(doc));
  EXPECT_THAT(containerNames(doc), Not(Contains("WASP-1")));
  EXPECT_THAT(keysOf(doc, "VesperlineReservationId"), Not(Contains("\"res-v\"")));
  // No item of an Orbitals type may remain anywhere in the file, Eros included, although it has a
  // name.
  EXPECT_TRUE(planFileText(doc).find("Orbitals.") == std::string::npos);

  const std::vector<std::string> notes = reservationExportNotes(n.schedule, n.session, 0, caps.transit, registry(),
                                                                caps.moving, ReservedNightExtras::instance());
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_THAT(notes[0], HasSubstr("WASP-1 reserved 21:05\u201323:40 UTC: not exported as a transit \u2014 the rig's NINA "
                                  "plugin did not say it runs transits"));
  EXPECT_THAT(notes[1], HasSubstr("not exported as a visit \u2014 the rig's NINA plugin did not say it can run a reserved "
                                  "visit (an older plugin) \u2014 so the sequence ends at 00:27 UTC"));
  const std::vector<std::string> moving = movingExportNotes(n.schedule, n.session, 0, caps.moving, registry());
  ASSERT_EQ(moving.size(), 2u);  // the visit is not exported, so its comet has no run tonight
  for (const std::string& note : moving) {
    // The plugin's limit is reported for both targets, ahead of the framed comet's missing name.
    EXPECT_THAT(note, HasSubstr("not as an Orbitals container: the NINA plugin cannot build Orbitals containers"));
  }
}

}  // namespace
}  // namespace vesperline::exporter
