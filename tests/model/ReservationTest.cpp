/*
 * Covers a reservation as a value: the filter plans it derives from its visit cycle, its labels,
 * text form, ordering, equality and hash. The plans are built on first read and kept, which gives
 * three rules to test: concurrent first reads share one list, a changed copy builds its own, and
 * the kept list takes no part in equality. Most tests start from the bare visit() and fill in only
 * the fields they need.
 */
#include <gtest/gtest.h>

#include <barrier>
#include <functional>
#include <thread>

#include "ReservationTesting.h"
#include "model/Reservation.h"

namespace vesperline {
namespace {

using testing::night::cycleOf;

// The smallest visit: 1000 s long, with no host, cycle or filter, so that the fallbacks for absent
// fields can be seen.
Reservation visit() {
  Reservation r{.id = "v1", .kind = "visit", .targetId = "T7"};
  r.startEpochSec = 1000;
  r.endEpochSec = 2000;
  return r;
}

TEST(Reservation, VisitPlansFollowTheCycleUnits) {
  auto r = visit();
  std::vector<CycleUnit> units{CycleUnit(FilterType("L"), 60, 100, 10, std::nullopt, 3),
                               CycleUnit(FilterType("R"), 120, 101, 11, 2, 1),
                               CycleUnit(FilterType("G"), 90, 102, 12, std::nullopt, 2)};
  r.visitCycle = ExposureCycle(units);
  // Two entries for three units. L takes its 2, while the null for R and the missing entry for G
  // both end as a dither frequency of 1.
  r.visitDitherFrequencies = std::vector<std::optional<std::int32_t>>{2, std::nullopt};
  const auto& plans = r.visitPlans();
  ASSERT_TRUE(plans);
  ASSERT_EQ(plans->size(), 3u);
  EXPECT_EQ((*plans)[0], FilterPlan(FilterType("L"), 0, 60, 100, 10, 2, 0, 0));
  EXPECT_EQ((*plans)[1], FilterPlan(FilterType("R"), 0, 120, 101, 11, 1, 0, 0, 2));
  EXPECT_EQ((*plans)[2], FilterPlan(FilterType("G"), 0, 90, 102, 12, 1, 0, 0));
  // Compares addresses, not contents: a caller may hold on to the reference because a second read
  // does not build a new list.
  EXPECT_EQ(&r.visitPlans(), &plans);  // the same list on every read

  r.visitDitherFrequencies.reset();
  // Derived afresh from the cycle by the free function, because r already keeps the list it built
  // with the frequencies in place.
  const auto noList = visitPlansOf(*r.visitCycle, std::nullopt);
  for (const auto& p : noList) EXPECT_EQ(p.ditherFrequency, 1);

  EXPECT_FALSE(visit().visitPlans());  // no cycle, no plans (every transit)
}

TEST(Reservation, VisitPlansAreBuiltOnceUnderConcurrentFirstReads) {
  auto r = visit();
  r.visitCycle = cycleOf({{"L", 2}, {"Ha", 1}});
  constexpr int THREADS = 8;
  // The barrier lets all eight threads go at once, which makes it likely that their first reads
  // collide while nothing has been built yet.
  std::barrier start(THREADS);
  std::vector<const std::vector<FilterPlan>*> seen(THREADS);
  std::vector<std::thread> threads;
  for (int i = 0; i < THREADS; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      // Each thread writes only its own element of a vector sized beforehand, so the recording
      // itself needs no lock.
      seen[i] = &*r.visitPlans();
    });
  }
  for (auto& t : threads) t.join();
  // Equal addresses mean that every thread got the one list that was kept, not merely a list with
  // the same contents.
  for (int i = 1; i < THREADS; ++i) EXPECT_EQ(seen[i], seen[0]);

  // A changed copy derives its own plans from its own cycle.
  const auto other = r.with([](Reservation& x) { x.visitCycle = cycleOf({{"OIII", 1}}); });
  // Had the copy taken over the kept list, it would show the two plans for L and Ha instead of one
  // for OIII.
  ASSERT_EQ(other.visitPlans()->size(), 1u);
  EXPECT_EQ(other.visitPlans()->front().filter.name(), "OIII");
  EXPECT_EQ(r.visitPlans()->size(), 2u);
}

TEST(Reservation, KeptUnderWayAt) {
  struct Case {
    const char* kind;
    std::optional<std::int64_t> ingress;
    std::int64_t now;
    bool kept;
  };
  // A visit is kept strictly between its start and end, here from 1001 to 1999. A transit is kept
  // only while its predicted ingress is still ahead, so one without an ingress is not kept. Kinds
  // match by exact case, which rules out "Transit".
  const Case cases[] = {
      {"visit", std::nullopt, 1000, false},  // both ends exclusive
      {"visit", std::nullopt, 1001, true},  {"visit", std::nullopt, 1999, true},
      {"visit", std::nullopt, 2000, false}, {"transit", 1500, 1499, true},
      {"transit", 1500, 1500, false},  // the ingress has begun
      {"transit", std::nullopt, 1200, false}, {"Transit", 1500, 1200, false},
      {"other", std::nullopt, 1500, false},
  };
  for (const Case& c : cases) {
    auto r = visit();
    r.kind = c.kind;
    r.predictedIngressEpochSec = c.ingress;
    EXPECT_EQ(r.keptUnderWayAt(c.now), c.kept) << c.kind << " at " << c.now;
  }
}

TEST(Reservation, HostLabelAndEffectiveFilter) {
  auto r = visit();
  // The sources of the label are filled in from weakest to strongest, so each step must overrule
  // the one before: target id, then hostName, then the host itself. The filter below works the
  // same way, with filterName over defaultFilterName.
  EXPECT_EQ(r.hostLabel(), "target T7");
  r.hostName = "Comet X";
  EXPECT_EQ(r.hostLabel(), "Comet X");
  r.host = testing::night::host("C/2023 A3", "T7");
  EXPECT_EQ(r.hostLabel(), "C/2023 A3");

  EXPECT_EQ(r.effectiveFilterName(), std::nullopt);
  r.defaultFilterName = "V";
  EXPECT_EQ(r.effectiveFilterName(), "V");
  r.filterName = "R";
  EXPECT_EQ(r.effectiveFilterName(), "R");
}

TEST(Reservation, TextFormListsEveryFieldInOrder) {
  auto r = visit();
  // Absent values are written as null and fields are never skipped, so the text has the same shape
  // for each reservation. Even this bare visit shows baselineSec=1800, its default.
  EXPECT_EQ(r.text(),
            "Reservation(id=v1, kind=visit, targetId=T7, host=null, startEpochSec=1000, endEpochSec=2000, "
            "filterName=null, exposureSeconds=null, planetName=null, maxAirmass=null, allowsMeridianFlip=false, "
            "hostRefusal=null, hostName=null, defocusSteps=null, defaultFilterName=null, "
            "predictedIngressEpochSec=null, predictedEgressEpochSec=null, ephemerisUncertaintySec=null, "
            "baselineSec=1800, darkSet=null, peakCeilingFraction=null, exposureFinder=null, maxExposureSec=null, "
            "binning=null, otherSite=null, hostDisabled=false, visitCycle=null, visitDitherFrequencies=null, "
            "visitStartPhase=0)");
  r.host = testing::night::host("C/2023 A3", "T7");
  r.maxAirmass = 2.0;
  r.darkSet = TransitDarkSet{.gain = 100, .exposures = {30, 60}, .toType = NameSet{"offset"}};
  r.visitDitherFrequencies = std::vector<std::optional<std::int32_t>>{3, std::nullopt};
  const std::string t = r.text();
  // The host is written by its name alone, and the next check shows a whole-number double keeping
  // its decimal, 2.0.
  EXPECT_NE(t.find(", host=C/2023 A3, "), std::string::npos) << t;
  EXPECT_NE(t.find(", maxAirmass=2.0, "), std::string::npos) << t;
  EXPECT_NE(t.find(", darkSet=TransitDarkSet(gain=100, offset=null, readoutMode=null, temperatureC=null, "
                   "exposures=[30, 60], readoutModeName=null, toType=[offset], none=[], binning=null), "),
            std::string::npos)
      << t;
  EXPECT_NE(t.find(", visitDitherFrequencies=[3, null], "), std::string::npos) << t;
}

TEST(Reservation, Order) {
  const auto at = [](const char* targetId, std::int64_t start, const char* id) {
    Reservation r{.id = id, .kind = "transit", .targetId = targetId};
    r.startEpochSec = start;
    return r;
  };
  struct Case {
    Reservation a;
    Reservation b;
    int sign;
  };
  // In the last case a comparison of the UTF-8 bytes would give the opposite sign, because F0 is
  // greater than EF. In UTF-16 the first character begins with the surrogate D83D, which is less
  // than FF5E.
  const Case cases[] = {
      {at("T1", 5, "b"), at("T1", 5, "a"), 1},  // same target and start: by id
      {at("T1", 5, "a"), at("T1", 5, "a"), 0},
      {at("T1", 20, "a"), at("T2", 10, "a"), -1},  // target first
      {at("T1", 5, "z"), at("T1", 20, "a"), -1},   // then start
      {at("T", 5, "a"), at("T1", 5, "a"), -1},     // a prefix first
      // UTF-16 order: a character beyond U+FFFF (surrogates) before U+FF5E.
      {at("\xF0\x9F\x98\x80", 5, "a"), at("\xEF\xBD\x9E", 5, "a"), -1},
  };
  for (const Case& c : cases) {
    const int got = compareReservations(c.a, c.b);
    // Only the sign is promised by the comparison, so a result of any size is reduced to -1, 0 or
    // 1 before it is checked.
    EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.a.targetId << "/" << c.a.id << " vs " << c.b.targetId << "/"
                                             << c.b.id;
  }
}

// Every field takes part in equality and hashing; the kept visit plans do not.
TEST(Reservation, EqualityCoversEveryField) {
  auto base = visit();
  // The base has a host and a cycle so that removing or replacing them below is a real change.
  base.host = testing::night::host("Host", "T7");
  base.visitCycle = cycleOf({{"L", 1}});
  // One change per entry, each to a value the base does not hold. Several of them tell an empty or
  // zero value from an absent one, such as a maxExposureSec of 0, an empty dither list and a
  // default dark set. A new field needs an entry here.
  const std::vector<std::function<void(Reservation&)>> changes = {
      [](Reservation& r) { r.id = "v2"; },
      [](Reservation& r) { r.kind = "transit"; },
      [](Reservation& r) { r.targetId = "T8"; },
      [](Reservation& r) { r.host = testing::night::host("Other", "T7"); },
      [](Reservation& r) { r.host.reset(); },
      [](Reservation& r) { r.startEpochSec += 1; },
      [](Reservation& r) { r.endEpochSec += 1; },
      [](Reservation& r) { r.filterName = "R"; },
      [](Reservation& r) { r.exposureSeconds = 60; },
      [](Reservation& r) { r.planetName = "b"; },
      [](Reservation& r) { r.maxAirmass = 2.0; },
      [](Reservation& r) { r.allowsMeridianFlip = true; },
      [](Reservation& r) { r.hostRefusal = "x"; },
      [](Reservation& r) { r.hostName = "x"; },
      [](Reservation& r) { r.defocusSteps = 10; },
      [](Reservation& r) { r.defaultFilterName = "V"; },
      [](Reservation& r) { r.predictedIngressEpochSec = 1; },
      [](Reservation& r) { r.predictedEgressEpochSec = 1; },
      [](Reservation& r) { r.ephemerisUncertaintySec = 1; },
      [](Reservation& r) { r.baselineSec = 3600; },
      [](Reservation& r) { r.darkSet = TransitDarkSet{}; },
      [](Reservation& r) { r.peakCeilingFraction = 0.7; },
      [](Reservation& r) { r.exposureFinder = "pick"; },
      [](Reservation& r) { r.maxExposureSec = 0; },
      [](Reservation& r) { r.binning = 2; },
      [](Reservation& r) { r.otherSite = "x"; },
      [](Reservation& r) { r.hostDisabled = true; },
      [](Reservation& r) { r.visitCycle = cycleOf({{"L", 2}}); },
      [](Reservation& r) { r.visitDitherFrequencies = std::vector<std::optional<std::int32_t>>{}; },
      [](Reservation& r) { r.visitStartPhase = 1; },
  };
  for (std::size_t i = 0; i < changes.size(); ++i) {
    const Reservation changed = base.with(changes[i]);
    EXPECT_NE(changed, base) << "change " << i;
    // Unequal objects may in general share a hash. For these fixed values a difference shows that
    // the field does feed the hash.
    EXPECT_NE(std::hash<Reservation>{}(changed), std::hash<Reservation>{}(base)) << "change " << i;
  }

  auto same = base;
  same.host = testing::night::host("Host", "T7");  // another object with the same values
  (void)same.visitPlans();
  EXPECT_EQ(same, base);
  EXPECT_EQ(std::hash<Reservation>{}(same), std::hash<Reservation>{}(base));
  auto nan = base;
  // NaN is not equal to itself under the built-in ==, so a plain comparison of doubles would make
  // an unchanged copy differ from its source.
  nan.maxAirmass = std::nan("");
  EXPECT_EQ(nan, nan.with([](Reservation&) {}));
}

}  // namespace
}  // namespace vesperline
