#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "testing/BinaryRun.h"
#include "app/outputs/OutputFiles.h"
#include "app/outputs/PlanResult.h"
#include "astronomy/NightCalculator.h"
#include "model/Horizon.h"
#include "model/OptimizationCriteria.h"
#include "model/Site.h"
#include "support/files/Files.h"
#include "support/json/Json.h"
#include "support/text/Iso8601.h"
#include "testing/NinaRun.h"
#include "testing/NinaStructure.h"
#include "testing/TempDir.h"

// The examples in examples/ as scripts/run-example plans them, with the same settings
// and flags: copies in a folder of their own (a run publishes its stores beside the
// config), "now" pinned to the afternoon before each night, the search seeded and fixed.
namespace vesperline::pipeline {
namespace {

using outputs::PlanStatus;
using vesperline::testing::TempDir;

struct Example {
  std::string config;                 // in examples/
  std::vector<std::string> beside;    // further files of examples/, copied beside it
  std::string now;                    // vesperline.replication.nowEpochSec
  std::vector<std::string> flags;     // before the config; "@" stands for the copies' folder
  std::string plan;                   // the plan file's name
  std::string generations = "300";    // the search's fixed generations and population
  std::string population = "100";
  std::optional<std::string> horizon;  // the horizon file of examples/ the flags name
};

const Example SESSION{"session.json", {}, "1786564800", {"--schedule-report=@/tonight.report.json"}, "tonight.json"};
const Example DARK_SITE{"dark-site.json",
                        {"dark-site.hrz", "dark-site.transit-elements.json"},
                        "1566129600",
                        {"--horizon=@/dark-site.hrz",
                         "--plugin-capabilities=transit,transit-cooling,transit-autofocus-span,orbitals,reserved-visit",
                         "--schedule-report=@/dark-site.report.json"},
                        "dark-site-night.json",
                        "300",
                        "100",
                        "dark-site.hrz"};
// The same without the transit and visit ids: the plugin runs only Orbitals containers.
const Example DARK_SITE_ORBITALS_ONLY{"dark-site.json",
                                      {"dark-site.hrz", "dark-site.transit-elements.json"},
                                      "1566129600",
                                      {"--horizon=@/dark-site.hrz", "--plugin-capabilities=orbitals"},
                                      "dark-site-orbitals.json",
                                      "300",
                                      "100",
                                      "dark-site.hrz"};
// examples/session.json on the two nights of 2026 whose clocks change at Denver: the
// afternoons of 7 March (forward at 02:00 MST) and of 31 October (back at 02:00 MDT).
const Example SESSION_FORWARD{"session.json", {}, "1772917200", {}, "forward.json"};
const Example SESSION_BACK{"session.json", {}, "1793476800", {}, "back.json"};
// The benchmarks' real week (bench/fixtures/real-week.json, Denver too: 30 targets, dithers,
// flips and periodic autofocus) on its own night, 2026-09-10, and on the same two nights,
// with a shorter search.
const Example REAL_WEEK{"../bench/fixtures/real-week.json", {}, "1789070400", {}, "real-night.json", "100", "60"};
const Example REAL_WEEK_FORWARD{
    "../bench/fixtures/real-week.json", {}, "1772917200", {}, "real-forward.json", "100", "60"};
const Example REAL_WEEK_BACK{"../bench/fixtures/real-week.json", {}, "1793476800", {}, "real-back.json", "100", "60"};

std::filesystem::path examplePath(const std::string& name) {
  return vesperline::testing::sourcePath("examples/" + name);
}

// The config's file name in the copies' folder.
std::string configName(const Example& example) { return std::filesystem::path(example.config).filename().string(); }

struct Planned {
  vesperline::testing::BinaryResult run;
  std::optional<outputs::PlanResult> result;
  json::Value plan;
};

Planned planExample(const TempDir& dir, const TempDir& home, const Example& example) {
  for (const std::string& name : example.beside) std::filesystem::copy_file(examplePath(name), dir / name);
  const std::string config = configName(example);
  std::filesystem::copy_file(examplePath(example.config), dir / config);
  std::vector<std::string> args = {"-D", "vesperline.replication.nowEpochSec=" + example.now,
                                   "-D", "vesperline.replication.seed=42",
                                   "-D", "vesperline.replication.fixedGenerations=" + example.generations,
                                   "-D", "vesperline.replication.population=" + example.population,
                                   "plan"};
  for (std::string flag : example.flags) {
    if (const auto at = flag.find('@'); at != std::string::npos) flag.replace(at, 1, dir.path().string());
    args.push_back(flag);
  }
  args.insert(args.end(), {(dir / config).string(), "none", (dir / example.plan).string()});
  Planned p;
  p.run = vesperline::testing::runBinary(vesperline::testing::BinaryRun{
      args, dir.path(), {{"HOME", home.path().string()}, {"XDG_CONFIG_HOME", std::nullopt}}});
  const auto resultFile = dir / (example.plan + ".result.json");
  if (std::filesystem::exists(resultFile)) {
    p.result = outputs::cliJson::read<outputs::PlanResult>(files::readFile(resultFile));
  }
  if (std::filesystem::exists(dir / example.plan)) p.plan = json::parse(files::readFile(dir / example.plan));
  return p;
}

// Calls `visit` on every object of the tree, depth first.
void eachObject(const json::Value& v, const std::function<void(const json::Value&)>& visit) {
  if (v.isObject()) {
    visit(v);
    for (const auto& [key, child] : v.members()) eachObject(child, visit);
  } else if (v.isArray()) {
    for (const json::Value& child : v.items()) eachObject(child, visit);
  }
}

const std::vector<json::Value>& runsOf(const json::Value& plan) { return plan.find("Items")->find("$values")->items(); }

std::string textAt(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find(key);
  return v != nullptr ? v->text() : std::string();
}

bool typeContains(const json::Value& object, std::string_view part) {
  return textAt(object, "$type").find(part) != std::string::npos;
}

// The filters a top-level run switches to, each once.
std::set<std::string> filtersOf(const json::Value& run) {
  std::set<std::string> filters;
  eachObject(run, [&](const json::Value& o) {
    if (typeContains(o, ".SwitchFilter,")) filters.insert(textAt(*o.find("Filter"), "_name"));
  });
  return filters;
}

const json::Value* runNamed(const json::Value& plan, const std::string& name) {
  for (const json::Value& run : runsOf(plan)) {
    if (textAt(run, "Name") == name) return &run;
  }
  return nullptr;
}

// The site, the rig's times, the floor and the twilight of an example's config, as the plan
// read them.
struct ConfigRig {
  Location site;
  testing::NinaRig rig;
  testing::NinaFloor floor;
  TwilightType twilight = TwilightType::ASTRONOMICAL;
};

ConfigRig rigOf(const json::Value& config, const Example& example) {
  const json::Value& location = *config.find("location");
  ConfigRig out;
  out.site = Location{std::stod(location.find("latitude")->text()), std::stod(location.find("longitude")->text()),
                      0.0, textAt(location, "timezoneId")};
  OptimizationCriteria criteria;
  if (const json::Value* c = config.find("criteria")) {
    const auto number = [&](const char* key, double& into) {
      if (const json::Value* v = c->find(key)) into = std::stod(v->text());
    };
    const auto flag = [&](const char* key, bool& into) {
      if (const json::Value* v = c->find(key)) into = v->isBool() ? v->boolValue() : v->text() == "true";
    };
    number("minAltitudeDeg", criteria.minAltitudeDeg);
    number("slewCenterRotateMinutes", criteria.slewCenterRotateMinutes);
    number("ditherMinutes", criteria.ditherMinutes);
    number("autofocusMinutes", criteria.autofocusMinutes);
    number("meridianFlipMinutes", criteria.meridianFlipMinutes);
    number("autofocusIntervalHours", criteria.autofocusIntervalHours);
    flag("autofocusAfterSlew", criteria.autofocusAfterSlew);
    flag("autofocusPeriodicEnabled", criteria.autofocusPeriodicEnabled);
    if (textAt(*c, "twilightType") == "NAUTICAL") out.twilight = TwilightType::NAUTICAL;
    if (textAt(*c, "twilightType") == "CIVIL") out.twilight = TwilightType::CIVIL;
  }
  out.rig = testing::rigOf(criteria);
  if (example.horizon) criteria.horizon = HorizonProfile::parse(files::readFile(examplePath(*example.horizon)));
  out.floor = testing::NinaFloor::of(criteria);
  return out;
}

// The planned night as NINA runs it, started in the afternoon of its date: its start is
// the plan's window's (the result file gives it to the minute).
testing::NinaNight ninaNight(const outputs::PlanResult& result, const ConfigRig& config) {
  const text::LocalDate date = *text::parseLocalDate(result.nightDate);
  const TwilightRange night = NightCalculator::twilightRange(date, config.site, config.twilight);
  EXPECT_EQ(text::formatInstant(night.first).substr(0, 16), result.windowStartUtc->substr(0, 10) + "T" +
                                                                 result.windowStartUtc->substr(11, 5));
  return testing::NinaNight{.date = date, .startEpochSec = night.first};
}

TEST(ExamplesBinary, EachExamplePlansAsRunExamplePlansIt) {
  for (const Example* example :
       {&SESSION, &DARK_SITE, &SESSION_FORWARD, &SESSION_BACK, &REAL_WEEK, &REAL_WEEK_FORWARD, &REAL_WEEK_BACK}) {
    SCOPED_TRACE(example->plan);
    const TempDir dir;
    const TempDir home;
    const Planned p = planExample(dir, home, *example);
    ASSERT_EQ(p.run.exitCode, 0) << p.run.err;
    EXPECT_EQ(p.run.out, "");
    ASSERT_TRUE(p.result);
    EXPECT_EQ(p.result->status, PlanStatus::PLANNED);
    EXPECT_GT(p.result->plannedSubframes, 0);
    EXPECT_TRUE(vesperline::testing::isWellFormedNinaDocument(p.plan));
    EXPECT_EQ(textAt(p.plan, "Name"), "TargetsForTonight");
    EXPECT_TRUE(p.plan.find("Triggers")->find("$values")->items().empty());

    // Read as NINA runs it, started in the afternoon, under both of its altitude rules and
    // with the user's flip and autofocus triggers, it takes every planned frame.
    const ConfigRig config = rigOf(json::parse(files::readFile(dir / configName(*example))), *example);
    const testing::NinaNight night = ninaNight(*p.result, config);
    for (const testing::AltitudeRule rule : {testing::AltitudeRule::RISING_RUNS, testing::AltitudeRule::ENDS_UNDER}) {
      const testing::NinaRunReport report =
          testing::runAsNina(p.plan, config.site, zoneId(config.site), rule, night, config.rig, config.floor);
      std::string problems;
      for (const std::string& line : report.problems) problems += line + "\n";
      EXPECT_TRUE(report.problems.empty()) << problems;
      EXPECT_GT(report.plannedFrames, 0);
      EXPECT_EQ(report.takenFrames, report.plannedFrames);
      EXPECT_EQ(report.underFloor, 0);
      // No frame stands under its altitude condition by NINA's own altitude.
      EXPECT_GE(report.lowestOverGuardDeg.value_or(0.0), 0.0);
    }
  }
}

// What the README says of the dark-site plan: the transit and the visit exported as
// their own containers, the mosaic in narrowband only, and filters chosen by the Moon.
TEST(ExamplesBinary, TheDarkSitePlanHoldsTheTransitTheVisitTheMosaicAndTheMoonsFilters) {
  const TempDir dir;
  const TempDir home;
  const Planned p = planExample(dir, home, DARK_SITE);
  ASSERT_EQ(p.run.exitCode, 0) << p.run.err;
  ASSERT_TRUE(p.result);
  ASSERT_EQ(p.result->status, PlanStatus::PLANNED);
  ASSERT_TRUE(p.result->reservationNotes);
  EXPECT_EQ(p.result->reservationNotes->size(), 2u);
  for (const std::string& note : *p.result->reservationNotes) {
    EXPECT_EQ(note.find("not exported"), std::string::npos) << note;
  }

  const json::Value* transit = runNamed(p.plan, "HD 189733");
  ASSERT_NE(transit, nullptr);
  EXPECT_EQ(textAt(*transit, "VesperlineReservationKind"), "transit");
  bool picksExposure = false;
  bool cools = false;
  eachObject(*transit, [&](const json::Value& o) {
    picksExposure = picksExposure || typeContains(o, "VesperlinePickTransitExposure");
    cools = cools || typeContains(o, ".CoolCamera,");
  });
  EXPECT_TRUE(picksExposure);
  EXPECT_TRUE(cools);
  EXPECT_EQ(filtersOf(*transit), (std::set<std::string>{"Sloan r'"}));

  const json::Value* ceres = runNamed(p.plan, "Ceres");
  ASSERT_NE(ceres, nullptr);
  EXPECT_TRUE(typeContains(*ceres, "OrbitalObjectContainer"));
  EXPECT_EQ(textAt(*ceres, "VesperlineReservationId"), "ceres-visit");
  EXPECT_EQ(filtersOf(*ceres), (std::set<std::string>{"L", "R", "G", "B"}));

  // The Moon, 18 days old, is 90 to 95 degrees from the mosaic: too close for the
  // Broadband profile's R, G and B, far enough for the Narrowband profile's Ha and OIII.
  // Panel 1 is imaged after the transit until it sinks to the floor; Panel 2, a little
  // lower, when the search gives it a run.
  ASSERT_NE(runNamed(p.plan, "Lagoon and Trifid Panel 1"), nullptr);
  for (const std::string panel : {"Lagoon and Trifid Panel 1", "Lagoon and Trifid Panel 2"}) {
    const json::Value* run = runNamed(p.plan, panel);
    if (run == nullptr) continue;
    const std::set<std::string> filters = filtersOf(*run);
    EXPECT_TRUE(filters.contains("Ha")) << panel;
    for (const std::string& filter : filters) {
      EXPECT_TRUE(filter == "Ha" || filter == "OIII") << panel << ": " << filter;
    }
  }
  // After the idle stretch that follows the mosaic, NINA waits in the root for NGC 2070's
  // slew: reached before that, it would slew to it under its floor, or end its container.
  const std::vector<json::Value>& items = runsOf(p.plan);
  const auto ngc2070 = std::find_if(items.begin(), items.end(),
                                    [](const json::Value& item) { return textAt(item, "Name") == "NGC 2070"; });
  ASSERT_NE(ngc2070, items.end());
  ASSERT_NE(ngc2070, items.begin());
  EXPECT_EQ(textAt(*(ngc2070 - 1), "VesperlineUntilUtc"), "2019-08-19T01:25:00Z");

  // NGC 253 stands 23 degrees from it: short of both profiles.
  EXPECT_EQ(runNamed(p.plan, "NGC 253"), nullptr);
  EXPECT_EQ(filtersOf(*runNamed(p.plan, "NGC 5128")), (std::set<std::string>{"L"}));

  // Every filter is named as filterDefinitions names it, at its place in that list.
  const json::Value config = json::parse(files::readFile(dir / DARK_SITE.config));
  std::vector<std::string> wheel;
  for (const json::Value& f : config.find("filterDefinitions")->items()) wheel.push_back(textAt(f, "name"));
  eachObject(p.plan, [&](const json::Value& o) {
    if (!typeContains(o, ".SwitchFilter,")) return;
    const json::Value& filter = *o.find("Filter");
    const auto at = std::find(wheel.begin(), wheel.end(), textAt(filter, "_name"));
    ASSERT_NE(at, wheel.end()) << textAt(filter, "_name");
    EXPECT_EQ(textAt(filter, "_position"), std::to_string(at - wheel.begin())) << textAt(filter, "_name");
  });
}

// The instant of a note's "HH:MM" (UTC) within the night that starts at `nightStart`.
std::int64_t instantInNight(const std::string& hhmm, std::int64_t nightStart) {
  const std::int64_t of = (std::stoll(hhmm.substr(0, 2)) * 60 + std::stoll(hhmm.substr(3, 2))) * 60;
  const std::int64_t day = nightStart - nightStart % 86400;
  return day + of >= nightStart - 3600 ? day + of : day + 86400 + of;
}

// Without the transit and visit ids no transit and no visit is exported, and the search
// keeps their windows reserved: nothing of the plan runs in them, and NINA waits in the
// root for the next target, as each window's note says, read as NINA runs the file.
TEST(ExamplesBinary, WithoutTheTransitAndVisitIdsTheDarkSiteWindowsStayIdleAsTheirNotesSay) {
  const TempDir dir;
  const TempDir home;
  const Planned p = planExample(dir, home, DARK_SITE_ORBITALS_ONLY);
  ASSERT_EQ(p.run.exitCode, 0) << p.run.err;
  ASSERT_TRUE(p.result);
  ASSERT_EQ(p.result->status, PlanStatus::PLANNED);
  EXPECT_EQ(runNamed(p.plan, "HD 189733"), nullptr);
  EXPECT_EQ(runNamed(p.plan, "Ceres"), nullptr);
  ASSERT_TRUE(p.result->reservationNotes);
  ASSERT_EQ(p.result->reservationNotes->size(), 2u);

  const ConfigRig config = rigOf(json::parse(files::readFile(dir / configName(DARK_SITE_ORBITALS_ONLY))),
                                 DARK_SITE_ORBITALS_ONLY);
  const testing::NinaNight night = ninaNight(*p.result, config);
  const std::string tail = " \u2014 so nothing of this plan runs in the window: NINA waits until ";
  for (const testing::AltitudeRule rule : {testing::AltitudeRule::RISING_RUNS, testing::AltitudeRule::ENDS_UNDER}) {
    const testing::NinaRunReport report =
        testing::runAsNina(p.plan, config.site, zoneId(config.site), rule, night, config.rig, config.floor);
    EXPECT_EQ(report.takenFrames, report.plannedFrames);
    for (const std::string& note : *p.result->reservationNotes) {
      SCOPED_TRACE(note);
      // "<host> reserved HH:MM–HH:MM UTC: not exported as a … — so nothing of this plan runs
      // in the window: NINA waits until HH:MM UTC for the next target"
      const std::size_t reserved = note.find(" reserved ");
      const std::size_t waits = note.find(tail);
      ASSERT_NE(reserved, std::string::npos);
      ASSERT_NE(waits, std::string::npos);
      EXPECT_TRUE(note.ends_with(" UTC for the next target"));
      const std::int64_t from = instantInNight(note.substr(reserved + 10, 5), night.startEpochSec);
      const std::int64_t to = instantInNight(note.substr(reserved + 10 + 5 + 3, 5), night.startEpochSec);
      const std::int64_t goesOn = instantInNight(note.substr(waits + tail.size(), 5), night.startEpochSec);
      ASSERT_GE(goesOn, to);
      // No container runs in the window, and the first after it is reached when the note says.
      const testing::NinaTargetRun* next = nullptr;
      for (const testing::NinaTargetRun& run : report.targets) {
        EXPECT_FALSE(run.reachedEpochSec < to && run.leftEpochSec > from) << run.name;
        if (!next && run.reachedEpochSec >= to) next = &run;
      }
      ASSERT_NE(next, nullptr);
      EXPECT_EQ(next->reachedEpochSec / 60, goesOn / 60) << next->name;
    }
  }
}

}  // namespace
}  // namespace vesperline::pipeline
