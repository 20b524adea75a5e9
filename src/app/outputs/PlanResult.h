#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/outputs/OutputFiles.h"
#include "app/outputs/PlanStatus.h"
#include "app/run/RunDiagnostics.h"
#include "app/run/RunSite.h"
#include "model/LiveWeatherOverride.h"
#include "support/codec/Codec.h"

// The result file: the machine-readable verdict of one plan or replan run, written beside
// the plan file as its last act. The imaging plugin and scripts read it to learn what
// happened, so a result file beside a plan always describes the latest run.
namespace vesperline::outputs {

struct PlanResult {
  PlanStatus status = PlanStatus::NO_FORECAST;
  std::string nightDate = "unknown";          // "YYYY-MM-DD", or "unknown" before the night was settled
  std::optional<std::string> windowStartUtc;  // "yyyy-MM-dd HH:mm"
  std::optional<std::string> windowEndUtc;
  std::int32_t targetCount = 0;
  std::int32_t plannedSubframes = 0;
  std::optional<double> utilization;
  std::optional<double> quality;
  std::optional<std::int32_t> generationsCompleted;
  std::optional<bool> budgetBound;
  std::optional<std::string> forecastSource;
  std::optional<std::string> planFile;       // the plan file's name, without its folder
  std::optional<std::string> selectionMode;  // a mode's label, or "persisted preference"
  std::optional<std::string> planStrategy;   // "ga", or a rule-based strategy's id
  std::optional<std::string> horizonSource;
  std::optional<std::string> message;
  std::optional<LiveWeatherOverride> liveConditions;
  std::optional<std::int32_t> nightsRequested;
  std::optional<std::int32_t> nightsSolved;
  std::optional<std::int32_t> binCount;
  std::optional<std::int64_t> precomputeMillis;
  std::optional<bool> overfill;  // set only when true
  std::optional<std::vector<std::string>> reservationNotes;
  std::optional<std::vector<std::string>> movingTargetNotes;
  std::optional<std::vector<std::string>> movingExportNotes;
  std::optional<std::string> siteId;
  std::optional<double> siteLatitudeDeg;
  std::optional<double> siteLongitudeDeg;
  std::optional<std::string> siteSource;
  std::optional<std::vector<std::string>> siteNotes;
  std::optional<std::vector<std::string>> diagnostics;  // set only by writeResult

  // The 31 keys in file order. `status` and `nightDate` are required on reading; every
  // other key takes its default (absent, or 0) and is written only when it differs.
  static const codec::RecordCodec<PlanResult>& codec();
  friend bool operator==(const PlanResult& a, const PlanResult& b) { return codec().equal(a, b); }
};

// The result file of a plan file: its path as given with ".result.json" appended
// ("tonight.json" -> "tonight.json.result.json"); folders and extension are kept.
std::filesystem::path resultPathFor(const std::filesystem::path& planFile);

// A copy with the site keys (siteId .. siteNotes) set from the run's site; `siteNotes`
// only when there is a note. Every other key keeps its value.
PlanResult withSite(const PlanResult& result, const run::RunSite& site);

// Publishes the shared stores that have unpublished changes and reports each store it
// published or tried to; none at all when publishing at exit is not armed.
using PublishDirtyStores = std::function<std::optional<std::vector<run::PublishReport>>()>;

// The process registry's publishDirtyNow, in the run diagnostics' terms: none (no
// "Shared store:" line) when publishing at exit is not armed.
std::optional<std::vector<run::PublishReport>> publishDirtySharedStores();

// The last act of a plan or replan run:
// 1. publishes the dirty shared stores (a failure there counts as none);
// 2. adds their publish lines to the run diagnostics, after every earlier line;
// 3. drains the diagnostics into the record's `diagnostics` (absent when empty; any
//    value the record held is replaced); an `overfill` of false is left out;
// 4. writes the record, compact, to resultPathFor(planFile), replacing the file whole.
// When encoding or writing fails, the warning "Could not write result file: <message>"
// is logged on the `Vesperline` logger and the outcome is a failure whose line says the
// same; an older result file at that path is removed so that it is never read as this
// run's verdict (when even that fails, the line says so). The command prints the line on
// standard error and exits with exitCodeOf(outcome). Never throws for these problems.
WriteOutcome writeResult(const std::filesystem::path& planFile, const PlanResult& result,
                         run::RunDiagnostics& diagnostics = run::RunDiagnostics::instance(),
                         const PublishDirtyStores& publish = publishDirtySharedStores);

}  // namespace vesperline::outputs
