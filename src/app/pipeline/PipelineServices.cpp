#include <stdexcept>
#include <utility>

#include "app/loader/CollectedFrames.h"
#include "app/loader/ConfigLoader.h"
#include "app/outputs/PlanArchiving.h"
#include "app/outputs/RunDiagnostics.h"
#include "app/pipeline/PlanPipeline.h"
#include "app/pipeline/SideFiles.h"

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
    std::optional<loader::CollectedLedger> ledger = decodeFileOrNull<loader::CollectedLedger>(
        args.collectedFile, loader::decodeLedger, args.ledgerLabel);
    if (ledger) {
      request.ledger = std::move(*ledger);
    } else {
      outputs::RunDiagnostics::instance().add(outputs::RunDiagnostics::ledgerFileLine(*args.collectedFile));
    }
  }
  request.nights = args.nights;
  request.horizon = loader::readHorizonFileOrNull(args.horizonFile);
  request.exposureVariant = args.exposureVariant;
  request.overfill = args.overfill;
  request.siteNear = args.siteNear;

  loader::LoadedSession loaded = [&] {
    try {
      return loader::loadSession(request, loader::LoaderServices::forRuns());
    } catch (const loader::ConfigLoadError& e) {
      // A config the loader refuses ends the command with its message alone.
      throw std::invalid_argument(e.what());
    }
  }();

  LoadedRun run;
  run.session = std::make_shared<const ImagingSession>(std::move(loaded.session));
  run.site = loaded.site.runSite();
  run.stampPlanFile = [stamp = loaded.site.getStamp()](const json::Value& root) { return stamp.intoPlanFile(root); };
  run.forecastSource = loaded.forecastSource;
  run.filterDefinitions = std::move(loaded.filterDefinitions);
  run.tonightLedgerTargets = std::move(loaded.tonightLedgerTargets);
  run.movingTargetNotes = std::move(loaded.movingTargetNotes);
  run.transitExport = loaded.transitExport;
  run.movingExport = loaded.movingExport;
  run.cameraControls = loaded.cameraControls;
  run.horizonSource = loaded.horizonSource;
  run.nightsRequested = loaded.nightsRequested;
  run.mutationProbability = loaded.gaMutationProbability;
  run.crossoverProbability = loaded.gaCrossoverProbability;
  run.overfillTargets = loaded.overfillTargets.value_or(std::vector<TargetRef>{});
  run.overfillMotions = std::move(loaded.overfillMotions);
  run.overfillWindows = std::move(loaded.overfillWindows);
  run.overfillNotes = std::move(loaded.overfillMovingNotes);
  return run;
}

}  // namespace

PipelineServices standardPipelineServices() {
  PipelineServices s;
  s.load = loadThroughLoader;
  s.solve = [](std::shared_ptr<const ImagingSession> session, const optimizer::GaSolveParams& params) {
    return optimizer::GeneticScheduler(std::move(session)).solve(params);
  };
  s.recordPlan = [](const PlanArchiveEntry& e) {
    outputs::archivePlan(e.configFile, e.kind, e.nightDate, e.planFileName, e.planBytes, e.strategyId);
  };
  return s;
}

}  // namespace vesperline::pipeline
