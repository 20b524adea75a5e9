/*
 * Checks the construction rules of an imaging session and the values it derives from its fields.
 * The constructor refuses unsorted lists, visits without a layout, bins under one second and a
 * longitude that is not finite; with() edits a copy of the fields and passes through the same
 * checks. Blocks, positions and visit timelines are built on first use, kept, and shared by
 * concurrent callers, while a changed copy builds its own. The remaining tests cover the optics
 * factory and the text form of a weatherless setting.
 */
#include <gtest/gtest.h>

#include <barrier>
#include <stdexcept>
#include <thread>

#include "ReservationTesting.h"
#include "SessionTesting.h"
#include "model/ImagingSession.h"

namespace vesperline {
namespace {

using testing::FakeMotion;
using testing::target;

// Builds a session just to learn whether its fields are accepted, and returns the refusal's
// message for an exact comparison. Only std::invalid_argument is treated as a refusal.
std::string refusal(const ImagingSession::Fields& f) {
  try {
    ImagingSession s(f);
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return "(accepted)";
}

Reservation reservation(const char* targetId, std::int64_t start, const char* id, const char* kind = "transit") {
  return Reservation{.id = id, .kind = kind, .targetId = targetId, .startEpochSec = start};
}

// A visit layout for tests: a visit's timeline images through the filters named in its id
// ("L,Ha" -> L then Ha) ("dither" lays a dither instead), and a visit named "none" gets
// no timeline.
class FakeVisitLayout final : public VisitLayout {
 public:
  std::optional<LockRun> lay(const ReservationWall& wall, const ImagingSession&) const override {
    // Counted ahead of the early return, so a visit that gets no timeline counts as a call too.
    ++calls;
    const Reservation& r = wall.reservation;
    if (r.id == "none") return std::nullopt;
    const auto host = target("host", r.targetId, {60, 60});
    // The slew takes slot 0, so the slots named by the id begin at index 1.
    LockRun run{host, {ScheduleSlot{.type = SlotType::SLEW, .target = host, .startEpochSec = wall.startEpochSec}}, 0};
    std::int64_t t = wall.startEpochSec;
    std::size_t from = 0;
    // Splits the id at commas. For "L,Ha" (size 4) the first pass takes "L" and sets from to 2;
    // the second finds no comma, takes "Ha" and sets from to 5, which ends the loop. Because of
    // `<=`, an empty id still gets one pass, with an empty name.
    while (from <= r.id.size()) {
      std::size_t to = r.id.find(',', from);
      if (to == std::string::npos) to = r.id.size();
      const std::string filter = r.id.substr(from, to - from);
      from = to + 1;
      if (filter == "dither") {
        // A dither has no imaging block and leaves t alone, so a following exposure would start at
        // the same second.
        run.slots.push_back(ScheduleSlot{.type = SlotType::DITHER, .target = host, .startEpochSec = t});
        continue;
      }
      const FilterPlan plan(FilterType(filter), 60, 60, 0, 0, 1, 1, 0);
      run.slots.push_back(ScheduleSlot{.type = SlotType::IMAGING,
                                       .target = host,
                                       .block = std::make_shared<const ImagingBlock>(host, plan, 0),
                                       .startEpochSec = t,
                                       .durationSeconds = 60});
      t += 60;
    }
    return run;
  }

  // Mutable because lay() is const but has to count its calls.
  mutable std::atomic<int> calls{0};
};

TEST(ImagingSession, OrderInvariantsWithTheirMessages) {
  const auto m = std::make_shared<const FakeMotion>();
  const std::string motions = "motions must be sorted by targetId, one entry per target";
  const std::string windows = "windows must be sorted by targetId, then start";
  struct Case {
    std::vector<MotionEntry> motions;
    std::vector<TargetWindow> windows;
    std::string outcome;
  };
  // Motions need strictly rising ids, so a repeated "b" is refused; windows may repeat a target,
  // and their ends play no part: 200 before 150 passes when both start at 100. In the last case
  // the first id, U+1F600, begins with the surrogate D83D, which is below FF5E. Compared as UTF-8
  // bytes, F0 would follow EF and the pair would be refused.
  const Case cases[] = {
      {{{"a", m}, {"b", m}}, {}, "(accepted)"},
      {{{"a", m}, {"b", m}, {"b", m}}, {}, motions},
      {{{"b", m}, {"a", m}}, {}, motions},
      {{{"a", m}, {"ab", m}}, {}, "(accepted)"},  // a prefix before its extensions
      {{}, {{"a", 100, 200}, {"a", 100, 150}, {"b", 50, 60}}, "(accepted)"},
      {{}, {{"a", 300, 400}, {"a", 100, 200}}, windows},
      {{}, {{"b", 1, 2}, {"a", 5, 6}}, windows},
      {{{"b", m}, {"a", m}}, {{"b", 1, 2}, {"a", 5, 6}}, motions},  // motions are checked first
      // UTF-16 order: U+FF5E sorts after a character beyond U+FFFF (surrogates come first).
      {{{"\xF0\x9F\x98\x80", m}, {"\xEF\xBD\x9E", m}}, {}, "(accepted)"},
  };
  for (const Case& c : cases) {
    auto f = testing::fields();
    f.motions = c.motions;
    f.windows = c.windows;
    EXPECT_EQ(refusal(f), c.outcome);
  }
}

TEST(ImagingSession, ReservationOrder) {
  const std::string message = "reservations must be sorted by targetId, then start, then id";
  auto f = testing::fields();
  // Exact duplicates pass because the order is not strict, and "b" may start at 50 after "a" at
  // 100 since the target is compared first.
  f.reservations = {reservation("a", 100, "r1"), reservation("a", 100, "r1"), reservation("a", 100, "r2"),
                    reservation("b", 50, "r0")};
  EXPECT_EQ(refusal(f), "(accepted)");
  f.reservations = {reservation("a", 200, "r1"), reservation("a", 100, "r2")};
  EXPECT_EQ(refusal(f), message);
  f.reservations = {reservation("a", 100, "r2"), reservation("a", 100, "r1")};
  EXPECT_EQ(refusal(f), message);
  f.reservations = {reservation("b", 100, "r1"), reservation("a", 100, "r1", "visit")};
  EXPECT_EQ(refusal(f), message);  // the order is checked before the layout
}

TEST(ImagingSession, VisitsNeedALayoutThatCopiesKeep) {
  auto f = testing::fields();
  f.reservations = {reservation("a", 100, "r1"), reservation("b", 100, "r2", "visit")};
  EXPECT_EQ(refusal(f), "this session holds reserved visits but no visit layout to lay them out");
  f.reservations[1].kind = "Visit";  // not a visit: the checks report its kind
  EXPECT_EQ(refusal(f), "(accepted)");

  f.reservations[1].kind = "visit";
  const auto layout = std::make_shared<const FakeVisitLayout>();
  const ImagingSession s(f, layout);
  EXPECT_EQ(s.visitLayout(), layout);
  // The layout is a separate constructor argument, not one of the fields, so with() has to hand it
  // on. Without it this copy would be refused, as it still holds a visit.
  const ImagingSession copy = s.with([](ImagingSession::Fields& x) { x.criteria.timeBinMinutes = 10; });
  EXPECT_EQ(copy.visitLayout(), layout);
  EXPECT_EQ(ImagingSession(copy).visitLayout(), layout);

  const ImagingSession plain(testing::fields());
  EXPECT_EQ(plain.reservationWalls().text(), "ReservationWalls(none)");
  EXPECT_TRUE(plain.visitTimelines().empty());
  // Preparing a session without reservations must work as well.
  EXPECT_NO_THROW(plain.prepare());
}

TEST(ImagingSession, BlocksBinsAndRecentring) {
  auto f = testing::fields();
  f.criteria.timeBinMinutes = 5;
  // Target "a" contributes three blocks and "b" two. The index runs on across targets, so "b" owns
  // 3 and 4, and block 4 belongs to its second filter.
  f.targets = {target("a", "a", {60, 600, 120}), target("b", "b", {30, 90})};
  const ImagingSession s(f);
  const auto& blocks = s.imagingBlocks();
  ASSERT_EQ(blocks.size(), 5u);
  for (std::size_t i = 0; i < blocks.size(); ++i) EXPECT_EQ(blocks[i]->index, static_cast<std::int32_t>(i));
  EXPECT_EQ(blocks[3]->target, f.targets[1]);  // the session's own target object
  EXPECT_EQ(blocks[4]->filterPlan, f.targets[1]->filters[1]);
  // The bin is the larger of timeBinMinutes in seconds and the longest exposure: 5 x 60 = 300
  // loses to 600. Below, 120 is shorter than 300, so 300 stays.
  EXPECT_EQ(s.effectiveBinSec(), 600);

  f.targets = {target("a", "a", {120})};
  EXPECT_EQ(ImagingSession(f).effectiveBinSec(), 300);
  f.targets = {};
  EXPECT_EQ(ImagingSession(f).effectiveBinSec(), 300);
  EXPECT_EQ(ImagingSession(f).twilightRangeSec(), (TwilightRange{0, 0}));
  f.twilightRanges = {{500, 900}, {100, 200}};
  // The result is one of the given ranges, not their span from 100 to 900, and not the earliest
  // one either.
  EXPECT_EQ(ImagingSession(f).twilightRangeSec(), (TwilightRange{500, 900}));

  struct Case {
    std::optional<std::int32_t> asked;
    std::int32_t minutes;
    bool refused;
  };
  // A value of zero or less falls back to 10 minutes and is flagged as refused; leaving it unset
  // gives the same 10 without the flag. The session is built in each case. For 7 the interval is 7
  // x 60 = 420 seconds.
  for (const Case& c : {Case{std::nullopt, 10, false}, Case{0, 10, true}, Case{-5, 10, true}, Case{7, 7, false}}) {
    f.movingRecenterMinutes = c.asked;
    const ImagingSession r(f);
    EXPECT_EQ(r.recenterMinutes(), c.minutes);
    EXPECT_EQ(r.recenterIntervalSec(), c.minutes * 60);
    EXPECT_EQ(r.recenterRefused(), c.refused);
  }
}

// The model does not rely on the loader: a session folds its site's longitude and
// refuses one that is not a number.
TEST(ImagingSession, FoldsTheSitesLongitudeAndRefusesANonFiniteOne) {
  ImagingSession::Fields f = testing::fields();
  f.location.longitudeDeg = -320.0;
  // -320 + 360 = 40.
  EXPECT_EQ(ImagingSession(f).location().longitudeDeg, 40.0);
  f.location.longitudeDeg = std::nan("");
  // The braces matter: ImagingSession(f) as a statement of its own would declare a new variable f
  // instead of building a session from the fields.
  EXPECT_THROW(ImagingSession{f}, std::invalid_argument);
}

TEST(ImagingSession, RefusesBinsShorterThanOneSecond) {
  auto f = testing::fields();
  f.criteria.timeBinMinutes = 0;
  EXPECT_EQ(refusal(f), "a time bin must last at least one second, got 0 (timeBinMinutes 0 and no longer exposure)");
  f.criteria.timeBinMinutes = -3;
  f.targets = {target("a", "a", {0})};
  // -3 minutes is -180 seconds, so the exposure of 0 is the larger value, and the message reports
  // that 0.
  EXPECT_EQ(refusal(f), "a time bin must last at least one second, got 0 (timeBinMinutes -3 and no longer exposure)");
  f.targets = {target("a", "a", {1})};
  // The check is on the resulting bin, not on the minutes: with -3 still set, a one-second
  // exposure is enough.
  EXPECT_EQ(ImagingSession(f).effectiveBinSec(), 1);
  f.criteria.timeBinMinutes = std::numeric_limits<std::int32_t>::max();  // x 60 beyond 32 bits
  // 2147483647 x 60 = 128849018820, so the product has to be formed in 64 bits.
  EXPECT_EQ(ImagingSession(f).effectiveBinSec(), std::int64_t{std::numeric_limits<std::int32_t>::max()} * 60);
}

TEST(ImagingSession, ValueEqualityAndCopies) {
  auto f = testing::fields();
  f.targets = {target("a", "a")};
  const ImagingSession a(f);
  auto g = f;
  g.targets = {target("a", "a")};  // other objects, same values
  const ImagingSession b(g);
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<ImagingSession>{}(a), std::hash<ImagingSession>{}(b));

  (void)a.imagingBlocks();
  // The blocks of a were built just before, so a copy that took them along would show the same
  // block pointers below. The target pointers do stay shared, because the fields hold references
  // to the targets.
  const ImagingSession copy = a.with([](ImagingSession::Fields& x) { x.criteria.timeBinMinutes = 10; });
  EXPECT_NE(copy, a);
  EXPECT_EQ(copy.effectiveBinSec(), 600);
  EXPECT_NE(copy.imagingBlocks()[0], a.imagingBlocks()[0]);  // derived afresh
  EXPECT_EQ(copy.imagingBlocks()[0]->target, a.imagingBlocks()[0]->target);  // the same targets

  // An edit that breaks the window order is refused just as in direct construction.
  EXPECT_THROW(a.with([](ImagingSession::Fields& x) { x.windows = {{"b", 1, 2}, {"a", 1, 2}}; }), std::invalid_argument);
  // The blocks are built before the assignment on purpose; otherwise stale ones could not show up
  // afterwards.
  ImagingSession assigned = b;
  (void)assigned.imagingBlocks();
  assigned = copy;
  EXPECT_EQ(assigned.effectiveBinSec(), 600);
  ASSERT_EQ(assigned.imagingBlocks().size(), 1u);
  EXPECT_EQ(assigned.imagingBlocks()[0]->target, copy.targets()[0]);  // not b's blocks kept over
  ImagingSession moved = std::move(assigned);
  // The moved-to session must give the right blocks, whether it takes over the built ones or
  // builds them again.
  ASSERT_EQ(moved.imagingBlocks().size(), 1u);
  EXPECT_EQ(moved.imagingBlocks()[0]->target, copy.targets()[0]);

  auto w = f;
  w.weatherless = Weatherless{LiveWeatherOverride{.asOfEpochSec = 5, .seeingFwhmArcsec = 0.0}};
  auto w2 = f;
  w2.weatherless = Weatherless{LiveWeatherOverride{.asOfEpochSec = 5, .seeingFwhmArcsec = -0.0}};
  // The two readings differ only in the sign of zero, which `==` on doubles would miss, so session
  // equality must tell 0.0 from -0.0.
  EXPECT_NE(ImagingSession(w), ImagingSession(w2));
}

TEST(ImagingSession, FilterAfterWall) {
  namespace night = testing::night;
  auto f = night::fields();
  const auto t = night::host("t", "t");
  const auto v = night::host("v", "v");
  f.motions = {night::still(v)};
  auto transit = night::reservation("tr", "transit", t, night::at(19), night::at(19, 30));
  transit.defaultFilterName = "V";
  auto named = night::reservation("tr2", "transit", t, night::at(19, 30), night::at(20));
  // Both names are set so that the test shows which one wins: the result is "R", not the default
  // "V".
  named.filterName = "R";
  named.defaultFilterName = "V";
  const auto visit = [&](const char* id, int hour, int minute) {
    auto r = night::reservation(id, "visit", v, night::at(hour, minute), night::at(hour, minute + 30));
    // The cycle names just "L", so an answer of "Ha" can only come from the laid timeline.
    r.visitCycle = ExposureCycle({CycleUnit(FilterType("L"), 60, 0, 0, std::nullopt, 1)});
    return r;
  };
  // Two visits share the id "L,Ha" at 20:00 and 20:30, which tests that timelines are kept by
  // reservation id.
  f.reservations = {transit,           named,          visit("L,Ha", 20, 0),     visit("L,Ha", 20, 30),
                    visit("none", 21, 0), visit("dither", 21, 30), visit("L,dither", 22, 0)};
  const auto layout = std::make_shared<const FakeVisitLayout>();
  const ImagingSession s(f, layout);
  const auto& walls = s.reservationWalls().walls;
  ASSERT_EQ(walls.size(), 7u);
  EXPECT_EQ(&s.reservationWalls(), &s.reservationWalls());  // computed once
  EXPECT_EQ(s.filterAfterWall(walls[0]), "V");
  EXPECT_EQ(s.filterAfterWall(walls[1]), "R");
  EXPECT_EQ(s.filterAfterWall(walls[2]), "Ha");
  EXPECT_EQ(s.filterAfterWall(walls[3]), "Ha");  // the same visit: one timeline, from the first wall
  EXPECT_EQ(s.filterAfterWall(walls[4]), std::nullopt);  // no timeline
  EXPECT_EQ(s.filterAfterWall(walls[5]), std::nullopt);  // a timeline without an imaging slot
  // The dither comes last but has no filter, so the last imaging slot before it decides.
  EXPECT_EQ(s.filterAfterWall(walls[6]), "L");
  // Slot 0 is the slew, so slot 1 is the first exposure. Its start at 20:00 shows that the wall at
  // 20:30 did not replace the timeline.
  EXPECT_EQ(s.visitTimelines().at("L,Ha").slots[1].startEpochSec, night::at(20));
  EXPECT_FALSE(s.visitTimelines().contains("none"));
  // Five visit walls carry four distinct ids. The missing timeline of "none" is remembered too:
  // asking again does not call the layout again.
  EXPECT_EQ(layout->calls.load(), 4);  // "L,Ha" once, "none", "dither", "L,dither"
}

TEST(ImagingSession, ReservationHostsMoveToo) {
  auto f = testing::fields();
  f.twilightRanges = {{1000, 1600}};
  auto r = reservation("comet", 1200, "r1");
  r.host = target("comet", "comet");
  f.reservations = {r};
  f.motions = {{"comet", std::make_shared<const FakeMotion>()}};
  const ImagingSession s(f);
  // The comet is known only as a reservation's host, not as a target. Bins count from the twilight
  // start: (1350 - 1000) / 300 gives bin 1, which starts at 1300, and the fake track answers with
  // the time it is asked for.
  EXPECT_EQ(s.positions().raDegAt(*r.host, 1350), 1300.0);
}

// Every thread asks at once; the track is asked once per bin, the derived values are
// built once, and a failed build is tried again by the next caller.
TEST(ImagingSession, DerivedValuesAreBuiltOnceUnderConcurrentFirstUse) {
  auto f = testing::fields();
  f.twilightRanges = {{0, 3000}};  // ten bins of 300 s
  f.targets = {target("comet", "comet"), target("fixed", "fixed", {60, 120})};
  const auto motion = std::make_shared<const FakeMotion>();
  f.motions = {{"comet", motion}};
  const ImagingSession s(f);

  constexpr int THREADS = 16;
  // The barrier releases all threads together, so that their first requests really compete.
  std::barrier start(THREADS);
  std::vector<const TargetPositions*> seen(THREADS);
  std::vector<const std::vector<BlockRef>*> blocks(THREADS);
  std::vector<std::thread> threads;
  for (int i = 0; i < THREADS; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      // Each thread writes to its own element of a vector sized beforehand, so no lock is needed;
      // the results are read after the joins.
      seen[i] = &s.positions();
      blocks[i] = &s.imagingBlocks();
      (void)s.windowGate();
      (void)s.visitTimelines();
    });
  }
  for (auto& t : threads) t.join();
  // 3000 / 300 = 10 bins, and only the comet has a track. A separate build in each thread would
  // give 160 calls.
  EXPECT_EQ(motion->calls(), 10);
  for (int i = 0; i < THREADS; ++i) {
    // Equal addresses prove that the threads share one object, not merely equal values.
    EXPECT_EQ(seen[i], seen[0]);
    EXPECT_EQ(blocks[i], blocks[0]);
  }
  // Second 2999 falls in bin 9, sampled at its start, 9 x 300 = 2700.
  EXPECT_EQ(seen[0]->raDegAt(*f.targets[0], 2999), 2700.0);

  // A track that fails twice: the first two requests fail, nothing is kept, the third builds.
  auto g = f;
  const auto flaky = std::make_shared<const FakeMotion>(2);
  g.motions = {{"comet", flaky}};
  const ImagingSession t(g);
  std::atomic<int> failures{0};
  std::vector<std::thread> racers;
  std::barrier go(THREADS);
  for (int i = 0; i < THREADS; ++i) {
    racers.emplace_back([&] {
      go.arrive_and_wait();
      // The exception must be caught inside the thread; one that left the thread function would
      // end the whole program.
      try {
        (void)t.positions();
      } catch (const std::runtime_error&) {
        failures.fetch_add(1);
      }
    });
  }
  for (auto& r : racers) r.join();
  // Exactly two of the sixteen callers see an error: a failed build is reported to the caller that
  // ran it, while those waiting go on to try for themselves.
  EXPECT_EQ(failures.load(), 2);
  // Each failed build stops at its first request to the track, and the successful one asks once
  // for each of the ten bins.
  EXPECT_EQ(flaky->calls(), 2 + 10);
  EXPECT_EQ(t.positions().raDegAt(*g.targets[0], 0), 0.0);
}

TEST(ImagingOptics, CreateOrNull) {
  // A missing reducer factor means 1.0 and a missing aperture stays absent; neither prevents the
  // result.
  const auto optics = ImagingOptics::createOrNull(1000.0, 6000, 4000, 3.76, std::nullopt, std::nullopt);
  ASSERT_TRUE(optics);
  EXPECT_EQ(optics->reducerFactor, 1.0);
  // 206.2648 x 3.76 / 1000 is about 0.77556. The comparison is exact, so changing the order of the
  // arithmetic can break it in the last digit.
  EXPECT_EQ(optics->arcsecPerPixel(), 0.7755556714890822);
  EXPECT_DOUBLE_EQ(optics->fovWidthDeg(), 6000 * 0.7755556714890822 / 3600);
  EXPECT_EQ(optics->effectiveFocalLengthMm(), 1000.0);
  EXPECT_FALSE(optics->apertureMm);

  // A reducer of 0.0 is refused although an absent one is accepted. Focal length, pixel counts and
  // pixel size must be present and positive.
  EXPECT_FALSE(ImagingOptics::createOrNull(1000.0, 6000, 4000, 3.76, 0.0, std::nullopt));
  EXPECT_FALSE(ImagingOptics::createOrNull(std::nullopt, 6000, 4000, 3.76, 1.0, 100.0));
  EXPECT_FALSE(ImagingOptics::createOrNull(-1.0, 6000, 4000, 3.76, 1.0, 100.0));
  EXPECT_FALSE(ImagingOptics::createOrNull(std::nan(""), 6000, 4000, 3.76, 1.0, 100.0));
  EXPECT_FALSE(ImagingOptics::createOrNull(1000.0, 0, 4000, 3.76, 1.0, 100.0));
  EXPECT_FALSE(ImagingOptics::createOrNull(1000.0, 6000, std::nullopt, 3.76, 1.0, 100.0));
  EXPECT_FALSE(ImagingOptics::createOrNull(1000.0, 6000, 4000, 0.0, 1.0, 100.0));
  EXPECT_FALSE(ImagingOptics::createOrNull(1000.0, 6000, 4000, 3.76, -0.5, 100.0));
  // An aperture of zero is dropped while the optics themselves remain, unlike a zero in the other
  // inputs.
  EXPECT_FALSE(ImagingOptics::createOrNull(1000.0, 6000, 4000, 3.76, 0.8, 0.0)->apertureMm);
  EXPECT_EQ(ImagingOptics::createOrNull(1000.0, 6000, 4000, 3.76, 0.8, 200.0)->apertureMm, 200.0);
}


TEST(Weatherless, TextFormShowsTheReading) {
  EXPECT_EQ(Weatherless{}.text(), "Weatherless(liveReading=null)");
  const Weatherless w{LiveWeatherOverride{.cloudCoverPct = 20, .asOfEpochSec = 5}};
  const std::string t = w.text();
  // rfind with position 0 can match only at the start, so this is a prefix test; the fields after
  // asOfEpochSec are left unchecked.
  EXPECT_EQ(t.rfind("Weatherless(liveReading=LiveWeatherOverride(cloudCoverPct=20, asOfEpochSec=5, ", 0), 0u) << t;
  EXPECT_EQ(t.substr(t.size() - 2), "))") << t;
}
}  // namespace
}  // namespace vesperline
