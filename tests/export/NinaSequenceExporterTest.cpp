#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <iostream>
#include <limits>
#include <map>

#include "export/ExportTesting.h"
#include "export/NinaSequenceExporter.h"
#include "support/files/Files.h"
#include "support/log/Log.h"
#include "astronomy/AltAzCalculator.h"
#include "testing/NinaRun.h"
#include "testing/NinaStructure.h"
#include "testing/TempDir.h"

namespace vesperline::exporter {
namespace {

using json::Value;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using namespace vesperline::exporter::testing;

// 2025-03-01T18:30:00Z and the next evening; nine hours each.
constexpr std::int64_t T0 = 1740853800;
constexpr std::int64_t T1 = T0 + 86400;
const TwilightRange NIGHT0{T0, T0 + 32400};
const TwilightRange NIGHT1{T1, T1 + 32400};

const std::vector<FilterDefinition>& registry() {
  static const std::vector<FilterDefinition> filters = {{"L", FilterRole::LUMINANCE, std::nullopt},
                                                        {"R", FilterRole::BROADBAND, std::nullopt},
                                                        {"Ha", FilterRole::NARROWBAND, std::nullopt}};
  return filters;
}

const Value& at(const Value& v, std::initializer_list<const char*> path) {
  const Value* cur = &v;
  for (const char* key : path) {
    cur = std::string(key).starts_with("#") ? &cur->find("$values")->items()[std::stoul(key + 1)] : cur->find(key);
    if (!cur) throw std::logic_error(std::string("no member ") + key);
  }
  return *cur;
}
std::string idOf(const Value& v, std::initializer_list<const char*> path) { return at(v, path).find("$id")->text(); }

Value exportNight(const Schedule& s, const ImagingSession& session, std::int32_t night = 0,
                  CameraControls camera = CameraControls::ALL, const NightExtras& extras = NightExtras::plain()) {
  const Value doc =
      buildNinaSequence(s, session, night, session.targets(), registry(), std::nullopt, MovingExport{}, camera, extras);
  EXPECT_TRUE(vesperline::testing::isWellFormedNinaDocument(doc));
  return doc;
}

// The document with every Wait for Time item taken out and the ids numbered again in
// document order, as text: what a night is apart from its waits.
std::string withoutWaits(Value doc) {
  eachObject(doc, [](Value& o) {
    Value* values = o.find("$values");
    if (!values || !values->isArray()) return;
    std::erase_if(values->items(), [](const Value& item) {
      return isOfType(item, "NINA.Sequencer.SequenceItem.Utility.WaitForTime,");
    });
  });
  return renumbered(std::move(doc));
}

std::uint64_t fnv1a(const std::string& text) {
  std::uint64_t h = 14695981039346656037ull;
  for (const unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// The items of a container: "wait HH:MM:SS" (UTC) for a Wait for Time item, "span <s>"
// for a Wait for Time Span, else the item's name or type.
std::vector<std::string> outlineOf(const Value& container) {
  std::vector<std::string> out;
  for (const Value& item : container.find("Items")->find("$values")->items()) {
    if (const Value* span = item.find("Time")) {
      out.push_back("span " + span->text());
    } else if (const Value* until = item.find("VesperlineUntilUtc"); until && item.find("Hours")) {
      out.push_back("wait " + until->text().substr(11, 8));
    } else if (const Value* name = item.find("Name"); name && name->isString()) {
      out.push_back(name->text());
    } else {
      out.push_back(item.find("$type")->text().substr(0, item.find("$type")->text().find(',')));
    }
  }
  return out;
}
std::vector<std::string> rootOutline(const Value& doc) { return outlineOf(doc); }

// ---- Lock runs and reserved windows -------------------------------------------------

TEST(ReservedWindows, SlewIntoTheReservationBelongsToItsWindow) {
  const TargetRef a = target("A", 10, 10);
  const TargetRef b = target("B", 20, 20);
  const TargetRef bTwin = target("B", 20, 20);  // equal values, another object
  const auto windowStart = [&](std::vector<ScheduleSlot> slots) {
    const auto w = reservedWindows(Schedule{std::move(slots)}, NIGHT0);
    return w.empty() ? std::optional<std::int64_t>() : std::optional<std::int64_t>(w.front().first);
  };
  EXPECT_EQ(windowStart({other(SlotType::RESERVED, b, T0 + 100, 600)}), T0 + 100);
  EXPECT_EQ(windowStart({other(SlotType::SLEW, b, T0, 100), other(SlotType::RESERVED, b, T0 + 100, 600)}), T0);
  EXPECT_EQ(windowStart({other(SlotType::SLEW, b, T0, 99), other(SlotType::RESERVED, b, T0 + 100, 600)}), T0 + 100);
  EXPECT_EQ(windowStart({other(SlotType::SLEW, a, T0, 100), other(SlotType::RESERVED, b, T0 + 100, 600)}), T0 + 100);
  EXPECT_EQ(windowStart({other(SlotType::SLEW, bTwin, T0, 100), other(SlotType::RESERVED, b, T0 + 100, 600)}),
            T0 + 100);
  // Starts before the night: dropped, even when it reaches in; on the night's last second: kept.
  EXPECT_EQ(windowStart({other(SlotType::RESERVED, b, T0 - 1, 600)}), std::nullopt);
  EXPECT_EQ(windowStart({other(SlotType::RESERVED, b, NIGHT0.last, 600)}), NIGHT0.last);
  EXPECT_EQ(reservedWindows(Schedule{}, NIGHT0).size(), 0u);
}

TEST(NightLockRuns, FreeRelocksMergeUnlessAWindowStartsInTheGap) {
  const TargetRef a = target("A", 10, 10);
  const TargetRef aTwin = target("A", 10, 10);
  const BlockRef l = block(a, plan("L"));
  const BlockRef lTwin = block(aTwin, plan("L"));
  const auto runsOf = [&](std::vector<ScheduleSlot> slots) {
    return nightLockRuns(Schedule{std::move(slots)}, NIGHT0);
  };

  // Three runs of one target chained by zero-length slews: one run.
  const auto chained =
      runsOf({other(SlotType::SLEW, a, T0, 60), imaging(a, l, T0 + 60, 1), other(SlotType::SLEW, a, T0 + 360, 0),
              imaging(a, l, T0 + 360, 1), other(SlotType::SLEW, a, T0 + 660, 0), imaging(a, l, T0 + 660, 1)});
  ASSERT_EQ(chained.size(), 1u);
  EXPECT_EQ(chained[0].slots.size(), 6u);
  EXPECT_EQ(chained[0].firstImagingEpochSec, T0 + 60);

  EXPECT_EQ(runsOf({imaging(a, l, T0, 1), other(SlotType::SLEW, a, T0 + 300, 1), imaging(a, l, T0 + 301, 1)}).size(),
            2u);
  EXPECT_EQ(
      runsOf({imaging(a, l, T0, 1), other(SlotType::SLEW, aTwin, T0 + 300, 0), imaging(aTwin, lTwin, T0 + 300, 1)})
          .size(),
      2u);

  const LockRun first{a, {imaging(a, l, T0, 1)}, T0};
  const LockRun second{a, {other(SlotType::SLEW, a, T0 + 400, 0), imaging(a, l, T0 + 400, 1)}, T0 + 400};
  EXPECT_EQ(mergeFreeRelocks({first, second}, {{T0 + 300, T0 + 350}}).size(), 2u);  // at the earlier run's end
  EXPECT_EQ(mergeFreeRelocks({first, second}, {{T0 + 400, T0 + 450}}).size(), 1u);  // at the later run's start

  // Autofocus never joins a run; slews and dithers without imaging make none.
  const auto af =
      runsOf({imaging(a, l, T0, 1), other(SlotType::AUTOFOCUS, a, T0 + 300, 120), imaging(a, l, T0 + 420, 1),
              other(SlotType::SLEW, a, T0 + 720, 60), other(SlotType::DITHER, a, T0 + 780, 60)});
  ASSERT_EQ(af.size(), 1u);
  EXPECT_EQ(af[0].slots.size(), 2u);
  EXPECT_THAT(runsOf({}), IsEmpty());
}

// ---- Filter segments ------------------------------------------------------------------

std::string segmentsText(const std::vector<NightItem>& items) {
  std::string out;
  for (const NightItem& item : items) {
    if (!out.empty()) out += ", ";
    if (const Segment* s = std::get_if<Segment>(&item)) {
      out += s->filterPlan.filter.name() + " " + std::to_string(s->count);
    } else {
      out += "marker";
    }
  }
  return out;
}

TEST(Segments, PartitionTable) {
  const TargetRef t = target("A", 10, 10);
  const BlockRef lDither = block(t, plan("L", 300, 5));
  const BlockRef rDither = block(t, plan("R", 300, 5));
  const BlockRef l = block(t, plan("L"));
  const BlockRef l60 = block(t, plan("L", 60));
  const BlockRef r = block(t, plan("R"));
  const auto slot = [&](SlotType type) { return other(type, t, T0, 60); };
  struct Case {
    std::vector<ScheduleSlot> slots;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {{imaging(t, lDither, T0, 10), imaging(t, lDither, T0, 5), slot(SlotType::DITHER), imaging(t, lDither, T0, 10),
        slot(SlotType::MERIDIAN_FLIP), imaging(t, rDither, T0, 3)},
       "L 15, marker, L 10, R 3"},
      {{imaging(t, l, T0, 10), imaging(t, l, T0, 5), slot(SlotType::DITHER), imaging(t, l, T0, 10),
        slot(SlotType::MERIDIAN_FLIP), imaging(t, r, T0, 3)},
       "L 15, L 10, R 3"},
      {{imaging(t, l, T0, 4), slot(SlotType::AUTOFOCUS), imaging(t, l, T0, 4)}, "L 8"},
      {{imaging(t, l, T0, 4), imaging(t, l60, T0, 4)}, "L 4, L 4"},
      // A re-centring, a re-lock and a flip end their segment and serve as the dither (the
      // plan counts each as one): no marker, wherever they stand; only a DITHER slot has one.
      {{imaging(t, lDither, T0, 4), slot(SlotType::RECENTER), imaging(t, lDither, T0, 4)}, "L 4, L 4"},
      {{imaging(t, lDither, T0, 4), other(SlotType::SLEW, t, T0, 0), imaging(t, lDither, T0, 4)}, "L 4, L 4"},
      {{imaging(t, l, T0, 4), slot(SlotType::RECENTER), imaging(t, l, T0, 4)}, "L 4, L 4"},
      {{slot(SlotType::SLEW), imaging(t, l, T0, 4)}, "L 4"},
      {{slot(SlotType::DITHER), slot(SlotType::DITHER), imaging(t, lDither, T0, 2)}, "marker, L 2"},
      {{imaging(t, lDither, T0, 4), slot(SlotType::MERIDIAN_FLIP), imaging(t, lDither, T0, 4)}, "L 4, L 4"},
      {{slot(SlotType::MERIDIAN_FLIP), imaging(t, lDither, T0, 2)}, "L 2"},
      {{imaging(t, lDither, T0, 4), slot(SlotType::RECENTER), slot(SlotType::MERIDIAN_FLIP), imaging(t, lDither, T0, 4)},
       "L 4, L 4"},
      {{imaging(t, l, T0, 0)}, ""},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(segmentsText(partitionIntoSegments(cases[i].slots)), cases[i].expected) << "case " << i;
  }
}

TEST(Segments, ItemsLoopFromTwoFramesAndFindFiltersIgnoringCase) {
  const FilterSlots slots = filterSlotsOf(registry());
  IdAllocator ids;
  const auto one = buildSegmentItems(ids, "6", Segment{plan("HA"), 1}, slots, CameraControls::ALL, nullptr);
  ASSERT_EQ(one.size(), 2u);
  EXPECT_EQ(at(one[0], {"Filter", "_name"}).text(), "HA");
  EXPECT_EQ(at(one[0], {"Filter", "_position"}).text(), "2");

  const auto two = buildSegmentItems(ids, "6", Segment{plan("L"), 2}, slots, CameraControls{false, true}, nullptr);
  ASSERT_EQ(two.size(), 1u);
  EXPECT_EQ(two[0].find("Name")->text(), "2x300s");
  EXPECT_EQ(at(two[0], {"Conditions", "#0", "Iterations"}).text(), "2");
  EXPECT_EQ(at(two[0], {"Items", "#1", "Offset"}).text(), "-1");
  EXPECT_EQ(at(two[0], {"Items", "#1", "Parent", "$ref"}).text(), two[0].find("$id")->text());

  const std::int64_t before = ids.counter();
  try {
    buildSegmentItems(ids, "6", Segment{plan("SII"), 1}, slots, CameraControls::ALL, nullptr);
    FAIL() << "a filter outside the registry was exported";
  } catch (const ExportError& e) {
    EXPECT_STREQ(e.what(),
                 "Filter 'SII' is not in the filter registry, so its filter-wheel slot is unknown. Add it on the "
                 "Imaging System page (Filter Definitions) before exporting.");
  }
  EXPECT_EQ(ids.counter(), before);
}

TEST(GuardFloor, LowestHorizonPointOrTheMinimumAltitudeLessNinasMargin) {
  const ImagingSession plain = session({}, {NIGHT0});
  EXPECT_EQ(guardFloorDeg(plain), 29.25);
  const auto withHorizon = [&](std::vector<HorizonPoint> points) {
    return plain.with([&](ImagingSession::Fields& f) { f.criteria.horizon = HorizonProfile(std::move(points)); });
  };
  EXPECT_EQ(guardFloorDeg(withHorizon({{0, 12.5}, {120, 8.0}, {240, 20.0}})), 7.25);
  EXPECT_EQ(guardFloorDeg(withHorizon({{0, 12.5}})), 29.25);
}

TEST(GuardFloor, NinasAltitudeOfAFrameAtThePlansFloorNeverFallsUnderTheGuardUntil2051) {
  // NINA takes the apparent place and rounds to 0.01 degree; the plan takes the J2000
  // coordinates as given. Targets where the shift is largest (on the ecliptic, at its
  // solstice points and equinoxes) and where it is not (the poles), at sites north and
  // south, from 2000 to the end of 2050: the two altitudes differ by less than the margin,
  // so a frame the plan books at its floor stands at or above the guard by NINA's
  // reckoning. On the test nights (2019-2026) the difference is a third of a degree, more
  // than no margin allows.
  const Location denver{39.74, -104.99, 1610.0, std::nullopt};
  const Location kalahari{-23.46, 18.02, 1360.0, std::nullopt};
  const Location munich{48.1, 11.6, 520.0, std::nullopt};
  struct Row {
    const char* name;
    double raDeg, decDeg;
    const Location& site;
    std::int64_t epochSec;
  };
  const Row rows[] = {
      {"the J2000 equinox at J2000", 0.0, 0.0, munich, 946728000},
      {"the ecliptic's summer point, 2000", 90.0, 23.44, denver, 946771200},
      {"M 57 from Denver, 2026-03-08", 283.396, 33.029, denver, 1772964300},
      {"NGC 2070 from the Kalahari, 2019-08-19", 84.676, -69.101, kalahari, 1566178200},
      {"Synthetic 8 from Munich, 2024-03-20", 186.0, 32.0, munich, 1710973407},
      {"the ecliptic at 101 degrees, 2050-12-31", 101.6, 23.2, denver, 2556100800},
      {"the ecliptic's winter point from the south, 2050-12-31", 270.0, -23.44, kalahari, 2556075600},
      {"Polaris, 2050-12-31", 37.95, 89.26, munich, 2556057600},
      {"the south celestial pole, 2035", 0.0, -90.0, kalahari, 2051222400},
  };
  double largest = 0.0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    for (std::int64_t dt = 0; dt < 86400; dt += 3600) {  // a whole turn of the sky
      const double plan = AltAzCalculator::altitudeDeg(r.raDeg, r.decDeg, r.site, r.epochSec + dt);
      const double nina = vesperline::testing::ninaAltitudeDeg(r.raDeg, r.decDeg, r.site, r.epochSec + dt);
      EXPECT_LT(std::fabs(nina - plan), NINA_ALTITUDE_MARGIN_DEG);
      if (r.epochSec > 1546300800 && r.epochSec < 1798761600) largest = std::max(largest, std::fabs(nina - plan));
    }
  }
  EXPECT_GT(largest, 0.25);
}

// ---- The golden plan ------------------------------------------------------------------

struct GoldenPlan {
  TargetRef m42 = target("M42", 83.82, -5.39, 15.0, std::string("t-m42"));
  TargetRef rosette = target("NGC 2244", 97.98, 4.94);
  BlockRef l = block(m42, plan("L", 300, 2));
  BlockRef r = block(m42, plan("R", 300, 2));
  BlockRef ha = block(rosette, plan("Ha", 600, 0, 2));
  ImagingSession sess = session({m42, rosette}, {NIGHT1, NIGHT0});
  Schedule schedule{{
      // Night 0: M42 through L with a dither, a meridian flip, then R; a reserved
      // window on the Rosette (with the slew into it); then the Rosette through Ha.
      other(SlotType::SLEW, m42, T0, 300),
      imaging(m42, l, T0 + 300, 4),
      other(SlotType::DITHER, m42, T0 + 1500, 60),
      imaging(m42, l, T0 + 1560, 2),
      other(SlotType::MERIDIAN_FLIP, m42, T0 + 2160, 300),
      imaging(m42, r, T0 + 2460, 1),
      other(SlotType::SLEW, rosette, T0 + 2760, 300),
      other(SlotType::RESERVED, rosette, T0 + 3060, 3600),
      other(SlotType::SLEW, rosette, T0 + 6660, 300),
      imaging(rosette, ha, T0 + 6960, 3),
      // Night 1: M42 through L, a free re-lock, more L.
      other(SlotType::SLEW, m42, T1, 300),
      imaging(m42, l, T1 + 300, 2),
      other(SlotType::SLEW, m42, T1 + 900, 0),
      imaging(m42, l, T1 + 900, 1),
  }};
};

void expectGolden(const Value& doc, const std::string& fixture) {
  const std::string actual = planFileText(doc);
  const std::string expected = vesperline::testing::readFixture("export/" + fixture);
  if (actual != expected) {
    const auto out = std::filesystem::temp_directory_path() / ("actual-" + fixture);
    files::writeFileDurably(out, actual);
    ADD_FAILURE() << "the plan differs from tests/fixtures/export/" << fixture << "; this run's plan is in " << out;
  }
}

TEST(GoldenPlan, TwoNightsExportByteForByte) {
  GoldenPlan g;
  const Value night0 = exportNight(g.schedule, g.sess, 0);
  expectGolden(night0, "two-night-plan.night0.json");
  // NINA waits for the night's first run and for the Rosette's, which starts after the
  // reserved window: each at its run's slew.
  EXPECT_EQ(rootOutline(night0),
            (std::vector<std::string>{"wait 18:30:00", "M42", "wait 20:21:00", "NGC 2244",
                                      "NINA.Sequencer.SequenceItem.Camera.SetReadoutMode"}));
  // The first run hands over at the reserved window's start (its slew included).
  EXPECT_EQ(at(night0, {"Items", "#1", "Items", "#2", "Conditions", "#0", "VesperlineTimeUtc"}).text(),
            "2025-03-01T19:16:00Z");
  // The Rosette left the camera in readout mode 2: the night ends resetting it.
  const auto& rootItems = at(night0, {"Items"}).find("$values")->items();
  EXPECT_EQ(rootItems.back().find("Mode")->text(), "-1");

  const Value night1 = exportNight(g.schedule, g.sess, 1);
  expectGolden(night1, "two-night-plan.night1.json");
  EXPECT_EQ(rootOutline(night1), (std::vector<std::string>{"wait 18:30:00", "M42"}));
}

TEST(Assembly, OneRunNightIdsFollowTheDrawingOrder) {
  const TargetRef t = target("M42", 83.82, -5.39);
  const BlockRef l = block(t, plan("L"));
  const Value doc = exportNight(Schedule{{imaging(t, l, T0, 1)}}, session({t}, {NIGHT0}));
  EXPECT_EQ(doc.find("$id")->text(), "1");
  EXPECT_EQ(idOf(doc, {"Items", "#0"}), "2");  // the wait for the night's first run
  EXPECT_EQ(idOf(doc, {"Items", "#1"}), "3");
  EXPECT_EQ(idOf(doc, {"Items", "#1", "Items", "#0"}), "4");
  EXPECT_EQ(idOf(doc, {"Items", "#1", "Items", "#0", "Coordinates"}), "5");
  EXPECT_EQ(idOf(doc, {"Items", "#1", "Items", "#1"}), "6");
  EXPECT_EQ(idOf(doc, {"Items", "#1", "Items", "#2"}), "7");
  EXPECT_EQ(idOf(doc, {"Items", "#1", "Items", "#2", "Conditions", "#0"}), "8");
  EXPECT_EQ(idOf(doc, {"Items", "#1", "Items", "#2", "Conditions"}), "9");
  EXPECT_EQ(idOf(doc, {"Items", "#1", "Items", "#2", "Items", "#0"}), "10");
  EXPECT_EQ(idOf(doc, {"Items", "#1", "Items", "#2", "Items", "#0", "Filter"}), "11");
  EXPECT_EQ(idOf(doc, {"Items", "#1", "Items", "#2", "Items", "#0", "Filter", "FlatWizardFilterSettings"}), "12");
  EXPECT_EQ(idOf(doc, {"Items", "#1", "Items", "#2", "Items", "#0", "Filter", "FlatWizardFilterSettings", "Binning"}),
            "13");
  EXPECT_EQ(idOf(doc, {"Items", "#1", "Items", "#2", "Items", "#0", "Filter", "_autoFocusBinning"}), "14");
  EXPECT_EQ(idOf(doc, {"Items", "#1", "Items", "#2", "Items", "#1"}), "15");
  EXPECT_EQ(idOf(doc, {"Items", "#1", "Items", "#2", "Items", "#1", "Binning"}), "16");
  EXPECT_EQ(idOf(doc, {"Items", "#1", "Items", "#2", "Items"}), "17");
  EXPECT_EQ(idOf(doc, {"Items", "#1", "Items", "#2", "Triggers"}), "18");
  EXPECT_EQ(idOf(doc, {"Items", "#1", "Conditions", "#0"}), "19");
  EXPECT_EQ(idOf(doc, {"Items", "#1", "Conditions", "#1"}), "20");
  EXPECT_EQ(idOf(doc, {"Items", "#1", "Conditions", "#1", "Coordinates"}), "21");
  EXPECT_EQ(idOf(doc, {"Items", "#1", "Conditions", "#2"}), "22");
  EXPECT_EQ(idOf(doc, {"Items", "#1", "Conditions"}), "23");
  EXPECT_EQ(idOf(doc, {"Items", "#1", "Items"}), "24");
  EXPECT_EQ(idOf(doc, {"Items", "#1", "Target"}), "25");
  EXPECT_EQ(idOf(doc, {"Items", "#1", "Target", "InputCoordinates"}), "26");
  EXPECT_EQ(idOf(doc, {"Items", "#1", "ExposureInfoList"}), "27");
  EXPECT_EQ(idOf(doc, {"Items", "#1", "Triggers"}), "28");
  EXPECT_EQ(idOf(doc, {"Conditions"}), "29");
  EXPECT_EQ(idOf(doc, {"Items"}), "30");
  EXPECT_EQ(idOf(doc, {"Triggers"}), "31");
  EXPECT_TRUE(doc.find("Parent")->isNull());
}

TEST(Assembly, EmptyNightAndMissingNight) {
  const ImagingSession s = session({}, {NIGHT0});
  const Value doc = exportNight(Schedule{}, s);
  EXPECT_EQ(planFileText(doc), vesperline::testing::readFixture("export/empty-night.json"));
  EXPECT_THROW(buildNinaSequence(Schedule{}, s, 1, {}, registry(), std::nullopt, {}, CameraControls::ALL),
               std::out_of_range);
  EXPECT_THAT(reservationExportNotes(Schedule{}, s, 1, std::nullopt, registry(), {}), IsEmpty());
}

TEST(Assembly, ReadoutResetAtTheEndOfTheNight) {
  const TargetRef t = target("A", 10, 10);
  const BlockRef mode2 = block(t, plan("L", 300, 0, 2));
  const BlockRef plain = block(t, plan("R"));
  const ImagingSession s = session({t}, {NIGHT0});
  const auto lastItemMode = [&](const Value& doc) -> std::string {
    const Value& last = doc.find("Items")->find("$values")->items().back();
    const Value* mode = last.find("Mode");
    return mode ? mode->text() : "";
  };
  // Left at mode 2: reset.
  EXPECT_EQ(lastItemMode(exportNight(Schedule{{imaging(t, plain, T0, 1), imaging(t, mode2, T0 + 300, 1)}}, s)), "-1");
  // Left at -1 without a cycle: no reset.
  EXPECT_EQ(lastItemMode(exportNight(Schedule{{imaging(t, mode2, T0, 1), imaging(t, plain, T0 + 300, 1)}}, s)), "");
  // A camera without readout modes: no readout item anywhere.
  const std::string text =
      planFileText(exportNight(Schedule{{imaging(t, mode2, T0, 1)}}, s, 0, CameraControls{true, false}));
  EXPECT_EQ(text.find("SetReadoutMode"), std::string::npos);
}

TEST(Assembly, RunsKeepTheirOwnTargetWhenTwoShareADisplayName) {
  const TargetRef wide = target("M31", 10.68, 41.27, 0.0, std::string("wide"));
  const TargetRef tight = target("M31", 10.0, 40.0, 45.0, std::string("tight"));
  const BlockRef l = block(wide, plan("L"));
  const ImagingSession s = session({wide, tight}, {NIGHT0});
  log::Capture capture;
  const Value doc = exportNight(Schedule{{imaging(wide, l, T0, 1)}}, s);
  const Value& container = at(doc, {"Items", "#1"});
  EXPECT_EQ(container.find("VesperlineTargetId")->text(), "wide");
  EXPECT_EQ(at(container, {"Target", "PositionAngle"}).text(), "0.0");
  EXPECT_EQ(at(container, {"Target", "InputCoordinates", "DecDegrees"}).text(), "41");
  EXPECT_THAT(capture.lines(), ElementsAre(HasSubstr("Two targets share the display name 'M31'")));

  // A run's target from outside the caller's targets is found by name, the later one winning.
  const TargetRef outsider = target("M31", 0.0, 0.0);
  const BlockRef lo = block(outsider, plan("L"));
  const Value byName = buildNinaSequence(Schedule{{imaging(outsider, lo, T0, 1)}}, s, 0, {wide, tight}, registry(),
                                         std::nullopt, {}, CameraControls::ALL);
  EXPECT_TRUE(vesperline::testing::isWellFormedNinaDocument(byName));
  EXPECT_EQ(at(byName, {"Items", "#1", "Target", "InputCoordinates", "DecDegrees"}).text(), "40");
  EXPECT_EQ(at(byName, {"Items", "#1", "Target", "PositionAngle"}).text(), "45.0");
  EXPECT_EQ(at(byName, {"Items", "#1"}).find("VesperlineTargetId"), nullptr);  // name and id stay the run's own
}

TEST(Assembly, NonFiniteCoordinatesFailNamingKeyAndTarget) {
  const TargetRef lost = target("Lost comet", std::numeric_limits<double>::quiet_NaN(), 10.0);
  const BlockRef l = block(lost, plan("L"));
  const ImagingSession s = session({lost}, {NIGHT0});
  try {
    buildNinaSequence(Schedule{{imaging(lost, l, T0, 1)}}, s, 0, s.targets(), registry(), std::nullopt, {},
                      CameraControls::ALL);
    FAIL() << "a NaN right ascension reached the plan";
  } catch (const NonFiniteValue& e) {
    EXPECT_EQ(e.key(), "RASeconds");
    EXPECT_EQ(e.target(), "Lost comet");
    EXPECT_THAT(e.what(), HasSubstr("\"RASeconds\" of target 'Lost comet'"));
  }
}

TEST(Assembly, FallbackZoneClockTimesComeWithANote) {
  const TargetRef t = target("A", 10, 10);
  const BlockRef l = block(t, plan("L"));
  log::Capture capture;
  exportNight(Schedule{{imaging(t, l, T0, 1)}}, session({t}, {NIGHT0}, std::nullopt));
  EXPECT_THAT(capture.lines(), ElementsAre(HasSubstr("no usable timezoneId")));
  EXPECT_EQ(clockZoneNote(Location{48.1, 11.6, 0.0, std::string("Europe/Berlin")}), std::nullopt);
  EXPECT_THAT(*clockZoneNote(Location{48.1, 11.6, 0.0, std::nullopt}), HasSubstr("+01:00"));
  // An id that names no zone at 7.1° E rounds to UTC+0: two hours off a German summer clock,
  // so the note claims no bound it cannot keep.
  const std::string bonn = *clockZoneNote(Location{50.7, 7.1, 0.0, std::string("Europe/Bonn")});
  EXPECT_THAT(bonn, HasSubstr("+00:00"));
  EXPECT_THAT(bonn, HasSubstr("by an hour or more"));
}

// ---- Containers from the reserved and moving exports ----------------------------------------

// Moving targets through the Orbitals plugin, and one exported transit at a given start.
class FakeExtras : public NightExtras {
 public:
  TargetRef comet;
  std::optional<std::int64_t> transitStart;

  MovingRunPlans movingRunPlans(const std::vector<LockRun>&, const ImagingSession&,
                                const MovingExport&) const override {
    MovingRunPlans plans;
    if (comet) plans.put(MovingRunPlan{MovingRunPlan::Kind::ORBITALS, comet, 1, "C/2023 A3", 2});
    return plans;
  }
  std::optional<SkyPosition> motionPositionAt(const ImagingSession&, const Target& t, std::int64_t) const override {
    if (comet && &t == comet.get()) return SkyPosition{200.0, -20.0};
    return std::nullopt;
  }
  std::vector<TransitWindow> transitWindows(const Schedule&, const ImagingSession&, const TwilightRange&,
                                            const std::optional<TransitExport>&,
                                            const std::vector<FilterDefinition>&) const override {
    if (!transitStart) return {};
    return {TransitWindow{
        .exported = true, .window = {*transitStart, *transitStart + 600}, .reservedStartEpochSec = *transitStart}};
  }
  Value buildTransitContainer(IdAllocator& ids, const TransitWindow&, const ImagingSession&,
                              const std::string& parentId, const Zone&, const NinaReach&, ReadoutModeEmitter*,
                              std::optional<std::int64_t> end) const override {
    const std::string self = ids.next();
    Value conditions = conditionsCollection(ids, {});
    Value items = itemsCollection(ids, {});
    return sequentialContainer(ids, self, std::string(end ? "Transit (last)" : "Transit"), std::move(conditions),
                               std::move(items), parentId);
  }
};

TEST(Assembly, OrbitalsRunsCarryTheirStockFallbackAndRecenterMinutes) {
  const TargetRef comet = target("C/2023 A3", 0.0, 0.0);
  const BlockRef l = block(comet, plan("L"));
  FakeExtras extras;
  extras.comet = comet;
  const Schedule s{{imaging(comet, l, T0, 1)}};
  struct Case {
    std::optional<std::int32_t> minutes;
    const char* written;
  };
  for (const Case& c : {Case{0, "10"}, Case{-5, "10"}, Case{std::nullopt, "10"}, Case{3, "3"}}) {
    const ImagingSession sess = session({comet}, {NIGHT0}, std::string("Europe/Berlin"), c.minutes);
    const Value doc = exportNight(s, sess, 0, CameraControls::ALL, extras);
    // The run waits in the root, before the container: its stock stand-in takes its place behind it.
    EXPECT_EQ(rootOutline(doc), (std::vector<std::string>{"wait 18:30:00", "C/2023 A3",
                                                           "NINA.Sequencer.SequenceItem.Telescope.SetTracking"}));
    const Value& orbital = at(doc, {"Items", "#1"});
    EXPECT_EQ(orbital.find("VesperlineRecenterMinutes")->text(), c.written);
    EXPECT_EQ(orbital.find("SelectedOrbitalName")->text(), "C/2023 A3");
    const Value& fallback = orbital.find("VesperlineStockFallback")->items().at(0);
    EXPECT_LT(std::stol(fallback.find("$id")->text()), std::stol(orbital.find("$id")->text()));
    EXPECT_EQ(at(fallback, {"Parent", "$ref"}).text(), "1");
    EXPECT_EQ(at(fallback, {"Target", "InputCoordinates", "RAHours"}).text(), "13");  // placed at 200 degrees
    EXPECT_TRUE(at(orbital, {"Items", "#1", "Inherited"}).boolValue());
    EXPECT_EQ(planFileText(fallback).find("WaitForTime"), std::string::npos);
    EXPECT_EQ(at(doc, {"Items", "#2"}).find("TrackingMode")->text(), "0");
    // The shift-rate trigger's ids follow the container's items collection.
    EXPECT_EQ(std::stol(idOf(orbital, {"Triggers", "#0"})), std::stol(orbital.find("Items")->find("$id")->text()) + 1);
  }
}

TEST(Assembly, ARunAndATransitAtTheSameSecondKeepTheRunFirst) {
  const TargetRef t = target("A", 10, 10);
  const BlockRef l = block(t, plan("L"));
  FakeExtras extras;
  extras.transitStart = T0;
  const ImagingSession s = session({t}, {NIGHT0});
  const Value doc = buildNinaSequence(Schedule{{imaging(t, l, T0, 1)}}, s, 0, s.targets(), registry(), TransitExport{},
                                      {}, CameraControls::ALL, extras);
  EXPECT_TRUE(vesperline::testing::isWellFormedNinaDocument(doc));
  EXPECT_EQ(rootOutline(doc), (std::vector<std::string>{"wait 18:30:00", "A", "Transit (last)"}));
  // A transit followed by a run does not get the sequence end.
  extras.transitStart = T0 - 600;
  const Value first = buildNinaSequence(Schedule{{imaging(t, l, T0, 1)}}, s, 0, s.targets(), registry(),
                                        TransitExport{}, {}, CameraControls::ALL, extras);
  EXPECT_EQ(rootOutline(first), (std::vector<std::string>{"wait 18:20:00", "Transit", "A"}));
  extras.transitStart = T0;
  // Without the transit capability no transit container is written.
  const Value without = buildNinaSequence(Schedule{{imaging(t, l, T0, 1)}}, s, 0, s.targets(), registry(), std::nullopt,
                                          {}, CameraControls::ALL, extras);
  EXPECT_EQ(rootOutline(without), (std::vector<std::string>{"wait 18:30:00", "A"}));
}

// A reserved visit imaged as an interleaved cycle L, R(readout 2), L; its own run waits
// for the reserved start. Also cuts stock-exported moving runs at their RECENTER slots.
class VisitExtras : public NightExtras {
 public:
  TargetRef host = target("Host", 30.0, 30.0, 0.0, std::string("host-1"));
  BlockRef l = block(host, plan("L", 300, 1));
  BlockRef r = block(host, plan("R", 300, 1, 2));
  ExposureCycle cycle{
      {CycleUnit(FilterType("L"), 300, 100, 10, std::nullopt, 2), CycleUnit(FilterType("R"), 300, 100, 10, 2, 1)}};
  std::shared_ptr<const VisitExport> visit =
      std::make_shared<const VisitExport>(VisitExport{.reservationId = "visit-7",
                                                      .window = {T0 + 600, T0 + 3000},
                                                      .reservedStartEpochSec = T0 + 900,
                                                      .waitsForStart = true,
                                                      .ownRunStartEpochSec = T0 + 600});
  TargetRef comet;

  NightExportRuns exportRuns(const Schedule& schedule, const ImagingSession& session, const TwilightRange& night,
                             const MovingExport& moving, const std::vector<FilterDefinition>& filters) const override {
    NightExportRuns out = NightExtras::exportRuns(schedule, session, night, moving, filters);
    for (std::size_t k = 0; k < out.runs.size(); ++k) {
      if (out.runs[k].target == host) out.visits[k] = visit;
    }
    out.visitWindows.push_back(VisitWindow{visit->window, visit->reservedStartEpochSec, visit});
    return out;
  }
  std::optional<CycleBody> visitCycleBody(const VisitExport&, const LockRun& run) const override {
    return cycleBodyOf(cycle, {&l->filterPlan, &r->filterPlan}, run, [](std::int64_t) { return 0; });
  }
  MovingRunPlans movingRunPlans(const std::vector<LockRun>&, const ImagingSession&,
                                const MovingExport&) const override {
    MovingRunPlans plans;
    if (comet) plans.put(MovingRunPlan::stock(comet, 1));
    return plans;
  }
  std::vector<LockRun> recenterChunks(const LockRun& run) const override { return exporter::recenterChunks(run); }
  std::optional<SkyPosition> motionPositionAt(const ImagingSession&, const Target& t,
                                              std::int64_t epochSec) const override {
    if (!comet || &t != comet.get()) return std::nullopt;
    return SkyPosition{static_cast<double>(epochSec - T0) / 240.0, 10.0};  // one degree per 4 minutes
  }
  std::string visitExportNote(const VisitWindow&, const std::vector<TwilightRange>&, const ImagingSession&,
                              const MovingRunPlans&) const override {
    return "visit note";
  }
  std::vector<TransitWindow> transitWindows(const Schedule&, const ImagingSession&, const TwilightRange&,
                                            const std::optional<TransitExport>&,
                                            const std::vector<FilterDefinition>&) const override {
    return {TransitWindow{.exported = true, .window = {T0 + 600, T0 + 900}}};
  }
  std::string exportedTransitNote(const TransitWindow&) const override { return "transit note"; }
};

TEST(Assembly, AVisitRunImagesItsCycleAndWaitsForTheReservedStart) {
  VisitExtras x;
  const TargetRef next = target("Next", 50.0, 50.0);
  const BlockRef o = block(next, plan("L"));
  const ImagingSession s = session({x.host, next}, {NIGHT0});
  const Schedule schedule{{imaging(next, o, T0, 2), other(SlotType::SLEW, x.host, T0 + 600, 300),
                           imaging(x.host, x.l, T0 + 900, 1), imaging(x.host, x.r, T0 + 1200, 1),
                           imaging(x.host, x.l, T0 + 1500, 1), other(SlotType::SLEW, next, T0 + 3600, 60),
                           imaging(next, o, T0 + 3660, 1)}};
  const Value doc = exportNight(schedule, s, 0, CameraControls::ALL, x);
  // The visit's run waits for the reserved start in the root, just before its container,
  // and takes the id before the container's; nothing waits inside.
  EXPECT_EQ(rootOutline(doc), (std::vector<std::string>{"wait 18:30:00", "Next", "wait 18:45:00", "Host",
                                                        "wait 19:30:00", "Next"}));
  const Value& visit = at(doc, {"Items", "#3"});
  EXPECT_EQ(visit.find("VesperlineReservationId")->text(), "visit-7");
  EXPECT_EQ(std::stol(idOf(doc, {"Items", "#2"})) + 1, std::stol(visit.find("$id")->text()));
  EXPECT_EQ(planFileText(visit).find("WaitForTime"), std::string::npos);
  // Until: the visit window's last second comes before the next run's hand-off.
  const Value& inner = at(visit, {"Items", "#2"});
  EXPECT_EQ(at(inner, {"Conditions", "#0", "VesperlineTimeUtc"}).text(), "2025-03-01T19:20:00Z");
  const Value& property = *inner.find("VesperlineExposureCycle");
  EXPECT_EQ(property.find("TargetId")->text(), "host-1");
  EXPECT_EQ(json::writeCompact(*property.find("Pairs")), "[0,1,0]");
  // One pass: L, readout 2 and R, back to the default readout and L, then one dither.
  std::vector<std::string> kinds;
  for (const Value& item : inner.find("Items")->find("$values")->items()) {
    const std::string type = item.find("$type")->text();
    kinds.push_back(type.substr(0, type.find(',')).substr(type.substr(0, type.find(',')).rfind('.') + 1) +
                    (item.find("Mode") ? " " + item.find("Mode")->text() : ""));
  }
  EXPECT_THAT(kinds,
              ElementsAre("SetReadoutMode -1", "SwitchFilter", "TakeExposure", "SetReadoutMode 2", "SwitchFilter",
                          "TakeExposure", "SetReadoutMode -1", "SwitchFilter", "TakeExposure", "Dither"));
  // The next target's run carries no visit.
  EXPECT_EQ(at(doc, {"Items", "#5"}).find("VesperlineReservationId"), nullptr);

  // A cycle that used readout 2 and ended on the default: the night still resets it.
  const Schedule visitLast{{other(SlotType::SLEW, x.host, T0 + 600, 300), imaging(x.host, x.l, T0 + 900, 1),
                            imaging(x.host, x.r, T0 + 1200, 1), imaging(x.host, x.l, T0 + 1500, 1)}};
  const Value lastDoc = exportNight(visitLast, s, 0, CameraControls::ALL, x);
  EXPECT_EQ(lastDoc.find("Items")->find("$values")->items().back().find("Mode")->text(), "-1");

  // Notes: the transit and the visit window open at the same second; the transit's comes first.
  EXPECT_THAT(reservationExportNotes(schedule, s, 0, TransitExport{}, registry(), {}, x),
              ElementsAre("transit note", "visit note"));
}

TEST(Assembly, StockMovingRunsBecomeOneContainerPerRecenterChunk) {
  VisitExtras x;
  x.comet = target("C/2024 G3", 0.0, 0.0);
  const BlockRef l = block(x.comet, plan("L"));
  const ImagingSession s = session({x.comet}, {NIGHT0});
  const Schedule schedule{{imaging(x.comet, l, T0, 2), other(SlotType::RECENTER, x.comet, T0 + 600, 120),
                           imaging(x.comet, l, T0 + 720, 2)}};
  const Value doc = exportNight(schedule, s, 0, CameraControls::ALL, x);
  const auto& root = doc.find("Items")->find("$values")->items();
  ASSERT_EQ(root.size(), 3u);  // the wait, then the chunks
  const std::vector<Value> children(root.begin() + 1, root.end());
  // Placed at each chunk's centre: 300 s and 1020 s after T0, i.e. 1.25 and 4.25 degrees.
  EXPECT_EQ(at(children[0], {"Target", "InputCoordinates", "RASeconds"}).text(), "0.0");
  EXPECT_EQ(at(children[0], {"Target", "InputCoordinates", "RAMinutes"}).text(), "5");
  EXPECT_EQ(at(children[1], {"Target", "InputCoordinates", "RAMinutes"}).text(), "17");
  // The first chunk hands over at the second chunk's start (its RECENTER), under the dated key.
  EXPECT_EQ(at(children[0], {"Items", "#2", "Conditions", "#0", "VesperlineUntilUtc"}).text(), "2025-03-01T18:40:00Z");
}

// ---- Waits before the containers ---------------------------------------------------------

TEST(Waits, EachContainerReachedEarlyWaitsInTheRootForItsRunsSlew) {
  const TargetRef a = target("A", 85.0, 20.0);
  const TargetRef rising = target("Rising", 195.0, 10.0);
  const TargetRef up = target("Up", 100.0, 30.0);
  const BlockRef la = block(a, plan("L"));
  const BlockRef lr = block(rising, plan("L"));
  const BlockRef lu = block(up, plan("L", 300, 1));
  const ImagingSession s = session({a, rising, up}, {NIGHT0});
  // A: slew 18:30, frames 18:35-18:45.
  const std::vector<ScheduleSlot> first = {other(SlotType::SLEW, a, T0, 300), imaging(a, la, T0 + 300, 2)};
  const auto with = [&](std::vector<ScheduleSlot> more) {
    std::vector<ScheduleSlot> slots = first;
    slots.insert(slots.end(), more.begin(), more.end());
    return Schedule{std::move(slots)};
  };

  VisitExtras visits;
  const TargetRef next = target("Next", 50.0, 50.0);
  const BlockRef o = block(next, plan("L"));
  const ImagingSession visitSession = session({visits.host, next}, {NIGHT0});

  VisitExtras moving;
  moving.comet = target("C/2024 G3", 0.0, 0.0);
  const BlockRef lc = block(moving.comet, plan("L", 300, 2));
  const ImagingSession movingSession = session({moving.comet}, {NIGHT0});

  FakeExtras transit;
  transit.transitStart = T0 + 1800;

  // 2025-10-25T18:00:00Z; Berlin's clocks go back at 01:00 UTC, 02:00-03:00 local twice.
  constexpr std::int64_t BACK = 1761415200;
  const ImagingSession clocksGoBack = session({a, rising, up}, {{BACK, BACK + 36000}});

  struct Row {
    const char* name;
    Schedule schedule;
    const ImagingSession& session;
    const NightExtras& extras;
    bool transits;
    std::vector<std::string> outline;
    std::uint64_t rest;  // withoutWaits, as before the waits (with the guard NINA_ALTITUDE_MARGIN_DEG under the floor)
    std::optional<std::string> early = std::nullopt;  // the diagnostics' line on the repeated hour
  };
  const std::vector<Row> rows = {
      {"an idle stretch before a rising target: the wait stands at its run's slew",
       with({other(SlotType::SLEW, rising, T0 + 3600, 300), imaging(rising, lr, T0 + 3900, 2)}), s,
       NightExtras::plain(), false, {"wait 18:30:00", "A", "wait 19:30:00", "Rising"}, 9087795911406918921u},
      {"an idle stretch before a target already up: the wait too",
       with({other(SlotType::SLEW, up, T0 + 2400, 300), imaging(up, lu, T0 + 2700, 1),
             other(SlotType::DITHER, up, T0 + 3000, 60), imaging(up, lu, T0 + 3060, 1)}),
       s, NightExtras::plain(), false, {"wait 18:30:00", "A", "wait 19:10:00", "Up"}, 13087322262587098965u},
      {"runs back to back: no wait",
       with({other(SlotType::SLEW, up, T0 + 900, 300), imaging(up, lu, T0 + 1200, 1)}), s, NightExtras::plain(),
       false, {"wait 18:30:00", "A", "Up"}, 599085999340469872u},
      {"the night's first container, late in the night: a wait",
       Schedule{{other(SlotType::SLEW, up, T0 + 5400, 300), imaging(up, lu, T0 + 5700, 1)}}, s,
       NightExtras::plain(), false, {"wait 20:00:00", "Up"}, 10135508707603857273u},
      {"a visit after an idle stretch: one wait, in the root",
       Schedule{{imaging(next, o, T0, 1), other(SlotType::SLEW, visits.host, T0 + 600, 300),
                 imaging(visits.host, visits.l, T0 + 900, 1), imaging(visits.host, visits.r, T0 + 1200, 1),
                 imaging(visits.host, visits.l, T0 + 1500, 1), other(SlotType::SLEW, next, T0 + 3600, 60),
                 imaging(next, o, T0 + 3660, 1)}},
       visitSession, visits, false, {"wait 18:30:00", "Next", "wait 18:45:00", "Host", "wait 19:30:00", "Next"}, 6217405432581822369u},
      {"a moving target's chunks: only the first waits, though a dither left out opens a gap",
       Schedule{{other(SlotType::SLEW, moving.comet, T0 + 1200, 300), imaging(moving.comet, lc, T0 + 1500, 2),
                 other(SlotType::DITHER, moving.comet, T0 + 2100, 60),
                 other(SlotType::RECENTER, moving.comet, T0 + 2160, 120),
                 imaging(moving.comet, lc, T0 + 2280, 2)}},
       movingSession, moving, false, {"wait 18:50:00", "C/2024 G3", "C/2024 G3"}, 7361826419875883254u},
      {"a run across the change that ends in the repeated hour is cut at the change; a wait in the second pass, "
       "reached after it, is one",
       Schedule{{other(SlotType::SLEW, a, BACK + 21600, 300), imaging(a, la, BACK + 21900, 7),
                 other(SlotType::SLEW, up, BACK + 24000, 300), imaging(up, lu, BACK + 24300, 9),
                 other(SlotType::SLEW, a, BACK + 27900, 300), imaging(a, la, BACK + 28200, 2)}},
       clocksGoBack, NightExtras::plain(), false, {"wait 00:00:00", "A", "Up", "wait 01:45:00", "A"},
       15782914178095702512u,
       "The clocks go back tonight: NINA reads the plan's clock times on the computer's clock, which shows the "
       "repeated hour twice, so Up takes 7 of its 9 frames, waiting out the change in two steps."},
      {"a transit after an idle stretch waits in the root too",
       with({other(SlotType::SLEW, up, T0 + 3600, 300), imaging(up, lu, T0 + 3900, 1)}), s, transit, true,
       {"wait 18:30:00", "A", "wait 19:00:00", "Transit", "wait 19:30:00", "Up"}, 11208686413015060721u},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Value doc = buildNinaSequence(row.schedule, row.session, 0, row.session.targets(), registry(),
                                        row.transits ? std::optional<TransitExport>(TransitExport{}) : std::nullopt,
                                        {}, CameraControls::ALL, row.extras);
    EXPECT_TRUE(vesperline::testing::isWellFormedNinaDocument(doc));
    EXPECT_EQ(rootOutline(doc), row.outline);
    EXPECT_EQ(fnv1a(withoutWaits(doc)), row.rest);
    EXPECT_EQ(repeatedHourNote(doc, zoneId(row.session.location())), row.early);
  }
  // The repeated hour's times are written as the local clock shows them, their UTC beside.
  const Value back = buildNinaSequence(rows[6].schedule, clocksGoBack, 0, clocksGoBack.targets(), registry(),
                                       std::nullopt, {}, CameraControls::ALL);
  // Up: the frames before the change until 00:59 UTC (02:59 CEST), the steps across it, the
  // rest until its end on the second pass (02:30 CET); the container itself has no Time
  // condition, and centres once.
  EXPECT_EQ(outlineOf(at(back, {"Items", "#2"})),
            (std::vector<std::string>{"NINA.Sequencer.SequenceItem.Platesolving.CenterAndRotate",
                                      "NINA.Sequencer.SequenceItem.Guider.StartGuiding", "Targets_For_Tonight",
                                      "wait 00:59:00", "span 120.0", "Targets_For_Tonight"}));
  EXPECT_TRUE(isOfType(at(back, {"Items", "#2", "Conditions", "#0"}), "NINA.Sequencer.Conditions.AltitudeCondition,"));
  const Value& end = at(back, {"Items", "#2", "Items", "#5", "Conditions", "#0"});
  EXPECT_EQ(end.find("Hours")->text() + ":" + end.find("Minutes")->text(), "2:30");
  EXPECT_EQ(end.find("VesperlineTimeUtc")->text(), "2025-10-26T01:30:00Z");
  const Value& wait = at(back, {"Items", "#3"});
  EXPECT_EQ(wait.find("Hours")->text() + ":" + wait.find("Minutes")->text(), "2:45");
}

// ---- Waits across a change of the clocks ----------------------------------------------------

TEST(ClockChanges, AWaitNinaCanBeginBeforeAChangeForAnInstantAfterItGoesInSteps) {
  const TargetRef a = target("A", 60.0, 70.0);
  const TargetRef b = target("B", 283.4, 33.0);
  const TargetRef c = target("C", 100.0, 40.0);
  const BlockRef la = block(a, plan("L"));
  const BlockRef lb = block(b, plan("L"));
  const BlockRef lc = block(c, plan("L"));
  const auto night = [&](const text::LocalDate& date, const Location& site) {
    return sessionAt(site, {a, b, c}, {NightCalculator::twilightRange(date, DENVER, TwilightType::ASTRONOMICAL)});
  };
  // Denver's winter and summer clocks as fixed offsets: the same nights without a change.
  Location mst = DENVER;
  mst.timezoneId = "-07:00";
  Location mdt = DENVER;
  mdt.timezoneId = "-06:00";
  const ImagingSession forward = night({2026, 3, 7}, DENVER);
  const ImagingSession back = night({2026, 10, 31}, DENVER);
  constexpr std::int64_t FORWARD = 1772960400;  // 2026-03-08T09:00:00Z
  constexpr std::int64_t BACK = 1793520000;     // 2026-11-01T08:00:00Z
  // A from 03:05 to 06:10 UTC, then an idle stretch until `slew`, then B; and C `later`
  // after an idle stretch of its own when given.
  const auto nightOf = [&](std::int64_t aEnds, std::optional<std::int64_t> slew, std::optional<std::int64_t> later) {
    std::vector<ScheduleSlot> slots;
    if (slew) {
      slots = {other(SlotType::SLEW, a, aEnds - 3900, 300), imaging(a, la, aEnds - 3600, 12)};
    }
    const std::int64_t bSlew = slew.value_or(aEnds);
    slots.push_back(other(SlotType::SLEW, b, bSlew, 300));
    slots.push_back(imaging(b, lb, bSlew + 300, 2));
    if (later) {
      slots.push_back(other(SlotType::SLEW, c, *later, 300));
      slots.push_back(imaging(c, lc, *later + 300, 1));
    }
    return Schedule{std::move(slots)};
  };

  struct Row {
    const char* name;
    Schedule schedule;
    const ImagingSession& session;
    Location without;  // the site with the zone's offset at the instants, fixed
    std::vector<std::string> outline;
  };
  const std::vector<Row> rows = {
      {"forward: begun at 23:10 MST for 04:05 MDT, a wait a minute before the change, a span past it, then "
       "the instant's",
       nightOf(FORWARD - 10200, FORWARD + 3900, std::nullopt), forward, mdt,
       {"wait 05:05:00", "A", "wait 08:59:00", "span 120.0", "wait 10:05:00", "B"}},
      {"forward: an instant 30 s after the change, the span ends at it",
       nightOf(FORWARD - 10200, FORWARD + 30, std::nullopt), forward, mdt,
       {"wait 05:05:00", "A", "wait 08:59:00", "span 90.0", "wait 09:00:30", "B"}},
      {"forward: the night's first wait after the change, which NINA may be started before",
       nightOf(FORWARD + 3900, std::nullopt, std::nullopt), forward, mdt,
       {"wait 08:59:00", "span 120.0", "wait 10:05:00", "B"}},
      {"forward: a wait after one NINA leaves after the change is one Wait for Time",
       nightOf(FORWARD + 3900, std::nullopt, FORWARD + 6000), forward, mdt,
       {"wait 08:59:00", "span 120.0", "wait 10:05:00", "B", "wait 10:40:00", "C"}},
      {"back: begun at 23:10 MDT for 04:10 MST, after the repeated hour: the same steps, on the first pass",
       nightOf(BACK - 10200, BACK + 11400, std::nullopt), back, mst,
       {"wait 04:05:00", "A", "wait 07:59:00", "span 120.0", "wait 11:10:00", "B"}},
      {"back: an instant in the repeated hour's second pass, reached before the change, in the same steps",
       nightOf(BACK - 10200, BACK + 1800, std::nullopt), back, mst,
       {"wait 04:05:00", "A", "wait 07:59:00", "span 120.0", "wait 08:30:00", "B"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Value doc = exportNight(row.schedule, row.session);
    EXPECT_EQ(rootOutline(doc), row.outline);
    // The steps and the clock readings aside, the night is the one of a zone without the
    // change.
    const ImagingSession fixed = row.session.with([&](ImagingSession::Fields& f) { f.location = row.without; });
    const Value plain = exportNight(row.schedule, fixed);
    EXPECT_EQ(withoutClockSteps(doc), withoutClockSteps(plain));
    EXPECT_THAT(outlineOf(plain), ::testing::Not(::testing::Contains(::testing::StartsWith("span"))));
  }
  // The first step is the local minute before the change, on its first pass; the last the
  // instant's own clock time.
  const Value doc = exportNight(rows[4].schedule, back);
  const auto clock = [](const Value& w) {
    return w.find("Hours")->text() + ":" + w.find("Minutes")->text() + ":" + w.find("Seconds")->text();
  };
  EXPECT_EQ(clock(at(doc, {"Items", "#2"})), "1:59:0");
  EXPECT_EQ(at(doc, {"Items", "#3", "Parent", "$ref"}).text(), "1");
  EXPECT_EQ(clock(at(doc, {"Items", "#4"})), "4:10:0");
  EXPECT_EQ(repeatedHourNote(doc, zoneId(back.location())), std::nullopt);
}

// A visit's run cut at the clocks going back: the part after the change goes on with the
// cycle where the part before it left it, though the cut falls inside a slot of two frames
// (the cycle's phase at a slot's start counts the slot's frames as taken before it), and
// the parts' planned frames are the run's.
TEST(ClockChanges, AVisitRunCutAtTheChangeGoesOnWithItsCycleWhereItLeftIt) {
  // 2025-10-25T18:00:00Z; Berlin's clocks go back at 01:00 UTC.
  constexpr std::int64_t BACK = 1761415200;
  constexpr std::int64_t CHANGE = 1761440400;  // 2025-10-26T01:00:00Z
  class CountingVisit : public VisitExtras {
   public:
    std::vector<ScheduleSlot> visitSlots;
    std::optional<CycleBody> visitCycleBody(const VisitExport&, const LockRun& run) const override {
      return cycleBodyOf(cycle, {&l->filterPlan, &r->filterPlan}, run, [this](std::int64_t t) {
        std::int64_t n = 0;
        for (const ScheduleSlot& slot : visitSlots) n += slot.isImaging() && slot.startEpochSec < t ? slot.numSubframes : 0;
        return n % 3;
      });
    }
  } x;
  // The cycle L, R, L, frame by frame from `first`, the L of one pass and of the next in one
  // slot; six frames end before the minute before the change, the seventh in a slot with
  // the sixth.
  const std::int64_t first = CHANGE - 60 - 6 * 300 - 100;
  x.visitSlots = {other(SlotType::SLEW, x.host, first - 300, 300)};
  for (std::int32_t i = 0; i < 11; ++i) {
    const BlockRef& b = i % 3 == 1 ? x.r : x.l;
    ScheduleSlot& last = x.visitSlots.back();
    if (last.isImaging() && last.block == b) {
      last.numSubframes += 1;
      last.durationSeconds += 300;
    } else {
      x.visitSlots.push_back(imaging(x.host, b, first + i * 300, 1));
    }
  }
  x.visit = std::make_shared<const VisitExport>(VisitExport{.reservationId = "visit-7",
                                                            .window = {first - 300, first + 11 * 300},
                                                            .reservedStartEpochSec = first - 300,
                                                            .ownRunStartEpochSec = first - 300});
  const ImagingSession s = session({x.host}, {{BACK, BACK + 36000}});
  const Value doc = exportNight(Schedule{x.visitSlots}, s, 0, CameraControls::ALL, x);
  const Value& host = at(doc, {"Items", "#1"});
  ASSERT_EQ(outlineOf(host), (std::vector<std::string>{"NINA.Sequencer.SequenceItem.Platesolving.CenterAndRotate",
                                                       "NINA.Sequencer.SequenceItem.Guider.StartGuiding",
                                                       "Targets_For_Tonight", "wait 00:59:00", "span 120.0",
                                                       "Targets_For_Tonight"}));
  const auto cycleOf = [&](const char* part) {
    const Value& c = *at(host, {"Items", part}).find("VesperlineExposureCycle");
    std::string planned;
    for (const Value& unit : c.find("Units")->items()) planned += unit.find("Planned")->text() + " ";
    return c.find("StartPhase")->text() + " " + json::writeCompact(*c.find("Pairs")) + " " + planned;
  };
  EXPECT_EQ(cycleOf("#2"), "0 [0,1,0] 4 2 ");  // frames 0 to 5: L R L L R L
  EXPECT_EQ(cycleOf("#5"), "0 [0,1,0] 3 2 ");  // frames 6 to 10: L R L L R, from the pass's start
  namespace nina = vesperline::testing;
  const nina::NinaRunReport report =
      nina::runAsNina(doc, s.location(), zoneId(s.location()), nina::AltitudeRule::ENDS_UNDER,
                      nina::NinaNight{.date = {2025, 10, 25}, .startEpochSec = BACK}, nina::rigOf(s.criteria()));
  ASSERT_EQ(report.targets.size(), 1u);
  EXPECT_EQ(report.targets[0].plannedFrames, 11);
  EXPECT_GE(report.targets[0].takenFrames, 9);
  EXPECT_EQ(repeatedHourNote(doc, zoneId(s.location())).value_or("").find(
                "Host takes " + std::to_string(report.targets[0].takenFrames) + " of its 11 frames"),
            std::string("The clocks go back tonight: NINA reads the plan's clock times on the computer's clock, which "
                        "shows the repeated hour twice, so ")
                .size());
}

// ---- The dithers a run holds --------------------------------------------------------------

TEST(Segments, ADitherItemStandsOnlyWhereThePlanBooksADither) {
  // Crossing dithers after every frame; its run is packed to its end, its fourth slot a
  // meridian flip, a dither, a re-lock or a re-centring of the same length.
  const TargetRef t = target("Crossing", 100.0, 40.0);
  const BlockRef l = block(t, plan("L", 300, 1));
  const ImagingSession s = session({t}, {NIGHT0});
  const auto runWith = [&](SlotType type) {
    const std::int32_t fourth = type == SlotType::SLEW ? 0 : 60;
    return Schedule{{other(SlotType::SLEW, t, T0, 300), imaging(t, l, T0 + 300, 1),
                     other(SlotType::DITHER, t, T0 + 600, 60), imaging(t, l, T0 + 660, 1),
                     other(type, t, T0 + 960, fourth), imaging(t, l, T0 + 960 + fourth, 1)}};
  };
  const auto inner = [](const Value& doc) { return outlineOf(at(doc, {"Items", "#1", "Items", "#2"})); };
  const Value withDither = exportNight(runWith(SlotType::DITHER), s);
  EXPECT_EQ(inner(withDither),
            (std::vector<std::string>{"NINA.Sequencer.SequenceItem.FilterWheel.SwitchFilter",
                                      "NINA.Sequencer.SequenceItem.Imaging.TakeExposure",
                                      "NINA.Sequencer.SequenceItem.Guider.Dither",
                                      "NINA.Sequencer.SequenceItem.FilterWheel.SwitchFilter",
                                      "NINA.Sequencer.SequenceItem.Imaging.TakeExposure",
                                      "NINA.Sequencer.SequenceItem.Guider.Dither",
                                      "NINA.Sequencer.SequenceItem.FilterWheel.SwitchFilter",
                                      "NINA.Sequencer.SequenceItem.Imaging.TakeExposure"}));
  // The first dither slot's Dither taken out of the last document is each of these, which
  // have no Dither in its place: the flip's trigger, the re-lock and the re-centring move
  // the frame as the dither would, and the plan counts each as one.
  Value oneDither = withDither;
  Value& container = oneDither.find("Items")->find("$values")->items()[1];
  Value& innerContainer = container.find("Items")->find("$values")->items()[2];
  std::vector<Value>& items = innerContainer.find("Items")->find("$values")->items();
  ASSERT_TRUE(isOfType(items[5], "NINA.Sequencer.SequenceItem.Guider.Dither,"));
  items.erase(items.begin() + 5);
  for (const SlotType type : {SlotType::MERIDIAN_FLIP, SlotType::SLEW, SlotType::RECENTER}) {
    SCOPED_TRACE(static_cast<int>(type));
    const Value doc = exportNight(runWith(type), s);
    if (type == SlotType::SLEW) {
      // The re-lock's run ends 60 s earlier.
      EXPECT_EQ(inner(doc).size(), 7u);
      continue;
    }
    EXPECT_EQ(renumbered(doc), renumbered(oneDither));
  }
}

// ---- Notes on reserved windows ----------------------------------------------------------

TEST(Notes, NotExportedTailAndDegradedTransit) {
  const TargetRef t = target("A", 10, 10);
  const BlockRef l = block(t, plan("L"));
  const TwilightRange window{T0 + 3600, T0 + 7200};  // 19:30..20:30 UTC
  // The file's containers: one before the window, ending 18:55, and one NINA goes on to
  // at the window's end (its last second), or one second before it (inside the window).
  const TwilightRange before{T0, T0 + 1500};
  const TwilightRange after{T0 + 7200, T0 + 8000};
  const TwilightRange inside{T0 + 7199, T0 + 8000};
  struct Row {
    std::vector<TwilightRange> containers;
    std::int64_t reservedStart;
    const char* tail;
  };
  const std::vector<Row> rows = {
      {{before, after}, T0 + 1800,
       "nothing of this plan runs in the window, which is already open: NINA waits until 20:30 UTC for the next "
       "target"},
      {{after}, T0 + 3600, "nothing of this plan runs in the window: NINA waits until 20:30 UTC for the next target"},
      {{before}, T0 + 1800, "nothing runs in the window, which is already open"},
      {{before}, T0 + 3600, "the sequence ends at 18:55 UTC"},
      {{before, inside}, T0 + 3600, "the sequence ends at 20:43 UTC"},
      {{}, T0 + 3600, "nothing runs in the window"},
  };
  for (const Row& row : rows) EXPECT_EQ(notExportedTail(row.containers, window, row.reservedStart), row.tail);
  // A frame on the window's last second is the next container's, and NINA waits for its slew.
  const Schedule afterWindow{{other(SlotType::SLEW, t, T0 + 7200, 300), imaging(t, l, T0 + 7500, 1)}};

  class Degraded : public NightExtras {
   public:
    std::vector<TransitWindow> transitWindows(const Schedule&, const ImagingSession&, const TwilightRange&,
                                              const std::optional<TransitExport>&,
                                              const std::vector<FilterDefinition>&) const override {
      return {TransitWindow{.exported = false,
                            .window = {T0 + 3600, T0 + 7200},
                            .hostLabel = "WASP-12",
                            .reason = "the host stays below the altitude floor",
                            .reservedStartEpochSec = T0 + 1800}};
    }
  } degraded;
  const ImagingSession s = session({t}, {NIGHT0});
  EXPECT_THAT(reservationExportNotes(afterWindow, s, 0, std::nullopt, registry(), {}, degraded),
              ElementsAre("WASP-12 reserved 19:00\u201320:30 UTC: not exported as a transit \u2014 the host stays "
                          "below the altitude floor \u2014 so nothing of this plan runs in the window, which is "
                          "already open: NINA waits until 20:30 UTC for the next target"));
  EXPECT_THAT(reservationExportNotes(afterWindow, s, 0, std::nullopt, registry(), {}), IsEmpty());
}

// ---- Plan file and scale ------------------------------------------------------------------

TEST(PlanFile, ReplacesTheFileWithoutLeavingATemporary) {
  vesperline::testing::TempDir dir;
  const auto path = dir.write("plan.json", "old plan");
  GoldenPlan g;
  const Value doc = exportNight(g.schedule, g.sess, 0);
  writePlanFile(path, doc);
  EXPECT_EQ(files::readFile(path), planFileText(doc));
  EXPECT_FALSE(std::filesystem::exists(files::withSuffix(path, ".tmp")));
  EXPECT_THROW(writePlanFile(dir / "missing-folder" / "plan.json", doc), files::FileError);
}

TEST(PlanFile, SevenNightsOfHundredsOfRunsExportEveryRunWellFormed) {
  // 7 nights x 80 runs of 20 targets, each run a slew, 2 L frames, a dither and 2 R frames.
  // The time it takes is reported (and recorded as a property), not held to a bound: the
  // sanitizer builds on a shared machine vary too much for one.
  std::vector<TargetRef> targets;
  std::vector<BlockRef> ls;
  std::vector<BlockRef> rs;
  for (int i = 0; i < 20; ++i) {
    targets.push_back(target("T" + std::to_string(i), i * 17.0, i * 4.0 - 30.0, i * 3.0));
    ls.push_back(block(targets.back(), plan("L", 60, 2)));
    rs.push_back(block(targets.back(), plan("R", 60, 2, 1)));
  }
  std::vector<TwilightRange> nights;
  Schedule s;
  for (int n = 0; n < 7; ++n) {
    const std::int64_t start = T0 + n * 86400;
    nights.push_back({start, start + 32400});
    for (int k = 0; k < 80; ++k) {
      const std::int64_t t = start + k * 400;
      const int i = (k * 7 + n) % 20;
      s.slots.push_back(other(SlotType::SLEW, targets[i], t, 60));
      s.slots.push_back(imaging(targets[i], ls[i], t + 60, 2));
      s.slots.push_back(other(SlotType::DITHER, targets[i], t + 180, 20));
      s.slots.push_back(imaging(targets[i], rs[i], t + 200, 2));
    }
  }
  const ImagingSession sess = session(targets, nights);
  const auto begin = std::chrono::steady_clock::now();
  std::size_t bytes = 0;
  for (int n = 0; n < 7; ++n) {
    const Value doc = buildNinaSequence(s, sess, n, targets, registry(), std::nullopt, {}, CameraControls::ALL);
    bytes += planFileText(doc).size();
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
  std::cout << "[ export ] 7 nights, 560 runs, " << bytes << " bytes in " << ms.count() << " ms\n";
  RecordProperty("export_ms", static_cast<int>(ms.count()));
  const Value one = buildNinaSequence(s, sess, 3, targets, registry(), std::nullopt, {}, CameraControls::ALL);
  // 80 runs, each after an idle stretch of 80 s and so behind a wait, and the readout reset.
  EXPECT_EQ(one.find("Items")->find("$values")->items().size(), 161u);
  EXPECT_TRUE(vesperline::testing::isWellFormedNinaDocument(one));
}

}  // namespace
}  // namespace vesperline::exporter
