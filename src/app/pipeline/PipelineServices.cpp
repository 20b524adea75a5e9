/*
 * Supplies the working versions of the load, solve and record steps that the pipeline calls
 * through PipelineServices. The load translates LoadArgs into a loader request and the loaded
 * session back into a LoadedRun. The solve runs the genetic scheduler, and the record step passes
 * a finished plan to the archive. The load and the solve also add lines to the shared run
 * diagnostics.
 */
#include <utility>

#include "app/loader/CollectedFrames.h"
#include "app/loader/ConfigLoader.h"
#include "app/loader/SimbadSkyCatalog.h"
#include "app/outputs/PlanArchiving.h"
#include "app/pipeline/PlanPipeline.h"
#include "app/pipeline/SideFiles.h"
#include "app/run/RunDiagnostics.h"

namespace vesperline::pipeline {

namespace {

// The loader's session in the pipeline's terms (the loader adds its own run-diagnostics
// lines as it goes).
LoadedRun loadThroughLoader(const LoadArgs& args) {
  loader::LoadRequest request;
  request.configFile = args.configFile;
  request.nightDateSource = args.nightDate ? NightDateSource::explicitDate(*args.nightDate) : NightDateSource::fromClock();
  request.allowStaleCache = true;
  if (args.collectedFile) {
    // The run diagnostics say it in their own words (ledgerFileLine).
    std::optional<loader::CollectedLedger> ledger = decodeFileOrNull<loader::CollectedLedger>(
        args.collectedFile, loader::decodeLedger, args.ledgerLabel, SideFileDiagnostic::CALLERS_OWN);
    // An unreadable ledger does not stop the load: the request goes on without one, and the
    // diagnostics get a line about the file.
    if (ledger) {
      request.ledger = std::move(*ledger);
    } else {
      run::RunDiagnostics::instance().add(run::RunDiagnostics::ledgerFileLine(*args.collectedFile));
    }
  }
  // One SIMBAD repository per run: its cache is read once, before the load looks anything up.
  const loader::LoaderServices services = loader::runServices();
  // Assigns only the LoadFlags part that both types share; the request's other members are set one
  // by one.
  static_cast<loader::LoadFlags&>(request) = args;
  request.horizon = loader::readHorizonFileOrNull(args.horizonFile);
  request.runInstant = args.runInstant;
  request.clockReading = args.clockReading;

  loader::LoadedSession loaded = loader::loadSession(request, services);

  LoadedRun run;
  run.session = std::make_shared<const ImagingSession>(std::move(loaded.session));
  run.site = loaded.site.runSite();
  // The stamp is captured by value because `loaded` is gone by the time the plan file is stamped.
  run.stampPlanFile = [stamp = loaded.site.stamp()](const json::Value& root) { return stamp.intoPlanFile(root); };
  run.forecastSource = loaded.forecastSource;
  run.planning = std::move(loaded.planning);
  return run;
}

}  // namespace

PipelineServices standardPipelineServices() {
  PipelineServices s;
  s.load = loadThroughLoader;
  s.solve = [](std::shared_ptr<const ImagingSession> session, const optimizer::GaSolveParams& params) {
    optimizer::SolveDiagnostics searched;
    optimizer::GaSolveResult result = optimizer::GeneticScheduler(std::move(session)).solve(params, &searched);
    // The line is added only when the search reported at least one thread.
    if (searched.threads > 0) {
      run::RunDiagnostics::instance().add(
          run::RunDiagnostics::searchThreadsLine(searched.threads, searched.usableCpus));
    }
    return result;
  };
  s.recordPlan = [](const PlanArchiveEntry& e) {
    outputs::archivePlan(e.configFile, e.kind, e.nightDate, e.planFileName, e.planBytes, e.strategyId);
  };
  return s;
}

}  // namespace vesperline::pipeline
