#include <gtest/gtest.h>

#include <limits>

#include "app/pipeline/PlanningFlags.h"
#include "optimizer/BudgetWatchdog.h"
#include "optimizer/plan/PlanStrategy.h"
#include "optimizer/plan/PlanStrategyRegistry.h"
#include "support/log/Log.h"

namespace vesperline::pipeline {
namespace {

commandkit::CliFlags parsed(const std::vector<std::string>& args) {
  auto r = parseCliFlags(args);
  if (auto* refusal = std::get_if<commandkit::FlagRefusal>(&r)) ADD_FAILURE() << refusal->message;
  return std::get<commandkit::CliFlags>(r);
}

std::string refusal(const std::vector<std::string>& args) {
  auto r = parseCliFlags(args);
  const auto* refused = std::get_if<commandkit::FlagRefusal>(&r);
  return refused ? refused->message : "accepted";
}

TEST(PlanningFlags, NoFlagsGiveTheDefaultsAndEveryArgumentIsPositional) {
  const commandkit::CliFlags f = parsed({"cfg.json", "-x", "", "-", "out.json"});
  commandkit::CliFlags expected;
  expected.positional = {"cfg.json", "-x", "", "-", "out.json"};
  EXPECT_EQ(f, expected);
  EXPECT_EQ(f.effort, optimizer::ReplanEffortPreset::FAST);
  EXPECT_EQ(f.planSelection, optimizer::PlanSelectionMode::BALANCED);
}

TEST(PlanningFlags, UsageErrors) {
  const std::string nights = "' — expected a whole number from 1 to 7.";
  const std::string budget = "' — expected a positive whole number of seconds.";
  struct Case {
    std::string arg;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"--nights=0", "Invalid --nights '0" + nights},
      {"--nights=8", "Invalid --nights '8" + nights},
      {"--nights= 3", "Invalid --nights ' 3" + nights},
      {"--nights=-3", "Invalid --nights '-3" + nights},
      {"--nights", "Invalid --nights '" + nights},
      {"--time-budget=0", "Invalid --time-budget '0" + budget},
      {"--time-budget=-5", "Invalid --time-budget '-5" + budget},
      {"--time-budget=9223372036854775808", "Invalid --time-budget '9223372036854775808" + budget},
      {"--night-date=2026-02-30", "Invalid --night-date '2026-02-30' — expected YYYY-MM-DD."},
      {"--night-date= 2026-02-03", "Invalid --night-date ' 2026-02-03' — expected YYYY-MM-DD."},
      {"--collected=", "Invalid --collected '' — expected a path to a collected-frames JSON file."},
      {"--collected=   ", "Invalid --collected '' — expected a path to a collected-frames JSON file."},
      {"--schedule-report", "Invalid --schedule-report '' — expected a path to write the report to."},
      {"--until=2026-11-14",
       "Invalid --until '2026-11-14' — expected an ISO-8601 instant with its zone, e.g. 2026-11-14T09:30:00Z."},
      {"--until=2026-11-14T09:30:00",
       "Invalid --until '2026-11-14T09:30:00' — expected an ISO-8601 instant with its zone, e.g. "
       "2026-11-14T09:30:00Z."},
      {"--site-near=91,0",
       "Invalid --site-near '91,0' — expected <latitude>,<longitude>[,<elevation m>] in decimal degrees with '.' "
       "decimals, longitude east-positive, latitude -90..90 and longitude -180..180."},
      {"--", "Bare '--' is not supported. Flags take the form --name=value."},
      {"--=x", "Bare '--' is not supported. Flags take the form --name=value."},
      {"--Nights=3",
       "Unrecognized flag '--Nights'. Supported: --effort, --night-date, --time-budget, --collected, --nights, "
       "--schedule-report, --exposure-variant, --plan-selection, --strategy, --horizon, --site-near, --overfill, "
       "--until, --plugin-capabilities."},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal({"a", c.arg, "b"}), c.message) << c.arg;
}

TEST(PlanningFlags, AcceptedValues) {
  EXPECT_EQ(parsed({"--nights=+3"}).nights, 3);
  EXPECT_EQ(parsed({"--nights=7"}).nights, 7);
  EXPECT_EQ(parsed({"--time-budget=1"}).timeBudgetSec, 1);
  EXPECT_EQ(parsed({"--time-budget=9223372036854775807"}).timeBudgetSec, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(parsed({"--night-date=2026-07-15"}).nightDate, (text::LocalDate{2026, 7, 15}));
  EXPECT_EQ(parsed({"--exposure-variant= short "}).exposureVariant, " short ");
  EXPECT_FALSE(parsed({"--exposure-variant="}).exposureVariant.has_value());
  EXPECT_FALSE(parsed({"--horizon= "}).horizonFile.has_value());
  EXPECT_EQ(parsed({"--collected=a=b.json"}).collectedFile, "a=b.json");
  EXPECT_EQ(parsed({"--nights=2", "--nights=5"}).nights, 5);  // the later one wins
  EXPECT_EQ(parsed({"--plan-selection=Max Quality"}).planSelection, optimizer::PlanSelectionMode::MAX_QUALITY);
  EXPECT_EQ(parsed({"--plan-selection=MAX_UTILIZATION"}).planSelection,
            optimizer::PlanSelectionMode::MAX_UTILIZATION);
  const auto site = parsed({"--site-near= 40.5 , -105.25 ,1650"}).siteNear;
  ASSERT_TRUE(site.has_value());
  EXPECT_EQ(site->latitudeDeg, 40.5);
  EXPECT_EQ(site->longitudeDeg, -105.25);
  EXPECT_EQ(site->elevationMeters, 1650.0);
  EXPECT_EQ(parsed({"--until= 2026-11-14T10:30+01:00 "}).until, (text::Instant{parsed({"--until=2026-11-14T09:30:00Z"}).until->epochSecond, 0}));
  EXPECT_EQ(parsed({"--until=2026-11-14T09:30:00.5Z"}).until->nano, 500'000'000);
}

TEST(PlanningFlags, SoftProblemsWarnAndFallBack) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> warnings;
  };
  const log::Capture capture;
  const commandkit::CliFlags effort = parsed({"--effort=thorough", "--effort=bogus"});
  EXPECT_EQ(effort.effort, optimizer::ReplanEffortPreset::FAST);
  EXPECT_EQ(parsed({"--effort=Thorough"}).effort, optimizer::ReplanEffortPreset::THOROUGH);
  EXPECT_EQ(parsed({"--plan-selection="}).planSelection, optimizer::PlanSelectionMode::BALANCED);
  EXPECT_TRUE(parsed({"--overfill"}).overfill);
  EXPECT_TRUE(parsed({"--overfill=TRUE"}).overfill);
  EXPECT_FALSE(parsed({"--overfill=False"}).overfill);
  EXPECT_FALSE(parsed({"--overfill", "--overfill=yes"}).overfill);
  EXPECT_EQ(parsed({"--strategy=Greedy"}).strategy, optimizer::PlanStrategyRegistry::find("greedy-priority"));
  EXPECT_EQ(parsed({"--strategy= greedy-priority "}).strategy, optimizer::PlanStrategyRegistry::find("greedy-priority"));
  EXPECT_EQ(parsed({"--strategy=DISPATCH"}).strategy->id(), "dispatch");
  for (const char* ga : {"--strategy=GA", "--strategy=optimizer", "--strategy="}) {
    EXPECT_EQ(parsed({ga}).strategy, nullptr) << ga;
  }
  EXPECT_EQ(parsed({"--strategy=fastest"}).strategy, nullptr);
  const auto caps = parsed({"--plugin-capabilities=transit", "--plugin-capabilities= Orbitals ,, transit,warp"});
  EXPECT_EQ(caps.pluginCapabilities, (std::vector<std::string>{"transit", "orbitals"}));
  EXPECT_EQ(capture.lines(),
            (std::vector<std::string>{
                "Vesperline warning Unrecognized --effort value 'bogus' — defaulting to Fast.",
                "Vesperline warning Unrecognized --plan-selection value '' — defaulting to Balanced.",
                "Vesperline warning Unrecognized --overfill value 'yes' — overfill stays off.",
                "Vesperline warning Unrecognized --strategy value 'fastest' — planning with the genetic algorithm "
                "instead. Known: greedy-priority (Greedy), proportional (Proportional), dispatch (Dispatch)",
                "Vesperline warning Unrecognized --plugin-capabilities id 'warp' — ignored. Known: transit, orbitals, "
                "exoplanets, orbitals-every-target, transit-cooling, orbitals-offset, transit-autofocus-span, "
                "reserved-visit."}));
}

TEST(PlanningFlags, WarningsBeforeAUsageErrorAreWritten) {
  const log::Capture capture;
  EXPECT_EQ(refusal({"--effort=x", "--nights=9", "--overfill=maybe"}),
            "Invalid --nights '9' — expected a whole number from 1 to 7.");
  EXPECT_EQ(capture.lines().size(), 1u);
}

TEST(PlanningFlags, GaBudget) {
  using P = optimizer::ReplanEffortPreset;
  EXPECT_EQ(resolveGaBudget(180, P::FAST, 50, std::nullopt), (commandkit::GaBudget{std::nullopt, 50, 60, true}));
  EXPECT_EQ(resolveGaBudget(std::nullopt, P::THOROUGH, 7, 12), (commandkit::GaBudget{std::nullopt, 7, 12, true}));
  EXPECT_EQ(resolveGaBudget(180, P::THOROUGH, std::nullopt, std::nullopt), (commandkit::GaBudget{180, 2000, 100, false}));
  EXPECT_EQ(resolveGaBudget(std::nullopt, P::FAST, std::nullopt, std::nullopt),
            (commandkit::GaBudget{std::nullopt, 100, 60, false}));
  EXPECT_EQ(resolveGaBudget(std::nullopt, P::BALANCED, std::nullopt, std::nullopt),
            (commandkit::GaBudget{std::nullopt, 100, 100, false}));
  EXPECT_EQ(resolveGaBudget(std::nullopt, P::THOROUGH, std::nullopt, std::nullopt),
            (commandkit::GaBudget{std::nullopt, 150, 100, false}));
  // The largest budget the flag accepts reaches the watchdog as a far deadline, not a
  // wrapped one in the past.
  const std::int64_t now = optimizer::BudgetWatchdog::steadyNanos();
  EXPECT_EQ(optimizer::BudgetWatchdog::deadlineAfter(now, std::numeric_limits<std::int64_t>::max()),
            std::numeric_limits<std::int64_t>::max());
}

}  // namespace
}  // namespace vesperline::pipeline
