#include "app/cli/FrontEnd.h"

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <ostream>
#include <stdexcept>
#include <utility>

#include "app/cli/ConfigMigration.h"
#include "app/cli/ScheduleTable.h"
#include "app/commandkit/CommandLog.h"
#include "app/config/SessionConfigReader.h"
#include "app/loader/LoaderLog.h"
#include "optimizer/GeneloomLog.h"
#include "optimizer/PlanSelection.h"
#include "support/failures/Failures.h"
#include "support/log/Log.h"
#include "support/settings/Settings.h"
#include "support/text/NumberText.h"
#include "support/text/UnicodeCase.h"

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

// What the arguments ask for, decided once so that the run and the description of a
// failure agree: the usage block, a command, or the one-config mode.
struct Route {
  bool usage = false;
  const Command* command = nullptr;  // null, and no usage: the one-config mode
};

Route routeOf(const std::vector<std::string>& args, const FrontEndServices& services) {
  if (args.empty()) return Route{true, nullptr};
  const std::string& first = args.front();
  if (const Command* command = commandOfWord(services.commands, first); command != nullptr && !pathExists(first)) {
    return Route{false, command};
  }
  return Route{};
}

// Where a failure arose, named by the part of the run a user started.
std::string placeOf(const Route& route) {
  if (route.usage) return "in the usage block";
  if (route.command != nullptr) return "in the " + std::string(route.command->word) + " command";
  return "in the one-config mode";
}

int perform(const Route& route, const std::vector<std::string>& args, const FrontEndServices& services,
            const CommandContext& ctx) {
  // What the loader and the services it builds write for the user goes to this command's streams.
  const loader::CommandStreams streams(ctx.out, ctx.err);
  if (route.usage) {
    printUsageBlock(services.commands, ctx.err);
    return 0;
  }
  if (route.command != nullptr) {
    return route.command->handler(std::vector<std::string>(args.begin() + 1, args.end()), ctx);
  }
  return runOneConfig(args.front(), services, ctx);
}

// A failure no command turned into its own message: its kind as a user reads it (a
// refused value reads apart from a fault of the program), where it arose and its
// message, then one line per cause.
std::string escapedFailureText(const std::exception_ptr& failure, const std::string& where) {
  std::string text;
  failures::anyInChain(failure, [&](const std::exception_ptr& e) {
    const std::string kind = failures::userKind(e);
    const std::string message = failures::userMessage(e);
    text += text.empty() ? text::capitalised(kind) + " " + where : "Caused by " + kind;
    text += message.empty() ? ", with no message." : ": " + message;
    text += "\n";
    return false;
  });
  return text;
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
  std::string where = "at start-up";
  try {
    const std::vector<std::string> args = settings::takeFromArguments(rawArgs);
    if (auto selfCheck = startUp(args, services, ctx)) return *selfCheck;
    const Route route = routeOf(args, services);
    where = placeOf(route);
    code = perform(route, args, services, ctx);
  } catch (...) {
    // A refused replication setting among them, as every failure that gets here.
    ctx.out.flush();
    ctx.err << escapedFailureText(std::current_exception(), where);
    ctx.err.flush();
    code = 1;
  }
  if (services.publishStores) services.publishStores();
  return code;
}

int dispatch(const std::vector<std::string>& args, const FrontEndServices& services, const CommandContext& ctx) {
  return perform(routeOf(args, services), args, services, ctx);
}

int runOneConfig(const std::string& configPath, const FrontEndServices& services, const CommandContext& ctx) {
  if (!pathExists(configPath)) throw std::runtime_error(config::notFoundMessage(configPath));
  const OneConfigSession loaded = services.loadOneConfig(configPath, loader::ClockReading{ctx.clock.now().epochSecond});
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
