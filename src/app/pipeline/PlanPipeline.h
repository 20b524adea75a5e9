#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "app/commandkit/GaBudget.h"
#include "app/loader/LoadFlags.h"
#include "app/loader/NowReadings.h"
#include "app/loader/PlanningInputs.h"
#include "app/outputs/PlanResult.h"
#include "app/pipeline/ProgressSnapshot.h"
#include "app/run/RunSite.h"
#include "export/TransitExport.h"
#include "model/CameraControls.h"
#include "model/ImagingSession.h"
#include "model/LiveWeatherOverride.h"
#include "optimizer/EffortPreset.h"
#include "optimizer/GaSolveResult.h"
#include "optimizer/GeneticScheduler.h"
#include "optimizer/PlanSelection.h"
#include "store/PlanArchive.h"
#include "support/text/Iso8601.h"
#include "support/json/Json.h"
#include "support/time/Clock.h"

namespace vesperline::optimizer {
class PlanStrategy;
}

// The one road behind plan and replan, from the command's values to the written files:
// load the session, read the side files, build tonight's remainder, clamp it to
// darkness, solve it (genetic search or a rule-based strategy), choose one Pareto entry,
// export the NINA sequence, and end every outcome in a result file. Each stage is a
// function from values to values, so a test can stop after any of them.
namespace vesperline::pipeline {

// What the loader is asked for.
struct LoadArgs : loader::LoadFlags {
  std::filesystem::path configFile;
  std::optional<std::filesystem::path> collectedFile;  // read by the loader's ledger reader
  std::optional<text::LocalDate> nightDate;  // none: the upcoming night by the clock
  std::optional<std::filesystem::path> horizonFile;
  std::string ledgerLabel;  // opens the ledger's fallback warning
  // "Now" (readNow): the run's instant (a reproducible run's pinned second, else the
  // clock's), and the computer's clock for the forecast.
  loader::RunInstant runInstant;
  loader::ClockReading clockReading;

  friend bool operator==(const LoadArgs&, const LoadArgs&) = default;
};

// Reads "now" for the load once, with the front end's clock: the run's instant (a
// reproducible run's pinned second, else `clock`'s) and the computer's clock, which dates
// the forecast. A command reads it only after its config was found and its files were
// checked, so a missing config is reported before a bad replication setting.
void readNow(LoadArgs& load, const Clock& clock);

// What plan or replan asks of the pipeline (the command line's meaning, settled): what
// the loader is asked for, and the rest. The planning flags' table (PlanningFlags.h)
// fills the members its flags give.
struct PlanArgs : LoadArgs {
  std::optional<std::filesystem::path> progressFile;  // replan only
  std::string weatherArg;                              // a path, or exactly "none"
  std::filesystem::path outputFile;
  std::optional<std::filesystem::path> selectionFile;
  optimizer::ReplanEffortPreset effort = optimizer::ReplanEffortPreset::FAST;
  std::optional<std::int64_t> timeBudgetSec;
  std::optional<std::filesystem::path> scheduleReportFile;
  optimizer::PlanSelectionMode planSelection = optimizer::PlanSelectionMode::BALANCED;
  const optimizer::PlanStrategy* strategy = nullptr;  // null: the genetic search
  std::string label = "Plan";  // "Plan" or "Replan"
  std::optional<text::Instant> until;                  // replan only: tonight's window ends here
  std::vector<std::string> pluginCapabilities;          // each once, in the order first typed
  // The computer's clock, as the command's front end handed it: the run's instant is read
  // from it (readNow), and what is dated as it happens (the authorship marker, the
  // schedule report) reads it.
  const Clock* clock = nullptr;

  friend bool operator==(const PlanArgs&, const PlanArgs&) = default;
};

// What the pipeline reads of a loaded session: the session shared with the solvers,
// the site in the result file's terms and its stamp for the plan file, the forecast's
// source, and the rest as the loader gave it.
struct LoadedRun {
  std::shared_ptr<const ImagingSession> session;
  run::RunSite site;
  // Adds the site keys to the plan file's root object.
  std::function<json::Value(const json::Value&)> stampPlanFile;
  std::optional<std::string> forecastSource;
  loader::PlanningInputs planning;
};

// A row of the plan archive.
struct PlanArchiveEntry {
  std::filesystem::path configFile;
  std::string kind;  // "replan" or "vesperline-plan"
  text::LocalDate nightDate;
  std::string planFileName;
  store::PlanArchive::PlanBytes planBytes;  // as read back after writing, or why not
  std::string strategyId;  // "ga" for the genetic search
};

// The services the pipeline calls on, each one narrow function.
struct PipelineServices {
  // Loads the session; throws forecast::ForecastUnavailableException without a forecast,
  // loader::ConfigLoadError for a config or flag value it refuses (the only refusal the
  // front end prints as such: anything else is a failure, a logic error a bug).
  std::function<LoadedRun(const LoadArgs&)> load;
  // The genetic search of a session.
  std::function<optimizer::GaSolveResult(std::shared_ptr<const ImagingSession>, const optimizer::GaSolveParams&)>
      solve;
  // Records the written plan in the config's plan archive.
  std::function<void(const PlanArchiveEntry&)> recordPlan;
};

// The services of this build: the loader (which offers the forecast to the forecast
// history through its own seam), the genetic search on every core, and the plan archive
// in the config's shared "plans" store.
PipelineServices standardPipelineServices();

// ---- preparing the night -------------------------------------------------------------

// The step, in seconds, at which a night's window is trimmed to its dark portion.
inline constexpr std::int64_t DARKNESS_STEP_SEC = 300;

// The working values of one run after the night is prepared.
struct Prepared {
  loader::RunInstant now;
  std::optional<LiveWeatherOverride> live;
  std::optional<optimizer::SelectionPreference> preference;
  std::string exportNightDate;  // YYYY-MM-DD
  TwilightRange tonightWindow;
  std::shared_ptr<const ImagingSession> session;  // what is solved
  bool overfillApplied = false;
  std::vector<std::string> underWayNotes;
  std::vector<std::string> switchedOffNotes;
  std::vector<std::string> movingNotes;
};

// The night of the earliest range (observing-night date at the location), else the
// fallback.
text::LocalDate exportedNightDate(const std::vector<TwilightRange>& ranges, const Location& location,
                                  const text::LocalDate& fallback);

// The base message extended by the moving notes that tell of targets left out.
std::string nothingToPlanMessage(const std::string& base, const std::vector<std::string>& movingNotes);

// The early result's common keys.
struct EarlyResult {
  outputs::PlanStatus status = outputs::PlanStatus::NOTHING_TO_PLAN;
  std::string message;
  std::string nightDate;
  TwilightRange window;
  std::int32_t targetCount = 0;
  bool overfill = false;
  std::vector<std::string> reservationNotes;
  std::vector<std::string> movingNotes;
};
outputs::PlanResult earlyResult(const EarlyResult& e, const LoadedRun& loaded,
                                const std::optional<LiveWeatherOverride>& live);

// Steps from the live conditions to the work-tonight test, at the run's instant
// (`args.runInstant`): a prepared night, or the early result to write (NO_DARK_TIME,
// NOTHING_TO_PLAN).
std::variant<Prepared, outputs::PlanResult> prepareNight(const PlanArgs& args, const LoadedRun& loaded,
                                                         const VesperlineProgressSnapshot& snapshot,
                                                         const std::optional<LiveWeatherOverride>& live,
                                                         const std::optional<optimizer::SelectionPreference>& preference,
                                                         std::ostream& err);

// ---- solving and choosing --------------------------------------------------------------

// One run of a rule-based strategy over the session's bins, as a one-entry front.
// Throws optimizer::NothingSchedulableException when there is nothing to plan.
optimizer::GaSolveResult greedySolve(const std::shared_ptr<const ImagingSession>& session,
                                     const optimizer::PlanStrategy& strategy);

struct Solved {
  commandkit::GaBudget budget;
  optimizer::GaSolveResult result;
  ParetoEntry chosen;
};

// "budget 180s", "fixed (pop=40, gen=5)" or "Fast (pop=60, gen=100)".
std::string effortText(const commandkit::GaBudget& budget, optimizer::ReplanEffortPreset effort);
// "Balanced", "matched to persisted preference" ... as the choice line shows it.
std::string selectionText(optimizer::PlanSelectionMode mode, bool withPreference);

std::variant<Solved, outputs::PlanResult> solveAndChoose(const PlanArgs& args, const LoadedRun& loaded,
                                                         const Prepared& prepared, const PipelineServices& services,
                                                         std::ostream& err);

// ---- exporting and recording -----------------------------------------------------------

// True only for a sequence whose "Items" is an object holding an empty "$values" array.
bool exportsNothing(const json::Value& sequence);
// IMAGING slots starting inside the window (both ends included), their subframes summed.
std::int32_t plannedSubframes(const Schedule& schedule, const TwilightRange& window);

// Writes the plan file (atomically), records it, marks its authorship, writes the
// schedule report; the PLANNED result, or the NOTHING_TO_PLAN result of a sequence with
// nothing to run; a refusal naming the plan file when it could not be written.
Result<outputs::PlanResult> exportAndRecord(const PlanArgs& args, const LoadedRun& loaded, const Prepared& prepared,
                                    const Solved& solved, const PipelineServices& services, std::ostream& err);

// The refusal when a file the run would write (the plan, its result file and authorship
// marker, the schedule report) is one of the files it reads, another of them, a device or
// one of the program's own files (outputs::outputOverInput); none otherwise.
std::optional<std::string> outputOverInput(const PlanArgs& args);

// The whole road; returns the exit code (0 after any result file; 1 for a missing
// config, a refused config, an output that names an input, a plan file that could not
// be written, or a result file that could not be written). The run's instant is read
// (readNow) once the config is found and the outputs are checked; the genetic search's
// seed (stated, or drawn and written into the run's diagnostics) when the search runs.
int solveAndExport(PlanArgs args, const PipelineServices& services, std::ostream& err);

}  // namespace vesperline::pipeline
