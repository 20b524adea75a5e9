#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/cli/CommandTable.h"
#include "app/commandkit/CommandContext.h"
#include "app/loader/NowReadings.h"
#include "geneloom/dicewell/RandomNumberGenerator.h"
#include "model/ImagingSession.h"
#include "optimizer/GaSolveResult.h"
#include "optimizer/GeneticScheduler.h"
#include "support/time/Clock.h"

// The program's front end: start-up, command dispatch and the one-config mode.
namespace vesperline::cli {

using commandkit::CommandContext;
using commandkit::CommandHandler;

// What the one-config mode takes from a loaded session config.
struct OneConfigSession {
  std::shared_ptr<const ImagingSession> session;
  std::int32_t gaGenerations = 0;
  std::int32_t gaPopulationSize = 0;
  double gaMutationProbability = 0.0;
  double gaCrossoverProbability = 0.0;
};

// The services the front end calls on. Each is one narrow function, so that every
// subsystem plugs in where it is built.
struct FrontEndServices {
  // Runs the SQLite self-check when the arguments ask for it and gives its exit code;
  // none when they do not ask.
  std::function<std::optional<int>(const std::vector<std::string>& args, const CommandContext& ctx)> sqliteSelfCheck;
  // The store set-up after the self-check: native SQLite, the error log as the local
  // store's warning sink, the shared stores. Never stops the run.
  std::function<void()> setUpStores;
  // Runs the shared stores' exit publishing before the process ends (only where it would
  // run at exit): the exit hook then has nothing left to do while the process's static
  // objects are being destroyed. None: nothing to publish.
  std::function<void()> publishStores;
  // Loads the session config at the path for the one-config mode (night from the config,
  // no ledger, no flag choices), with the default SIMBAD repository; the forecast is dated
  // by `clock`, the context's clock as the front end read it. Throws on a config
  // that cannot be loaded.
  std::function<OneConfigSession(const std::string& configPath, loader::ClockReading clock)> loadOneConfig;
  // The replication settings' random generator; null: the optimiser seeds its own.
  std::function<std::unique_ptr<dicewell::RandomNumberGenerator>()> replicationRng;
  // The genetic solve of a session.
  std::function<optimizer::GaSolveResult(std::shared_ptr<const ImagingSession>, const optimizer::GaSolveParams&)>
      solve;
  // The commands dispatch chooses from (`commandTable()` in this build).
  std::vector<Command> commands;

  // The front end of a word of `commands`; throws std::logic_error for any other word.
  CommandHandler& handler(std::string_view word);
  const CommandHandler& handler(std::string_view word) const;
};

// The services of this build: what is built, and a stand-in for the rest that says so.
FrontEndServices standardServices();

// The whole run after the process-wide settings: takes the leading "-D name=value"
// settings off the arguments, runs the start-up steps in order, then dispatch. A failure
// that escapes is written to `err` and gives exit code 1: its kind as a user reads it
// (failures::userKind), where it arose (at start-up, in the usage block, in the <word>
// command, in the one-config mode) and its message, then one "Caused by" line per cause:
// "An invalid value in the plan command: -Dvesperline.replication.seed must be an integer,
// was 'x'".
int run(const std::vector<std::string>& args, const FrontEndServices& services, const CommandContext& ctx);

// Dispatch: no arguments, the usage block (0); a first argument that equals a command word
// exactly while no file or folder of that name exists, that command with the remaining
// arguments; anything else, the one-config mode with the first argument as the path.
int dispatch(const std::vector<std::string>& args, const FrontEndServices& services, const CommandContext& ctx);

// The one-config mode: load, solve, choose the balanced entry, print its schedule table
// on `out`. Throws "Config file not found: <path>" when nothing exists at the path.
int runOneConfig(const std::string& configPath, const FrontEndServices& services, const CommandContext& ctx);

}  // namespace vesperline::cli
