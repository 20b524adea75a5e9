#pragma once

#include <string>
#include <vector>

#include "app/commandkit/CommandContext.h"
#include "app/outputs/FeasibilityReportFile.h"
#include "app/pipeline/PlanPipeline.h"

// The front ends of plan, replan and feasibility: flags, file arguments and refusals,
// then the pipeline (or the feasibility diagnosis). Each returns the exit code.
namespace vesperline::pipeline {

int runPlan(const std::vector<std::string>& args, const PipelineServices& services,
            const commandkit::CommandContext& ctx);
int runReplan(const std::vector<std::string>& args, const PipelineServices& services,
              const commandkit::CommandContext& ctx);
int runFeasibility(const std::vector<std::string>& args, const PipelineServices& services,
                   const commandkit::CommandContext& ctx);

// The feasibility report of a config: NO_FORECAST without a forecast, NO_DARK_TIME
// without a dark night, NOTHING_TO_PLAN without targets, else the diagnosis (PLANNED).
// Other loading failures pass through.
outputs::FeasibilityReportFile feasibilityReportFor(const LoadArgs& load, const PipelineServices& services);

}  // namespace vesperline::pipeline
