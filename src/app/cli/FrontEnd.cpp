#include "app/cli/FrontEnd.h"

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <ostream>
#include <new>
#include <stdexcept>
#include <utility>

#include "app/cli/ConfigMigration.h"
#include "app/cli/ScheduleTable.h"
#include "app/commandkit/CommandLog.h"
#include "app/loader/LoaderLog.h"
#include "optimizer/GeneloomLog.h"
#include "optimizer/PlanSelection.h"
#include "support/log/Log.h"
#include "support/settings/Settings.h"
#include "support/text/NumberText.h"

namespace vesperline::cli {

namespace fs = std::filesystem;
using commandkit::LOGGER;
using commandkit::timeFmt;

namespace {

// Whether a file or folder of this name exists, relative to the working directory.
bool pathExists(const std::string& name) {
  std::error_code ec;
  return fs::exists(fs::path(name), ec);
}

// A failure no command turned into its own message, as its user reads it: never a C++
// type name.
std::string userTextOf(const std::exception& e) {
  if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr) return "Out of memory: the run was stopped.";
  const std::string what = e.what();
  return what.empty() ? "The run failed without a message." : what;
}

// The start-up steps, in their order; answers the self-check's exit code when the run was
// a self-check.
std::optional<int> startUp(const std::vector<std::string>& args, const FrontEndServices& services,
                           const CommandContext& ctx) {
  if (auto code = services.sqliteSelfCheck(args, ctx)) return code;
  services.setUpStores();
  optimizer::setMinSeverityWarn();
  ConfigMigration::migrateIfNeeded();
  return std::nullopt;
}

}  // namespace

const CommandHandler& FrontEndServices::handler(std::string_view word) const {
  const Command* command = commandOfWord(commands, word);
  if (command == nullptr) throw std::logic_error("No command '" + std::string(word) + "' in the command table.");
  return command->handler;
}

CommandHandler& FrontEndServices::handler(std::string_view word) {
  return const_cast<CommandHandler&>(std::as_const(*this).handler(word));
}

int run(const std::vector<std::string>& rawArgs, const FrontEndServices& services, const CommandContext& ctx) {
  int code = 1;
  try {
    const std::vector<std::string> args = settings::takeFromArguments(rawArgs);
    if (auto selfCheck = startUp(args, services, ctx)) return *selfCheck;
    code = dispatch(args, services, ctx);
  } catch (const std::exception& e) {
    // A refused -D setting among them: its message alone, as every failure that gets here.
    ctx.out.flush();
    ctx.err << userTextOf(e) << "\n";
    ctx.err.flush();
    code = 1;
  }
  if (services.publishStores) services.publishStores();
  return code;
}

int dispatch(const std::vector<std::string>& args, const FrontEndServices& services, const CommandContext& ctx) {
  // What the loader and the services it builds write for the user goes to this command's streams.
  const loader::CommandStreams streams(ctx.out, ctx.err);
  if (args.empty()) {
    printUsageBlock(services.commands, ctx.err);
    return 0;
  }
  const std::string& first = args.front();
  if (const Command* command = commandOfWord(services.commands, first); command != nullptr && !pathExists(first)) {
    return command->handler(std::vector<std::string>(args.begin() + 1, args.end()), ctx);
  }
  return runOneConfig(first, services, ctx);
}

int runOneConfig(const std::string& configPath, const FrontEndServices& services, const CommandContext& ctx) {
  if (!pathExists(configPath)) throw std::runtime_error("Config file not found: " + configPath);
  const OneConfigSession loaded = services.loadOneConfig(configPath, ctx.clock.now().epochSecond);
  const ImagingSession& session = *loaded.session;

  const TwilightRange twilight = session.twilightRangeSec();
  log::info(LOGGER, "Night: " + session.nightDate().text() + "  Location: " + text::formatDouble(session.location().latitudeDeg) +
               "\u00b0, " + text::formatDouble(session.location().longitudeDeg) + "\u00b0");
  log::info(LOGGER, "Twilight: " + timeFmt(twilight.first) + " \u2013 " + timeFmt(twilight.last) + " UTC");
  log::info(LOGGER, "Targets: " + std::to_string(session.targets().size()) +
               "  Imaging blocks: " + std::to_string(session.imagingBlocks().size()));

  const std::unique_ptr<dicewell::RandomNumberGenerator> rng = services.replicationRng();
  optimizer::GaSolveParams params;
  params.generations = loaded.gaGenerations;
  params.populationSize = loaded.gaPopulationSize;
  params.mutationProb = loaded.gaMutationProbability;
  params.crossoverProb = loaded.gaCrossoverProbability;
  params.dwellScale = 0.5;
  params.rng = rng.get();
  const optimizer::GaSolveResult result = services.solve(loaded.session, params);

  const ParetoEntry* chosen = optimizer::selectParetoEntry(result.paretoFront);
  if (chosen == nullptr) {
    ctx.err << "No Pareto solutions found.\n";
    ctx.err.flush();
    return 0;
  }
  log::info(LOGGER, "Pareto front size: " + std::to_string(result.paretoFront.size()) +
               "  Selected: utilization=" + text::formatFixed(chosen->utilization, 3) +
               "  quality=" + text::formatFixed(chosen->quality, 3));
  ctx.out << scheduleTable(chosen->schedule, session);
  ctx.out.flush();
  return 0;
}

}  // namespace vesperline::cli
