#include <ostream>
#include <stdexcept>

#include "app/cli/ConfigEditCommands.h"
#include "app/cli/CrashLog.h"
#include "app/cli/FrontEnd.h"
#include "app/cli/ReserveTransitFrontEnd.h"
#include "app/cli/TransitsFrontEnd.h"
#include "app/loader/ConfigLoader.h"
#include "app/loader/SimbadSkyCatalog.h"
#include "app/mosaicgrid/MosaicGridFrontEnd.h"
#include "app/nearby/NearbyTargetsFrontEnd.h"
#include "app/run/ReplicationProperties.h"
#include "app/pipeline/PlanCommands.h"
#include "store/LocalStore.h"
#include "store/SharedStores.h"
#include "store/SqliteNative.h"
#include "store/SqliteProbe.h"

namespace vesperline::cli {

namespace {

// The front end of a command whose subsystem is not part of this build yet.
CommandHandler notBuiltYet(Command c) {
  return [c](const std::vector<std::string>&, const CommandContext& ctx) {
    return failCommand(c, "The " + std::string(commandWord(c)) + " command is not built yet.", ctx.err);
  };
}

}  // namespace

// Every service of this build in one place: a subsystem that lands replaces its stand-in
// here with one line.
FrontEndServices standardServices() {
  FrontEndServices s;
  s.sqliteSelfCheck = [](const std::vector<std::string>& args, const CommandContext& ctx) -> std::optional<int> {
    if (auto folder = store::SqliteProbe::requested(args)) return store::SqliteProbe::runForLauncher(*folder, ctx.out);
    return std::nullopt;
  };
  s.setUpStores = [] {
    store::SqliteNative::configure();
    store::LocalStore::replaceWarningSink(store::LocalStore::appendingTo(CrashLog::logPath()));
    // After the warning sink, so publishing at exit reports through the error log.
    store::SharedStores::instance().configure(true);
  };
  s.publishStores = [] {
    if (!store::SharedStores::disabled()) store::SharedStores::instance().runExitTaskNow();
  };
  s.loadOneConfig = [](const std::string& configPath) -> OneConfigSession {
    loader::LoadRequest request;
    request.configFile = configPath;
    loader::LoadedSession loaded = loader::loadSession(request, loader::runServices());
    return OneConfigSession{std::make_shared<const ImagingSession>(std::move(loaded.session)), loaded.gaGenerations,
                            loaded.gaPopulationSize, loaded.planning.gaMutationProbability,
                            loaded.planning.gaCrossoverProbability};
  };
  s.replicationRng = []() -> std::unique_ptr<dicewell::RandomNumberGenerator> { return outputs::ReplicationProperties::rng(); };
  s.solve = [](std::shared_ptr<const ImagingSession> session, const optimizer::GaSolveParams& params) {
    return optimizer::GeneticScheduler(std::move(session)).solve(params);
  };
  for (Command c : allCommands()) s.handler(c) = notBuiltYet(c);
  s.handler(Command::ADD_TARGETS) = runAddTargets;
  s.handler(Command::SET_PLANNED) = runSetPlanned;
  s.handler(Command::SET_TARGET_STATE) = runSetTargetState;
  s.handler(Command::UPDATE_TARGET) = runUpdateTarget;
  s.handler(Command::MOSAIC_GRID) = mosaicgrid::mosaicGridFrontEnd;
  s.handler(Command::NEARBY_TARGETS) = nearby::nearbyTargetsFrontEnd;
  pipeline::plugPlanningCommands(s, pipeline::standardPipelineServices());
  s.handler(Command::TRANSITS) = runTransits;
  s.handler(Command::RESERVE_TRANSIT) = runReserveTransit;
  return s;
}

}  // namespace vesperline::cli
