/*
 * Wires the front end to the real stores, config loader, random generator and optimiser by filling
 * a struct of callbacks. Building the struct runs none of the callbacks; each does its work when
 * the front end calls it. The store callbacks share the process-wide SharedStores instance, which
 * setUpStores configures and publishStores later uses.
 */
#include <ostream>
#include <stdexcept>

#include "app/cli/CrashLog.h"
#include "app/cli/FrontEnd.h"
#include "app/loader/ConfigLoader.h"
#include "app/loader/SimbadSkyCatalog.h"
#include "app/run/ReplicationProperties.h"
#include "app/run/RunDiagnostics.h"
#include "store/LocalStore.h"
#include "store/SharedStores.h"
#include "store/SqliteNative.h"
#include "store/SqliteProbe.h"

namespace vesperline::cli {

// Every service of this build in one place; the commands are the command table's.
FrontEndServices standardServices() {
  FrontEndServices s;
  // An empty result means the arguments did not request the probe; otherwise the value is what the
  // probe run returned.
  s.sqliteSelfCheck = [](const std::vector<std::string>& args, const CommandContext& ctx) -> std::optional<int> {
    if (auto folder = store::SqliteProbe::requested(args)) return store::SqliteProbe::runForLauncher(*folder, ctx.out);
    return std::nullopt;
  };
  s.setUpStores = [] {
    // The SQLite settings are made before the shared stores are configured.
    store::SqliteNative::configure();
    store::LocalStore::replaceWarningSink(store::LocalStore::appendingTo(CrashLog::logPath()));
    // After the warning sink, so publishing at exit reports through the error log.
    store::SharedStores::instance().configure(true);
    store::SharedStores::instance().runLines = [](const std::string& line) {
      run::RunDiagnostics::instance().add(line);
    };
  };
  s.publishStores = [] {
    // With the stores disabled there is nothing to publish, so the exit task is not run.
    if (!store::SharedStores::disabled()) store::SharedStores::instance().runExitTaskNow();
  };
  s.loadOneConfig = [](const std::string& configPath, loader::ClockReading clock) -> OneConfigSession {
    loader::LoadRequest request;
    request.configFile = configPath;
    request.clockReading = clock;
    loader::LoadedSession loaded = loader::loadSession(request, loader::runServices());
    // Moves out the session member alone, so the generation, population and probability values
    // read after it are still intact.
    return OneConfigSession{std::make_shared<const ImagingSession>(std::move(loaded.session)), loaded.gaGenerations,
                            loaded.gaPopulationSize, loaded.planning.gaMutationProbability,
                            loaded.planning.gaCrossoverProbability};
  };
  s.replicationRng = []() -> std::unique_ptr<dicewell::RandomNumberGenerator> {
    return run::ReplicationProperties::rng();
  };
  s.solve = [](std::shared_ptr<const ImagingSession> session, const optimizer::GaSolveParams& params) {
    // Each call builds its own scheduler, which lasts until solve returns; the session pointer is
    // moved into it.
    return optimizer::GeneticScheduler(std::move(session)).solve(params);
  };
  s.commands = commandTable();
  return s;
}

}  // namespace vesperline::cli
