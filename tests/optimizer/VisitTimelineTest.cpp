#include <gtest/gtest.h>

#include "optimizer/VisitTimeline.h"
#include "astronomy/AltAzCalculator.h"
#include "model/ReservationTesting.h"

namespace vesperline::optimizer {
namespace {

namespace night = testing::night;
using night::at;

const char* typeName(SlotType t) {
  switch (t) {
    case SlotType::IMAGING:
      return "IMAGING";
    case SlotType::SLEW:
      return "SLEW";
    case SlotType::MERIDIAN_FLIP:
      return "FLIP";
    case SlotType::DITHER:
      return "DITHER";
    case SlotType::AUTOFOCUS:
      return "AF";
    case SlotType::RESERVED:
      return "RESERVED";
    case SlotType::RECENTER:
      return "RECENTER";
  }
  return "?";
}

// "SLEW 300 | L 60x1 | DITHER 60": imaging slots by filter, seconds and frames.
std::string describe(const LockRun& run) {
  std::string out;
  for (const auto& s : run.slots) {
    if (!out.empty()) out += " | ";
    if (s.isImaging()) {
      out += s.block->filterPlan.filter.name() + " " + std::to_string(s.durationSeconds) + "x" +
             std::to_string(s.numSubframes);
    } else {
      out += std::string(typeName(s.type)) + " " + std::to_string(s.durationSeconds);
    }
  }
  return out;
}

// Slots follow each other without gaps from the wall's start, and none runs past its end.
void expectInside(const LockRun& run, const ReservationWall& wall) {
  ASSERT_FALSE(run.slots.empty());
  EXPECT_EQ(run.slots.front().startEpochSec, wall.startEpochSec);
  for (std::size_t i = 1; i < run.slots.size(); ++i) {
    EXPECT_EQ(run.slots[i].startEpochSec, run.slots[i - 1].endEpochSec()) << "slot " << i;
  }
  EXPECT_LE(run.slots.back().endEpochSec(), wall.endEpochSec);
  const auto first = std::find_if(run.slots.begin(), run.slots.end(), [](const auto& s) { return s.isImaging(); });
  ASSERT_NE(first, run.slots.end());
  EXPECT_EQ(run.firstImagingEpochSec, first->startEpochSec);
}

// A fixed host (no track, so no re-centring) whose transit falls at noon, far away.
struct Visit {
  ImagingSession::Fields fields = night::fields();
  TargetRef host = night::host("Comet", "c1");
  Reservation reservation;

  Visit() {
    fields.criteria.slewCenterRotateMinutes = 5.0;  // a 300 s slew, 75 s re-centring
    fields.criteria.ditherMinutes = 1.0;
    fields.criteria.autofocusMinutes = 2.0;
    fields.criteria.meridianFlipMinutes = 5.0;
    reservation = night::reservation("v1", "visit", host, at(20), at(21));
    cycle({{"A", 3}, {"B", 1}});
    dither({0, 0});
  }
  void cycle(std::vector<std::pair<std::string, int>> units, int subSeconds = 60) {
    reservation.visitCycle = night::cycleOf(std::move(units), subSeconds);
  }
  void dither(std::vector<std::optional<std::int32_t>> frequencies) {
    reservation.visitDitherFrequencies = std::move(frequencies);
  }
  ReservationWall wall(std::int64_t seconds) const {
    auto r = reservation;
    r.endEpochSec = r.startEpochSec + seconds;
    return ReservationWall{r, 0, r.startEpochSec, r.endEpochSec, fields.twilightRanges[0].first};
  }
  std::optional<LockRun> lay(std::int64_t seconds) const {
    const ImagingSession session(fields);
    const auto run = VisitTimeline::shared()->lay(wall(seconds), session);
    if (run) expectInside(*run, wall(seconds));
    return run;
  }
  std::string laid(std::int64_t seconds) const {
    const auto run = lay(seconds);
    return run ? describe(*run) : "(none)";
  }
};

TEST(VisitTimeline, NothingToLay) {
  Visit v;
  const ImagingSession session(v.fields);
  const auto& timeline = *VisitTimeline::shared();
  auto wall = v.wall(3600);
  EXPECT_TRUE(timeline.lay(wall, session));
  wall.reservation.kind = "transit";
  EXPECT_FALSE(timeline.lay(wall, session));
  wall = v.wall(3600);
  wall.reservation.host.reset();
  EXPECT_FALSE(timeline.lay(wall, session));
  wall = v.wall(3600);
  wall.reservation.visitCycle.reset();
  EXPECT_FALSE(timeline.lay(wall, session));
  wall.reservation.visitCycle = ExposureCycle({});
  EXPECT_FALSE(timeline.lay(wall, session));

  EXPECT_EQ(v.laid(200), "(none)");  // the slew is cut to the wall and nothing fits after it
  EXPECT_EQ(v.laid(359), "(none)");
  EXPECT_EQ(v.laid(360), "SLEW 300 | A 60x1");
  v.fields.criteria.autofocusAfterSlew = true;  // the autofocus must fit too, or nothing is laid
  EXPECT_EQ(v.laid(360), "(none)");
  EXPECT_EQ(v.laid(479), "(none)");
  EXPECT_EQ(v.laid(480), "SLEW 300 | AF 120 | A 60x1");
}

TEST(VisitTimeline, RoundRobinFramesMergeAndNeverOverrunTheWall) {
  Visit v;
  // A, B, A, A: one slot per run of one unit; the fourth frame ends exactly at the wall's end.
  EXPECT_EQ(v.laid(300 + 240), "SLEW 300 | A 60x1 | B 60x1 | A 120x2");
  EXPECT_EQ(v.laid(300 + 239), "SLEW 300 | A 60x1 | B 60x1 | A 60x1");
  // The next cycle continues the last run of A.
  EXPECT_EQ(v.laid(300 + 360), "SLEW 300 | A 60x1 | B 60x1 | A 180x3 | B 60x1");

  // Phase 5 of a 4-frame cycle starts at frame 1, phase -1 at frame 3.
  v.reservation.visitStartPhase = 5;
  EXPECT_EQ(v.laid(300 + 240), "SLEW 300 | B 60x1 | A 180x3");
  v.reservation.visitStartPhase = -1;
  EXPECT_EQ(v.laid(300 + 240), "SLEW 300 | A 120x2 | B 60x1 | A 60x1");

  // A frame that does not fit ends the visit, though a shorter unit would.
  v.reservation.visitStartPhase = 0;
  v.reservation.visitCycle = ExposureCycle({CycleUnit(FilterType("Long"), 120, 0, 0, std::nullopt, 1),
                                            CycleUnit(FilterType("Short"), 60, 0, 0, std::nullopt, 1)});
  EXPECT_EQ(v.laid(300 + 180 + 119), "SLEW 300 | Long 120x1 | Short 60x1");
}

TEST(VisitTimeline, DithersFollowEveryCycleLength) {
  Visit v;
  v.dither({1, std::nullopt});  // any plan dithering turns cycle dithering on
  EXPECT_EQ(v.laid(300 + 600 + 120),
            "SLEW 300 | A 60x1 | B 60x1 | A 120x2 | DITHER 60 | A 60x1 | B 60x1 | A 120x2 | DITHER 60 | A 60x1 | B "
            "60x1");
  // Counted from the visit's first frame, not from the cycle's boundary.
  v.reservation.visitStartPhase = 2;
  EXPECT_EQ(v.laid(300 + 300 + 60), "SLEW 300 | A 180x3 | B 60x1 | DITHER 60 | A 60x1");
}

TEST(VisitTimeline, Autofocus) {
  Visit v;
  v.cycle({{"L", 1}, {"R", 1}});
  v.fields.criteria.autofocusOnFilterChange = true;
  // No last filter before the first frame; after an autofocus the same filter needs none.
  EXPECT_EQ(v.laid(300 + 60 + 120 + 60 + 120 + 60), "SLEW 300 | L 60x1 | AF 120 | R 60x1 | AF 120 | L 60x1");
  v.fields.criteria.autofocusAfterSlew = true;
  EXPECT_EQ(v.laid(300 + 120 + 60 + 120 + 60), "SLEW 300 | AF 120 | L 60x1 | AF 120 | R 60x1");

  // Periodic: due once the interval has passed since the wall's start.
  Visit p;
  p.cycle({{"L", 1}});
  p.fields.criteria.autofocusPeriodicEnabled = true;
  p.fields.criteria.autofocusIntervalHours = 0.1;  // 360 s
  EXPECT_EQ(p.laid(300 + 60 + 120 + 360 + 120 + 60),
            "SLEW 300 | L 60x1 | AF 120 | L 360x6 | AF 120 | L 60x1");
}

// A zero or negative autofocus interval would make every instant due: no periodic autofocus
// then, and with a zero-length autofocus the clock would otherwise never move.
TEST(VisitTimeline, PeriodicAutofocusWithoutAPositiveIntervalIsOff) {
  for (const double hours : {0.0, -1.0, 1e-9}) {
    for (const double minutes : {0.0, 2.0}) {
      Visit v;
      v.cycle({{"L", 1}});
      v.fields.criteria.autofocusPeriodicEnabled = true;
      v.fields.criteria.autofocusIntervalHours = hours;
      v.fields.criteria.autofocusMinutes = minutes;
      EXPECT_EQ(v.laid(300 + 180), "SLEW 300 | L 180x3") << hours << " h, " << minutes << " min";
    }
  }
  // Overheads of negative length take no time rather than running the clock backwards.
  Visit n;
  n.dither({1, 1});
  n.fields.criteria.ditherMinutes = -100.0;
  n.fields.criteria.slewCenterRotateMinutes = -5.0;
  EXPECT_EQ(n.laid(300), "SLEW 0 | A 60x1 | B 60x1 | A 120x2 | DITHER 0 | A 60x1");
}

TEST(VisitTimeline, OneMeridianFlipBeforeTheFrameThatHoldsTheTransit) {
  Visit v;
  v.host = night::host("Comet", "c1", night::TEN_PM_RA);
  v.reservation.host = v.host;
  v.cycle({{"L", 1}});
  v.reservation.startEpochSec = at(21, 30);
  const ImagingSession session(v.fields);
  const std::int64_t transit =
      VisitTimeline::transitEpochOf(*v.host, at(21, 35), v.fields.twilightRanges[0].first, session);
  // Within a few seconds of the crossing the checks compute (its own rounding aside).
  const auto crossing = ReservationWalls::meridianCrossing(*v.host, at(21, 35), at(23), session);
  ASSERT_TRUE(crossing);
  EXPECT_NEAR(static_cast<double>(transit), static_cast<double>(*crossing), 2.0);

  const std::int64_t seconds = at(23) - at(21, 30);
  const auto run = v.lay(seconds);
  ASSERT_TRUE(run);
  int flips = 0;
  for (std::size_t i = 0; i < run->slots.size(); ++i) {
    const auto& s = run->slots[i];
    if (s.type != SlotType::MERIDIAN_FLIP) continue;
    ++flips;
    EXPECT_EQ(s.durationSeconds, 300);
    ASSERT_LT(i + 1, run->slots.size());
    EXPECT_LT(s.startEpochSec, transit);
    EXPECT_LE(transit, s.startEpochSec + 60);  // the frame that would have held it
    EXPECT_TRUE(run->slots[i + 1].isImaging());
    EXPECT_EQ(run->slots[i - 1].endEpochSec(), s.startEpochSec);
  }
  EXPECT_EQ(flips, 1);

  // Frames that start exactly at the transit need no flip; one that ends there does.
  // (The transit estimate is that of the time bin from 21:57, which holds both starts.)
  const std::int64_t nightStart = v.fields.twilightRanges[0].first;
  const std::int64_t near = VisitTimeline::transitEpochOf(*v.host, at(21, 58), nightStart, session);
  ASSERT_GE(near - 60, at(21, 57));
  ASSERT_LT(near, at(22, 2));
  auto onTime = v;
  onTime.reservation.startEpochSec = near - 300;
  EXPECT_EQ(onTime.laid(300 + 240), "SLEW 300 | L 240x4");
  auto atEnd = v;
  atEnd.reservation.startEpochSec = near - 300 - 60;
  EXPECT_EQ(atEnd.laid(300 + 300 + 120), "SLEW 300 | FLIP 300 | L 120x2");
}

TEST(VisitTimeline, MovingHostsAreRecentredEveryInterval) {
  Visit v;
  v.cycle({{"L", 1}});
  v.fields.motions = {night::still(v.host)};
  v.fields.movingRecenterMinutes = 10;  // 600 s; re-centring takes 300 / 4 = 75 s
  // Ten frames from the chunk's first at 0 .. 540; the frame at 600 is re-centred first,
  // and its start opens the next chunk.
  EXPECT_EQ(v.laid(300 + 600 + 75 + 600 + 75 + 60),
            "SLEW 300 | L 600x10 | RECENTER 75 | L 600x10 | RECENTER 75 | L 60x1");

  // A dither due with it counts its length and is replaced by the re-centring, which
  // restarts the dither count.
  Visit d;
  d.cycle({{"L", 1}, {"R", 1}});
  d.dither({1, 1});
  d.fields.motions = {night::still(d.host)};
  d.fields.movingRecenterMinutes = 3;  // 180 s: due at 120 s only with the 60 s dither due then
  EXPECT_EQ(d.laid(300 + 120 + 75 + 120 + 75 + 60),
            "SLEW 300 | L 60x1 | R 60x1 | RECENTER 75 | L 60x1 | R 60x1 | RECENTER 75 | L 60x1");
}

TEST(VisitTimeline, ImagingSlotsCarryTheHostsSkyAtTheFirstFrame) {
  Visit v;
  v.cycle({{"L", 2}}, 120);
  const auto run = v.lay(300 + 240);
  ASSERT_TRUE(run);
  const ScheduleSlot& slot = run->slots[1];
  const std::int64_t mid = at(20) + 300 + 60;
  const double altitude = AltAzCalculator::altitudeDeg(v.host->dso.raDeg, v.host->dso.decDeg, night::SITE, mid);
  EXPECT_EQ(slot.numSubframes, 2);
  EXPECT_EQ(slot.expectedSubframes, 2.0);
  EXPECT_EQ(slot.altitudeDeg, altitude);
  EXPECT_EQ(slot.airmass, AirmassCalculator::airmass(altitude));
  EXPECT_EQ(slot.seeingForecast, std::nullopt);
  EXPECT_EQ(slot.cloudCoverPct, std::nullopt);
  EXPECT_EQ(slot.skyDarkness, 0.0);
  EXPECT_EQ(slot.target, v.host);
  EXPECT_EQ(slot.block->index, VisitTimeline::EXPORT_ONLY_INDEX);
  EXPECT_EQ(slot.block->filterPlan, (*v.reservation.visitPlans())[0]);
  EXPECT_EQ(run->slots[0].seeingForecast, 0);  // overhead slots keep the slot defaults
}

// The session lays each walled visit once, through the layout it was handed.
TEST(VisitTimeline, SessionsLayTheirWalledVisits) {
  Visit v;
  v.fields.motions = {night::still(v.host)};
  v.fields.movingRecenterMinutes = 60;
  v.cycle({{"L", 1}, {"Ha", 1}});
  v.reservation.endEpochSec = at(20, 59);  // 54 frames after the slew: L, Ha, ..., Ha
  auto f = v.fields;
  auto other = v.reservation.with([](Reservation& r) {
    r.id = "v2";
    r.startEpochSec = at(22);
    r.endEpochSec = at(22) + 300 + 90;  // room for one frame after the slew
  });
  f.reservations = {v.reservation, other};
  const ImagingSession session(f, VisitTimeline::shared());
  const auto& timelines = session.visitTimelines();
  ASSERT_EQ(timelines.size(), 2u);
  const auto& walls = session.reservationWalls().walls;
  ASSERT_EQ(walls.size(), 2u);
  EXPECT_EQ(timelines.at("v1"), *VisitTimeline::shared()->lay(walls[0], session));
  EXPECT_EQ(session.filterAfterWall(walls[0]), "Ha");
  EXPECT_EQ(session.filterAfterWall(walls[1]), "L");
  EXPECT_EQ(describe(timelines.at("v2")), "SLEW 300 | L 60x1");
}

}  // namespace
}  // namespace vesperline::optimizer
