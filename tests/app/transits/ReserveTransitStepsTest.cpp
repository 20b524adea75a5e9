/*
 * Checks the single steps behind a reservation without running the whole command: reading stored
 * windows, choosing the baseline to remember, wording host notes and refusals, and describing a
 * target as a possible host. The later tests need a real night, which marchNight computes once per
 * test as inputs plus a dark range. Windows are then placed relative to the start of that range,
 * so no clock time of dusk is written down. ReserveTransit::build is asked why an entry cannot
 * run, and TransitReserve is asked to try a candidate's window at a given host.
 */
#include <gtest/gtest.h>

#include <memory>

#include "app/transits/ReserveTransit.h"
#include "app/transits/TransitsCommand.h"
#include "astronomy/NightCalculator.h"

namespace vesperline::transits {
namespace {

// Sets just the id and the two window texts; either text may be absent or unreadable, which is
// what the window tests need.
ReservationConfig stored(std::optional<std::string> start, std::optional<std::string> end) {
  ReservationConfig r;
  r.id = "r";
  r.windowStartUtc = std::move(start);
  r.windowEndUtc = std::move(end);
  return r;
}

constexpr std::int64_t OCT21 = 1792540800;  // 2026-10-21T00:00:00Z

TEST(ReserveTransitSteps, StoredWindowsReadOverlapAndShow) {
  // Padding and lower-case t and z are accepted, and the fraction is cut, not rounded: 21:30:00.75
  // reads as 21 * 3600 + 1800 = 77400 s after midnight. The next line reaches the same instant
  // through its offset, 23:30 at +02:00. A text without a zone gives no value, since its instant
  // would be ambiguous.
  EXPECT_EQ(ReserveTransit::parse(std::string(" 2026-10-21t21:30:00.75z ")), OCT21 + 21 * 3600 + 1800);
  EXPECT_EQ(ReserveTransit::parse(std::string("2026-10-21T23:30:00+02:00")), OCT21 + 21 * 3600 + 1800);
  EXPECT_FALSE(ReserveTransit::parse(std::string("2026-10-21T22:00")));
  EXPECT_FALSE(ReserveTransit::parse(std::nullopt));

  const ReservationConfig r = stored("2026-10-21T21:00:00Z", "2026-10-21T22:00:00Z");
  const std::int64_t at22 = OCT21 + 22 * 3600;
  // The stored window ends at 22:00 and the asked one begins there. Ends are exclusive, so they do
  // not overlap; starting one second earlier, at 21:59:59, they do.
  EXPECT_FALSE(ReserveTransit::overlaps(r, at22, at22 + 3600));  // touching windows
  EXPECT_TRUE(ReserveTransit::overlaps(r, at22 - 1, at22 + 3600));
  EXPECT_EQ(ReserveTransit::windowOf(r), "2026-10-21 21:00\u201322:00 UTC");

  // The end has no zone, so the window cannot be read. It then overlaps nothing, even when asked
  // about 20:00 to 23:00, and is shown as its raw texts in parentheses, with "null" for an absent
  // one.
  const ReservationConfig zoneless = stored("2026-10-21T21:00:00Z", "2026-10-21T22:00");
  EXPECT_FALSE(ReserveTransit::overlaps(zoneless, at22 - 7200, at22 + 3600));
  EXPECT_EQ(ReserveTransit::windowOf(zoneless), "(2026-10-21T21:00:00Z\u20132026-10-21T22:00)");
  EXPECT_EQ(ReserveTransit::windowOf(stored(std::nullopt, "x")), "(null\u2013x)");
}

TEST(ReserveTransitSteps, RememberedBaseline) {
  SessionConfig none;
  SessionConfig sixty;
  sixty.transitBaselineMinutes = 60;
  struct Case {
    const SessionConfig* config;
    std::optional<std::int32_t> asked;
    std::optional<std::int32_t> want;
  };
  // Each row holds the config, the baseline asked for and the one to remember. Asking 30 of a
  // config without a setting leaves it unset, while 60 is stored. Once 60 is set, asking 30 does
  // store 30, and asking nothing keeps 60.
  const Case cases[] = {
      {&none, 30, std::nullopt}, {&none, 60, 60}, {&none, std::nullopt, std::nullopt},
      {&sixty, 60, 60},          {&sixty, 30, 30}, {&sixty, std::nullopt, 60},
  };
  for (const Case& c : cases) EXPECT_EQ(ReserveTransit::rememberedBaseline(*c.config, c.asked), c.want);
}

// The id "h" is what the build test's entry and target refer to, so it has to stay the same in all
// three. There are no filter rows, hence no frames left until a test adds some.
TargetConfig host(TargetCategory category, bool enabled) {
  TargetConfig t;
  t.name = "Host";
  t.targetId = "h";
  t.raDeg = 10.0;
  t.decDeg = 20.0;
  t.category = category;
  t.enabled = enabled;
  return t;
}

TEST(ReserveTransitSteps, HostNotePrecedence) {
  // A completed group wins over a change of category, which wins over an enabling.
  std::vector<TargetConfig> before{host(TargetCategory::PLANNED, false)};
  // At this point all three changes hold at once: completed to open, Planned to Active, disabled
  // to enabled. Each step below takes the winning one away, so the next in rank shows, until
  // nothing differs and the bare label is left.
  before[0].completedAtUtc = "2026-01-01T00:00:00Z";
  std::vector<TargetConfig> after{host(TargetCategory::ACTIVE, true)};
  EXPECT_EQ(ReserveTransit::hostNote("Host", before, after, before[0]), "Host brought back to Active");
  before[0].completedAtUtc.reset();
  EXPECT_EQ(ReserveTransit::hostNote("Host", before, after, before[0]), "Host moved to Active");
  before = {host(TargetCategory::ACTIVE, false)};
  EXPECT_EQ(ReserveTransit::hostNote("Host", before, after, before[0]), "Host ticked for this transit");
  before = {host(TargetCategory::ACTIVE, true)};
  EXPECT_EQ(ReserveTransit::hostNote("Host", before, after, before[0]), "Host");

  // The same sentence as TransitReserve::disabledHostRefusal gives, with "Nothing was reserved."
  // added. An enabled host gets no refusal.
  EXPECT_EQ(ReserveTransit::disabledHostRefusal(host(TargetCategory::ACTIVE, false), "Host"),
            "Host is disabled, so its transit would not be run. Enable it, then reserve again. Nothing was reserved.");
  EXPECT_FALSE(ReserveTransit::disabledHostRefusal(host(TargetCategory::ACTIVE, true), "Host"));
  SessionConfig config;
  // Completion alone does not refuse. The host has no rows at first, so it passes; ten planned
  // frames of 60 s then make it a project with work left, and the same call refuses.
  config.targets = {host(TargetCategory::ACTIVE, true)};
  config.targets[0].completedAtUtc = "2026-01-01T00:00:00Z";
  EXPECT_FALSE(ReserveTransit::completedHostRefusal(config, config.targets[0], "Host"));  // no frames left
  FilterConfig row;
  row.exposureSeconds = 60;
  row.planned = 10;
  config.targets[0].filters = {row};
  EXPECT_EQ(ReserveTransit::completedHostRefusal(config, config.targets[0], "Host"),
            "Host is a completed project with frames left \u2014 restore it in Vesperline first. Nothing was reserved.");
}

TEST(ReserveTransitSteps, HostViewLabelsAndCoordinates) {
  TargetConfig comet;
  comet.name = "C/2023 A3";
  comet.raDeg = 1.0;
  comet.decDeg = 2.0;
  // Even an empty motion marks the target as moving. Its stored coordinates are then held back, so
  // a comet cannot be taken for a host by where it once stood.
  comet.motion = MotionConfig{};
  const TransitHostView c = ReserveTransit::hostView(comet);
  EXPECT_EQ(c.label, "C/2023 A3");
  EXPECT_FALSE(c.raDeg);
  EXPECT_FALSE(c.decDeg);
  EXPECT_TRUE(c.moving);

  TargetConfig catalogued;
  // Without a name the label is the catalogue in capitals and the number. With neither it is
  // empty, not an error.
  catalogued.catalog = "ngc";
  catalogued.id = 7000;
  EXPECT_EQ(ReserveTransit::hostView(catalogued).label, "NGC 7000");
  EXPECT_EQ(ReserveTransit::hostView(TargetConfig{}).label, "");
}

// A session at 52 N on a March night whose dark window is the night's darkness.
struct Night {
  transits::TransitsCommand::NightInputs inputs;
  TwilightRange dark;
};

// Builds the inputs from a fixed date and site, so the result does not depend on the day the test
// is run. 1741824000 is 2025-03-13T00:00:00Z, the start of that same date.
Night marchNight() {
  SessionConfig config;
  config.location.latitudeDeg = 52.0;
  config.location.longitudeDeg = 0.0;
  config.location.timezoneId = "UTC";
  config.nightDate = "2025-03-13";
  Night n{transits::TransitsCommand::nightInputs(config, std::nullopt, std::nullopt, text::parseLocalDate("2025-03-13"),
                                                 1741824000),
          {}};
  // The dark range is computed from the inputs, so it can be filled in only after them. The
  // dereference counts on this night having darkness; another date or latitude may not.
  n.dark = *NightCalculator::clampToDarkness(
      NightCalculator::twilightRange(n.inputs.night, n.inputs.location, n.inputs.criteria.twilightType),
      n.inputs.location, n.inputs.criteria.twilightType, 300);
  return n;
}

TEST(ReserveTransitSteps, BuildSaysWhyAReservationCannotRun) {
  const Night night = marchNight();
  SessionConfig config;
  config.targets = {host(TargetCategory::ACTIVE, true)};
  // Less than a degree or so from the pole, the host stays between about 51 and 53 degrees up at
  // 52 N. Altitude therefore cannot be the cause in any case below.
  config.targets[0].raDeg = 352.0;
  config.targets[0].decDeg = 89.0;
  const auto target = std::make_shared<const Target>(
      Target{DeepSkyObject{"USER", 0, "Host", 352.0, 89.0, "*", {}, {}, {}, {}, {}}, {}, "Host", 60, 0.0, {}, {}, {}, "h"});
  ReservationConfig entry;
  entry.id = "r1";
  entry.targetId = "h";
  entry.planetName = "Polar-1 b";
  entry.filter = "R";
  // The window runs from one to three hours after the start of darkness, well inside the night.
  // The cases below change one thing in a copy, so each reason can be put down to that change.
  const std::int64_t start = night.dark.first + 3600;
  entry.windowStartUtc = text::formatInstant(start);
  entry.windowEndUtc = text::formatInstant(start + 7200);
  const timebound::ReservationSite site = timebound::ReservationSite::of(std::nullopt, std::nullopt, std::nullopt);

  // The check that fails gives its verdict's reason: here the host is switched off.
  SessionConfig disabled = config;
  disabled.targets[0].enabled = false;
  auto built = ReserveTransit::build(disabled, entry, target, night.inputs, night.dark, site);
  EXPECT_FALSE(built.sequence);
  EXPECT_EQ(built.reason, "its host target is disabled");

  // Outside every night of the session: the verdict has no reason.
  ReservationConfig outside = entry;
  outside.windowStartUtc = text::formatInstant(night.dark.first - 86400 * 3);
  outside.windowEndUtc = text::formatInstant(night.dark.first - 86400 * 3 + 3600);
  built = ReserveTransit::build(config, outside, target, night.inputs, night.dark, site);
  EXPECT_EQ(built.reason, "its window is not honored");

  // An entry the load step leaves out has no verdict at all.
  ReservationConfig unreadable = entry;
  unreadable.windowEndUtc = "soon";
  built = ReserveTransit::build(config, unreadable, target, night.inputs, night.dark, site);
  EXPECT_EQ(built.reason, "its window is not honored");

  // A filter switched off for planning, without asking the export.
  SessionConfig off = config;
  // This config has no dark set either, yet the filter is the reason given, so the filter check
  // comes before the export.
  off.unavailableFilters = std::vector<std::string>{"R"};
  built = ReserveTransit::build(off, entry, target, night.inputs, night.dark, site);
  EXPECT_EQ(built.reason, "its filter R is switched off for planning");

  // No dark set: the export degrades it.
  built = ReserveTransit::build(config, entry, target, night.inputs, night.dark, site);
  EXPECT_FALSE(built.sequence);
  ASSERT_TRUE(built.reason);
  // The rest of the wording is left open, so it may change without breaking this test.
  EXPECT_NE(built.reason->find("dark set"), std::string::npos) << *built.reason;
}

TEST(TransitReserveTrial, TrialAtAHostAndTheSwitchesItsWindowPasses) {
  const Night night = marchNight();
  const auto star = [](double decDeg, std::optional<std::string> targetId) {
    return std::make_shared<const Target>(Target{DeepSkyObject{"USER", 0, "Host", 352.0, decDeg, "*", {}, {}, {}, {}, {}},
                                                 {}, "Host", 60, 0.0, {}, {}, {}, std::move(targetId)});
  };
  // rigFilters holds the switches the rig was set to, filters those in force for this candidate.
  // They start equal, and atHost may raise the second while the first stays.
  transit::TransitCandidate candidate;
  candidate.planet.elements.planetName = "Polar-1 b";
  candidate.windowStartEpochSec = night.dark.first + 3600;
  candidate.windowEndEpochSec = night.dark.first + 3 * 3600;
  candidate.feasible = true;
  candidate.baselineSec = 3600;
  candidate.rigFilters = transit::TransitFilters{false, false};
  candidate.filters = candidate.rigFilters;

  // The trial: the window alone in the dark window, under the rig's switches, baseline 1800 s.
  const TargetRef high = star(89.0, "h");
  // The trial belongs to no config, so its id is the fixed word "candidate". Its session holds no
  // reservations, which keeps other bookings from affecting the answer. The baseline comes out as
  // 1800 s although the candidate carries 3600.
  const auto [session, trial] =
      TransitReserve::trialAt(night.inputs.night, night.inputs.location, night.inputs.criteria, night.dark, high, candidate);
  EXPECT_EQ(session.nightDate(), night.inputs.night);
  EXPECT_EQ(session.twilightRanges(), std::vector<TwilightRange>{night.dark});
  EXPECT_TRUE(session.reservations().empty());
  EXPECT_EQ(trial.id, "candidate");
  EXPECT_EQ(trial.kind, "transit");
  EXPECT_EQ(trial.targetId, "h");
  EXPECT_EQ(trial.host, high);
  EXPECT_EQ(trial.startEpochSec, candidate.windowStartEpochSec);
  EXPECT_EQ(trial.endEpochSec, candidate.windowEndEpochSec);
  EXPECT_EQ(trial.planetName, "Polar-1 b");
  EXPECT_EQ(trial.maxAirmass, 100.0);  // the airmass switch is off
  EXPECT_TRUE(trial.allowsMeridianFlip);
  EXPECT_EQ(trial.baselineSec, 1800);
  EXPECT_FALSE(trial.hostDisabled);

  // With both switches on the trial sets no airmass limit of its own and allows no flip, the
  // reverse of the case above. A host without an id gets "candidate-host", so the reservation
  // still has one to refer to.
  transit::TransitCandidate strict = candidate;
  strict.rigFilters = transit::TransitFilters{true, true};
  const Reservation onRig = TransitReserve::trialAt(night.inputs.night, night.inputs.location, night.inputs.criteria,
                                                    night.dark, star(89.0, std::nullopt), strict)
                                .second;
  EXPECT_EQ(onRig.targetId, "candidate-host");
  EXPECT_FALSE(onRig.maxAirmass);
  EXPECT_FALSE(onRig.allowsMeridianFlip);

  // High near the pole all night: the window passes both switches the rig left off.
  EXPECT_FALSE(TransitReserve::hostRefusal(night.inputs.night, night.inputs.location, night.inputs.criteria, night.dark,
                                           high, candidate));
  // An empty refusal means the window can run at this host. atHost then turns on the switches that
  // the window also passes, here both, and leaves rigFilters as the record of the rig.
  const transit::TransitCandidate atHigh =
      TransitReserve::atHost(night.inputs.night, night.inputs.location, night.inputs.criteria, night.dark, high, candidate);
  EXPECT_EQ(atHigh.filters, (transit::TransitFilters{true, true}));
  EXPECT_EQ(atHigh.rigFilters, candidate.rigFilters);

  // A star that never rises at 52 N fails the window: the candidate comes back unchanged.
  const TargetRef low = star(-60.0, "l");
  EXPECT_TRUE(TransitReserve::hostRefusal(night.inputs.night, night.inputs.location, night.inputs.criteria, night.dark,
                                          low, candidate));
  EXPECT_EQ(TransitReserve::atHost(night.inputs.night, night.inputs.location, night.inputs.criteria, night.dark, low,
                                   candidate)
                .filters,
            candidate.filters);
}

}  // namespace
}  // namespace vesperline::transits
