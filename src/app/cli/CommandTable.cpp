/*
 * Binds each command word to its usage text and a callable front end, then looks up and prints
 * those entries. The three pipeline commands need services as well as arguments, so they are
 * wrapped to fit the common handler type; the others go in as they are. Lookup and printing work
 * on the list they are handed and never build one themselves, so a caller can pass a table of its
 * own.
 */
#include "app/cli/CommandTable.h"

#include <memory>
#include <ostream>

#include "app/commandkit/Usage.h"
#include "app/mosaicgrid/MosaicGridFrontEnd.h"
#include "app/nearby/NearbyTargetsFrontEnd.h"
#include "app/pipeline/PlanCommands.h"
#include "app/pipeline/PlanningFlags.h"
#include "app/rewrite/ConfigEditCommands.h"
#include "app/transits/ReserveTransitFrontEnd.h"
#include "app/transits/TransitsFrontEnd.h"

namespace vesperline::cli {

namespace Usage = commandkit::Usage;
using commandkit::CommandContext;
using commandkit::CommandHandler;

std::vector<Command> commandTable() {
  // plan, replan and feasibility share one set of the pipeline's services.
  const auto planning = std::make_shared<const pipeline::PipelineServices>(pipeline::standardPipelineServices());
  // Adapts a function taking (args, services, ctx) to a handler taking (args, ctx). The shared
  // pointer is captured by value, so the services outlive this function and stay shared when
  // handlers are copied.
  const auto withPipeline = [planning](auto* run) -> CommandHandler {
    return [planning, run](const std::vector<std::string>& args, const CommandContext& ctx) {
      return run(args, *planning, ctx);
    };
  };
  return {
      {"plan", pipeline::planningUsage(pipeline::PLAN), withPipeline(pipeline::runPlan)},
      {"replan", pipeline::planningUsage(pipeline::REPLAN), withPipeline(pipeline::runReplan)},
      {"set-planned", Usage::setPlanned(), rewrite::runSetPlanned},
      {"feasibility", pipeline::planningUsage(pipeline::FEASIBILITY), withPipeline(pipeline::runFeasibility)},
      {"add-targets", Usage::addTargets(), rewrite::runAddTargets},
      {"nearby-targets", Usage::nearbyTargets(), nearby::runNearbyTargets},
      {"update-target", Usage::updateTarget(), rewrite::runUpdateTarget},
      {"set-target-state", Usage::setTargetState(), rewrite::runSetTargetState},
      {"mosaic-grid", Usage::mosaicGrid(), mosaicgrid::runMosaicGrid},
      {"transits", Usage::transits(), transits::runTransits},
      {"reserve-transit", Usage::reserveTransit(), transits::runReserveTransit},
  };
}

// The result points into `commands` and dangles once that vector is destroyed or reallocated, so
// keep the list alive while using it.
const Command* commandOfWord(const std::vector<Command>& commands, std::string_view word) {
  for (const Command& c : commands) {
    if (c.word == word) return &c;
  }
  return nullptr;
}

// Adjacent literals join without a break, so the first filter's two pieces print as one line. The
// text has no final newline; printUsageBlock adds it.
const std::string_view EXAMPLE_CONFIG =
    "{\n"
    "  \"location\": { \"latitude\": 40.12, \"longitude\": -105.23, \"elevationMeters\": 1650 },\n"
    "  \"nightDate\": \"2026-07-15\",\n"
    "  \"targets\": [\n"
    "    {\n"
    "      \"name\": \"NGC 7293\",\n"
    "      \"filters\": [\n"
    "        { \"type\": \"Ha\",   \"integrationHours\": 5, \"exposureSeconds\": 300, \"gain\": 100, \"offset\": 10, "
    "\"readoutMode\": 1 },\n"
    "        { \"type\": \"OIII\", \"integrationHours\": 3, \"exposureSeconds\": 300, \"gain\": 100, \"offset\": 10 }\n"
    "      ]\n"
    "    }\n"
    "  ],\n"
    "  \"criteria\": {\n"
    "    \"minAltitudeDeg\": 20, \"minMoonSeparationDeg\": 30\n"
    "  }\n"
    "}";

void printUsageBlock(const std::vector<Command>& commands, std::ostream& err) {
  err << "Usage: Vesperline <session-config.json>\n";
  for (const Command& c : commands) err << "   or: " << c.usage << "\n";
  err << "Example config:\n";
  err << "\n" << EXAMPLE_CONFIG << "\n";
  err.flush();
}

}  // namespace vesperline::cli
