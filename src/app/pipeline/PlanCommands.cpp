#include "app/pipeline/PlanCommands.h"

#include <algorithm>
#include <ostream>
#include <variant>

#include "app/commandkit/CommandLog.h"
#include "app/commandkit/CommonFlags.h"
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
#include "support/text/UnicodeText.h"

namespace vesperline::pipeline {

namespace {

using outputs::FeasibilityReportFile;
using outputs::PlanStatus;

bool anyStartsWith(const std::vector<std::string>& args, std::string_view prefix) {
  return std::any_of(args.begin(), args.end(), [&](const std::string& a) { return a.starts_with(prefix); });
}

std::optional<std::filesystem::path> pathOf(const std::optional<std::string>& s) {
  return s ? std::optional<std::filesystem::path>(*s) : std::nullopt;
}

// The settings both commands pass alike, with the clock of the front end (the run's
// instant is read from it once the config is found).
PlanArgs commonArgs(const commandkit::CliFlags& f, const commandkit::CommandContext& ctx) {
  PlanArgs a;
  static_cast<loader::LoadFlags&>(a) = f;  // plan refuses --overfill before it gets here
  a.collectedFile = pathOf(f.collectedFile);
  a.nightDate = f.nightDate;
  a.effort = f.effort;
  a.timeBudgetSec = f.timeBudgetSec;
  a.scheduleReportFile = pathOf(f.scheduleReportFile);
  a.planSelection = f.planSelection;
  a.horizonFile = f.horizonFile;
  a.pluginCapabilities = f.pluginCapabilities.value_or(std::vector<std::string>{});
  a.clock = &ctx.clock;
  return a;
}

// Parses the flags; a usage error prints its message and "Usage: " + the usage text.
std::optional<commandkit::CliFlags> parseFlagsOrFail(const std::vector<std::string>& args, const std::string& usage,
                                              std::ostream& err) {
  auto parsed = parseCliFlags(args);
  if (auto* refusal = std::get_if<commandkit::FlagRefusal>(&parsed)) {
    commandkit::failCommand(usage, refusal->message, err);
    return std::nullopt;
  }
  return std::get<commandkit::CliFlags>(std::move(parsed));
}

}  // namespace

int runPlan(const std::vector<std::string>& args, const PipelineServices& services,
            const commandkit::CommandContext& ctx) {
  const std::optional<commandkit::CliFlags> f = parseFlagsOrFail(args, commandkit::Usage::plan(), ctx.err);
  if (!f) return 1;
  if (f->positional.size() < 3) return commandkit::failUsageOnly(commandkit::Usage::plan(), ctx.err);
  if (anyStartsWith(args, "--effort")) {
    ctx.err << "--effort does not apply to `plan`, which is governed by --time-budget. Use --time-budget=<seconds>, "
               "or use `replan` if you want an effort preset.\n";
    return 1;
  }
  if (anyStartsWith(args, "--overfill")) {
    ctx.err << "--overfill does not apply to `plan`; it is a `replan` mode for filling the rest of a night once every "
               "enabled Active target is finished.\n";
    return 1;
  }
  if (anyStartsWith(args, "--until")) {
    ctx.err << "--until does not apply to `plan`; it is a `replan` option that ends tonight's planning window "
               "early.\n";
    return 1;
  }
  PlanArgs a = commonArgs(*f, ctx);
  a.configFile = f->positional[0];
  a.weatherArg = f->positional[1];
  a.outputFile = f->positional[2];
  if (f->positional.size() > 3) a.selectionFile = f->positional[3];
  a.timeBudgetSec = f->timeBudgetSec.value_or(180);
  a.strategy = f->strategy;
  a.label = "Plan";
  return solveAndExport(a, services, ctx.err);
}

int runReplan(const std::vector<std::string>& args, const PipelineServices& services,
              const commandkit::CommandContext& ctx) {
  const std::optional<commandkit::CliFlags> f = parseFlagsOrFail(args, commandkit::Usage::replan(), ctx.err);
  if (!f) return 1;
  if (f->positional.size() < 4) return commandkit::failUsageOnly(commandkit::Usage::replan(), ctx.err);
  if (anyStartsWith(args, "--strategy")) {
    ctx.err << "--strategy does not apply to `replan`, which always re-solves with the genetic algorithm. A "
               "deterministic planner would reproduce the ordering it already chose.\n";
    return 1;
  }
  PlanArgs a = commonArgs(*f, ctx);
  a.configFile = f->positional[0];
  a.progressFile = std::filesystem::path(f->positional[1]);
  a.weatherArg = f->positional[2];
  a.outputFile = f->positional[3];
  if (f->positional.size() > 4) a.selectionFile = f->positional[4];
  a.label = "Replan";
  if (f->until) a.untilEpochSec = f->until->epochSecond;
  return solveAndExport(a, services, ctx.err);
}

FeasibilityReportFile feasibilityReportFor(const LoadArgs& load, const PipelineServices& services) {
  std::optional<LoadedRun> loaded;
  try {
    loaded = services.load(load);
  } catch (const forecast::ForecastUnavailableException& e) {
    log::warn(commandkit::LOGGER, "Feasibility — no forecast available: " + failures::messageOrNull(e));
    FeasibilityReportFile r;
    r.status = PlanStatus::NO_FORECAST;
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
  for (const TwilightRange& night : session.twilightRanges()) {
    if (auto d = NightCalculator::clampToDarkness(night, session.location(), session.criteria().twilightType,
                                                    DARKNESS_STEP_SEC)) {
      dark.push_back(*d);
    }
  }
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
  LoadArgs load;
  load.nights = 1;
  load.ledgerLabel = "Collected frames — diagnosing as though nothing has been collected on previous nights";
  using Refusal = std::optional<std::string>;
  const commandkit::FlagTable table{
      {commandkit::CommonFlags::localDate("--night-date", load.nightDate),
       commandkit::FlagRule{"--collected",
                     [&load](const commandkit::FlagParts& p) -> Refusal {
                       // A blank value is shown as '' whatever blanks were typed.
                       if (text::isBlank(p.value)) {
                         return commandkit::invalidValueMessage("--collected", "",
                                                                "a path to the collected-frames file");
                       }
                       load.collectedFile = std::filesystem::path(p.value);
                       return std::nullopt;
                     }},
       commandkit::CommonFlags::nights(load.nights), commandkit::CommonFlags::horizon(load.horizonFile),
       commandkit::CommonFlags::siteNear(load.siteNear)},
      true};
  const auto read = commandkit::readFlags(args, table);
  if (const auto* refusal = std::get_if<commandkit::FlagRefusal>(&read)) {
    return commandkit::failCommand(commandkit::Usage::feasibility(), refusal->message, ctx.err);
  }
  const std::vector<std::string>& positional = std::get<std::vector<std::string>>(read);
  if (positional.size() != 2) return commandkit::failUsageOnly(commandkit::Usage::feasibility(), ctx.err);
  load.configFile = positional[0];
  if (!commandkit::configFileFound(load.configFile, ctx.err)) return 1;
  outputs::RunFiles inputs;
  inputs.add("session config", load.configFile)
      .add("collected-frames ledger", load.collectedFile)
      .add("horizon file", load.horizonFile);
  if (auto refusal = outputs::outputOverInput(outputs::RunFiles().add("feasibility report", positional[1]), inputs,
                                                load.configFile)) {
    ctx.err << *refusal << "\n";
    return 1;
  }
  readNow(load, ctx.clock);
  const FeasibilityReportFile report = feasibilityReportFor(load, services);
  const outputs::WriteOutcome outcome = outputs::writeFeasibilityReport(positional[1], report);
  if (outputs::reportOnStandardError(outcome, ctx.err)) return outputs::exitCodeOf(outcome);
  if (report.status == PlanStatus::PLANNED) {
    ctx.out << "Diagnosed " << report.targets.size() << " target(s) across " << report.nightCount << " night(s) for "
            << report.nightDate.value_or("") << ".\n";
  }
  return 0;
}

}  // namespace vesperline::pipeline
