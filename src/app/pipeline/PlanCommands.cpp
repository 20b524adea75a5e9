/*
 * Turns the command lines of plan, replan and feasibility into calls on the pipeline. Each command
 * reads its flags, checks the number of file arguments and fills its arguments by position; a
 * refusal prints its line and ends the command before anything is loaded. plan and replan hand the
 * filled arguments to solveAndExport. feasibility takes its own road: it guards its output path,
 * reads the clock, builds the report with feasibilityReportFor and writes it.
 */
#include "app/pipeline/PlanCommands.h"

#include <ostream>
#include <variant>

#include "app/commandkit/CommandLog.h"
#include "app/commandkit/ConfigFile.h"
#include "app/commandkit/FlagReader.h"
#include "app/commandkit/Usage.h"
#include "app/outputs/OutputFiles.h"
#include "app/outputs/OutputGuard.h"
#include "app/pipeline/PlanningFlags.h"
#include "astronomy/NightCalculator.h"
#include "forecast/ForecastProvider.h"
#include "optimizer/Feasibility.h"
#include "support/failures/Failures.h"
#include "support/log/Log.h"

namespace vesperline::pipeline {

namespace {

using outputs::FeasibilityReportFile;
using outputs::PlanStatus;

// Reads the flags for `command` over `defaults`; a usage error prints its message and
// "Usage: " + the command's usage text.
std::optional<PlanningLine> readFlagsOrFail(const std::vector<std::string>& args, PlanningCommand command,
                                            std::ostream& err, const PlanArgs& defaults = {}) {
  auto read = readPlanningFlags(args, command, defaults);
  // The refusal has been printed when nothing is returned, so the callers add no message of their
  // own and just return 1.
  if (auto* refusal = std::get_if<commandkit::FlagRefusal>(&read)) {
    commandkit::failCommand(planningUsage(command), refusal->message, err);
    return std::nullopt;
  }
  return std::get<PlanningLine>(std::move(read));
}

// A complete command line's flag that the command refuses: its line on `err`.
bool refusesAFlag(const std::vector<std::string>& args, PlanningCommand command, std::ostream& err) {
  const std::optional<std::string> refusal = refusedFlag(args, command);
  if (refusal) err << *refusal << "\n";
  return refusal.has_value();
}

}  // namespace

int runPlan(const std::vector<std::string>& args, const PipelineServices& services,
            const commandkit::CommandContext& ctx) {
  std::optional<PlanningLine> a = readFlagsOrFail(args, PLAN, ctx.err);
  if (!a) return 1;
  // The size is checked before any element is read by index. It also comes before the refused
  // flags, so a line that is too short gets the usage text first.
  if (a->positional.size() < 3) return commandkit::failUsageOnly(planningUsage(PLAN), ctx.err);
  if (refusesAFlag(args, PLAN, ctx.err)) return 1;
  a->configFile = a->positional[0];
  a->weatherArg = a->positional[1];
  a->outputFile = a->positional[2];
  if (a->positional.size() > 3) a->selectionFile = a->positional[3];
  // 180 seconds apply only when the flags gave no budget. runReplan sets no such default, so there
  // the budget stays unset and the effort preset can count.
  a->timeBudgetSec = a->timeBudgetSec.value_or(180);
  a->label = "Plan";
  // Borrowed, not owned: the context outlives the call to solveAndExport, which uses the clock
  // before it returns.
  a->clock = &ctx.clock;
  return solveAndExport(*a, services, ctx.err);
}

int runReplan(const std::vector<std::string>& args, const PipelineServices& services,
              const commandkit::CommandContext& ctx) {
  std::optional<PlanningLine> a = readFlagsOrFail(args, REPLAN, ctx.err);
  if (!a) return 1;
  if (a->positional.size() < 4) return commandkit::failUsageOnly(planningUsage(REPLAN), ctx.err);
  if (refusesAFlag(args, REPLAN, ctx.err)) return 1;
  a->configFile = a->positional[0];
  // A set progress file is also what makes exportAndRecord archive the plan as a "replan".
  a->progressFile = std::filesystem::path(a->positional[1]);
  a->weatherArg = a->positional[2];
  a->outputFile = a->positional[3];
  if (a->positional.size() > 4) a->selectionFile = a->positional[4];
  a->label = "Replan";
  a->clock = &ctx.clock;
  return solveAndExport(*a, services, ctx.err);
}

// Checks in a fixed order: forecast, darkness, targets. A session with neither a dark night nor a
// target is therefore reported as NO_DARK_TIME.
FeasibilityReportFile feasibilityReportFor(const LoadArgs& load, const PipelineServices& services) {
  std::optional<LoadedRun> loaded;
  try {
    loaded = services.load(load);
  } catch (const forecast::ForecastUnavailableException& e) {
    log::warn(commandkit::LOGGER, "Feasibility — no forecast available: " + failures::messageOrNull(e));
    FeasibilityReportFile r;
    r.status = PlanStatus::NO_FORECAST;
    // No session exists after a failed load, so the date can come only from the arguments; without
    // one there it stays unset.
    if (load.nightDate) r.nightDate = load.nightDate->text();
    if (*e.what() != '\0') r.message = std::string(e.what());
    r.nightCount = 0;
    return r;
  }
  const ImagingSession& session = *loaded->session;
  const std::string nightDate = session.nightDate().text();
  const std::optional<std::vector<std::string>> moving =
      loaded->planning.movingTargetNotes.empty() ? std::nullopt : std::optional(loaded->planning.movingTargetNotes);
  std::vector<TwilightRange> dark;
  // Nights without darkness are dropped, the others shrink to their dark part, so the diagnosis
  // sees dark time only.
  for (const TwilightRange& night : session.twilightRanges()) {
    if (auto d = NightCalculator::clampToDarkness(night, session.location(), session.criteria().twilightType,
                                                    DARKNESS_STEP_SEC)) {
      dark.push_back(*d);
    }
  }
  // Builds the reports that end without a diagnosis. They still carry the night date, the
  // moving-target notes and the site, with a night count of 0.
  const auto early = [&](PlanStatus status, std::string message) {
    FeasibilityReportFile r;
    r.status = status;
    r.nightDate = nightDate;
    r.message = std::move(message);
    r.nightCount = 0;
    r.movingTargets = moving;
    return outputs::withSite(r, loaded->site);
  };
  if (dark.empty()) {
    return early(PlanStatus::NO_DARK_TIME, "No astronomical darkness in the computed window for " + nightDate + ".");
  }
  // A changed copy: the loaded session keeps its full twilight ranges.
  const ImagingSession clamped = session.with([&](ImagingSession::Fields& f) { f.twilightRanges = dark; });
  if (clamped.targets().empty()) {
    return early(PlanStatus::NOTHING_TO_PLAN,
                 nothingToPlanMessage("No Active target has remaining subframes to diagnose.",
                                      loaded->planning.movingTargetNotes));
  }
  FeasibilityReportFile r =
      outputs::toReportFile(optimizer::diagnoseFeasibilityWithMasks(clamped).report, PlanStatus::PLANNED, nightDate);
  r.movingTargets = moving;
  return outputs::withSite(r, loaded->site);
}

int runFeasibility(const std::vector<std::string>& args, const PipelineServices& services,
                   const commandkit::CommandContext& ctx) {
  PlanArgs defaults;
  // These are starting values that the flags are read over, so they must be set before the flags
  // are read.
  defaults.nights = 1;
  defaults.ledgerLabel = "Collected frames — diagnosing as though nothing has been collected on previous nights";
  const std::optional<PlanningLine> line = readFlagsOrFail(args, FEASIBILITY, ctx.err, defaults);
  if (!line) return 1;
  const std::vector<std::string>& positional = line->positional;
  // Exactly two here, the config and the report; plan and replan accept extra arguments.
  if (positional.size() != 2) return commandkit::failUsageOnly(planningUsage(FEASIBILITY), ctx.err);
  // Copies only the LoadArgs part of the parsed line, which is all the load takes.
  LoadArgs load = *line;
  load.configFile = positional[0];
  if (!commandkit::configFileFound(load.configFile, ctx.err)) return 1;
  outputs::RunFiles inputs;
  inputs.add("session config", load.configFile)
      .add("collected-frames ledger", load.collectedFile)
      .add("horizon file", load.horizonFile);
  // Refuses a report path that would overwrite one of the run's inputs, before the load spends any
  // time.
  if (auto refusal = outputs::outputOverInput(outputs::RunFiles().add("feasibility report", positional[1]), inputs,
                                                load.configFile)) {
    ctx.err << *refusal << "\n";
    return 1;
  }
  // Must come before the load, which takes the run's instant from these arguments.
  readNow(load, ctx.clock);
  const FeasibilityReportFile report = feasibilityReportFor(load, services);
  const outputs::WriteOutcome outcome = outputs::writeFeasibilityReport(positional[1], report);
  // When the write has put a line on standard error, the command ends here with the outcome's exit
  // code and prints no summary.
  if (outputs::reportOnStandardError(outcome, ctx.err)) return outputs::exitCodeOf(outcome);
  // The other statuses print no summary but still return 0: the report itself says why there is no
  // diagnosis.
  if (report.status == PlanStatus::PLANNED) {
    ctx.out << "Diagnosed " << report.targets.size() << " target(s) across " << report.nightCount << " night(s) for "
            << report.nightDate.value_or("") << ".\n";
  }
  return 0;
}

}  // namespace vesperline::pipeline
