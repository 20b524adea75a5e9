/*
 * Checks how a schedule's slots are cut into lock runs, how those runs are dealt out to nights,
 * how reserved seconds are told from scheduled ones, and what equality and hashing take into
 * account. The helpers build targets and slots, and shape() reduces runs to plain integers so that
 * a whole expected partition fits in one table row. Times are small made-up epoch seconds, so each
 * expected value can be worked out by hand from start plus duration.
 */
#include <gtest/gtest.h>

#include "model/Schedule.h"

namespace vesperline {
namespace {

// Every call makes a new object, so two calls with the same name give targets that are equal by
// value but not the same object. Several tests depend on that difference.
TargetRef target(const char* name) {
  return std::make_shared<const Target>(Target{
      .dso = DeepSkyObject{.catalog = "USER", .name = name, .type = "*"},
      .filters = {FilterPlan(FilterType("L"), 3600, 60, 0, 0, 1, 10, 0)},
      .displayName = name});
}

ScheduleSlot slot(SlotType type, const TargetRef& t, std::int64_t start, std::int32_t seconds) {
  ScheduleSlot s{.type = type, .target = t, .startEpochSec = start, .durationSeconds = seconds};
  // An imaging slot gets a block built from the target's first filter plan, so the target must
  // have at least one. Other slot types keep the default block.
  if (type == SlotType::IMAGING) s.block = std::make_shared<const ImagingBlock>(t, t->filters[0], 0);
  return s;
}

using T = SlotType;

// The lock runs as (first slot start, slot count, first imaging start).
std::vector<std::array<std::int64_t, 3>> shape(const std::vector<LockRun>& runs) {
  std::vector<std::array<std::int64_t, 3>> out;
  for (const auto& r : runs) {
    // The cast is needed because brace initialisation does not allow narrowing from size_t to a
    // signed 64-bit integer.
    out.push_back({r.startEpochSec(), static_cast<std::int64_t>(r.slots.size()), r.firstImagingEpochSec});
  }
  return out;
}

TEST(LockRuns, Partitioning) {
  const auto a = target("A");
  const auto b = target("B");
  const auto a2 = target("A");  // another object, equal by value
  struct Case {
    const char* name;
    std::vector<ScheduleSlot> slots;
    std::vector<std::array<std::int64_t, 3>> runs;
  };
  // A run opens at the slew nearest before its imaging: with slews at 0 and 10 and imaging at 20,
  // the run is {10, 2, 20} and the first slew is left out. A reserved slot on another target
  // belongs to neither neighbour, so the runs hold 2 and 1 of the 4 slots. A slew of zero seconds
  // still starts a new run and counts as one of its slots.
  const Case cases[] = {
      {"empty", {}, {}},
      {"no imaging", {slot(T::SLEW, a, 0, 10), slot(T::AUTOFOCUS, a, 10, 10)}, {}},
      {"no slew first", {slot(T::AUTOFOCUS, a, 0, 100), slot(T::IMAGING, a, 100, 60)}, {{0, 2, 100}}},
      {"slew, slew, imaging",
       {slot(T::SLEW, a, 0, 10), slot(T::SLEW, a, 10, 10), slot(T::IMAGING, a, 20, 60)},
       {{10, 2, 20}}},
      {"target change without slew",
       {slot(T::SLEW, a, 0, 10), slot(T::IMAGING, a, 10, 60), slot(T::IMAGING, b, 70, 60)},
       {{0, 2, 10}, {70, 1, 70}}},
      {"reserved on the same target stays inside",
       {slot(T::SLEW, a, 0, 10), slot(T::IMAGING, a, 10, 60), slot(T::RESERVED, a, 70, 600),
        slot(T::IMAGING, a, 670, 60)},
       {{0, 4, 10}}},
      {"reserved on another target splits",
       {slot(T::SLEW, a, 0, 10), slot(T::IMAGING, a, 10, 60), slot(T::RESERVED, b, 70, 600),
        slot(T::IMAGING, a, 670, 60)},
       {{0, 2, 10}, {670, 1, 670}}},
      {"free slew splits",
       {slot(T::SLEW, a, 0, 10), slot(T::IMAGING, a, 10, 60), slot(T::SLEW, a, 70, 0), slot(T::IMAGING, a, 70, 60)},
       {{0, 2, 10}, {70, 2, 70}}},
      {"equal targets by value stay together",
       {slot(T::SLEW, a, 0, 10), slot(T::IMAGING, a, 10, 60), slot(T::DITHER, a2, 70, 5), slot(T::IMAGING, a2, 75, 60)},
       {{0, 4, 10}}},
  };
  for (const Case& c : cases) EXPECT_EQ(shape(partitionIntoLockRuns(c.slots)), c.runs) << c.name;

  // A dither after the last imaging slot stays in the run and moves its end to 70 + 5 = 75.
  const auto runs = partitionIntoLockRuns({slot(T::SLEW, a, 0, 10), slot(T::IMAGING, a, 10, 60),
                                           slot(T::DITHER, a, 70, 5)});
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].target, a);
  EXPECT_EQ(runs[0].endEpochSec(), 75);
  // The end is the last slot's end, not the latest end.
  const LockRun odd{a, {slot(T::IMAGING, a, 0, 1000), slot(T::DITHER, a, 100, 5)}, 0};
  // The dither ends at 100 + 5, although the imaging slot before it lasts until 1000.
  EXPECT_EQ(odd.endEpochSec(), 105);
}

TEST(Schedule, ReservedSecondsFollowTheSlewIdentity) {
  const auto b = target("B");
  const auto bCopy = target("B");
  struct Case {
    const char* name;
    std::vector<ScheduleSlot> slots;
    std::int64_t reserved, scheduled;
  };
  // A slew counts as reserved when the next slot is a reserved one that starts exactly at the
  // slew's end and holds the same target object: 120 + 600 = 720. A gap of one second, an equal
  // copy of the target or the reverse order leaves the 120 seconds in the scheduled total.
  const Case cases[] = {
      {"slew straight into the window", {slot(T::SLEW, b, 0, 120), slot(T::RESERVED, b, 120, 600)}, 720, 0},
      {"one second gap", {slot(T::SLEW, b, 0, 120), slot(T::RESERVED, b, 121, 600)}, 600, 120},
      {"slew onto an equal but other target", {slot(T::SLEW, bCopy, 0, 120), slot(T::RESERVED, b, 120, 600)}, 600, 120},
      {"reserved first", {slot(T::RESERVED, b, 0, 600), slot(T::SLEW, b, 600, 120)}, 600, 120},
      {"imaging only", {slot(T::IMAGING, b, 0, 60), slot(T::DITHER, b, 60, 5)}, 0, 65},
  };
  for (const Case& c : cases) {
    const Schedule s{.slots = c.slots};
    EXPECT_EQ(s.reservedSeconds(), c.reserved) << c.name;
    EXPECT_EQ(s.totalScheduledSeconds(), c.scheduled) << c.name;
  }
}

TEST(Schedule, LockRunsByNight) {
  const auto a = target("A");
  const auto b = target("B");
  // Both ends belong to the night: the slots at 5000 and at 200 below sit exactly on a boundary.
  struct Range {
    std::int64_t first, last;
  };
  // The slots are deliberately out of time order, and so are the nights passed below. The results
  // come back by ascending night start, with an empty entry for a night without runs. The imaging
  // slot at 9000 lies in none of the ranges and appears nowhere.
  const Schedule s{.slots = {slot(T::SLEW, b, 5000, 0), slot(T::IMAGING, b, 5000, 60), slot(T::SLEW, a, 100, 10),
                             slot(T::IMAGING, a, 110, 60), slot(T::IMAGING, a, 200, 60), slot(T::IMAGING, b, 9000, 60)}};
  const auto nights = lockRunsByNight(s, std::vector<Range>{{5000, 6000}, {7000, 8000}, {0, 200}});
  ASSERT_EQ(nights.size(), 3u);
  EXPECT_EQ(shape(nights[0]), (std::vector<std::array<std::int64_t, 3>>{{100, 3, 110}}));  // 200 is the last second
  EXPECT_EQ(shape(nights[1]), (std::vector<std::array<std::int64_t, 3>>{{5000, 2, 5000}}));  // equal starts keep order
  EXPECT_TRUE(nights[2].empty());
}

TEST(Schedule, EqualityAndHash) {
  const auto a = target("A");
  const Schedule s1{.slots = {slot(T::IMAGING, a, 0, 60)}};
  Schedule s2{.slots = {slot(T::IMAGING, target("A"), 0, 60)}};
  EXPECT_EQ(s1, s2);  // targets and blocks by value
  EXPECT_EQ(std::hash<Schedule>{}(s1), std::hash<Schedule>{}(s2));

  Schedule withObjectives = s1;
  withObjectives.fitnessObjectives = std::make_shared<const std::vector<double>>(std::vector<double>{0.5, 0.7});
  Schedule sameValues = s1;
  sameValues.fitnessObjectives = std::make_shared<const std::vector<double>>(std::vector<double>{0.5, 0.7});
  EXPECT_NE(withObjectives, sameValues);  // the objectives compare by identity
  // Unequal schedules may share a hash. The reverse, equal schedules with different hashes, would
  // break unordered containers.
  EXPECT_EQ(std::hash<Schedule>{}(withObjectives), std::hash<Schedule>{}(sameValues));
  // Copying a schedule copies the pointer to the objectives, so the copy still compares equal.
  Schedule shared = withObjectives;
  EXPECT_EQ(shared, withObjectives);

  ScheduleSlot x = slot(T::SLEW, a, 0, 0);
  EXPECT_TRUE(x.isFreeSlew());
  EXPECT_FALSE(x.isImaging());
  EXPECT_EQ(x.seeingForecast, 0);
  EXPECT_FALSE(x.moonAltDeg);
  ScheduleSlot y = x;
  y.skyDarkness = -0.0;
  EXPECT_NE(x, y);

  EXPECT_EQ((ParetoEntry{0.5, 0.25, s1, 0.0}), (ParetoEntry{0.5, 0.25, s2, 0.0}));
  // Built-in comparison treats 0.0 and -0.0 as equal, so this holds only if the entry compares its
  // doubles more strictly.
  EXPECT_NE((ParetoEntry{0.5, 0.25, s1, 0.0}), (ParetoEntry{0.5, 0.25, s1, -0.0}));
}

}  // namespace
}  // namespace vesperline
