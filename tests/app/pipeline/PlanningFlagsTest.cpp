/*
 * Tests how the command-line arguments of plan, replan and feasibility become a PlanningLine, and
 * checks the usage texts, the refusal of flags that belong to another command and the choice of
 * the genetic algorithm's budget. readPlanningFlags returns either the filled line or a
 * FlagRefusal; the helper parsed unwraps the first and refusal the second, so the tests compare
 * plain values and plain messages. A usage error stops the reading with a message, while a softer
 * problem writes a warning to the log and falls back to a default, and a log::Capture alive in the
 * test collects those warnings. Whether a well-formed flag suits the command is a separate
 * question, answered by refusedFlag. Messages are compared whole, so a change of wording or of the
 * table's order shows up here.
 */
#include <gtest/gtest.h>

#include <limits>

#include "app/commandkit/Usage.h"
#include "app/pipeline/PlanningFlags.h"
#include "optimizer/BudgetWatchdog.h"
#include "optimizer/plan/PlanStrategy.h"
#include "optimizer/plan/PlanStrategyRegistry.h"
#include "support/log/Log.h"

namespace vesperline::pipeline {
namespace {

// Plan and replan read the same rows: those either takes and those it refuses.
PlanningLine parsed(const std::vector<std::string>& args) {
  // PLAN serves for flags of both commands, because reading does not ask whether the command takes
  // a flag: --overfill and --until are read under it here, although refusedFlag turns them down
  // for plan.
  auto r = readPlanningFlags(args, PLAN);
  // ADD_FAILURE records the message but does not return, so a refused line goes on to std::get,
  // which throws std::bad_variant_access and ends the test.
  if (auto* refusal = std::get_if<commandkit::FlagRefusal>(&r)) ADD_FAILURE() << refusal->message;
  return std::get<PlanningLine>(r);
}

// Returns the word accepted when nothing was refused, so a line that should have failed shows up
// as a readable text mismatch.
std::string refusal(const std::vector<std::string>& args) {
  auto r = readPlanningFlags(args, REPLAN);
  const auto* refused = std::get_if<commandkit::FlagRefusal>(&r);
  return refused ? refused->message : "accepted";
}

TEST(PlanningFlags, NoFlagsGiveTheDefaultsAndEveryArgumentIsPositional) {
  // Two leading dashes make a flag. A word with one dash, a lone dash and an empty string stay
  // positional, in the order given.
  const PlanningLine f = parsed({"cfg.json", "-x", "", "-", "out.json"});
  PlanningLine expected;
  expected.positional = {"cfg.json", "-x", "", "-", "out.json"};
  EXPECT_EQ(f, expected);
  // The comparison above would still hold if a default changed, as both sides would change
  // together, so these two defaults are pinned by value.
  EXPECT_EQ(f.effort, optimizer::ReplanEffortPreset::FAST);
  EXPECT_EQ(f.planSelection, optimizer::PlanSelectionMode::BALANCED);
}

TEST(PlanningFlags, UsageErrors) {
  // Both tails begin with the quote that closes the echoed value, so each message below is a
  // prefix, the value and a tail.
  const std::string nights = "' — expected a whole number from 1 to 7.";
  const std::string budget = "' — expected a positive whole number of seconds.";
  struct Case {
    std::string arg;
    std::string message;
  };
  // Numbers and dates are echoed untrimmed, so ' 3' shows the blank that spoiled it, whereas a
  // path is trimmed first and three blanks appear as ''. A flag without an equals sign is read as
  // having an empty value. 9223372036854775808 is one more than a signed 64-bit integer holds, and
  // 2026-02-30 has the right shape but is no calendar day. Flag names are matched with their case,
  // hence --Nights is unknown.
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
  // The faulty argument stands between two harmless positionals, so the refusal can come from it
  // alone.
  for (const Case& c : cases) EXPECT_EQ(refusal({"a", c.arg, "b"}), c.message) << c.arg;
}

TEST(PlanningFlags, AcceptedValues) {
  // A plus sign is allowed although a leading blank is a usage error; 7 below is the upper end of
  // the range.
  EXPECT_EQ(parsed({"--nights=+3"}).nights, 3);
  EXPECT_EQ(parsed({"--nights=7"}).nights, 7);
  EXPECT_EQ(parsed({"--time-budget=1"}).timeBudgetSec, 1);
  // This is 2^63 - 1, the last value that fits. One more is refused in the test above instead of
  // wrapping to a negative budget.
  EXPECT_EQ(parsed({"--time-budget=9223372036854775807"}).timeBudgetSec, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(parsed({"--night-date=2026-07-15"}).nightDate, (text::LocalDate{2026, 7, 15}));
  // The variant name keeps its outer blanks, unlike a path to --collected, which is trimmed before
  // it is judged. An empty name leaves the field unset and is no error.
  EXPECT_EQ(parsed({"--exposure-variant= short "}).exposureVariant, " short ");
  EXPECT_FALSE(parsed({"--exposure-variant="}).exposureVariant.has_value());
  // A blank horizon path counts as not given, while a blank --collected is a usage error.
  EXPECT_FALSE(parsed({"--horizon= "}).horizonFile.has_value());
  // The argument is split at its first equals sign, so the value may contain more of them.
  EXPECT_EQ(parsed({"--collected=a=b.json"}).collectedFile, "a=b.json");
  EXPECT_EQ(parsed({"--nights=2", "--nights=5"}).nights, 5);  // the later one wins
  // Case is ignored, and a blank or an underscore may replace the hyphen that the usage text shows
  // in max-quality and max-utilization.
  EXPECT_EQ(parsed({"--plan-selection=Max Quality"}).planSelection, optimizer::PlanSelectionMode::MAX_QUALITY);
  EXPECT_EQ(parsed({"--plan-selection=MAX_UTILIZATION"}).planSelection,
            optimizer::PlanSelectionMode::MAX_UTILIZATION);
  // Blanks around each number are dropped before it is read. The third number is the elevation,
  // which the usage text marks as optional.
  const auto site = parsed({"--site-near= 40.5 , -105.25 ,1650"}).siteNear;
  // Asserted because the lines below dereference the optional.
  ASSERT_TRUE(site.has_value());
  EXPECT_EQ(site->latitudeDeg, 40.5);
  EXPECT_EQ(site->longitudeDeg, -105.25);
  EXPECT_EQ(site->elevationMeters, 1650.0);
  // 10:30 at +01:00 is 09:30 UTC, so both spellings must give the same instant. Outer blanks are
  // trimmed and the seconds may be left out.
  EXPECT_EQ(parsed({"--until= 2026-11-14T10:30+01:00 "}).until, (text::Instant{parsed({"--until=2026-11-14T09:30:00Z"}).until->epochSecond, 0}));
  // The fraction is kept beside the whole seconds, in nanoseconds: 0.5 s is 500,000,000.
  EXPECT_EQ(parsed({"--until=2026-11-14T09:30:00.5Z"}).until->nano, 500'000'000);
}

TEST(PlanningFlags, SoftProblemsWarnAndFallBack) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> warnings;
  };
  // Collects the log lines written while it is in scope. The list at the end holds them in the
  // order of the calls below, so a new call that warns needs its entry at the matching place.
  const log::Capture capture;
  // The later flag wins even when its value is bad: bogus replaces thorough with the default FAST
  // and does not leave the earlier choice standing.
  const PlanningLine effort = parsed({"--effort=thorough", "--effort=bogus"});
  EXPECT_EQ(effort.effort, optimizer::ReplanEffortPreset::FAST);
  EXPECT_EQ(parsed({"--effort=Thorough"}).effort, optimizer::ReplanEffortPreset::THOROUGH);
  // An empty value gives the same default as leaving the flag out, but it also warns.
  EXPECT_EQ(parsed({"--plan-selection="}).planSelection, optimizer::PlanSelectionMode::BALANCED);
  // A bare --overfill switches it on, whereas a bare --nights is refused. The words true and false
  // are matched without regard to case.
  EXPECT_TRUE(parsed({"--overfill"}).overfill);
  EXPECT_TRUE(parsed({"--overfill=TRUE"}).overfill);
  EXPECT_FALSE(parsed({"--overfill=False"}).overfill);
  // As with --effort, the bad second value undoes the good first one, and overfill ends up off.
  EXPECT_FALSE(parsed({"--overfill", "--overfill=yes"}).overfill);
  // The short name Greedy and the id greedy-priority lead to the same registered object, which is
  // why pointers are compared.
  EXPECT_EQ(parsed({"--strategy=Greedy"}).strategy, optimizer::PlanStrategyRegistry::find("greedy-priority"));
  EXPECT_EQ(parsed({"--strategy= greedy-priority "}).strategy, optimizer::PlanStrategyRegistry::find("greedy-priority"));
  EXPECT_EQ(parsed({"--strategy=DISPATCH"}).strategy->id(), "dispatch");
  // A null strategy stands for the genetic algorithm. An empty value gets there without a warning,
  // unlike an empty --plan-selection.
  for (const char* ga : {"--strategy=GA", "--strategy=optimizer", "--strategy="}) {
    EXPECT_EQ(parsed({ga}).strategy, nullptr) << ga;
  }
  // An unknown name gives the same null as GA, so the warning is what tells the two apart.
  EXPECT_EQ(parsed({"--strategy=fastest"}).strategy, nullptr);
  // Repeated capability flags add up, where a repeated --nights replaces. The first flag gives
  // transit; in the second, Orbitals is trimmed and lowercased, the empty entry is skipped, the
  // second transit is dropped as a duplicate and warp is warned about. That leaves transit and
  // orbitals.
  const auto caps = parsed({"--plugin-capabilities=transit", "--plugin-capabilities= Orbitals ,, transit,warp"});
  EXPECT_EQ(caps.pluginCapabilities, (std::vector<std::string>{"transit", "orbitals"}));
  // Comparing the whole list also proves that the calls without an entry here, such as
  // --strategy=GA, stayed silent.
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
  // Arguments are read from left to right, and the first usage error ends the reading: --effort=x
  // has already warned when --nights=9 is refused, and --overfill=maybe is not reached.
  EXPECT_EQ(refusal({"--effort=x", "--nights=9", "--overfill=maybe"}),
            "Invalid --nights '9' — expected a whole number from 1 to 7.");
  // A second line would mean that the reading went on past the refused flag.
  EXPECT_EQ(capture.lines().size(), 1u);
}

// The usage texts are made from the table; the README and every refused command line
// quote them, so they stay these texts byte for byte.
TEST(PlanningFlags, UsageTextsAreMadeFromTheTableInTheirFixedWords) {
  // In the table --time-budget comes after --night-date, as the list of supported flags above
  // shows, yet it opens this text, because a row with leadsUsage is moved to the front.
  EXPECT_EQ(planningUsage(PLAN),
            "Vesperline plan [--time-budget=<seconds>] [--night-date=YYYY-MM-DD] [--collected=<collected-frames.json>] "
            "[--nights=<1-7>] [--schedule-report=<report.json>] [--exposure-variant=<name>] "
            "[--plan-selection=balanced|max-quality|max-utilization] [--strategy=ga|greedy|proportional|dispatch] "
            "[--horizon=<horizon.hrz>] [--site-near=<lat>,<lon>[,<elev>]] "
            "[--plugin-capabilities=transit,orbitals,exoplanets] <config.json> <live-conditions.json|none> "
            "<output-plan.json> [selection-preference.json]");
  // A flag that the command refuses, such as --strategy, is left out. So is --time-budget,
  // although refusedFlag lets it pass for replan: absence from the usage does not by itself mean
  // refusal.
  EXPECT_EQ(planningUsage(REPLAN),
            "Vesperline replan [--effort=fast|balanced|thorough] [--night-date=YYYY-MM-DD] "
            "[--collected=<collected-frames.json>] [--nights=<1-7>] [--schedule-report=<report.json>] "
            "[--exposure-variant=<name>] [--plan-selection=balanced|max-quality|max-utilization] "
            "[--horizon=<horizon.hrz>] [--site-near=<lat>,<lon>[,<elev>]] [--overfill] "
            "[--until=<ISO-8601 instant, e.g. 2026-11-14T09:30:00Z>] "
            "[--plugin-capabilities=transit,orbitals,exoplanets] "
            "<config.json> <progress-snapshot.json> <live-conditions.json|none> <output-plan.json> "
            "[selection-preference.json]");
  // Just the five flags that feasibility reads are shown.
  EXPECT_EQ(planningUsage(FEASIBILITY),
            "Vesperline feasibility [--night-date=YYYY-MM-DD] [--collected=<collected-frames.json>] [--nights=<1-7>] "
            "[--horizon=<horizon.hrz>] [--site-near=<lat>,<lon>[,<elev>]] <config.json> <output-report.json>");
  // The strategy words follow the registry, in their place.
  EXPECT_NE(planningUsage(PLAN).find(" [--plan-selection=balanced|max-quality|max-utilization] " +
                                     commandkit::strategyUsage() + " [--horizon=<horizon.hrz>] "),
            std::string::npos);
}

// A row is what the table says of it: a command shows only flags it takes, takes or
// refuses a flag but not both, and opens its usage with at most one flag.
TEST(PlanningFlags, EveryRowAgreesWithItself) {
  for (const PlanningFlag& flag : planningFlags()) {
    // usageOf, appliesTo and refusedBy are bit sets of commands. A bit left over here is a command
    // that advertises a flag it does not take.
    EXPECT_EQ(flag.usageOf & ~flag.appliesTo, 0U) << flag.name;
    EXPECT_EQ(flag.refusedBy & flag.appliesTo, 0U) << flag.name;
    // A refusing command needs words to refuse with, and words without a refusing command would
    // have no use.
    EXPECT_EQ(flag.refusedBy != 0, !flag.refusal.empty()) << flag.name;
    // The name carries its own two dashes, so the usage of --nights has to begin with [--nights.
    EXPECT_TRUE(flag.usage.starts_with("[" + flag.name)) << flag.name;
  }
  for (const PlanningCommand command : {PLAN, REPLAN, FEASIBILITY}) {
    int leading = 0;
    // Each term is 0 or 1, so the sum counts the rows that want to open this command's usage. Two
    // of them would compete for the first place.
    for (const PlanningFlag& flag : planningFlags()) leading += flag.leadsUsage && (flag.usageOf & command) != 0;
    EXPECT_LE(leading, 1) << command;
  }
}

// Each command reads its own rows: feasibility knows five flags and words a blank
// --collected its own way; plan and replan know the same fourteen and refuse, once the
// line is complete, the ones that are the other's.
TEST(PlanningFlags, EachCommandReadsAndRefusesItsOwnRows) {
  // The helper refusal above is tied to REPLAN. This one takes the command, because the same
  // argument can be unknown to one command or worded differently by it.
  const auto refusalOf = [](const std::vector<std::string>& args, PlanningCommand command) {
    auto r = readPlanningFlags(args, command);
    const auto* refused = std::get_if<commandkit::FlagRefusal>(&r);
    return refused ? refused->message : "accepted";
  };
  // Feasibility has no special refusal for a flag of the other commands: it is simply unknown, and
  // the message lists feasibility's own five.
  EXPECT_EQ(refusalOf({"--effort=fast"}, FEASIBILITY),
            "Unrecognized flag '--effort'. Supported: --night-date, --collected, --nights, --horizon, --site-near.");
  EXPECT_EQ(refusalOf({"--collected= "}, FEASIBILITY),
            "Invalid --collected '' — expected a path to the collected-frames file.");
  EXPECT_EQ(refusalOf({"--collected= "}, PLAN),
            "Invalid --collected '' — expected a path to a collected-frames JSON file.");
  // Reading accepts --until for plan as long as its value is well formed. A caller has to ask
  // refusedFlag as well to learn that plan does not take it.
  EXPECT_EQ(refusalOf({"--strategy=greedy", "--until=2026-11-14T09:30:00Z"}, PLAN), "accepted");
  // A malformed value is a usage error even for a flag that plan would refuse anyway, so this
  // message comes from the reading.
  EXPECT_EQ(refusalOf({"--until=soon"}, PLAN),
            "Invalid --until 'soon' — expected an ISO-8601 instant with its zone, e.g. 2026-11-14T09:30:00Z.");

  const std::string effort = "--effort does not apply to `plan`, which is governed by --time-budget. Use "
                             "--time-budget=<seconds>, or use `replan` if you want an effort preset.";
  const std::string overfill = "--overfill does not apply to `plan`; it is a `replan` mode for filling the rest of a "
                               "night once every enabled Active target is finished.";
  const std::string until =
      "--until does not apply to `plan`; it is a `replan` option that ends tonight's planning window early.";
  const std::string strategy = "--strategy does not apply to `replan`, which always re-solves with the genetic "
                               "algorithm. A deterministic planner would reproduce the ordering it already chose.";
  struct Case {
    std::vector<std::string> args;
    PlanningCommand command;
    // An empty value means that no flag belongs to another command. It does not mean that the line
    // is valid, as the --effortless case shows.
    std::optional<std::string> refusal;
  };
  // refusedFlag matches the name and ignores the value: --effort without one is still found, while
  // --effortless is a different name. Positionals before or after the flag make no difference.
  const std::vector<Case> cases = {
      {{"a", "--effort=fast"}, PLAN, effort},
      {{"--overfill", "a"}, PLAN, overfill},
      {{"--until=2026-11-14T09:30:00Z"}, PLAN, until},
      {{"--until=2026-11-14T09:30:00Z", "--overfill", "--effort"}, PLAN, effort},  // in the table's order
      {{"--strategy=greedy", "--time-budget=5"}, PLAN, std::nullopt},
      {{"--strategy=greedy"}, REPLAN, strategy},
      {{"--effort=fast", "--overfill", "--until=2026-11-14T09:30:00Z", "--time-budget=5"}, REPLAN, std::nullopt},
      {{"--nights=2"}, FEASIBILITY, std::nullopt},
      {{"--effortless"}, PLAN, std::nullopt},  // not the flag: the reading refuses it as unknown
  };
  for (const Case& c : cases) EXPECT_EQ(refusedFlag(c.args, c.command), c.refusal) << ::testing::PrintToString(c.args);
}

// The rows fill the command's PlanArgs over the front end's defaults: feasibility's
// one night stays unless --nights says otherwise.
TEST(PlanningFlags, RowsFillTheCommandsArgumentsOverItsDefaults) {
  // The defaults are passed in whole, and a flag overwrites just its own field. No flag sets
  // ledgerLabel, so it shows that untouched fields come through.
  PlanArgs defaults;
  defaults.nights = 1;
  defaults.ledgerLabel = "label";
  const auto read = [&defaults](const std::vector<std::string>& args) {
    // std::get throws if the line was refused, which fails the test at once.
    return std::get<PlanningLine>(readPlanningFlags(args, FEASIBILITY, defaults));
  };
  const PlanningLine plain = read({"cfg.json", "out.json"});
  EXPECT_EQ(plain.nights, 1);
  EXPECT_EQ(plain.ledgerLabel, "label");
  EXPECT_EQ(plain.positional, (std::vector<std::string>{"cfg.json", "out.json"}));
  const PlanningLine given = read({"--nights=3", "--collected=c.json", "--horizon=h.hrz", "cfg.json"});
  EXPECT_EQ(given.nights, 3);
  EXPECT_EQ(given.collectedFile, std::filesystem::path("c.json"));
  EXPECT_EQ(given.horizonFile, std::filesystem::path("h.hrz"));
  const PlanningLine replan = parsed({"--schedule-report=r.json", "--until=2026-11-14T09:30:00Z"});
  EXPECT_EQ(replan.scheduleReportFile, std::filesystem::path("r.json"));
  // Fixed as a number, because comparing two parsed instants would hide an error common to both:
  // 1794614400 is midnight UTC on 14 November 2026, and 9.5 hours add 34200 s.
  EXPECT_EQ(replan.until, (text::Instant{1794648600, 0}));
}

TEST(PlanningFlags, GaBudget) {
  using P = optimizer::ReplanEffortPreset;
  // An explicit third argument beats the time budget: the 180 seconds are dropped, 50 is kept, the
  // missing fourth value is filled with 60 from FAST, and the last field becomes true.
  EXPECT_EQ(resolveGaBudget(180, P::FAST, 50, std::nullopt), (commandkit::GaBudget{std::nullopt, 50, 60, true}));
  EXPECT_EQ(resolveGaBudget(std::nullopt, P::THOROUGH, 7, 12), (commandkit::GaBudget{std::nullopt, 7, 12, true}));
  // With nothing but a time budget, the 180 seconds are kept and the second field rises to 2000
  // from the 150 that THOROUGH gives without a budget. The 100 is the same in both.
  EXPECT_EQ(resolveGaBudget(180, P::THOROUGH, std::nullopt, std::nullopt), (commandkit::GaBudget{180, 2000, 100, false}));
  // With no budget and no explicit values the preset decides alone: 100 and 60 for FAST, 100 and
  // 100 for BALANCED, 150 and 100 for THOROUGH.
  EXPECT_EQ(resolveGaBudget(std::nullopt, P::FAST, std::nullopt, std::nullopt),
            (commandkit::GaBudget{std::nullopt, 100, 60, false}));
  EXPECT_EQ(resolveGaBudget(std::nullopt, P::BALANCED, std::nullopt, std::nullopt),
            (commandkit::GaBudget{std::nullopt, 100, 100, false}));
  EXPECT_EQ(resolveGaBudget(std::nullopt, P::THOROUGH, std::nullopt, std::nullopt),
            (commandkit::GaBudget{std::nullopt, 150, 100, false}));
  // The largest budget the flag accepts reaches the watchdog as a far deadline, not a
  // wrapped one in the past.
  const std::int64_t now = optimizer::BudgetWatchdog::steadyNanos();
  // A clock reading above zero plus the largest 64-bit value cannot be represented, so the
  // deadline stays at that maximum.
  EXPECT_EQ(optimizer::BudgetWatchdog::deadlineAfter(now, std::numeric_limits<std::int64_t>::max()),
            std::numeric_limits<std::int64_t>::max());
}

}  // namespace
}  // namespace vesperline::pipeline
