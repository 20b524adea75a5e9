/*
 * Checks how a session turns its reservations into verdicts and walls, a wall being the stretch of
 * a night kept for a reservation that passed. sessionOf sorts the reservations and builds the
 * session; reservationWalls() then gives one verdict per reservation in that sorted order and one
 * wall for each that passed. The tests go from the order and wording of the checks through time
 * texts, sky samples, meridian margins and the choice of night to overlaps and reservations
 * already under way. The last one compares the overlap queries with a plain scan over generated
 * sets.
 */
#include <gtest/gtest.h>

#include <functional>

#include "ReservationTesting.h"
#include "astronomy/AltAzCalculator.h"
#include "model/Reservation.h"
#include "support/text/NumberText.h"

namespace vesperline {
namespace {

namespace night = testing::night;
using night::at;

// The text of the default window from 20:00 to 21:00. Cases that move either end spell out their
// own.
const std::string WINDOW = "2024-01-15 20:00\u201321:00 UTC";

// Builds a session the way the walls expect it, with the reservations sorted by target id, start
// and id. Indexes into verdicts follow this order, not the order in which a test lists its
// reservations.
ImagingSession sessionOf(ImagingSession::Fields f, std::vector<Reservation> reservations) {
  // A stable sort keeps records that compare equal in the order they were given, which the case
  // with two identical reservations relies on.
  std::stable_sort(reservations.begin(), reservations.end(),
                   [](const Reservation& a, const Reservation& b) { return compareReservations(a, b) < 0; });
  f.reservations = std::move(reservations);
  // This layout never places a frame, yet visits are still walled below, so a verdict does not
  // depend on whether the exposures fit.
  return ImagingSession(std::move(f), std::make_shared<const night::NoFrames>());
}

// The verdict of a single reservation 20:00-21:00 on a host that passes every sky check,
// after `change` has been applied to the reservation and the session.
ReservationVerdict verdictOf(const std::function<void(Reservation&, ImagingSession::Fields&)>& change) {
  auto f = night::fields();
  auto r = night::reservation("r1", "transit", night::host("Host 1", "h1"), at(20), at(21));
  // The change has to come before the session is built, because the session takes its own copies
  // of the fields and the reservation.
  change(r, f);
  const auto s = sessionOf(f, {r});
  // The verdict is returned by value, since the session that holds the walls ends with this
  // function.
  return s.reservationWalls().verdicts.at(0);
}

// Formats the altitude to one decimal, as the verdict text does, so the expected text follows the
// calculator instead of a number written by hand.
std::string altitudeText(double raDeg, double decDeg, std::int64_t t) {
  return text::formatFixed(AltAzCalculator::altitudeDeg(raDeg, decDeg, night::SITE, t), 1);
}

// Each verdict code reached by one case, in the order the checks run; most cases also
// break a later check, which must not be the one reported.
TEST(ReservationWalls, VerdictTable) {
  const TargetRef comet = night::host("Comet", "c1");
  const auto visitOnComet = [comet](Reservation& r, ImagingSession::Fields& f) {
    r.kind = "visit";
    r.host = comet;
    r.targetId = "c1";
    // A visit is accepted only on a host that has a motion entry; the still track supplies one
    // without moving the host off its position.
    f.motions = {night::still(comet)};
    // Ha occurs twice in the cycle, so the text about switched-off filters has to name each filter
    // once.
    r.visitCycle = night::cycleOf({{"Ha", 1}, {"OIII", 1}, {"Ha", 1}});
  };
  // Both hosts fail at the first sample already, so the values and the time in the texts are those
  // of 20:00, the window's start.
  const std::string lowAlt = altitudeText(night::NOON_RA, -60.0, at(20));
  const double highAirmass = AirmassCalculator::airmass(AltAzCalculator::altitudeDeg(night::NOON_RA, 75.0, night::SITE, at(20)));

  // A code of nullopt stands for a reservation that is walled; line is the complete text, so a
  // change of wording fails here too.
  struct Case {
    std::function<void(Reservation&, ImagingSession::Fields&)> change;
    std::optional<std::string> code;
    std::string line;
  };
  const std::string bad = "reservation infeasible: ";
  const Case cases[] = {
      {[](Reservation& r, ImagingSession::Fields&) {
         // The capital T alone makes the kind unknown. The other site is the later rule, and its
         // sentence must not appear.
         r.kind = "Transit";
         r.otherSite = "it belongs to the site 'Away'";
       },
       "unknown-kind",
       bad + "Host 1 " + WINDOW + " \u2014 its kind \"Transit\" is not one this Vesperline plans, so it is ignored"},
      {[](Reservation& r, ImagingSession::Fields&) {
         r.otherSite = "it belongs to the site 'Away'";
         r.hostDisabled = true;
       },
       "other-site", bad + "Host 1 " + WINDOW + " \u2014 it belongs to the site 'Away'"},
      {[](Reservation& r, ImagingSession::Fields&) {
         // With the host object gone as well, the label has to come from hostName, and the
         // disabled host is reported before the missing one.
         r.hostDisabled = true;
         r.host.reset();
         r.hostName = "Gone";
       },
       "host-disabled", bad + "Gone " + WINDOW + " \u2014 its host target is disabled"},
      {[](Reservation& r, ImagingSession::Fields&) {
         // The refusal explains why there is no host. Without it, as in the next case, the same
         // missing host is reported as not being in the config.
         r.host.reset();
         r.hostRefusal = "it moves too fast";
       },
       "host-refused", bad + "target h1 " + WINDOW + " \u2014 its host cannot be planned \u2014 it moves too fast"},
      {[](Reservation& r, ImagingSession::Fields&) { r.host.reset(); }, "no-host",
       bad + "target h1 " + WINDOW + " \u2014 its host target (id h1) is not in this config"},
      {[](Reservation& r, ImagingSession::Fields&) {
         // The host has no motion entry and the window is empty; the host is checked first, so the
         // inverted window goes unreported.
         r.kind = "visit";
         r.endEpochSec = r.startEpochSec;
       },
       "visit-needs-moving-host",
       bad + "Host 1 2024-01-15 20:00\u201320:00 UTC \u2014 Host 1 is not a comet or asteroid, and a visit is "
             "reserved only for one"},
      {[&](Reservation& r, ImagingSession::Fields& f) {
         visitOnComet(r, f);
         r.visitCycle.reset();
       },
       "no-exposures", bad + "Comet " + WINDOW + " \u2014 it has no exposures this Vesperline can read"},
      {[&](Reservation& r, ImagingSession::Fields& f) {
         visitOnComet(r, f);
         // With both filters off the text joins them with "and" and uses the plural. The empty
         // window is a later check and stays unreported.
         f.unavailableFilters = {"Ha", "OIII"};
         r.endEpochSec = r.startEpochSec;
       },
       "filters-off",
       bad + "Comet 2024-01-15 20:00\u201320:00 UTC \u2014 it uses Ha and OIII, which are switched off for planning"},
      {[&](Reservation& r, ImagingSession::Fields& f) {
         visitOnComet(r, f);
         // SII is switched off too, but the cycle does not use it, so only Ha is named and the
         // verb is singular.
         f.unavailableFilters = {"Ha", "SII"};
       },
       "filters-off", bad + "Comet " + WINDOW + " \u2014 it uses Ha, which is switched off for planning"},
      {[](Reservation& r, ImagingSession::Fields&) { r.endEpochSec = r.startEpochSec; }, "window-inverted",
       bad + "Host 1 2024-01-15 20:00\u201320:00 UTC \u2014 the window ends before it starts"},
      {[](Reservation& r, ImagingSession::Fields& f) {
         f.twilightRanges = {{at(20, 30), night::darkness().last}};  // a replan from 20:30
         r.host = night::host("Host 1", "h1", night::NOON_RA, -60.0);  // and below the floor
       },
       "before-planned-start",
       bad + "Host 1 " + WINDOW + " \u2014 it starts before the part of the night being planned (from 20:30 UTC)"},
      {[](Reservation& r, ImagingSession::Fields& f) {  // starts before and ends after: the start is reported
         f.twilightRanges = {{at(20, 30), at(20, 45)}};
         (void)r;
       },
       "before-planned-start",
       bad + "Host 1 " + WINDOW + " \u2014 it starts before the part of the night being planned (from 20:30 UTC)"},
      {[](Reservation&, ImagingSession::Fields& f) { f.twilightRanges = {{night::darkness().first, at(20, 45)}}; },
       "after-planned-end",
       bad + "Host 1 " + WINDOW +
           " \u2014 it runs past the end of the part of the night being planned (to 20:45 UTC)"},
      {[](Reservation& r, ImagingSession::Fields&) { r.startEpochSec = at(18); }, "outside-darkness",
       bad + "Host 1 2024-01-15 18:00\u201321:00 UTC \u2014 it runs outside darkness (astronomical twilight "
             "18:22\u201305:56 UTC)"},
      {[](Reservation& r, ImagingSession::Fields& f) {
         f.criteria.twilightType = TwilightType::NAUTICAL;
         // The planned range moves along with the twilight type, so that it begins at nautical
         // darkness, 17:43. A start at 17:00 is then reported against that darkness and not
         // against the astronomical one.
         f.twilightRanges = {night::darkness(TwilightType::NAUTICAL)};
         r.startEpochSec = at(17);
       },
       "outside-darkness",
       bad + "Host 1 2024-01-15 17:00\u201321:00 UTC \u2014 it runs outside darkness (nautical twilight "
             "17:43\u201306:35 UTC)"},
      {[](Reservation& r, ImagingSession::Fields&) { r.host = night::host("Low", "h1", night::NOON_RA, -60.0); },
       "below-altitude-floor",
       bad + "Low " + WINDOW + " \u2014 Low is below the altitude floor at 20:00 UTC (" + lowAlt +
           "\u00B0 against 20.0\u00B0)"},
      {[](Reservation& r, ImagingSession::Fields&) { r.maxAirmass = 1.0; }, "above-max-airmass",
       bad + "Host 1 " + WINDOW + " \u2014 the airmass reaches " + text::formatFixed(highAirmass, 2) +
           " at 20:00 UTC, above the maximum 1.00"},
      {[](Reservation& r, ImagingSession::Fields&) {
         // This host culminates at about 22:00, just where the window is made to end, which is
         // well within the 15 minutes to be kept clear.
         r.host = night::host("Host 1", "h1", night::TEN_PM_RA);
         r.endEpochSec = at(22);
       },
       "crosses-meridian",
       bad + "Host 1 2024-01-15 20:00\u201322:00 UTC \u2014 it crosses the meridian at 22:00 UTC (windows must stay "
             "15 min clear of it until NINA's flip timing is known)"},
      // Passing: a transit allowed to flip, a visit across the meridian, a plain transit.
      {[](Reservation& r, ImagingSession::Fields&) {
         r.host = night::host("Host 1", "h1", night::TEN_PM_RA);
         r.endEpochSec = at(22);
         // Host and window are those of the refused case above; this flag alone lets the
         // reservation pass.
         r.allowsMeridianFlip = true;
       },
       std::nullopt, "reserved for Host 1 2024-01-15 20:00\u201322:00 UTC"},
      {[&](Reservation& r, ImagingSession::Fields& f) {
         visitOnComet(r, f);
         r.host = night::host("Comet", "c1", night::TEN_PM_RA);
         // The host was replaced after visitOnComet had set up the motion, so the entry has to be
         // made again for the new position. The target id stays c1. A visit is not held to the
         // meridian margin.
         f.motions = {night::still(r.host)};
         r.endEpochSec = at(22);
       },
       std::nullopt, "reserved for Comet 2024-01-15 20:00\u201322:00 UTC"},
      {[](Reservation&, ImagingSession::Fields&) {}, std::nullopt, "reserved for Host 1 " + WINDOW},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const ReservationVerdict v = verdictOf(c.change);
    EXPECT_EQ(v.problemId, c.code) << "case " << i;
    EXPECT_EQ(v.line(), c.line) << "case " << i;
    // Refused reservations are given a night as well: the window's midpoint decides it, not the
    // outcome of the checks.
    EXPECT_EQ(v.nightIndex, 0) << "case " << i;
    EXPECT_EQ(v.walled(), !c.code) << "case " << i;
  }
}

TEST(ReservationWalls, TimeTexts) {
  const std::int64_t d = text::LocalDate{2026, 3, 14}.epochDay() * 86400;
  // The date is written once while both ends fall on the same day.
  EXPECT_EQ(ReservationWalls::windowText(d + 21 * 3600 + 5 * 60, d + 23 * 3600 + 40 * 60),
            "2026-03-14 21:05\u201323:40 UTC");
  // 25:10 counted from the 14th is 01:10 on the 15th, so the end needs a date of its own.
  EXPECT_EQ(ReservationWalls::windowText(d + 23 * 3600 + 30 * 60, d + 25 * 3600 + 10 * 60),
            "2026-03-14 23:30\u20132026-03-15 01:10 UTC");
  // Seconds are cut off, not rounded: 59 s after midnight is still 00:00.
  EXPECT_EQ(ReservationWalls::hhmm(d + 59), "00:00");
  EXPECT_EQ(ReservationWalls::hhmm(-1), "23:59");  // before 1970: the day is floored
  // Dividing -60 by 86400 toward zero would give day 0, 1970-01-01. Only a floored division puts
  // both ends on the last day of 1969.
  EXPECT_EQ(ReservationWalls::windowText(-60, -1), "1969-12-31 23:59\u201323:59 UTC");
  EXPECT_EQ(ReservationWalls::windowText(-60, 0), "1969-12-31 23:59\u20131970-01-01 00:00 UTC");
}

// Two numbers that would look alike are given more decimals until they differ. 38.0 and 38.04 both
// read 38.0 at one decimal, so both are written with two. Equal numbers never differ, and for them
// the search ends at six decimals.
TEST(ReservationWalls, DistinctPair) {
  using Pair = std::pair<std::string, std::string>;
  EXPECT_EQ(ReservationWalls::distinctPair(38.0, 38.04, 1), (Pair{"38.00", "38.04"}));
  EXPECT_EQ(ReservationWalls::distinctPair(2.0, 2.0, 2), (Pair{"2.000000", "2.000000"}));
  // At one decimal 19.96 rounds to 20.0 and would look the same as the limit it misses.
  EXPECT_EQ(ReservationWalls::distinctPair(19.96, 20.0, 1), (Pair{"19.96", "20.00"}));
  // 2.25 lies exactly between two results, and rounding half to even would give 2.2.
  EXPECT_EQ(ReservationWalls::distinctPair(2.25, 2.0, 1), (Pair{"2.3", "2.0"}));  // half up on the shortest decimal
  // A starting precision above six is used as it stands: seven decimals are enough to tell these
  // two apart.
  EXPECT_EQ(ReservationWalls::distinctPair(1.0, 1.0000001, 7), (Pair{"1.0000000", "1.0000001"}));
  EXPECT_EQ(ReservationWalls::distinctPair(1.0, 1.0, 8), (Pair{"1.00000000", "1.00000000"}));  // one formatting
}

TEST(ReservationWalls, SkySamples) {
  const auto f = night::fields();
  // The session holds no reservations; a sample needs only its site and criteria.
  const ImagingSession s(f);
  const auto high = night::host("High", "h");  // 35..65 degrees all night
  const double altitude = AltAzCalculator::altitudeDeg(high->dso.raDeg, high->dso.decDeg, night::SITE, at(20));
  const double airmass = AirmassCalculator::airmass(altitude);

  auto sample = ReservationWalls::sampleAt(*high, at(20), airmass, s);
  EXPECT_EQ(sample.altitudeDeg, altitude);
  EXPECT_FALSE(sample.problemId);  // an airmass equal to the maximum passes
  EXPECT_FALSE(sample.sentence);
  // nextafter gives the largest double below the airmass, so this pair of checks fixes the
  // comparison at the exact value: equal passes, one step less fails.
  sample = ReservationWalls::sampleAt(*high, at(20), std::nextafter(airmass, 0.0), s);
  EXPECT_EQ(sample.problemId, "above-max-airmass");

  // Here the floor is set to the very altitude of the sample, and in the next session one step
  // above it, which tests that limit just as sharply.
  const auto atFloor = s.with([&](ImagingSession::Fields& x) { x.criteria.minAltitudeDeg = altitude; });
  EXPECT_FALSE(ReservationWalls::sampleAt(*high, at(20), 38.0, atFloor).problemId);  // at the floor passes
  const auto aboveFloor =
      s.with([&](ImagingSession::Fields& x) { x.criteria.minAltitudeDeg = std::nextafter(altitude, 90.0); });
  sample = ReservationWalls::sampleAt(*high, at(20), 1.0, aboveFloor);
  EXPECT_EQ(sample.problemId, "below-altitude-floor");  // the floor is tested before the airmass
  ASSERT_TRUE(sample.problem());
  EXPECT_EQ(sample.problem()->code, "below-altitude-floor");

  // A host at 3 degrees has the capped airmass 38: only a maximum from 38 up lets it pass.
  EXPECT_EQ(AirmassCalculator::airmass(3.0), 38.0);
  // A floor of -90 can never be missed, which leaves the airmass as the only check that can fail.
  const auto low = s.with([](ImagingSession::Fields& x) { x.criteria.minAltitudeDeg = -90.0; });
  const auto sinking = night::host("Sinking", "s", night::NOON_RA, 26.4);  // about 3 degrees up at 20:00
  sample = ReservationWalls::sampleAt(*sinking, at(20), 37.99, low);
  // These two guard the premise. If the host stood higher, its airmass would not be the capped 38
  // and the checks after them would prove nothing.
  ASSERT_GT(sample.altitudeDeg, 2.0);
  ASSERT_LT(sample.altitudeDeg, 4.0);
  EXPECT_EQ(sample.problemId, "above-max-airmass");
  EXPECT_FALSE(ReservationWalls::sampleAt(*sinking, at(20), ReservationWalls::NO_AIRMASS_LIMIT, low).problemId);

  // Without a maximum of its own a reservation may reach airmass 2.0.
  auto f2 = night::fields();
  // At about 26 degrees the host would pass the usual floor of 20; a floor of 0 removes it from
  // the question altogether.
  f2.criteria.minAltitudeDeg = 0.0;
  const auto x2 = night::host("Near two", "n", night::NOON_RA, 55.0);  // about 26 degrees, sinking
  const double alt2 = AltAzCalculator::altitudeDeg(x2->dso.raDeg, x2->dso.decDeg, night::SITE, at(20));
  ASSERT_GT(AirmassCalculator::airmass(alt2), 2.0);
  // One minute is enough, since the host is already above airmass 2 at the first sample.
  auto r = night::reservation("r", "transit", x2, at(20), at(20, 1));
  EXPECT_EQ(sessionOf(f2, {r}).reservationWalls().verdicts[0].problemId, "above-max-airmass");
  // A maximum set on the reservation replaces the default of 2.0, even when it is looser.
  r.maxAirmass = ReservationWalls::NO_AIRMASS_LIMIT;
  EXPECT_EQ(sessionOf(f2, {r}).reservationWalls().verdicts[0].problemId, std::nullopt);
}

// Samples lie at the wall start, every 60 s after it and at the end itself.
TEST(ReservationWalls, SamplesReachTheWindowsEnd) {
  auto f = night::fields();
  const auto host = night::host("Sinking", "h", night::NOON_RA, 55.0);
  f.criteria.minAltitudeDeg = -90.0;
  // The maximum is the airmass at the window's last second; the host sinks, so only that
  // sample can fail and only when the maximum lies just below it.
  const std::int64_t end = at(20, 1, 1);
  const double last = AirmassCalculator::airmass(AltAzCalculator::altitudeDeg(host->dso.raDeg, host->dso.decDeg, night::SITE, end));
  const double before = AirmassCalculator::airmass(AltAzCalculator::altitudeDeg(host->dso.raDeg, host->dso.decDeg, night::SITE, at(20, 1)));
  ASSERT_GT(last, before);
  auto r = night::reservation("r", "transit", host, at(20), end);
  // One step below the last airmass. The sample at 20:01:00 is lower and passes, so a refusal can
  // only come from the sample at the end.
  r.maxAirmass = std::nextafter(last, 0.0);
  EXPECT_EQ(sessionOf(f, {r}).reservationWalls().verdicts[0].problemId, "above-max-airmass");
  r.maxAirmass = last;
  EXPECT_EQ(sessionOf(f, {r}).reservationWalls().verdicts[0].problemId, std::nullopt);
}

TEST(ReservationWalls, MeridianMargins) {
  const ImagingSession s(night::fields());
  const auto host = night::host("Host", "h", night::TEN_PM_RA);
  // The search runs an hour to either side of the expected culmination at about 22:00, and the
  // result then serves as the reference for the margins.
  const auto crossing = ReservationWalls::meridianCrossing(*host, at(21), at(23), s);
  ASSERT_TRUE(crossing);
  EXPECT_NEAR(static_cast<double>(*crossing), static_cast<double>(at(22)), 60.0);
  const std::int64_t c = *crossing;
  // Computed from the position at the window start, so a window's own start moves it by
  // a second at most.
  EXPECT_EQ(ReservationWalls::meridianCrossing(*host, c - 3600, c - 900, s).value_or(0) - c, 0);
  // The margin is 900 s. A window that ends 900 s before the crossing is still caught and one that
  // ends 902 s before is not; the second between them is left open because the computed crossing
  // can shift by that much.
  EXPECT_FALSE(ReservationWalls::meridianCrossing(*host, c - 3600, c - 902, s));
  // The same margin holds behind the crossing: a start 899 s after it is too close, a start 902 s
  // after it is clear.
  EXPECT_TRUE(ReservationWalls::meridianCrossing(*host, c + 899, c + 3600, s));
  EXPECT_FALSE(ReservationWalls::meridianCrossing(*host, c + 902, c + 3600, s));
  // The crossing a sidereal day away counts as well.
  EXPECT_TRUE(ReservationWalls::meridianCrossing(*host, c + ReservationWalls::SIDEREAL_DAY_SEC - 100,
                                                 c + ReservationWalls::SIDEREAL_DAY_SEC + 100, s));
}

TEST(ReservationWalls, NightsByTheWindowsMidpoint) {
  auto f = night::fields();
  const TwilightRange second = NightCalculator::twilightRange(night::DATE.plusDays(1), night::SITE,
                                                              TwilightType::ASTRONOMICAL);
  f.twilightRanges = {second, night::darkness()};  // out of order: nights are sorted by start
  const auto h = night::host("Host", "h");
  const std::vector<Reservation> rs = {
      // Midpoint 06:00 on the 16th, before noon: the night of the 15th, though it runs past its dawn.
      night::reservation("a", "transit", h, at(29), at(31)),
      // Midpoint 12:00 on the 16th: the night of the 16th, outside its darkness.
      night::reservation("b", "transit", h, at(35), at(37)),
      night::reservation("c", "transit", h, at(24 + 20), at(24 + 21)),  // inside the second night
      night::reservation("d", "transit", h, at(72 + 20), at(72 + 21)),  // a night not planned
  };
  const auto s = sessionOf(f, rs);
  const auto& w = s.reservationWalls();
  // All four share one target, so the session sorts them by start and the verdicts come in the
  // order a, b, c, d.
  ASSERT_EQ(w.verdicts.size(), 4u);
  EXPECT_EQ(w.verdicts[0].nightIndex, 0);
  EXPECT_EQ(w.verdicts[0].problemId, "outside-darkness");
  // A midpoint of exactly noon already belongs to the night that begins that day, so b counts to
  // index 1, although its window lies far before that night's darkness.
  EXPECT_EQ(w.verdicts[1].nightIndex, 1);
  EXPECT_EQ(w.verdicts[1].problemId, "outside-darkness");
  EXPECT_EQ(w.verdicts[2].nightIndex, 1);
  EXPECT_TRUE(w.verdicts[2].walled());
  // d falls in no planned night. That is not a problem to report: the verdict has neither a code
  // nor a line, and it is not walled either.
  EXPECT_FALSE(w.verdicts[3].inHorizon());
  EXPECT_FALSE(w.verdicts[3].line());
  EXPECT_FALSE(w.verdicts[3].problemId);
  ASSERT_EQ(w.walls.size(), 1u);
  EXPECT_EQ(w.walls[0].nightIndex, 1);
  EXPECT_EQ(w.walls[0].nightStartEpochSec, second.first);
  // One line each for a, b and c; d stays silent.
  EXPECT_EQ(w.lines().size(), 3u);
  EXPECT_EQ(w.text(), "ReservationWalls(walled=1, verdicts=4)");

  // Reservations that fall in no night: verdicts, but no walls and no lines.
  const auto none = sessionOf(f, {rs[3]});
  // Empty refers to the walls: the session still holds one verdict, as the text below shows.
  EXPECT_TRUE(none.reservationWalls().isEmpty());
  EXPECT_TRUE(none.reservationWalls().lines().empty());
  EXPECT_EQ(none.reservationWalls().text(), "ReservationWalls(walled=0, verdicts=1)");
  auto noNights = night::fields();
  // With no planned night at all, even the window that was walled above has no night to belong to.
  noNights.twilightRanges = {};
  EXPECT_FALSE(sessionOf(noNights, {rs[2]}).reservationWalls().verdicts[0].inHorizon());
}

TEST(ReservationWalls, OverlapsAndOrder) {
  const auto a = night::host("Host A", "a");
  const auto b = night::host("Host B", "b");
  const auto f = night::fields();

  // The earlier start wins, whatever the session's order (by target id) says.
  auto s = sessionOf(f, {night::reservation("r1", "transit", a, at(22, 30), at(23, 30)),
                         night::reservation("r2", "transit", b, at(22), at(23))});
  // This refers into the current session, and s is assigned a new one below, so v may be read only
  // up to that point.
  auto& v = s.reservationWalls().verdicts;
  EXPECT_EQ(v[0].reservation.id, "r1");  // the session's order
  EXPECT_EQ(v[0].line(), "reservation infeasible: Host A 2024-01-15 22:30\u201323:30 UTC \u2014 it overlaps the "
                         "reservation for Host B 2024-01-15 22:00\u201323:00 UTC");
  // r2 begins at 22:00 and is placed first; r1 comes half an hour later and gives way, although
  // its target sorts ahead.
  EXPECT_TRUE(v[1].walled());

  // Windows that only touch are both walled; walls come sorted by start.
  s = sessionOf(f, {night::reservation("r1", "transit", a, at(23), at(24)),
                    night::reservation("r2", "transit", b, at(22), at(23))});
  ASSERT_EQ(s.reservationWalls().walls.size(), 2u);
  // The verdicts keep the session's order, but the walls are in order of time, so r2 comes first
  // here.
  EXPECT_EQ(s.reservationWalls().walls[0].reservation.id, "r2");
  EXPECT_EQ(s.reservationWalls().walls[1].reservation.id, "r1");
  // Two full hours: the shared instant at 23:00 counts for neither twice.
  EXPECT_EQ(s.reservationWalls().totalWalledSec, 7200);
  // One second more and the later one overlaps.
  s = sessionOf(f, {night::reservation("r1", "transit", a, at(23) - 1, at(24)),
                    night::reservation("r2", "transit", b, at(22), at(23))});
  // r1 now begins at 22:59:59, inside the window of r2. Its verdict is at index 0 because its
  // target id sorts first.
  EXPECT_EQ(s.reservationWalls().verdicts[0].problemId, "overlaps-reservation");

  // Equal starts: the smaller id is checked first and wins, even on another host.
  s = sessionOf(f, {night::reservation("y", "transit", a, at(22), at(23)),
                    night::reservation("x", "transit", b, at(22), at(22, 30))});
  // The record y has the smaller target id and so the first verdict, but x has the smaller id and
  // takes the time.
  EXPECT_EQ(s.reservationWalls().verdicts[0].problemId, "overlaps-reservation");
  EXPECT_TRUE(s.reservationWalls().verdicts[1].walled());

  // Two records equal field by field keep verdicts of their own.
  const auto twin = night::reservation("t", "transit", a, at(21), at(21, 30));
  s = sessionOf(f, {twin, twin});
  // Verdicts belong to positions in the list. Looked up by value, both twins would get the same
  // answer; instead the first is walled and stands in the way of the second.
  EXPECT_TRUE(s.reservationWalls().verdicts[0].walled());
  EXPECT_EQ(s.reservationWalls().verdicts[1].problemId, "overlaps-reservation");
}

// A reservation already under way when the planned part begins is walled from there on,
// when it began in darkness; otherwise it keeps its own start and is checked with it.
TEST(ReservationWalls, WallStartOfReservationsUnderWay) {
  const auto comet = night::host("Comet", "c");
  auto f = night::fields();
  f.motions = {night::still(comet)};
  // Planning starts at 20:00, long after dark, as it does when a night is planned again while it
  // is running.
  f.twilightRanges = {{at(20), night::darkness().last}};
  auto visit = night::reservation("v", "visit", comet, at(19), at(21));
  visit.visitCycle = night::cycleOf({{"L", 1}});
  auto s = sessionOf(f, {visit});
  ASSERT_EQ(s.reservationWalls().walls.size(), 1u);
  const ReservationWall& wall = s.reservationWalls().walls[0];
  // The hour from 19:00 to 20:00 is already past, so the wall is cut to 20:00 and lasts 3600 s,
  // not 7200.
  EXPECT_EQ(wall.startEpochSec, at(20));
  EXPECT_EQ(wall.endEpochSec, at(21));
  EXPECT_EQ(wall.durationSec(), 3600);
  // A wall's night starts at the planned part, not at dusk.
  EXPECT_EQ(wall.nightStartEpochSec, at(20));
  // The text still shows the window as it was reserved, not the shortened wall.
  EXPECT_EQ(s.reservationWalls().verdicts[0].line(), "reserved for Comet 2024-01-15 19:00\u201321:00 UTC");

  visit.startEpochSec = at(18);  // began before darkness (18:22)
  s = sessionOf(f, {visit});
  EXPECT_EQ(s.reservationWalls().verdicts[0].problemId, "outside-darkness");

  // A transit whose ingress has passed keeps its own start; one still waiting for it is walled.
  auto transit = night::reservation("t", "transit", night::host("Host", "h"), at(19), at(21));
  transit.predictedIngressEpochSec = at(19, 30);
  // The ingress at 19:30 lies before the planned start of 20:00, so the transit is not carried on;
  // it is checked with its own start at 19:00 and refused.
  EXPECT_EQ(sessionOf(f, {transit}).reservationWalls().verdicts[0].problemId, "before-planned-start");
  // With the ingress at 20:30 still ahead, the same window is accepted and walled from 20:00.
  transit.predictedIngressEpochSec = at(20, 30);
  s = sessionOf(f, {transit});
  ASSERT_EQ(s.reservationWalls().walls.size(), 1u);
  EXPECT_EQ(s.reservationWalls().walls[0].startEpochSec, at(20));
  // The overlap check uses the wall start: a wall ending at the planned start is no obstacle.
  transit.predictedIngressEpochSec = std::nullopt;
  transit.startEpochSec = at(21);
  transit.endEpochSec = at(22);
  // The visit is walled from 20:00 to 21:00 and the transit starts at 21:00, so the two only
  // touch.
  visit.startEpochSec = at(19);
  s = sessionOf(f, {visit, transit});
  EXPECT_EQ(s.reservationWalls().walls.size(), 2u);
}

TEST(ReservationWalls, OverlapSecondsAndTheFirstWallInTheWay) {
  const auto f = night::fields();
  const auto h = night::host("Host", "h");
  const auto s = sessionOf(f, {night::reservation("a", "transit", h, at(20), at(21)),
                               night::reservation("b", "transit", h, at(22), at(22, 30))});
  const auto& w = s.reservationWalls();
  ASSERT_EQ(w.walls.size(), 2u);
  const std::int64_t start = w.walls[0].startEpochSec;
  EXPECT_EQ(w.overlapSec(start - 600, start), 0);
  // The end of a query is exclusive: stopping at the wall's start overlaps by nothing, one second
  // later by exactly 1.
  EXPECT_EQ(w.overlapSec(start - 600, start + 1), 1);
  EXPECT_EQ(w.overlapSec(at(19), at(23)), 3600 + 1800);
  // From 20:30 to 21:00 are 1800 s in the first wall, and from 22:00 to 22:10 are 600 s in the
  // second.
  EXPECT_EQ(w.overlapSec(at(20, 30), at(22, 10)), 1800 + 600);
  EXPECT_EQ(w.overlapSec(at(21), at(22)), 0);
  EXPECT_EQ(w.wallOverlapping(at(21), at(22)), nullptr);  // touches both, enters neither
  // With both walls in the way the earlier one is returned, as a pointer into walls, so the test
  // compares addresses.
  EXPECT_EQ(w.wallOverlapping(at(19), at(23)), &w.walls[0]);
  EXPECT_EQ(w.wallOverlapping(at(21), at(22) + 1), &w.walls[1]);
  EXPECT_EQ(w.totalWalledSec, 5400);

  const ImagingSession empty(f);
  EXPECT_EQ(empty.reservationWalls().overlapSec(at(19), at(23)), 0);
  // A session without reservations gives the shared empty value, and the queries on it answer 0
  // without a special case for the caller.
  EXPECT_EQ(empty.reservationWalls(), ReservationWalls::NONE());
  EXPECT_EQ(empty.reservationWalls().totalWalledSec, 0);
  EXPECT_TRUE(empty.reservationWalls().verdicts.empty());
  EXPECT_EQ(empty.reservationWalls().text(), "ReservationWalls(none)");
}

// Random small sets over two nights: the walls keep their invariants, and the quick
// overlap queries agree with a scan of every wall.
TEST(ReservationWalls, InvariantsOfRandomSets) {
  auto f = night::fields();
  const TwilightRange first = night::darkness();
  const TwilightRange second =
      NightCalculator::twilightRange(night::DATE.plusDays(1), night::SITE, TwilightType::ASTRONOMICAL);
  f.twilightRanges = {first, {second.first + 3600, second.last}};
  const std::vector<TargetRef> hosts = {night::host("A", "a"), night::host("B", "b"), night::host("C", "c")};
  // A fixed seed gives the same sets on every run, so a failure can be repeated.
  std::uint64_t state = 12345;
  const auto next = [&](std::uint64_t n) {
    // The unsigned product wraps around by definition. The result comes from the upper bits,
    // because the low bits of such a generator repeat after short cycles.
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::int64_t>((state >> 33) % n);
  };
  for (int round = 0; round < 12; ++round) {
    std::vector<Reservation> rs;
    const int count = 2 + static_cast<int>(next(6));
    for (int i = 0; i < count; ++i) {
      const std::int64_t start = at(17) + next(40) * 1800;  // 17:00 on the 15th .. 12:30 on the 16th
      // A factor from -1 to 3, so some windows are inverted or empty and must never become walls.
      const std::int64_t length = (next(5) - 1) * 1200;     // -20 .. 60 minutes
      auto r = night::reservation("r" + std::to_string(i), "transit", hosts[static_cast<std::size_t>(next(3))],
                                  start, start + length);
      // The ingress falls 0, 15 or 30 minutes after the start, or beyond the end of a short
      // window.
      r.predictedIngressEpochSec = start + next(3) * 900;
      rs.push_back(r);
    }
    const auto s = sessionOf(f, rs);
    const auto& w = s.reservationWalls();
    ASSERT_EQ(w.verdicts.size(), rs.size());
    std::int64_t total = 0;
    std::size_t walledVerdicts = 0;
    for (const auto& v : w.verdicts) walledVerdicts += v.walled() ? 1 : 0;
    // Verdicts and walls must tell the same story: as many walls as verdicts that say walled.
    ASSERT_EQ(walledVerdicts, w.walls.size());
    for (std::size_t i = 0; i < w.walls.size(); ++i) {
      const ReservationWall& wall = w.walls[i];
      // The night index can be used directly on these ranges because they were listed in order of
      // their start.
      const TwilightRange& range = f.twilightRanges[static_cast<std::size_t>(wall.nightIndex)];
      EXPECT_LE(range.first, wall.startEpochSec);
      EXPECT_LT(wall.startEpochSec, wall.endEpochSec);
      EXPECT_LE(wall.endEpochSec, range.last);
      if (i > 0) {
        // Walls are sorted and never overlap, though one may begin at the second the other ends;
        // the quick queries depend on this.
        EXPECT_LE(w.walls[i - 1].endEpochSec, wall.startEpochSec);
      }
      total += wall.durationSec();
      // The ids within a round are distinct, so equality finds the one verdict that belongs to
      // this wall.
      const auto verdict = std::find_if(w.verdicts.begin(), w.verdicts.end(), [&](const ReservationVerdict& v) {
        return v.walled() && v.reservation == wall.reservation;
      });
      // This has to be an ASSERT, since the next line reads through the iterator.
      ASSERT_NE(verdict, w.verdicts.end());
      EXPECT_EQ(verdict->nightIndex, wall.nightIndex);
    }
    EXPECT_EQ(w.totalWalledSec, total);
    for (int q = 0; q < 20; ++q) {
      // Queries start anywhere from 17:00 to 12:45 the next day and last 0 to 165 minutes, so
      // empty ones occur and must overlap nothing.
      const std::int64_t from = at(17) + next(80) * 900;
      const std::int64_t to = from + next(12) * 900;
      std::int64_t scanned = 0;
      const ReservationWall* firstHit = nullptr;
      for (const auto& wall : w.walls) {
        scanned += wall.overlapSec(from, to);
        // The walls are in order of time, so the first hit of the scan is the earliest wall the
        // query enters.
        if (!firstHit && wall.overlapSec(from, to) > 0) firstHit = &wall;
      }
      EXPECT_EQ(w.overlapSec(from, to), scanned);
      EXPECT_EQ(w.wallOverlapping(from, to), firstHit);
    }
  }
}

}  // namespace
}  // namespace vesperline
