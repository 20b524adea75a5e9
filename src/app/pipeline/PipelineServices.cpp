#include <stdexcept>

#include "app/pipeline/PlanPipeline.h"

namespace vesperline::pipeline {

PipelineServices standardPipelineServices() {
  PipelineServices s;
  s.load = [](const LoadArgs& args) -> LoadedRun {
    throw std::runtime_error("Cannot load " + args.configFile.string() + ": the session loader is not built yet.");
  };
  s.solve = [](std::shared_ptr<const ImagingSession> session, const optimizer::GaSolveParams& params) {
    return optimizer::GeneticScheduler(std::move(session)).solve(params);
  };
  // The plan archive (shared stores) is not built yet: nothing is recorded.
  s.recordPlan = [](const PlanArchiveEntry&) {};
  // The forecast history is not built yet: nothing is recorded and no line is added.
  s.recordForecastHistory = [](const std::filesystem::path&, const LoadedRun&) -> std::optional<std::string> {
    return std::nullopt;
  };
  return s;
}

}  // namespace vesperline::pipeline
