/*
 * Checks how filters switched off for planning are taken out of the bins and how the user is told
 * about it. FilterAvailability::views returns three bin lists: planning without the session's
 * switched-off filters, scoring with a mask that may differ, and unmasked as given. Lists and bins
 * are held by pointer and shared wherever masking changes nothing, so many comparisons here test
 * identity and not just equal content. The remaining tests cover the message for a session with
 * nothing left to plan and the notes for reservations whose filter is off.
 */
#include <gtest/gtest.h>

#include "optimizer/FilterAvailability.h"
#include "optimizer/OptimizerTesting.h"

namespace vesperline::optimizer {
namespace {

using namespace testing;

// Targets A (L, Ha) and B (OIII, and SII without work); four bins.
struct Masking {
  std::shared_ptr<const ImagingSession> s;
  BinList bins;
  explicit Masking(std::set<std::string> off) {
    s = session({target("A", {plan("L", 3600, 60), plan("Ha", 3600, 60)}),
                 target("B", {plan("OIII", 3600, 60), plan("SII", 0, 60)})},
                {{T0, T0 + 1200}}, criteria(), std::move(off));
    // Block numbers run across the targets: 0 is A's L, 1 is A's Ha and 2 is B's OIII. No bin
    // lists a block for SII, which has no work. The four bins cover a partly masked list, an
    // untouched one, one that masking Ha empties, and one empty from the start.
    std::vector<BinInfo> list{bin(*s, T0, 0, {0, 1, 2}), bin(*s, T0 + 300, 0, {0}), bin(*s, T0 + 600, 0, {1}),
                              bin(*s, T0 + 900, 0, {})};
    // Separations run parallel to the block list, so removing block 1 has to remove 20.0 with it;
    // otherwise block 2 would be read with Ha's value.
    list[0].moonSeparationDeg = {10.0, 20.0, 30.0};
    bins = makeBinList(std::move(list));
  }
};

TEST(FilterAvailabilityTest, WithNothingSwitchedOffEveryViewIsTheInputList) {
  Masking m({});
  const auto views = FilterAvailability::views(*m.s, m.bins);
  EXPECT_EQ(views.planning, m.bins);
  EXPECT_EQ(views.scoring, m.bins);
  EXPECT_EQ(views.unmasked, m.bins);
}

TEST(FilterAvailabilityTest, MaskingRemovesSwitchedOffBlocksKeepsEveryBinAndSharesUnchangedOnes) {
  Masking m({"Ha"});
  const auto views = FilterAvailability::views(*m.s, m.bins);
  ASSERT_NE(views.planning, m.bins);
  EXPECT_EQ(views.scoring, views.planning);
  EXPECT_EQ(views.unmasked, m.bins);
  const auto& planned = *views.planning;
  ASSERT_EQ(planned.size(), 4u);
  EXPECT_EQ(
      std::vector<std::int32_t>(planned[0]->validBlocks.indices().begin(), planned[0]->validBlocks.indices().end()),
      (std::vector<std::int32_t>{0, 2}));
  EXPECT_EQ(planned[0]->moonSeparationDeg, (std::vector<double>{10.0, 30.0}));
  EXPECT_EQ(planned[1], (*m.bins)[1]);  // nothing to remove: the same bin
  // A bin that loses its last block stays in the list with its start time, so bin positions mean
  // the same time in the masked and unmasked lists.
  EXPECT_TRUE(planned[2]->validBlocks.empty());
  EXPECT_TRUE(planned[2]->moonSeparationDeg.empty());
  EXPECT_EQ(planned[3], (*m.bins)[3]);
  EXPECT_EQ(planned[2]->epochSec, T0 + 600);

  // A scoring mask of its own makes a list of its own; the same set shares the planning one.
  const auto own = FilterAvailability::views(*m.s, m.bins, std::set<std::string>{"L"});
  EXPECT_NE(own.scoring, own.planning);
  EXPECT_EQ(std::vector<std::int32_t>((*own.scoring)[0]->validBlocks.indices().begin(),
                                      (*own.scoring)[0]->validBlocks.indices().end()),
            (std::vector<std::int32_t>{1, 2}));
  const auto same = FilterAvailability::views(*m.s, m.bins, std::set<std::string>{"Ha"});
  EXPECT_EQ(same.scoring, same.planning);
  // A mask that removes nothing gives the input list back.
  EXPECT_EQ(FilterAvailability::mask(*m.s, m.bins, {"SII"}), m.bins);
}

// The message needs every filter with work to be off. It names each one once and in order,
// although Ha is wanted by both targets, and omits SII, which is off but has no work. If OIII
// stays on, or if no filter has work at all, there is no message.
TEST(FilterAvailabilityTest, NothingToPlanWhenEveryFilterWithWorkIsSwitchedOff) {
  const auto make = [](std::set<std::string> off, std::int32_t work = 3600) {
    return session({target("A", {plan("OIII", work, 60), plan("Ha", work, 60)}),
                    target("B", {plan("Ha", work, 60), plan("SII", 0, 60)})},
                   {{T0, T0 + 600}}, criteria(), std::move(off));
  };
  EXPECT_EQ(FilterAvailability::nothingAvailableMessage(*make({"Ha", "OIII", "SII"})),
            "Nothing to plan: every filter with work left is switched off for planning (Ha, OIII).");
  EXPECT_FALSE(FilterAvailability::nothingAvailableMessage(*make({"Ha", "SII"})));
  EXPECT_FALSE(FilterAvailability::nothingAvailableMessage(*make({})));
  EXPECT_FALSE(FilterAvailability::nothingAvailableMessage(*make({"Ha", "OIII", "SII"}, 0)));
}

TEST(FilterAvailabilityTest, AReservationWhoseFilterIsSwitchedOffGetsANote) {
  const auto none = session({target("A", {plan("L", 3600, 60)})}, {{T0, T0 + 600}});
  EXPECT_TRUE(FilterAvailability::switchedOffReservationNotes(*none).empty());

  // 2024-01-15 21:30 to 23:10 UTC, and the same window on the three nights after it.
  const std::int64_t start = 1705354200, end = 1705360200, day = 86400;
  const TargetRef m51 = target("M 51", {}, 0, std::nullopt, std::nullopt, 80.0, 80.0);  // never low here
  std::vector<TwilightRange> nights;
  // Each night reaches an hour beyond its window on both sides, so every reservation lies fully
  // inside its own night.
  for (std::int64_t d = 0; d < 4; ++d) nights.push_back({start + d * day - 3600, end + d * day + 3600});
  ReservationWall named = wall(m51, start, end, 0, start - 3600, "L");
  ReservationWall byDefault = wall(m51, start + day, end + day, 1, start + day - 3600);
  // This wall names no filter, so its default Ha is the one that counts, and Ha is off. The next
  // wall has neither a named nor a default filter and the last one uses R, which is on, so those
  // two get no note.
  byDefault.reservation.defaultFilterName = "Ha";
  ReservationWall without = wall(m51, start + 2 * day, end + 2 * day, 2, start + 2 * day - 3600);
  ReservationWall kept = wall(m51, start + 3 * day, end + 3 * day, 3, start + 3 * day - 3600, "R");
  const auto s =
      session({target("A", {plan("L", 3600, 60)})}, nights, criteria(), {"L", "Ha"}, {named, byDefault, without, kept});
  const std::vector<std::string> notes = FilterAvailability::switchedOffReservationNotes(*s);
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0],
            "reserved for M 51 2024-01-15 21:30\u201323:10 UTC \u2014 its filter L is switched off for planning: the "
            "window stays reserved, but switch L on or change the reservation's filter before it is imaged");
  EXPECT_EQ(notes[1].rfind("reserved for M 51 2024-01-16 21:30\u201323:10 UTC \u2014 its filter Ha ", 0), 0u);
  EXPECT_EQ(FilterAvailability::switchedOffReservationNotes(*s, 1).size(), 1u);
}

}  // namespace
}  // namespace vesperline::optimizer
