#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/loader/ConfigLoader.h"
#include "geneloom/dicewell/MersenneTwisterFast.h"
#include "optimizer/GeneticScheduler.h"
#include "support/text/Iso8601.h"
#include "testing/TempDir.h"

// The config's reservations as a session load turns them into records, notes and verdicts.
namespace vesperline::loader {
namespace {

LoadedSession reservedNight() {
  LoadRequest r;
  r.configFile = testing::fixturePath("app/reservations/reserved-night.json");
  return loadSession(r);
}

TEST(ReservationsThroughLoader, RecordsNotesAndVerdictLines) {
  const LoadedSession loaded = reservedNight();
  const ImagingSession& s = loaded.session;
  // The entry without an end is left out; the others are records in order of host,
  // start and id.
  std::vector<std::string> ids;
  for (const Reservation& r : s.reservations()) ids.push_back(r.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"r-visit", "r-transit", "r-capital", "r-other-site"}));
  // The hosts are time-bound: only M 42 is planned as an ordinary target.
  ASSERT_EQ(s.targets().size(), 1u);
  EXPECT_EQ(s.targets()[0]->displayName, "M 42");
  const Reservation& transit = s.reservations()[1];
  ASSERT_NE(transit.host, nullptr);
  EXPECT_EQ(transit.host->displayName, "WASP-12");
  EXPECT_EQ(transit.host->minimumImagingTimeMinutes, 60);
  EXPECT_TRUE(transit.host->filters.empty());
  EXPECT_EQ(transit.planetName, "WASP-12 b");
  EXPECT_EQ(transit.otherSite, std::nullopt);
  EXPECT_EQ(s.reservations()[3].otherSite,
            "it was reserved for site 'Dark site', not the site this plan is for");
  ASSERT_TRUE(s.reservations()[0].visitCycle);

  const auto has = [&](const std::string& line) {
    return std::find(loaded.warnings.begin(), loaded.warnings.end(), line) != loaded.warnings.end();
  };
  EXPECT_TRUE(has("Reservation r-open (kind \"transit\"): it has no windowEndUtc, so it is ignored and kept in the "
                  "config as written. Nothing else in the config is affected."));
  EXPECT_TRUE(has("Reservation r-capital: its kind \"Transit\" is not one this Vesperline plans, so it is kept in the "
                  "config and ignored — nothing is reserved for it."));

  // One line per record in its order; the load warns those that wall nothing.
  const std::vector<std::string> lines = s.reservationWalls().lines();
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "reservation infeasible: Comet Z 2025-03-02 08:00–09:00 UTC — Comet Z is not a comet or "
                       "asteroid, and a visit is reserved only for one",
                       "reserved for WASP-12 2025-03-02 05:00–07:00 UTC",
                       "reservation infeasible: WASP-12 2025-03-02 10:00–10:30 UTC — its kind \"Transit\" is not one "
                       "this Vesperline plans, so it is ignored",
                       "reservation infeasible: WASP-12 2025-03-02 11:00–11:30 UTC — it was reserved for site 'Dark "
                       "site', not the site this plan is for"}));
  for (const std::string& line : lines) EXPECT_EQ(has(line), line.rfind("reservation infeasible: ", 0) == 0) << line;
  EXPECT_EQ(s.reservationWalls().walls.size(), 1u);
}

TEST(ReservationsThroughLoader, APlanWallsTheReservedTransitOff) {
  // M 42 sets in the west during the transit of WASP-12: every plan of the front keeps the
  // reserved window for the host and images M 42 only outside it.
  const auto session = std::make_shared<const ImagingSession>(reservedNight().session);
  dicewell::MersenneTwisterFast rng(7);
  optimizer::GaSolveParams params;
  params.generations = 4;
  params.populationSize = 16;
  params.dwellScale = 0.5;
  params.rng = &rng;
  const optimizer::GaSolveResult result = optimizer::GeneticScheduler(session, 2).solve(params);
  ASSERT_FALSE(result.paretoFront.empty());
  const std::int64_t wallStart = text::parseInstant("2025-03-02T05:00:00Z")->epochSecond;
  const std::int64_t wallEnd = text::parseInstant("2025-03-02T07:00:00Z")->epochSecond;
  for (const ParetoEntry& entry : result.paretoFront) {
    bool reserved = false;
    bool imaged = false;
    for (const ScheduleSlot& slot : entry.schedule.slots) {
      const bool inside = slot.startEpochSec < wallEnd && slot.endEpochSec() > wallStart;
      if (slot.type == SlotType::RESERVED) {
        EXPECT_EQ(slot.target->displayName, "WASP-12");
        EXPECT_EQ(slot.endEpochSec(), wallEnd);
        reserved = true;
      } else if (inside) {
        // Only the slew to the host may lead into the wall.
        EXPECT_EQ(slot.type, SlotType::SLEW) << slot.target->displayName << " at " << slot.startEpochSec;
        EXPECT_EQ(slot.target->displayName, "WASP-12");
      }
      imaged = imaged || slot.type == SlotType::IMAGING;
    }
    EXPECT_TRUE(reserved);
    EXPECT_TRUE(imaged);
  }
}

}  // namespace
}  // namespace vesperline::loader
