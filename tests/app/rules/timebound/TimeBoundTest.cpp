#include "app/rules/timebound/TimeBound.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "support/text/Iso8601.h"

namespace vesperline::timebound {
namespace {

constexpr auto ACTIVE = TargetCategory::ACTIVE;
constexpr auto PLANNED = TargetCategory::PLANNED;

// Window edges used throughout: S the start, E the end, as epoch seconds and texts.
const std::int64_t S = text::parseInstant("2026-10-21T01:00:00Z")->epochSecond;
const std::int64_t E = S + 7200;

ReservationConfig reservation(std::string kind, std::string targetId, std::int64_t start = S, std::int64_t end = E) {
  ReservationConfig r;
  r.kind = std::move(kind);
  r.targetId = std::move(targetId);
  r.windowStartUtc = text::formatInstant(start);
  r.windowEndUtc = text::formatInstant(end);
  return r;
}

TargetConfig target(std::optional<std::string> id, TargetCategory category = ACTIVE, bool enabled = true) {
  TargetConfig t;
  t.targetId = std::move(id);
  t.category = category;
  t.enabled = enabled;
  return t;
}

TargetConfig comet(std::string id, TargetCategory category = ACTIVE) {
  TargetConfig t = target(std::move(id), category);
  t.motion = MotionConfig{};
  return t;
}

TargetConfig panel(std::string mosaicId, std::optional<std::string> id, TargetCategory category, bool enabled) {
  TargetConfig t = target(std::move(id), category, enabled);
  t.mosaicId = std::move(mosaicId);
  return t;
}

using Reservations = TimeBound::Reservations;

// One run of the command at `reference`: the targets it would write.
std::vector<TargetConfig> run(const std::vector<TargetConfig>& targets, const Reservations& reservations,
                              std::int64_t reference) {
  return TimeBound::deriveCategories(targets, reservations, reference).value_or(targets);
}

TEST(TimeBound, OpenAndBegunWindows) {
  const Reservations rs = std::vector<ReservationConfig>{
      reservation("transit", "t"), reservation("visit", "v", S + 60), reservation("visit", "v", S + 30, S + 40),
      reservation("Transit", "x"), reservation("visit", "late", S + 100, E + 60)};
  ReservationConfig unreadable = reservation("transit", "u");
  unreadable.windowEndUtc = "tomorrow";
  ReservationConfig noId = reservation("transit", "");
  noId.targetId.reset();
  Reservations withOdd = rs;
  withOdd->push_back(unreadable);
  withOdd->push_back(noId);

  using Ids = std::set<std::string>;
  // Open while the end lies after the reference: a window ending at it is over.
  EXPECT_EQ(TimeBound::openHostIds(withOdd, S - 1), (Ids{"late", "t", "v"}));
  EXPECT_EQ(TimeBound::openHostIds(withOdd, E - 1), (Ids{"late", "t", "v"}));
  EXPECT_EQ(TimeBound::openHostIds(withOdd, E), (Ids{"late"}));
  EXPECT_EQ(TimeBound::openHostIds(withOdd, E + 60), Ids{});
  // Begun once the start is at or before the reference; the end does not matter, an
  // unreadable end does not stop a transit from having begun.
  EXPECT_EQ(TimeBound::startedTransitHostIds(withOdd, S - 1), Ids{});
  EXPECT_EQ(TimeBound::startedTransitHostIds(withOdd, S), (Ids{"t", "u"}));
  EXPECT_EQ(TimeBound::startedTransitHostIds(withOdd, E + 1000), (Ids{"t", "u"}));
  // The earliest begun visit of each host.
  using Starts = std::map<std::string, std::string>;
  EXPECT_EQ(TimeBound::startedVisitStarts(rs, S + 29), Starts{});
  EXPECT_EQ(TimeBound::startedVisitStarts(rs, S + 30), (Starts{{"v", "2026-10-21T01:00:30Z"}}));
  EXPECT_EQ(TimeBound::startedVisitStarts(rs, E), (Starts{{"late", "2026-10-21T01:01:40Z"},
                                                          {"v", "2026-10-21T01:00:30Z"}}));
  EXPECT_EQ(TimeBound::openHostIds(std::nullopt, 0), Ids{});
  EXPECT_EQ(TimeBound::hostIdsOf(withOdd), (Ids{"late", "t", "u", "v"}));
  EXPECT_EQ(TimeBound::hostIdsOf(std::nullopt), Ids{});
}

TEST(TimeBound, CometWalksFromPlannedToMarked) {
  std::vector<TargetConfig> ts = {target("m31", PLANNED), comet("c")};
  ts[1].enabled = false;
  // No reservation: a comet is time-bound by itself and waits as Planned.
  ts = run(ts, std::nullopt, S - 100);
  EXPECT_EQ(ts[1].category, PLANNED);
  EXPECT_FALSE(ts[1].enabled);  // moving to Planned leaves the switch alone
  EXPECT_EQ(ts[0].category, PLANNED);  // not time-bound: never moved
  // A visit reserved ahead: Active (and switched on) from then on.
  Reservations rs = std::vector<ReservationConfig>{reservation("visit", "c", S + 600, E),
                                                   reservation("visit", "c", S, S + 300)};
  ts = run(ts, rs, S - 100);
  EXPECT_EQ(ts[1].category, ACTIVE);
  EXPECT_TRUE(ts[1].enabled);
  EXPECT_FALSE(ts[1].visitStartedUtc);
  // The earlier visit has begun: it marks the comet with its start.
  ts = run(ts, rs, S);
  EXPECT_EQ(ts[1].visitStartedUtc, "2026-10-21T01:00:00Z");
  // Both windows over, then the reservations deleted: the mark keeps it Active.
  ts = run(ts, rs, E);
  EXPECT_EQ(ts[1].category, ACTIVE);
  EXPECT_FALSE(TimeBound::deriveCategories(ts, std::nullopt, E + 86400));
  // A mark is never replaced.
  ts[1].visitStartedUtc = "2020-01-01T00:00:00Z";
  EXPECT_FALSE(TimeBound::markStartedHosts(ts, rs, E));
}

TEST(TimeBound, TransitHostWalksThroughItsWindow) {
  std::vector<TargetConfig> ts = {target("h", PLANNED, false), target("other")};
  ts[1].timeBound = "something else";
  const Reservations rs = std::vector<ReservationConfig>{reservation("transit", "h"), reservation("transit", "other")};
  ts = run(ts, rs, S - 1);
  EXPECT_EQ(ts[0].category, ACTIVE);
  EXPECT_TRUE(ts[0].enabled);
  EXPECT_FALSE(ts[0].timeBound);
  // The window begins: the first run that sees it marks the host; another text stays.
  ts = run(ts, rs, S);
  EXPECT_EQ(ts[0].timeBound, "transit");
  EXPECT_EQ(ts[1].timeBound, "something else");
  // After the window the marked host stays Active; the other, not marked, goes to
  // Planned. With the reservation deleted the mark still holds the host.
  ts = run(ts, rs, E + 10);
  EXPECT_EQ(ts[0].category, ACTIVE);
  EXPECT_EQ(ts[1].category, PLANNED);
  ts = run(ts, std::nullopt, E + 10);
  EXPECT_EQ(ts[0].category, ACTIVE);
  // A visit of a host without a motion writes no mark: Planned again once it is over.
  std::vector<TargetConfig> still = {target("s")};
  const Reservations visit = std::vector<ReservationConfig>{reservation("visit", "s")};
  still = run(still, visit, S);
  EXPECT_FALSE(still[0].visitStartedUtc);
  EXPECT_EQ(still[0].category, ACTIVE);
  still = run(still, visit, E);  // the end is the reference: not open
  EXPECT_EQ(still[0].category, PLANNED);
}

TEST(TimeBound, MosaicMovesAsOneUntilAPanelIsCompleted) {
  // Panel 1 hosts the transit; 3 is Planned and off, 4 Active and off; a plain target
  // without a mosaic stands beside it.
  std::vector<TargetConfig> ts = {panel("m", "p1", PLANNED, true), panel("m", "p2", PLANNED, true),
                                  panel("m", std::nullopt, PLANNED, false), panel("m", "p4", ACTIVE, false),
                                  target("solo", PLANNED)};
  Reservations rs = std::vector<ReservationConfig>{reservation("transit", "p1")};
  const auto moved = TimeBound::moves(
      [&] {
        std::vector<TimeBound::Member> ms;
        for (const TargetConfig& t : ts) ms.push_back(TimeBound::memberOf(t));
        return ms;
      }(),
      rs, S - 1);
  EXPECT_EQ(moved, (std::map<std::size_t, TargetCategory>{{0, ACTIVE}, {1, ACTIVE}, {2, ACTIVE}}));
  ts = run(ts, rs, S - 1);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(ts[i].category, ACTIVE) << i;
  EXPECT_TRUE(ts[2].enabled);   // switched back on as it moved to Active
  EXPECT_FALSE(ts[3].enabled);  // already Active: left as it is
  EXPECT_EQ(ts[4].category, PLANNED);
  // Only a visit of the panel left, already over (no motion, so no mark): the whole
  // mosaic waits again, switches kept.
  ts = run(ts, std::vector<ReservationConfig>{reservation("visit", "p1", S - 7200, S - 3600)}, S - 1);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(ts[i].category, PLANNED) << i;
  EXPECT_TRUE(ts[2].enabled);
  // A completed panel freezes the group whatever its reservations say.
  ts[1].completedAtUtc = "2026-10-01T00:00:00Z";
  EXPECT_FALSE(TimeBound::deriveCategories(ts, rs, S - 1));
  // Marks are still written then.
  const auto marked = TimeBound::deriveCategories(ts, rs, S);
  ASSERT_TRUE(marked);
  EXPECT_EQ((*marked)[0].timeBound, "transit");
  EXPECT_EQ((*marked)[0].category, PLANNED);
}

TEST(TimeBound, NothingToChangeLeavesTheListAlone) {
  EXPECT_FALSE(TimeBound::deriveCategories({}, std::vector<ReservationConfig>{reservation("transit", "h")}, S));
  const std::vector<TargetConfig> plain = {target("a"), target("b", PLANNED, false)};
  EXPECT_FALSE(TimeBound::deriveCategories(plain, std::nullopt, S));
  EXPECT_FALSE(TimeBound::markStartedHosts(plain, std::vector<ReservationConfig>{reservation("transit", "h")}, S));
  // A target without an id that moves: time-bound, never open, so Planned.
  TargetConfig anonymous = comet("x");
  anonymous.targetId.reset();
  const auto moved = TimeBound::deriveCategories({anonymous}, std::nullopt, S);
  ASSERT_TRUE(moved);
  EXPECT_EQ((*moved)[0].category, PLANNED);
  EXPECT_FALSE((*moved)[0].visitStartedUtc);
}

TEST(TimeBound, ConfigTestQuietIdsAndRefusal) {
  const std::vector<TargetConfig> ts = {panel("m", "p1", ACTIVE, true), panel("m", "p2", ACTIVE, true),
                                        panel("n", "q1", ACTIVE, true), target("sticky"), target("plain")};
  std::vector<TargetConfig> withMark = ts;
  withMark[3].timeBound = "transit";
  const Reservations rs = std::vector<ReservationConfig>{
      reservation("transit", "p1"), reservation("visit", "past", S - 7200, S - 3600),
      reservation("visit", "soon", E, E + 60)};
  const auto test = TimeBound::configTest(withMark, rs);
  EXPECT_TRUE(test(withMark[0]));
  EXPECT_TRUE(test(withMark[1]));
  EXPECT_FALSE(test(withMark[2]));
  EXPECT_TRUE(test(withMark[3]));
  EXPECT_FALSE(test(withMark[4]));
  EXPECT_TRUE(test(panel("m", std::nullopt, PLANNED, true)));  // a panel the list did not hold
  EXPECT_TRUE(test(target("past")));
  // Quiet: hosts and sticky targets with nothing open at the reference.
  using Ids = std::set<std::string>;
  EXPECT_EQ(TimeBound::quietIds(withMark, rs, S), (Ids{"past", "sticky"}));
  EXPECT_EQ(TimeBound::quietIds(withMark, rs, E), (Ids{"p1", "past", "sticky"}));
  EXPECT_EQ(TimeBound::quietIds(withMark, rs, std::numeric_limits<std::int64_t>::min()), (Ids{"sticky"}));
  EXPECT_EQ(TimeBound::categoryRefusal("'M 31'"),
            "'M 31' is a time-bound target, placed by its reservations: Active from its first reserved window until "
            "it is completed, Planned before.");
}

}  // namespace
}  // namespace vesperline::timebound
