#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/pipeline/PlanPipeline.h"
#include "astronomy/NightCalculator.h"
#include "optimizer/GeneticScheduler.h"
#include "support/files/Files.h"
#include "support/json/Json.h"
#include "testing/NinaStructure.h"

// A small planning night built by hand, standing in for a loaded session config: three
// summer targets over a site in Colorado, planned without weather, one or two nights.
namespace vesperline::pipeline::testing {

inline TargetRef summerTarget(const std::string& name, double raDeg, double decDeg, std::string id) {
  Target t;
  t.dso = DeepSkyObject{.catalog = "NGC", .id = 1, .name = name, .raDeg = raDeg, .decDeg = decDeg, .type = "N"};
  t.filters = {FilterPlan(FilterType("Ha"), 3600, 300, 100, 10, 1, 12, 0),
               FilterPlan(FilterType("OIII"), 1800, 300, 100, 10, 1, 6, 0)};
  t.displayName = name;
  t.targetId = std::move(id);
  return std::make_shared<const Target>(std::move(t));
}

inline std::vector<TargetRef> summerTargets() {
  return {summerTarget("M 27", 299.90, 22.72, "t1"), summerTarget("NGC 7000", 314.70, 44.30, "t2"),
          summerTarget("M 16", 274.70, -13.80, "t3")};
}

inline Location coloradoSite() {
  Location l;
  l.latitudeDeg = 39.5;
  l.longitudeDeg = -105.0;
  l.elevationMeters = 1800.0;
  l.timezoneId = "America/Denver";
  return l;
}

// The loaded run for nights from 2026-07-15, every night the calendar's astronomical one.
inline LoadedRun summerRun(int nights = 1, std::vector<TargetRef> targets = summerTargets()) {
  ImagingSession::Fields f;
  f.nightDate = text::LocalDate{2026, 7, 15};
  f.location = coloradoSite();
  f.targets = std::move(targets);
  f.criteria.timeBinMinutes = 10;
  f.twilightRanges = NightWindows::calendarNightWindows(f.nightDate, nights, f.location, TwilightType::ASTRONOMICAL);
  f.weatherless = Weatherless{};
  LoadedRun run;
  run.session = std::make_shared<const ImagingSession>(std::move(f));
  run.site = run::RunSite{.stamp = {.siteId = "home", .latitudeDeg = 39.5, .longitudeDeg = -105.0, .source = "config"},
                              .notes = {}};
  run.stampPlanFile = [](const json::Value& root) {
    json::Value out = root;
    out.set("VesperlineSiteId", json::Value::string("home"));
    return out;
  };
  run.forecastSource = "none";
  run.planning.filterDefinitions = {{"Ha", FilterRole::NARROWBAND, std::nullopt},
                                    {"OIII", FilterRole::NARROWBAND, std::nullopt}};
  run.planning.horizonSource = "none";
  run.planning.nightsRequested = nights;
  return run;
}

// Services over a fixed loaded run; the genetic search on `threads` workers.
inline PipelineServices servicesOver(LoadedRun run, int threads = 2) {
  PipelineServices s;
  auto shared = std::make_shared<const LoadedRun>(std::move(run));
  s.load = [shared](const LoadArgs&) { return *shared; };
  s.solve = [threads](std::shared_ptr<const ImagingSession> session, const optimizer::GaSolveParams& params) {
    return optimizer::GeneticScheduler(std::move(session), threads).solve(params);
  };
  s.recordPlan = [](const PlanArchiveEntry&) {};
  return s;
}

// Every plan file in the folder (a JSON object that opens with "$id") must load in NINA.
inline void expectEveryPlanFileWellFormed(const std::filesystem::path& folder) {
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    json::Value document;
    try {
      document = json::parse(files::readFile(entry.path()));
    } catch (const json::ParseError&) {
      continue;
    }
    if (!document.isObject() || document.members().empty() || document.members().front().first != "$id") continue;
    EXPECT_TRUE(vesperline::testing::isWellFormedNinaDocument(document)) << entry.path();
  }
}

}  // namespace vesperline::pipeline::testing
